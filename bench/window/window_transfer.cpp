// corvane-window-bench: one transfer through the main window's transfer queue, timed.
//   corvane-window-bench [--tick MS] [--password-file FILE] ftp://USER@HOST:PORT/FOLDER
//                        (--get-folder NAME | --get-file NAME) LOCAL_FOLDER
//   corvane-window-bench [--tick MS] [--password-file FILE] ftp://USER@HOST:PORT/FOLDER
//                        --put LOCAL_FILE
// The window runs offscreen over a private settings file and secret store. A download
// names an entry of FOLDER and lands in LOCAL_FOLDER; an upload goes into FOLDER. The
// clock runs from the request to the queue's end (the folder scan included). Meanwhile a
// 10 ms timer records how late each of its timeouts fires: the window's responsiveness.
// Without --tick the queue keeps the tick it ships with. It also counts the commands the
// engine sent during the queue, by verb: on a distant server each one is a round trip.
#include <QDirIterator>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "WindowBench.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "engine/session/EngineEvents.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

struct Options {
    QUrl address;
    QString passwordFile;
    int tick = 0; // 0: the shipped tick
    QString getFolder, getFile, put, local;
};

Options Parse(const QStringList& args) {
    Options o;
    QStringList rest;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&] {
            if (i + 1 >= args.size()) Fail(QStringLiteral("%1 needs a value").arg(arg));
            return args[++i];
        };
        if (arg == QLatin1String("--tick"))
            o.tick = value().toInt();
        else if (arg == QLatin1String("--password-file"))
            o.passwordFile = value();
        else if (arg == QLatin1String("--get-folder"))
            o.getFolder = value();
        else if (arg == QLatin1String("--get-file"))
            o.getFile = value();
        else if (arg == QLatin1String("--put"))
            o.put = value();
        else
            rest << arg;
    }
    const bool download = !o.getFolder.isEmpty() || !o.getFile.isEmpty();
    if (rest.size() != (download ? 2 : 1) || download == !o.put.isEmpty())
        Fail(QStringLiteral("usage: [--tick MS] [--password-file FILE] ftp://USER@HOST:PORT/FOLDER "
                            "(--get-folder NAME | --get-file NAME) LOCAL_FOLDER | --put LOCAL_FILE"));
    o.address = QUrl(rest[0]);
    if (!o.address.isValid() || o.address.scheme() != QLatin1String("ftp"))
        Fail(QStringLiteral("not an ftp:// address: %1").arg(rest[0]));
    if (download) o.local = rest[1];
    return o;
}

// Files and bytes below a local path (the path itself when it is a file).
std::pair<qint64, qint64> Measure(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile()) return {1, info.size()};
    qint64 files = 0, bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    return {files, bytes};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options o = Parse(QApplication::arguments());

    gProgram = "corvane-window-bench";
    LoggedInWindow login(o.address, o.passwordFile);
    TMainForm& window = login.Window();
    TDownloadDialog& dialog = window.Transfers().Dialog();
    if (o.tick > 0) dialog.SetTickInterval(o.tick);
    TVesk& engine = login.Engine();
    const auto waitFor = [](const std::function<bool()>& done) {
        return WaitFor(done, LoggedInWindow::kWaitMs, 5);
    };
    // The window lists the folder after the login.
    if (!waitFor([&] { return !engine.Busy && !window.Transfers().Running(); }))
        Fail(QStringLiteral("the session stays busy"));

    std::optional<bool> completed;
    QElapsedTimer clock;
    double seconds = 0;
    QObject::connect(&dialog, &TDownloadDialog::QueueEnded, &dialog, [&](bool done) {
        if (completed) return;
        completed = done;
        seconds = double(clock.nsecsElapsed()) / 1e9;
    });
    std::map<std::string, int> commands;
    bool counting = true;
    QObject::connect(EngineEvents::Of(&engine), &EngineEvents::Info, &dialog,
                     [&](FtpInfo code, const std::string& text) {
                         if (!counting || code != FtpInfo::ftpTraceOut) return;
                         ++commands[text.substr(0, text.find_first_of(" \r\n"))];
                     });
    LatencyProbe probe;
    probe.Start();
    clock.start();
    bool started = false;
    if (!o.put.isEmpty()) {
        started = dialog.StartUpload({o.put});
    } else {
        std::vector<std::string> folders, files;
        if (!o.getFolder.isEmpty()) folders.push_back(o.getFolder.toStdString());
        if (!o.getFile.isEmpty()) files.push_back(o.getFile.toStdString());
        started = dialog.StartDownload(folders, files, o.local);
    }
    const double buildSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (!started) Fail(QStringLiteral("the transfer window refused the request"));
    if (!waitFor([&] { return completed.has_value(); })) Fail(QStringLiteral("the queue did not end"));
    probe.Stop();
    counting = false;
    if (!*completed) Fail(QStringLiteral("the queue ended unfinished"));

    const QString moved = !o.put.isEmpty()        ? o.put
                          : o.getFolder.isEmpty() ? QDir(o.local).filePath(o.getFile)
                                                  : QDir(o.local).filePath(o.getFolder);
    const auto [files, bytes] = Measure(moved);
    std::printf("files %lld\nbytes %lld\nseconds %.4f\nscan_seconds %.4f\nfiles_per_s %.1f\nmib_per_s %.1f\n"
                "tick_ms %d\nloop_late_max_ms %.1f\nloop_late_max_at_ms %.0f\nloop_late_p99_ms %.1f\n"
                "loop_samples %zu\n",
                static_cast<long long>(files), static_cast<long long>(bytes), seconds, buildSeconds,
                double(files) / seconds, double(bytes) / 1048576.0 / seconds,
                o.tick > 0 ? o.tick : TDownloadDialog::kQueueTickMs, probe.Max(), probe.WorstAtMs(),
                probe.Percentile(0.99), probe.Samples());
    int total = 0;
    for (const auto& [verb, count] : commands) {
        std::printf("command_%s %d\n", verb.c_str(), count);
        total += count;
    }
    std::printf("commands %d\ncommands_per_file %.2f\n", total,
                files > 0 ? double(total) / double(files) : 0.0);
    std::printf("rss_mib %.1f\npeak_rss_mib %.1f\n", StatusMiB("VmRSS"), StatusMiB("VmHWM"));
    engine.Disconnect();
    return 0;
}
