/*
 * Wraps one POSIX descriptor per LocalFile for the local side of a transfer, opened through
 * openPath so it is close-on-exec and retried when a signal interrupts the open. Each call that
 * moves the offset updates position_ itself, so Position() costs no system call per block. SendTo
 * hands file bytes to a socket with sendfile, and WriteFrom drains bytes already spliced into a
 * SplicePipe into the file. BackgroundCut truncates a path on its own thread.
 */
#include "engine/session/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

bool LocalFile::Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty path or one with an embedded NUL is refused, since c_str() would end at the NUL and
// open a different name.
static int openPath(const std::string& path, int flags) {
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool LocalFile::CanWrite(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Non-blocking: a FIFO without a reader must not hang the caller.
        const int fd = openPath(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    // Only a missing file goes on to the folder check, and a trailing slash names a folder, never
    // a file to create.
    if (errno != ENOENT || path.back() == '/') return false;
    const auto slash = path.rfind('/');
    // Example: "a/b.txt" checks "a", "b.txt" checks ".", "/b.txt" checks "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::int64_t LocalFile::SizeOf(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool LocalFile::OpenReadWrite(const std::string& path) {
    Close();
    fd_ = openPath(path, O_RDWR);
    position_ = 0;
    return fd_ >= 0;
}

bool LocalFile::Create(const std::string& path) {
    Close();
    fd_ = openPath(path, O_RDWR | O_CREAT | O_TRUNC);
    position_ = 0;
    return fd_ >= 0;
}

bool LocalFile::OpenRead(const std::string& path) {
    Close();
    fd_ = openPath(path, O_RDONLY);
    position_ = 0;
    if (fd_ < 0) return false;
    struct stat st {};
    // A directory opens read-only under POSIX, so fstat turns it away here instead of letting a
    // later read fail.
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        Close();
        return false;
    }
    return true;
}

void LocalFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t LocalFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool LocalFile::Seek(std::int64_t offset) {
    // This succeeds only when lseek lands exactly on offset, and Moved records the real position
    // either way.
    return fd_ >= 0 && Moved(::lseek(fd_, offset, SEEK_SET)) == offset;
}

bool LocalFile::SeekEnd() {
    return fd_ >= 0 && Moved(::lseek(fd_, 0, SEEK_END)) >= 0;
}

std::int64_t LocalFile::Moved(std::int64_t result) {
    // A failed seek leaves the offset where it was; ask the file rather than guess.
    position_ = result >= 0 ? result : ::lseek(fd_, 0, SEEK_CUR);
    return result;
}

bool LocalFile::Truncate(std::int64_t length) {
    return fd_ >= 0 && ::ftruncate(fd_, length) == 0 && Seek(length);
}

std::int64_t LocalFile::Read(char* buffer, std::int64_t size) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = ::read(fd_, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    // Zero (end of file) and -1 (failure) leave position_ unchanged.
    if (n > 0) position_ += n;
    return n;
}

std::int64_t LocalFile::Write(const char* buffer, std::int64_t size) {
    if (fd_ < 0) return 0;
    std::int64_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, buffer + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write ends the loop, and the partial count is still added and returned.
        if (n <= 0) break;
        done += n;
    }
    position_ += done;
    return done;
}

std::int64_t LocalFile::SendTo(int socket, std::int64_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        // A null offset makes sendfile read from and advance the descriptor's own offset, which
        // position_ then follows.
        n = ::sendfile(socket, fd_, nullptr, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n > 0) position_ += n;
    return n;
}

std::int64_t LocalFile::WriteFrom(int pipe, std::int64_t size) {
    if (fd_ < 0) return 0;
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::splice(pipe, nullptr, fd_, nullptr, static_cast<size_t>(size - done), SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed splice ends the loop with fewer than size bytes moved.
        if (n <= 0) break;
        done += n;
    }
    position_ += done;
    return done;
}

void BackgroundCut::Start(const std::string& path, std::function<void()> done) {
    // An earlier cut is joined first, because assigning to a joinable std::thread would terminate
    // the program.
    Wait();
    thread_ = std::thread([path, done = std::move(done)] {
        // Without O_CREAT, a path that no longer exists stays absent, and done still runs.
        const int fd = openPath(path, O_WRONLY | O_TRUNC | O_NOCTTY);
        if (fd >= 0) ::close(fd);
        done();
    });
}

void BackgroundCut::Wait() {
    if (thread_.joinable()) thread_.join();
}

bool SplicePipe::Open() {
    Close();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_ = ends[0];
    write_ = ends[1];
    // Larger than the default 64 KiB: fewer moves per MiB. The system may refuse it.
    constexpr int kWanted = 1024 * 1024;
    ::fcntl(write_, F_SETPIPE_SZ, kWanted);
    // The request above may be refused or rounded, so the size the kernel granted is read back
    // here.
    capacity_ = ::fcntl(write_, F_GETPIPE_SZ);
    if (capacity_ <= 0) {
        Close();
        return false;
    }
    return true;
}

void SplicePipe::Close() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
    read_ = write_ = -1;
    capacity_ = 0;
}

} // namespace corvane
