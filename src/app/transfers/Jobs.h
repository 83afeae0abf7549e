#pragma once
// The transfer queue: one job per file, top to bottom, the top one in progress, and the
// state the transfer window keeps about the queue as a whole. An upload of a tree also
// holds a job per folder, ahead of what the folder holds: that job makes the folder.
//
// All six job texts are bytes: remote names exactly as the server listed them, local
// paths in the file system's encoding. The names a job stands for are joined by plain
// concatenation, so a job in the remote root names its file with two slashes.
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Writes one error line to the log pane.
using LogLine = std::function<void(const QString& text)>;

inline constexpr std::string_view kJobDir = "Dir";
inline constexpr std::string_view kJobFile = "File";
inline constexpr std::string_view kJobDownload = "Download";
inline constexpr std::string_view kJobUpload = "Upload";

// How an upload places the files below a chosen folder: all in the target folder, or
// in a copy of the folder tree there.
enum class TUploadLayout { Flat, Tree };

struct TJob {
    std::string Filename;
    std::string size; // decimal bytes
    std::string sourse;
    std::string destination;
    std::string Type;    // "Dir" or "File"
    std::string Jobtype; // "Download" or "Upload"
    int depth = 0;       // download folders: levels below the folder the request was made in

    bool IsDownload() const { return Jobtype == kJobDownload; }
    bool IsDir() const { return Type == kJobDir; }
    // Download: sourse/Filename; upload: destination/Filename.
    std::string RemoteName() const;
    // Download: destination/Filename; upload: sourse/Filename.
    std::string LocalName() const;
    // The size as a number; nothing for a text that is not a decimal count of bytes.
    std::optional<std::int64_t> Bytes() const;
};

// Reads a decimal byte count (no sign, no blanks, fits 63 bits).
std::optional<std::int64_t> ParseByteCount(std::string_view text);

class TJobList {
public:
    bool Empty() const { return jobs_.empty(); }
    std::int64_t Count() const { return static_cast<std::int64_t>(jobs_.size()); }
    // The jobs that move a file (not those that make a folder).
    std::int64_t FileCount() const;
    const TJob& At(std::size_t index) const { return jobs_[index]; }
    const TJob* Top() const { return jobs_.empty() ? nullptr : &jobs_.front(); }
    void Append(TJob job) { jobs_.push_back(std::move(job)); }
    void RemoveTop() {
        if (!jobs_.empty()) jobs_.pop_front();
    }
    void Clear() { jobs_.clear(); }
    // The sizes added up; a size that is not a number counts as nothing.
    std::int64_t TotalBytes() const;

    auto begin() const { return jobs_.begin(); }
    auto end() const { return jobs_.end(); }

private:
    std::deque<TJob> jobs_;
};

struct TQueueState {
    std::int64_t QueueBytes = 0;
    std::int64_t JobsTotal = 0;
    bool QueueStopped = false;
    bool TransferSession = false;
    std::string ReturnDirectory;
    std::int64_t JobsStarted = 0;
    std::int64_t DoneBytes = 0;
    std::int64_t DoneMilliseconds = 0;
    std::string CurrentJobName;
    bool TransferWindowShown = false;
};

} // namespace corvane
