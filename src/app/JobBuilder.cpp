/*
 * Builds the transfer job list for a download or an upload. A download lists the shown remote
 * folder aside from the views, keeps the chosen names, then walks the folders it finds
 * breadth-first: each folder is scanned in turn, its files become jobs, and a matching local
 * folder is made. An upload walks local paths, either flat into one remote folder or as a tree of
 * folder jobs, following each canonical folder once and pumping the event loop every 32 files.
 * Every loop ends once the shared QueueStopped flag is set, and a lost connection sets it.
 */
#include "app/JobBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/Ftp.h"
#include "platform/EventLoop.h"

namespace corvane {
namespace {

// No keep-alive command may cut into a scan's sequence of folder change, listing and
// folder change; the user's interval comes back when the build ends, however it ends.
constexpr std::uint16_t kScanNoopInterval = 10000;
// After this many file jobs, Breathe pumps the event loop once: 100 files give three pumps.
constexpr int kFilesPerBreath = 32;

// Holds the raised keep-alive interval for its own lifetime; copying is deleted so the saved
// interval is restored exactly once.
class NoopPause {
public:
    explicit NoopPause(TVesk& engine) : engine_(engine), interval_(engine.NoopInterval()) {
        engine_.SetNoopInterval(kScanNoopInterval);
    }
    ~NoopPause() { engine_.SetNoopInterval(interval_); }
    NoopPause(const NoopPause&) = delete;
    NoopPause& operator=(const NoopPause&) = delete;

private:
    TVesk& engine_;
    std::uint16_t interval_;
};

QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The path as local file-system bytes, as QFile::encodeName gives them.
std::string LocalBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The folder an entry is in, without a trailing slash (the root gives "").
std::string ParentBytes(const QFileInfo& entry) {
    std::string folder = LocalBytes(entry.absolutePath());
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

} // namespace

TJobBuilder::TJobBuilder(TVesk& engine, TQueueState& state, LogLine log)
    : engine_(engine), state_(state), log_(std::move(log)) {}

// Accepts only one path segment: "a/b", "..", "" and names holding a NUL all fail.
bool TJobBuilder::IsSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Errors are discarded, so a folder that already exists or cannot be made is not reported here.
void TJobBuilder::MakeLocalFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

bool TJobBuilder::Stopped() const {
    return state_.QueueStopped;
}

// A scan is refused while the engine works: wait for whatever it is finishing.
bool TJobBuilder::WaitUntilIdle() {
    // The stop test comes first, so a queue stopped while waiting returns false without the
    // lost-connection log line.
    platform::PumpUntil([this] { return Stopped() || !engine_.Connected || !engine_.Busy; });
    if (Stopped()) return false;
    if (!engine_.Connected) {
        log_(QStringLiteral("The connection was lost while the transfer list was being built"));
        // Setting the flag makes every later Scan and walk return at once.
        state_.QueueStopped = true;
        return false;
    }
    return true;
}

bool TJobBuilder::Scan(const std::string& folder, const std::string& localFolder, ScanResult& result) {
    if (!WaitUntilIdle()) return false;
    // Aside: the lists the views show stay those of the shown folder.
    engine_.ScanDirectoryAside(folder, localFolder, back_, result);
    // A scan that finishes after a stop counts as failed, so the caller drops its result.
    return !Stopped();
}

void TJobBuilder::AddScanned(const ScanResult& result, int depth, const std::set<std::string>* chosen,
                             std::vector<TJob>& found) {
    // Only as many entries as the shortest of the five parallel vectors are read: 5 names but 4
    // sizes give 4 entries.
    const std::size_t count = std::min({result.Names.size(), result.Kinds.size(), result.Sizes.size(),
                                        result.RemoteFolders.size(), result.LocalFolders.size()});
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = result.Names[i];
        // Only the top listing passes a chosen set; nested scans pass null and keep every entry.
        if (chosen && chosen->count(name) == 0) continue;
        if (!IsSafeName(name)) {
            log_(QStringLiteral("Skipped \"%1\" in %2: the name would leave the download folder")
                     .arg(Text(name), Text(result.RemoteFolders[i])));
            continue;
        }
        found.push_back(TJob{name, result.Sizes[i], result.RemoteFolders[i], result.LocalFolders[i],
                             result.Kinds[i], std::string(kJobDownload), depth});
    }
}

void TJobBuilder::Download(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                           const std::string& localFolder, TJobList& jobs) {
    // The interval is restored when Download returns, on the early returns too.
    NoopPause pause(engine_);
    back_ = engine_.CurrentDirectory;
    // Cleared so that folders entered by an earlier build are not skipped now.
    entered_.clear();
    std::set<std::string> chosen(folders.begin(), folders.end());
    chosen.insert(files.begin(), files.end());

    ScanResult listing;
    if (!Scan(back_, localFolder, listing)) return;
    std::vector<TJob> found;
    AddScanned(listing, 1, &chosen, found);
    Expand(found, jobs);
}

// Breadth-first: `found` grows at its end while it is walked from the top.
void TJobBuilder::Expand(std::vector<TJob>& found, TJobList& jobs) {
    // An index, not an iterator, because AddScanned appends to found while it is walked.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (Stopped()) return;
        if (!found[i].IsDir()) {
            jobs.Append(found[i]);
            continue;
        }
        // A copy, since appending to found may reallocate and leave a reference dangling.
        const TJob folder = found[i];
        std::string parent = folder.sourse;
        // With sourse "/pub/" and name "x" the remote path is "/pub/x"; with sourse "/" it is
        // "/x".
        if (!parent.empty() && parent.back() == '/') parent.pop_back();
        const std::string remote = parent + "/" + folder.Filename;
        // Top entries have depth 1; a folder at kMaxDepth is still scanned, and folders among its
        // children are skipped here.
        if (folder.depth > kMaxDepth) {
            log_(QStringLiteral("Skipped %1: folders nested deeper than %2 levels are not downloaded")
                     .arg(Text(remote))
                     .arg(kMaxDepth));
            continue;
        }
        if (entered_.count(remote) != 0) continue; // entered before under this very name
        const std::string local = folder.destination + "/" + folder.Filename;
        ScanResult contents;
        if (!Scan(remote, local, contents)) return;
        const std::string& entered = contents.EnteredFolder;
        // The folder the server reports entering is recorded, so two paths reaching one folder are
        // scanned once; an empty report is never recorded.
        if (!entered.empty() && !entered_.insert(entered).second) {
            log_(QStringLiteral("Skipped %1: the server already listed it as %2")
                     .arg(Text(remote), Text(entered)));
            continue;
        }
        // Also for a folder that is empty or cannot be entered.
        MakeLocalFolder(local);
        // Children go to the end of found at depth + 1 and are reached later in this same loop.
        AddScanned(contents, folder.depth + 1, nullptr, found);
    }
}

void TJobBuilder::Upload(const QStringList& localPaths, const std::string& remoteFolder, TJobList& jobs,
                         TUploadLayout layout) {
    // The walked set, the breath counter and the layout are reset for each upload.
    walked_.clear();
    sinceBreath_ = 0;
    layout_ = layout;
    for (const QString& path : localPaths) {
        if (Stopped()) return;
        const QFileInfo info(path);
        if (info.isDir())
            AddLocalFolder(info, remoteFolder, jobs);
        else if (info.isFile())
            AddLocalFile(info, remoteFolder, jobs);
        else
            log_(QStringLiteral("Skipped %1: not a file or folder that can be read").arg(path));
    }
}

// Linked folders are followed once each, so a link back up ends the walk.
void TJobBuilder::Walk(const QString& folder, const std::string& remoteFolder, TJobList& jobs) {
    // A path that cannot be resolved gives an empty canonical path and is not walked, nor is a
    // folder walked before.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !walked_.insert(canonical).second) return;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Also ends the walk when the application quits during a pump.
        if (Stopped() || QCoreApplication::closingDown()) return;
        if (entry.isDir())
            AddLocalFolder(entry, remoteFolder, jobs);
        else if (entry.isFile())
            AddLocalFile(entry, remoteFolder, jobs);
    }
}

// Flat, the folder's files join remoteFolder; as a tree, the folder becomes one of its own.
void TJobBuilder::AddLocalFolder(const QFileInfo& folder, const std::string& remoteFolder, TJobList& jobs) {
    if (layout_ == TUploadLayout::Flat) {
        Walk(folder.absoluteFilePath(), remoteFolder, jobs);
        return;
    }
    std::string name;
    if (!SendableName(folder, name)) return;
    // Checked before the folder job is added, so a link to a folder already walked adds no job.
    if (walked_.count(folder.canonicalFilePath()) != 0) {
        log_(QStringLiteral("Skipped %1: it links to a folder uploaded already")
                 .arg(folder.absoluteFilePath()));
        return;
    }
    jobs.Append(
        TJob{name, "0", ParentBytes(folder), remoteFolder, std::string(kJobDir), std::string(kJobUpload), 0});
    std::string inside = remoteFolder;
    // Trailing slashes go but the root stays: "/pub//" gives "/pub/name", "/" gives "/name".
    while (inside.size() > 1 && inside.back() == '/')
        inside.pop_back();
    Walk(folder.absoluteFilePath(), (inside == "/" ? inside : inside + "/") + name, jobs);
}

void TJobBuilder::AddLocalFile(const QFileInfo& file, const std::string& remoteFolder, TJobList& jobs) {
    std::string name;
    if (!SendableName(file, name)) return;
    jobs.Append(TJob{std::move(name), std::to_string(file.size()), ParentBytes(file), remoteFolder,
                     std::string(kJobFile), std::string(kJobUpload), 0});
    Breathe();
}

// The local name as the server gets it: one path segment that fits one command line.
bool TJobBuilder::SendableName(const QFileInfo& entry, std::string& name) {
    name = LocalBytes(entry.fileName());
    // CR and LF are refused too, since they would split the command line.
    if (IsSafeName(name) && name.find_first_of("\r\n") == std::string::npos) return true;
    // The CR and LF in the logged path are escaped so the log entry stays on one line.
    log_(QStringLiteral("Skipped %1: the name cannot be sent to the server")
             .arg(entry.absoluteFilePath()
                      .replace(QLatin1Char('\r'), QStringLiteral("\\x0d"))
                      .replace(QLatin1Char('\n'), QStringLiteral("\\x0a"))));
    return false;
}

void TJobBuilder::Breathe() {
    // Counts files since the last pump; the 32nd resets it to zero and pumps.
    if (++sinceBreath_ < kFilesPerBreath) return;
    sinceBreath_ = 0;
    platform::PumpOnce();
}

} // namespace corvane
