/*
 * Builds the transfer queue as a TJobList of TJob entries. For a download, it lists the engine's
 * current folder aside and keeps the chosen names. It then walks their folders breadth-first on
 * the server, postponing linked folders and refusing links that loop or repeat. For an upload, it
 * walks local paths with QDir and appends a job per file, plus one per folder when the layout is a
 * tree. The builder stops once the shared state_.QueueStopped is set by the user, a lost
 * connection or a refused go-on question. While a download builds, NoopPause and ListWithList
 * change engine settings that their destructors put back.
 */
#include "app/transfers/JobBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "platform/EventLoop.h"

namespace corvane {
namespace {

// No keep-alive command may cut into a scan's sequence of folder change, listing and
// folder change; the user's interval comes back when the build ends, however it ends.
constexpr std::uint16_t kScanNoopInterval = 10000;
// Breathe runs the event loop once per this many local files, so the window stays responsive
// during a large upload walk.
constexpr int kFilesPerBreath = 32;
// What a local name and path may hold on the file systems of this desktop.
constexpr std::size_t kLocalNameMax = 255;
// WhyNotLocal compares a folder plus '/' plus name against this limit.
constexpr std::size_t kLocalPathMax = 4096;

// Saves the keep-alive interval, sets kScanNoopInterval, and restores the saved value in its
// destructor, so every return path out of Download restores it. A null engine leaves everything
// unchanged.
class NoopPause {
public:
    explicit NoopPause(TCurrentSession engine)
        : engine_(engine), interval_(engine ? engine->NoopInterval() : 0) {
        if (engine_) engine_->SetNoopInterval(kScanNoopInterval);
    }
    ~NoopPause() {
        if (engine_) engine_->SetNoopInterval(interval_);
    }
    NoopPause(const NoopPause&) = delete;
    NoopPause& operator=(const NoopPause&) = delete;

private:
    TCurrentSession engine_;
    std::uint16_t interval_;
};

// Below the chosen folders the scans list with LIST: a server that follows links in
// MLSD (a link to "." is then just a folder) names them as links in LIST. Other engines
// have one way to list.
class ListWithList {
public:
    // Only a TVesk engine is switched to LIST. For any other engine engine_ stays null and nothing
    // changes, and the QPointer skips the restore if the engine is destroyed first.
    explicit ListWithList(TRemoteSession* engine)
        : engine_(engine ? qobject_cast<TVesk*>(engine->Object()) : nullptr) {
        if (!engine_) return;
        command_ = engine_->ListCommand;
        engine_->ListCommand = TVeskListCommand::lcList;
    }
    ~ListWithList() {
        if (engine_) engine_->ListCommand = command_;
    }
    ListWithList(const ListWithList&) = delete;
    ListWithList& operator=(const ListWithList&) = delete;

private:
    QPointer<TVesk> engine_;
    TVeskListCommand command_ = TVeskListCommand::lcAutomatic;
};

// The bytes of the path in the local file-system encoding, as QFile::encodeName gives them.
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

TJobBuilder::TJobBuilder(TCurrentSession engine, TQueueState& state, LogLine log)
    : engine_(engine), state_(state), log_(std::move(log)) {}

// Rejects empty names, ".", "..", and names holding a slash or NUL, so a name joined after a
// folder stays one segment inside that folder; "../x" fails on its slash.
bool TJobBuilder::IsSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// An empty result means the name may be used. Path example: a folder of 3,900 bytes and a name of
// 195 give 3,900 + 1 + 195 = 4,096, which is not below 4,096, so the name is refused.
QString TJobBuilder::WhyNotLocal(std::string_view name, std::string_view localFolder) {
    if (!IsSafeName(name)) return QStringLiteral("the name would leave the download folder");
    if (const auto at = name.find_first_of("\r\n"); at != std::string_view::npos)
        return QStringLiteral("the name holds a line break (%1), which no local name may hold")
            .arg(ShownName(name.substr(at, 1)));
    if (name.size() > kLocalNameMax)
        return QStringLiteral("the name is %1 bytes long; a local name holds at most %2")
            .arg(name.size())
            .arg(kLocalNameMax);
    if (localFolder.size() + 1 + name.size() >= kLocalPathMax)
        return QStringLiteral("its local path would be longer than %1 bytes").arg(kLocalPathMax - 1);
    return {};
}

// Errors from create_directories are ignored; the result is whether a directory exists afterwards,
// so an existing folder counts as success and a file in the way counts as failure.
bool TJobBuilder::MakeLocalFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
    return std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

// Examples: "/a/./b/../c//" becomes "/a/c"; "/../x" becomes "/x", because ".." above an absolute
// root is dropped. "a/../.." becomes "..", "/" stays "/", and an empty path becomes ".".
std::string TJobBuilder::NormalPath(std::string_view path) {
    std::vector<std::string_view> parts;
    const bool absolute = !path.empty() && path.front() == '/';
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !absolute)
            parts.push_back(part);
    }
    std::string normal = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        normal.append(i == 0 ? "" : "/").append(parts[i]);
    return normal.empty() ? std::string(".") : normal;
}

// Reads link text of the form "-> target" with at most one space after the arrow. Example: in
// folder "/pub", "-> ../data" becomes "/pub/../data" and then "/data"; text without the arrow or
// without a target gives nullopt.
std::optional<std::string> TJobBuilder::LinkTarget(const std::string& folder, std::string_view link) {
    if (link.substr(0, 2) != "->") return std::nullopt;
    link.remove_prefix(2);
    if (!link.empty() && link.front() == ' ') link.remove_prefix(1);
    if (link.empty()) return std::nullopt;
    if (link.front() == '/') return NormalPath(link);
    return NormalPath(folder + "/" + std::string(link));
}

bool TJobBuilder::Stopped() const {
    return state_.QueueStopped;
}

// A scan is refused while the engine works: wait for whatever it is finishing.
bool TJobBuilder::WaitUntilIdle() {
    // Runs the event loop until the engine is idle or cannot go on. A lost connection also sets
    // QueueStopped, so the rest of the build ends as well.
    platform::PumpUntil([this] { return Stopped() || !engine_ || !engine_->Connected || !engine_->Busy; });
    if (Stopped()) return false;
    if (!engine_ || !engine_->Connected) {
        log_(QStringLiteral("The connection was lost while the transfer list was being built"));
        state_.QueueStopped = true;
        return false;
    }
    return true;
}

// back_, the folder the build began in, is passed to every scan; a stop that happens during the
// scan also gives false.
bool TJobBuilder::Scan(const std::string& folder, const std::string& localFolder, ScanResult& result) {
    if (!WaitUntilIdle()) return false;
    // Aside: the lists the views show stay those of the shown folder.
    engine_->ScanDirectoryAside(folder, localFolder, back_, result);
    return !Stopped();
}

void TJobBuilder::Skip(const QString& what, const QString& why) {
    log_(QStringLiteral("Skipped %1: %2").arg(what, why));
}

// The loop runs only to the shortest of the parallel arrays. A null `chosen` keeps every entry.
// Each folder's normalised path goes into listed_ so that WhyNotFollowed can see links into the
// tree. Progress is reported once per scan.
void TJobBuilder::AddScanned(const ScanResult& result, int depth, bool throughLink,
                             const std::set<std::string>* chosen, std::vector<Found>& found) {
    const std::size_t count = std::min({result.Names.size(), result.Kinds.size(), result.Sizes.size(),
                                        result.RemoteFolders.size(), result.LocalFolders.size()});
    const auto folderCount = static_cast<std::size_t>(std::max(result.Folders.Count, 0));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = result.Names[i];
        if (chosen && chosen->count(name) == 0) continue;
        const std::string& remoteFolder = result.RemoteFolders[i];
        const QString why = WhyNotLocal(name, result.LocalFolders[i]);
        if (!why.isEmpty()) {
            Skip(ShownName(remoteFolder + "/" + name), why);
            continue;
        }
        Found entry{TJob{name, result.Sizes[i], remoteFolder, result.LocalFolders[i], result.Kinds[i],
                         std::string(kJobDownload), depth},
                    {},
                    result.EnteredFolder,
                    throughLink};
        if (entry.job.IsDir()) {
            // Link text exists only for rows the folder list holds; a row past Folders.Count keeps
            // an empty link and is walked as a plain folder.
            if (i < folderCount) entry.link = result.Folders.Text(static_cast<int>(i), colSymbolLink);
            std::string parent = remoteFolder;
            if (!parent.empty() && parent.back() == '/') parent.pop_back();
            listed_.insert(NormalPath(parent + "/" + name));
            ++folders_;
        } else {
            ++files_;
        }
        found.push_back(std::move(entry));
    }
    if (Progress) Progress(folders_, files_);
}

// Per-build state is reset here, and the first question falls at EntriesPerQuestion entries. Names
// given both as folder and file collapse to one in the set.
void TJobBuilder::Download(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                           const std::string& localFolder, TJobList& jobs) {
    NoopPause pause(engine_);
    back_ = engine_->CurrentDirectory;
    entered_.clear();
    listed_.clear();
    folders_ = files_ = 0;
    nextQuestion_ = EntriesPerQuestion;
    std::set<std::string> chosen(folders.begin(), folders.end());
    chosen.insert(files.begin(), files.end());

    ScanResult listing;
    if (!Scan(back_, localFolder, listing)) return;
    if (!listing.Done) {
        log_(QStringLiteral("Nothing was transferred: %1 could not be listed").arg(ShownName(back_)));
        return;
    }
    // The start folder is seeded into both sets, so a link back to it is recognised as already
    // listed.
    listed_.insert(NormalPath(back_));
    entered_.insert(listing.EnteredFolder);
    std::vector<Found> found;
    AddScanned(listing, 1, false, &chosen, found);
    for (const std::string& name : chosen)
        if (std::find(listing.Names.begin(), listing.Names.end(), name) == listing.Names.end())
            Skip(ShownName(name), QStringLiteral("the folder no longer holds it"));
    Expand(found, jobs);
}

// Breadth-first: `found` grows at its end while it is walked from the top. Linked
// folders wait until the rest is listed, so "already in the list" knows the whole tree.
void TJobBuilder::Expand(std::vector<Found>& found, TJobList& jobs) {
    ListWithList list(engine_);
    std::vector<Found> links;
    for (std::size_t i = 0;; ++i) {
        // When the walk reaches the end, the postponed links are expanded. Their contents are
        // appended with throughLink set, so they are never postponed again, and the loop resumes
        // at i until no links are left.
        if (i == found.size()) {
            if (links.empty()) return;
            const std::vector<Found> now = std::move(links);
            links.clear();
            for (const Found& link : now)
                if (!ExpandFolder(link, found, jobs)) return;
        }
        if (i == found.size()) return;
        if (Stopped()) return;
        if (!found[i].job.IsDir()) {
            jobs.Append(found[i].job);
            continue;
        }
        if (!found[i].link.empty() && !found[i].throughLink) {
            links.push_back(found[i]);
            continue;
        }
        // A copy, because ExpandFolder appends to `found`, which may reallocate it and invalidate
        // a reference to found[i].
        const Found folder = found[i];
        if (!ExpandFolder(folder, found, jobs)) return;
    }
}

// An empty result means follow. Text that LinkTarget cannot read is also followed. Example: in
// "/pub/a", a link "-> /pub" matches the prefix "/pub/" of its parent and is refused as "one
// above"; "-> /" is always refused.
QString TJobBuilder::WhyNotFollowed(const Found& folder, const std::string& remote) const {
    if (folder.throughLink) return QStringLiteral("it is a link inside a folder reached through a link");
    const std::string parent = NormalPath(folder.job.sourse);
    const auto aboveOrSame = [](const std::string& target, const std::string& of) {
        return target == of || target == "/" || of.rfind(target + "/", 0) == 0;
    };
    const std::optional<std::string> target = LinkTarget(parent, folder.link);
    if (!target) return {};
    if (*target == NormalPath(remote)) return QStringLiteral("it links to itself");
    if (aboveOrSame(*target, parent))
        return QStringLiteral("it links to %1, the folder it is in or one above").arg(ShownName(*target));
    if (listed_.count(*target) != 0 || entered_.count(*target) != 0)
        return QStringLiteral("it links to %1, which is in the list already").arg(ShownName(*target));
    return {};
}

// Returns false only when the whole build must stop (stopped, a failed scan, or a refused go-on);
// each skip returns true, so the walk continues with the next entry.
bool TJobBuilder::ExpandFolder(const Found& folder, std::vector<Found>& found, TJobList& jobs) {
    if (Stopped()) return false;
    const TJob& job = folder.job;
    std::string parent = job.sourse;
    if (!parent.empty() && parent.back() == '/') parent.pop_back();
    const std::string remote = parent + "/" + job.Filename;
    const QString shown = ShownName(remote);
    const bool linked = !folder.link.empty();
    if (job.depth > kMaxDepth) {
        Skip(shown, QStringLiteral("folders nested deeper than %1 levels are not downloaded").arg(kMaxDepth));
        return true;
    }
    if (linked) {
        if (const QString why = WhyNotFollowed(folder, remote); !why.isEmpty()) {
            Skip(shown, why);
            return true;
        }
    } else if (entered_.count(remote) != 0) {
        Skip(shown, QStringLiteral("it was listed already"));
        return true;
    }
    const std::string local = job.destination + "/" + job.Filename;
    ScanResult contents;
    if (!Scan(remote, local, contents)) return false;
    // The folder counter drops by one and the file counter rises by one, so the wait window's
    // counts match the jobs.
    if (contents.Refused && linked) {
        // Not a folder after all (a link to a file elsewhere, or to nothing).
        engine_->TakeLinkAsFile(remote);
        TJob file = job;
        file.Type = std::string(kJobFile);
        jobs.Append(std::move(file));
        --folders_;
        ++files_;
        log_(QStringLiteral("%1 is a link the server does not enter: it is downloaded as a file").arg(shown));
        if (Progress) Progress(folders_, files_);
        return true;
    }
    if (contents.Refused) {
        Skip(shown, QStringLiteral("the server refused to enter it"));
        return true;
    }
    if (!contents.Done) {
        Skip(shown, QStringLiteral("its listing failed"));
        return true;
    }
    // The folder the server really entered is only known after the scan, so a link is checked
    // again against `in`, the folder it was found in, and its parents.
    const std::string& entered = contents.EnteredFolder;
    if (linked && !entered.empty()) {
        const std::string normal = NormalPath(entered);
        if (normal == folder.in || normal == "/" || folder.in.rfind(normal + "/", 0) == 0) {
            Skip(shown, QStringLiteral("the server entered %1, the folder it is in or one above")
                            .arg(ShownName(entered)));
            return true;
        }
        if (normal != NormalPath(remote) && listed_.count(normal) != 0) {
            Skip(shown, QStringLiteral("the server entered %1, which is in the list already")
                            .arg(ShownName(entered)));
            return true;
        }
    }
    // The insert fails when another path already led the server into this folder.
    if (!entered.empty() && !entered_.insert(entered).second) {
        Skip(shown, QStringLiteral("the server already listed it as %1").arg(ShownName(entered)));
        return true;
    }
    // The local folder is made before any child is added, so a failure skips the whole subtree.
    if (!MakeLocalFolder(local)) {
        Skip(shown, QStringLiteral("the local folder %1 could not be made").arg(ShownName(local)));
        return true;
    }
    AddScanned(contents, job.depth + 1, folder.throughLink || linked, nullptr, found);
    return GoOn(static_cast<std::int64_t>(found.size()));
}

// Zero or a negative setting turns the question off. Example: with 1,000 per question and 2,350
// entries, nextQuestion_ rises from 1,000 to 3,000 and the user is asked once. Without AskGoOn the
// build goes on.
bool TJobBuilder::GoOn(std::int64_t entries) {
    if (EntriesPerQuestion <= 0 || entries < nextQuestion_) return true;
    while (nextQuestion_ <= entries)
        nextQuestion_ += EntriesPerQuestion;
    if (!AskGoOn || AskGoOn(entries) || Stopped()) return !Stopped();
    log_(QStringLiteral("The transfer list was stopped at %1 entries").arg(entries));
    state_.QueueStopped = true;
    return false;
}

// walked_ is reset per upload, and the layout is stored for AddLocalFolder to read.
void TJobBuilder::Upload(const QStringList& localPaths, const std::string& remoteFolder, TJobList& jobs,
                         TUploadLayout layout) {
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
            Skip(ShownName(path), QStringLiteral("not a file or folder that can be read"));
    }
}

// Linked folders are followed once each, so a link back up ends the walk.
void TJobBuilder::Walk(const QString& folder, const std::string& remoteFolder, TJobList& jobs) {
    // The canonical path resolves links, so walked_ recognises the same folder reached by another
    // route; a path that does not exist gives an empty string.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) {
        Skip(ShownName(folder), QStringLiteral("the folder cannot be read"));
        return;
    }
    if (!walked_.insert(canonical).second) {
        Skip(ShownName(folder), QStringLiteral("it links to a folder uploaded already"));
        return;
    }
    // Hidden and system entries are included, sorted by name, without "." and "..".
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Breathe runs the event loop, during which the user may stop the build or the application
        // may begin to quit.
        if (Stopped() || QCoreApplication::closingDown()) return;
        if (entry.isDir())
            AddLocalFolder(entry, remoteFolder, jobs);
        else if (entry.isFile())
            AddLocalFile(entry, remoteFolder, jobs);
        else
            Skip(ShownName(entry.absoluteFilePath()),
                 QStringLiteral("not a file or folder that can be read"));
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
    // Checked before the folder job is appended, so a link to an uploaded folder leaves no empty
    // folder job behind.
    if (walked_.count(folder.canonicalFilePath()) != 0) {
        Skip(ShownName(folder.absoluteFilePath()), QStringLiteral("it links to a folder uploaded already"));
        return;
    }
    jobs.Append(
        TJob{name, "0", ParentBytes(folder), remoteFolder, std::string(kJobDir), std::string(kJobUpload), 0});
    // Trailing slashes are trimmed, but the root keeps its own: "/up/" with "docs" gives
    // "/up/docs", and "/" gives "/docs".
    std::string inside = remoteFolder;
    while (inside.size() > 1 && inside.back() == '/')
        inside.pop_back();
    Walk(folder.absoluteFilePath(), (inside == "/" ? inside : inside + "/") + name, jobs);
}

void TJobBuilder::AddLocalFile(const QFileInfo& file, const std::string& remoteFolder, TJobList& jobs) {
    std::string name;
    if (!SendableName(file, name)) return;
    // The size goes into the job as a decimal string, taken when the list is built.
    jobs.Append(TJob{std::move(name), std::to_string(file.size()), ParentBytes(file), remoteFolder,
                     std::string(kJobFile), std::string(kJobUpload), 0});
    Breathe();
}

// The local name as the server gets it: one path segment that fits one command line.
bool TJobBuilder::SendableName(const QFileInfo& entry, std::string& name) {
    // A name is refused when it is not a single safe segment or holds CR or LF, which would split
    // the command line sent to the server.
    name = LocalBytes(entry.fileName());
    QString why;
    if (!IsSafeName(name))
        why = QStringLiteral("the name cannot be sent to the server");
    else if (const auto at = name.find_first_of("\r\n"); at != std::string::npos)
        why = QStringLiteral("the name holds a line break (%1), which no command can carry")
                  .arg(ShownName(std::string_view(name).substr(at, 1)));
    if (why.isEmpty()) return true;
    Skip(ShownName(entry.absoluteFilePath()), why);
    return false;
}

void TJobBuilder::Breathe() {
    // Pumps once for every kFilesPerBreath files added, then starts counting again.
    if (++sinceBreath_ < kFilesPerBreath) return;
    sinceBreath_ = 0;
    platform::PumpOnce();
}

} // namespace corvane
