#pragma once
// TSftpStream: the byte stream that carries SFTP packets: an SSH channel running the
// "sftp" subsystem, or (in tests) the pipes of a local sftp-server. Non-blocking, on the
// GUI thread's event loop: reads and writes never wait.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane {

class TSftpStream {
public:
    virtual ~TSftpStream() = default;
    // Bytes taken (possibly fewer than offered: the rest waits for OnWritable); 0 when
    // none can be taken now; -1 when the stream failed or closed.
    virtual std::int64_t Write(const char* data, std::size_t size) = 0;
    // Bytes read into `buffer`; 0 when none are waiting; -1 at the end or on failure.
    virtual std::int64_t Read(char* buffer, std::size_t size) = 0;
    virtual void Close() = 0;

    // Raised from the event loop. A handler may destroy the stream's owner.
    std::function<void()> OnReadable; // bytes wait to be read
    std::function<void()> OnWritable; // a Write that took less may go on
    std::function<void()> OnClosed;   // the peer ended the stream or it failed
};

} // namespace corvane
