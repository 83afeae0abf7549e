// corvane-window-list-bench: one large folder listed and shown by the main window, timed.
//   corvane-window-list-bench [--password-file FILE] [--rounds N] ftp://USER@HOST:PORT/ FOLDER
// The window runs offscreen over a private settings file and secret store, logs in to the
// address's folder, then opens FOLDER as a double click does (the engine changes into it
// and the window lists it). The clock runs from the request until the list view holds the
// folder's rows and the engine is idle. A 10 ms timer records how late each of its
// timeouts fires meanwhile: the window's responsiveness while it lists. Each round then
// sorts the rows by every column (as header clicks do) and lists the folder again (F5),
// with the RSS after it; at the end the window goes back to the folder above and reports
// the RSS once the large folder is gone. Output: `key value` lines.
#include <QElapsedTimer>

#include <cstdio>
#include <string>

#include "WindowBench.h"
#include "controls/FtpListView.h"

using namespace corvane;
using namespace corvane::bench;

namespace {

struct Options {
    QUrl address;
    QString passwordFile;
    QString folder;
    int rounds = 0;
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
        if (arg == QLatin1String("--password-file"))
            o.passwordFile = value();
        else if (arg == QLatin1String("--rounds"))
            o.rounds = value().toInt();
        else
            rest << arg;
    }
    if (rest.size() != 2)
        Fail(QStringLiteral("usage: [--password-file FILE] [--rounds N] ftp://USER@HOST:PORT/ FOLDER"));
    o.address = QUrl(rest[0]);
    if (!o.address.isValid() || o.address.scheme() != QLatin1String("ftp"))
        Fail(QStringLiteral("not an ftp:// address: %1").arg(rest[0]));
    o.folder = rest[1];
    return o;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options o = Parse(QApplication::arguments());

    gProgram = "corvane-window-list-bench";
    LoggedInWindow login(o.address, o.passwordFile);
    TMainForm& window = login.Window();
    TVesk& engine = login.Engine();
    TVeskListView& list = *window.VeskListView1;
    const auto waitFor = [](const std::function<bool()>& done) {
        return WaitFor(done, LoggedInWindow::kWaitMs);
    };
    if (!waitFor([&] { return !engine.Busy; })) Fail(QStringLiteral("the session stays busy"));
    const std::string startFolder = engine.CurrentDirectory;
    const double rssBefore = StatusMiB("VmRSS");

    // Listed and shown: a fresh listing came in (ListingDone) and the list view took it.
    int listings = 0;
    engine.AddNotifySink(ntListingDone, [&](int) { ++listings; });
    const auto shown = [&](int before) {
        return listings > before && !engine.Busy && list.Model()->rowCount() > 1;
    };
    const auto rows = [&] { return list.Model()->rowCount() - (list.Model()->HasParentRow() ? 1 : 0); };

    LatencyProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    int before = listings;
    engine.ChangeDirectory(o.folder.toStdString());
    if (!waitFor([&] { return shown(before); })) Fail(QStringLiteral("the folder was not shown"));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.Stop();
    std::printf("rows %d\nseconds %.4f\nlisting_seconds %.4f\npeak_rss_mib %.1f\nrss_mib %.1f\n"
                "rss_before_mib %.1f\nloop_late_max_ms %.1f\nloop_late_p99_ms %.1f\n",
                rows(), seconds, double(engine.TransferMilliseconds) / 1e3, StatusMiB("VmHWM"),
                StatusMiB("VmRSS"), rssBefore, probe.Max(), probe.Percentile(0.99));
    std::fflush(stdout);

    const struct {
        const char* name;
        TVeskSortBase sort;
    } sorts[] = {{"size", TVeskSortBase::stSize},     {"type", TVeskSortBase::stFileType},
                 {"date", TVeskSortBase::stDateTime}, {"attrib", TVeskSortBase::stAttrib},
                 {"owner", TVeskSortBase::stOwner},   {"name_desc", TVeskSortBase::stName},
                 {"name", TVeskSortBase::stName}};
    for (int round = 1; round <= o.rounds; ++round) {
        for (const auto& s : sorts) {
            const bool ascending = std::string(s.name) != "name_desc";
            clock.restart();
            list.SortBy(s.sort, ascending);
            std::printf("round%d_sort_%s_ms %.1f\n", round, s.name, double(clock.nsecsElapsed()) / 1e6);
        }
        clock.restart();
        before = listings;
        window.Refresh2->trigger();
        if (!waitFor([&] { return shown(before); })) Fail(QStringLiteral("the folder was not listed again"));
        std::printf("round%d_relist_seconds %.4f\nround%d_rss_mib %.1f\n", round,
                    double(clock.nsecsElapsed()) / 1e9, round, StatusMiB("VmRSS"));
        std::fflush(stdout);
    }

    before = listings;
    engine.ChangeDirectory(startFolder);
    if (!waitFor([&] { return listings > before && !engine.Busy; }))
        Fail(QStringLiteral("could not go back to %1").arg(QString::fromStdString(startFolder)));
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    std::printf("left_rss_mib %.1f\npeak_rss_end_mib %.1f\n", StatusMiB("VmRSS"), StatusMiB("VmHWM"));
    engine.Disconnect();
    return 0;
}
