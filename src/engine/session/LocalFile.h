#pragma once
// A local file of a transfer, by its byte path, with 64-bit offsets.
#include <cstdint>
#include <string>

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

private:
    std::int64_t Moved(std::int64_t seekResult);

    int fd_ = -1;
    std::int64_t position_ = 0;
};

} // namespace corvane
