#pragma once
// Plain blocking TCP on 127.0.0.1 for test peers. Every wait is bounded by a timeout so a
// broken peer fails the test instead of hanging it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::test {

// A socket descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Listens on 127.0.0.1 (port 0 = any free port).
Fd ListenLoopback(std::uint16_t port = 0, int backlog = 8);
std::uint16_t LocalPort(int fd);
// Blocking accept that gives up after timeoutMs (invalid Fd then).
Fd AcceptWithin(int listener, int timeoutMs);
// Blocking connect to 127.0.0.1 (or the IPv4 or IPv6 address given).
Fd ConnectLoopback(std::uint16_t port, const char* address = "127.0.0.1");

bool WaitReadable(int fd, int timeoutMs);
// One recv, retried when a signal interrupts it.
long ReceiveSome(int fd, char* buffer, std::size_t size);
bool SendAll(int fd, std::string_view data);
// Reads until n bytes, end of stream or the timeout; returns what arrived.
std::string ReadExactly(int fd, std::size_t n, int timeoutMs);
// Reads until the text ends with `terminator`, end of stream or the timeout.
std::string ReadUntil(int fd, std::string_view terminator, int timeoutMs);
// Reads until the peer closes or the timeout.
std::string ReadToEof(int fd, int timeoutMs);

} // namespace corvane::test
