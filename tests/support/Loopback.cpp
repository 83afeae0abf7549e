/*
 * Implements the blocking loopback helpers declared in Loopback.h: a move-only descriptor owner,
 * listen, accept and connect, and reads bounded by a deadline. All three Read functions go through
 * readWhile and differ only in the stop predicate. readWhile polls with the time left until one
 * deadline, so a run of partial receives cannot stretch the total wait past timeoutMs. poll, recv
 * and send are retried when a signal interrupts them (EINTR), so a stray signal does not end a
 * wait early.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative poll timeout means waiting forever, while zero makes a poll
// past the deadline return at once.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Returns true only when poll reports the descriptor ready; a timeout (0) or a failure gives
// false. A hang-up also counts as ready, and the next recv then returns 0.
bool pollFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Reads into `out` until done(out) holds, the stream ends or the time runs out.
template <typename Done> std::string readWhile(int fd, int timeoutMs, Done done) {
    std::string out;
    // The deadline is fixed once for the whole read: with timeoutMs 1000 and a first chunk at 600
    // ms, the next poll gets only about 400 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    // The predicate is checked before the first poll, so ReadExactly with n = 0 returns an empty
    // string at once.
    while (!done(out)) {
        if (!pollFor(fd, POLLIN, msLeft(deadline))) break;
        const long n = ReceiveSome(fd, buffer, sizeof buffer);
        // Zero means the peer closed and a negative value means an error; both end the read with
        // what has arrived so far.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes the descriptor held now before taking the new one; the default -1 just empties the
// holder, which is how the destructor closes it.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Fd ListenLoopback(std::uint16_t port, int backlog) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(fd.get(), backlog) < 0)
        return {};
    return fd;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // With a port-0 listener this gives the port the system picked; 0 if getsockname fails.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return 0;
    return ntohs(address.sin_port);
}

Fd AcceptWithin(int listener, int timeoutMs) {
    if (!pollFor(listener, POLLIN, timeoutMs)) return {};
    // accept4 may still fail, which gives an Fd holding -1, so callers must check it.
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

Fd ConnectLoopback(std::uint16_t port, const char* address) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_storage peer{};
    socklen_t length = sizeof(sockaddr_in);
    bool parsed;
    if (v6) {
        auto* peer6 = reinterpret_cast<sockaddr_in6*>(&peer);
        peer6->sin6_family = AF_INET6;
        peer6->sin6_port = htons(port);
        parsed = ::inet_pton(AF_INET6, address, &peer6->sin6_addr) == 1;
        length = sizeof(sockaddr_in6);
    } else {
        auto* peer4 = reinterpret_cast<sockaddr_in*>(&peer);
        peer4->sin_family = AF_INET;
        peer4->sin_port = htons(port);
        parsed = ::inet_pton(AF_INET, address, &peer4->sin_addr) == 1;
    }
    if (!parsed || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), length) < 0) return {};
    return fd;
}

bool WaitReadable(int fd, int timeoutMs) {
    return pollFor(fd, POLLIN, timeoutMs);
}

long ReceiveSome(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE
        // in the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send is treated as failure so the loop cannot spin without progress.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ReadExactly(int fd, std::size_t n, int timeoutMs) {
    return readWhile(fd, timeoutMs, [n](const std::string& got) { return got.size() >= n; });
}

std::string ReadUntil(int fd, std::string_view terminator, int timeoutMs) {
    return readWhile(fd, timeoutMs, [terminator](const std::string& got) {
        return std::string_view(got).ends_with(terminator);
    });
}

std::string ReadToEof(int fd, int timeoutMs) {
    // The predicate never holds, so only end of stream or the deadline stops the read.
    return readWhile(fd, timeoutMs, [](const std::string&) { return false; });
}

} // namespace corvane::test
