#pragma once
// TJobBuilder: turns a download or upload request into file jobs.
//
// A download matches the chosen names against a fresh listing of the engine's current
// folder, then expands the chosen folders on the server breadth-first: a folder's
// contents go to the end of the list, so the queue holds the chosen files first, then
// those one level down, and so on. A folder gets its local folder once its listing
// came, so empty ones exist locally too and refused ones leave nothing behind.
//
// Real servers hold links to ".", "..", "/" and to folders above; followed blindly they
// make the tree endless. So linked folders are followed last, once the rest of the tree
// is listed, and only when their target (by the link's text, and by the path the server
// names after entering it) is not the folder they are in, a folder above it, or one in
// the list already; a folder reached through a link follows no further links. A link
// the server will not enter is a file: it is downloaded as one. Besides, a name that
// could leave the local folder or that no local name may hold yields no job, a folder
// the server already entered under another name is not expanded again, nothing deeper
// than kMaxDepth levels is scanned, and each time the list grows by another
// EntriesPerQuestion entries the user is asked whether to go on. Every entry left out
// gets a log line that names it and says why.
//
// An upload takes exactly the chosen files and every file below a chosen folder. Flat,
// all of them go into the one remote folder; as a tree (a drop), each chosen folder
// becomes a remote folder of its own name, its sub-folders (empty ones too) are made
// below it, and every file goes into its matching folder: a folder job comes before
// everything it holds, so the queue makes it first. A linked folder is walked once
// only, so a link back up ends the walk; a name with a line break is skipped.
//
// Both let the event loop run (the scans wait for the server, the walk lets the
// windows breathe), so state.QueueStopped may be set meanwhile: the build then ends
// early and the caller throws the jobs away.
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/transfers/Jobs.h"
#include "engine/session/ActiveSession.h"

namespace corvane {

class TJobBuilder final {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr std::int64_t kEntriesPerQuestion = 100000;

    TJobBuilder(TCurrentSession engine, TQueueState& state, LogLine log);

    // The entries named in `folders` or `files` of the engine's current folder, into
    // localFolder (a path in the file system's encoding). Appends file jobs.
    void Download(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                  const std::string& localFolder, TJobList& jobs);
    // Local files and folders, into remoteFolder. Appends file jobs, and folder jobs for
    // a tree.
    void Upload(const QStringList& localPaths, const std::string& remoteFolder, TJobList& jobs,
                TUploadLayout layout = TUploadLayout::Flat);

    // After each folder a download lists: the folders and files found so far.
    std::function<void(std::int64_t folders, std::int64_t files)> Progress;
    // The download list holds `entries` entries: true goes on, false stops the build.
    std::function<bool(std::int64_t entries)> AskGoOn;
    std::int64_t EntriesPerQuestion = kEntriesPerQuestion;

    // A remote name that stays inside the folder it is joined to.
    static bool IsSafeName(std::string_view name);
    // Why a remote name cannot become a local one in localFolder; empty when it can.
    static QString WhyNotLocal(std::string_view name, std::string_view localFolder);
    // Creates a local folder and the ones above it; false when it does not exist after.
    static bool MakeLocalFolder(const std::string& path);
    // The folder a link ("-> target") in `folder` points at, "." and ".." worked out;
    // nothing when the text names no target.
    static std::optional<std::string> LinkTarget(const std::string& folder, std::string_view link);
    // "/a/./b/../c/" as "/a/c".
    static std::string NormalPath(std::string_view path);

private:
    // An entry found on the server, with what the expansion needs to know about it.
    struct Found {
        TJob job;
        std::string link;         // "-> target" of a linked folder
        std::string in;           // the folder it is in, as the server named it
        bool throughLink = false; // that folder was reached through a link
    };

    bool Stopped() const;
    bool WaitUntilIdle();
    bool Scan(const std::string& folder, const std::string& localFolder, ScanResult& result);
    void AddScanned(const ScanResult& result, int depth, bool throughLink,
                    const std::set<std::string>* chosen, std::vector<Found>& found);
    void Expand(std::vector<Found>& found, TJobList& jobs);
    // False when the build stopped.
    bool ExpandFolder(const Found& folder, std::vector<Found>& found, TJobList& jobs);
    QString WhyNotFollowed(const Found& folder, const std::string& remote) const;
    bool GoOn(std::int64_t entries);
    void Skip(const QString& what, const QString& why);
    void Walk(const QString& folder, const std::string& remoteFolder, TJobList& jobs);
    void AddLocalFolder(const QFileInfo& folder, const std::string& remoteFolder, TJobList& jobs);
    void AddLocalFile(const QFileInfo& file, const std::string& remoteFolder, TJobList& jobs);
    bool SendableName(const QFileInfo& entry, std::string& name);
    void Breathe();

    TCurrentSession engine_;
    TQueueState& state_;
    LogLine log_;
    std::string back_;              // where every scan returns to
    std::set<std::string> entered_; // remote folders expanded, as the server named them
    std::set<std::string> listed_;  // remote folders in the list, by the paths asked for
    std::int64_t folders_ = 0, files_ = 0;
    std::int64_t nextQuestion_ = 0;
    std::set<QString> walked_; // local folders walked, by canonical path
    TUploadLayout layout_ = TUploadLayout::Flat;
    int sinceBreath_ = 0;
};

} // namespace corvane
