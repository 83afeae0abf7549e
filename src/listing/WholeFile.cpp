#include "listing/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

// Non-blocking open: a FIFO put in place of the file must not hang the caller.
bool ReadWholeFile(const std::string& fileName, std::string& bytes) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    bool ok = true;
    while (ok) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 4096 + bytes.size() / 2); // it grew meanwhile
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(fd);
    bytes.resize(done);
    return ok;
}

} // namespace corvane
