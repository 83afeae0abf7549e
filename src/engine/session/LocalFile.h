#pragma once
// A local file of a transfer, by its byte path, with 64-bit offsets.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace corvane {

class LocalFile {
public:
    LocalFile() = default;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() { Close(); }

    static bool Exists(const std::string& path);
    // Whether the path could be opened for writing (an existing file) or created in its
    // folder, without creating or changing anything.
    static bool CanWrite(const std::string& path);
    static std::int64_t SizeOf(const std::string& path); // -1 when it cannot be read
    bool OpenReadWrite(const std::string& path);         // existing file, kept as it is
    bool Create(const std::string& path);                // new or truncated, mode 0666 & ~umask
    bool OpenRead(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    std::int64_t Size() const;                                         // -1 on failure
    std::int64_t Position() const { return fd_ < 0 ? -1 : position_; } // kept, not asked per block
    bool Seek(std::int64_t offset);
    bool SeekEnd();
    bool Truncate(std::int64_t length);                        // and move to that length
    std::int64_t Read(char* buffer, std::int64_t size);        // -1 on failure
    std::int64_t Write(const char* buffer, std::int64_t size); // bytes written
    // The kernel moves the bytes without a copy through this process, at the file's
    // position. SendTo answers what the socket took (-1 with errno when nothing);
    // WriteFrom moves `size` bytes waiting in a pipe and answers how many went (fewer on
    // an error, errno telling).
    std::int64_t SendTo(int socket, std::int64_t size);
    std::int64_t WriteFrom(int pipe, std::int64_t size);

private:
    std::int64_t Moved(std::int64_t seekResult);

    int fd_ = -1;
    std::int64_t position_ = 0;
};

// Cuts a file to nothing on a thread of its own: the system frees a large file's blocks
// and cached pages for 100 ms and more, which the caller's loop must not wait for.
class BackgroundCut {
public:
    BackgroundCut() = default;
    BackgroundCut(const BackgroundCut&) = delete;
    BackgroundCut& operator=(const BackgroundCut&) = delete;
    ~BackgroundCut() { Wait(); }

    // `done` runs on that thread once the file is cut (or could not be opened: the
    // caller's own open reports that).
    void Start(const std::string& path, std::function<void()> done);
    void Wait();
    bool Started() const { return thread_.joinable(); } // until Wait

private:
    std::thread thread_;
};

// A pipe for splicing a socket into a file; holds nothing between two moves.
class SplicePipe {
public:
    SplicePipe() = default;
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    ~SplicePipe() { Close(); }

    bool Open(); // false where the system has no pipes to splice through
    void Close();
    bool IsOpen() const { return read_ >= 0; }
    int ReadEnd() const { return read_; }
    int WriteEnd() const { return write_; }
    int Capacity() const { return capacity_; }

private:
    int read_ = -1, write_ = -1;
    int capacity_ = 0;
};

} // namespace corvane
