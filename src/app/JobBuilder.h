#pragma once
// TJobBuilder: turns a download or upload request into file jobs.
//
// A download matches the chosen names against a fresh listing of the engine's current
// folder, then expands the chosen folders on the server breadth-first: a folder's
// contents go to the end of the list, so the queue holds the chosen files first, then
// those one level down, and so on. Each folder gets its local folder before it is
// scanned, so empty ones exist locally too. Three guards keep a hostile or looping
// server from running the build away: a name that could leave the local folder yields
// no job, a folder the server already entered under another name is not expanded
// again, and nothing deeper than kMaxDepth levels is scanned. Each guard logs a line.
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

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Jobs.h"

namespace corvane {

class TVesk;
struct ScanResult;

class TJobBuilder final {
public:
    static constexpr int kMaxDepth = 64;

    TJobBuilder(TVesk& engine, TQueueState& state, LogLine log);

    // The entries named in `folders` or `files` of the engine's current folder, into
    // localFolder (a path in the file system's encoding). Appends file jobs.
    void Download(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                  const std::string& localFolder, TJobList& jobs);
    // Local files and folders, into remoteFolder. Appends file jobs, and folder jobs for
    // a tree.
    void Upload(const QStringList& localPaths, const std::string& remoteFolder, TJobList& jobs,
                TUploadLayout layout = TUploadLayout::Flat);

    // A remote name that stays inside the folder it is joined to.
    static bool IsSafeName(std::string_view name);
    // Creates a local folder and the ones above it; failures are left to the transfer.
    static void MakeLocalFolder(const std::string& path);

private:
    bool Stopped() const;
    bool WaitUntilIdle();
    bool Scan(const std::string& folder, const std::string& localFolder, ScanResult& result);
    void AddScanned(const ScanResult& result, int depth, const std::set<std::string>* chosen,
                    std::vector<TJob>& found);
    void Expand(std::vector<TJob>& found, TJobList& jobs);
    void Walk(const QString& folder, const std::string& remoteFolder, TJobList& jobs);
    void AddLocalFolder(const QFileInfo& folder, const std::string& remoteFolder, TJobList& jobs);
    void AddLocalFile(const QFileInfo& file, const std::string& remoteFolder, TJobList& jobs);
    bool SendableName(const QFileInfo& entry, std::string& name);
    void Breathe();

    TVesk& engine_;
    TQueueState& state_;
    LogLine log_;
    std::string back_;              // where every scan returns to
    std::set<std::string> entered_; // remote folders expanded, as the server named them
    std::set<QString> walked_;      // local folders walked, by canonical path
    TUploadLayout layout_ = TUploadLayout::Flat;
    int sinceBreath_ = 0;
};

} // namespace corvane
