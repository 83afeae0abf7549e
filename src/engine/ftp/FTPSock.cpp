// TMSocket on POSIX non-blocking sockets. Two notifiers live as long as the object and
// are pointed at each new handle, so a handler that closes or reopens the socket never
// deletes the notifier that is delivering its event. Both notifiers are off unless an
// event is wanted: read is armed after connect/accept and by every Receive; write is
// armed only to learn that a connect finished, to deliver the single write event after
// a connect or accept, and after a send that would block.
#include "engine/ftp/FTPSock.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "engine/session/LocalFile.h"
#include "engine/tls/TlsSession.h"
#include "listing/TextPieces.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxHostNameLength = 253; // what DNS allows

bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

// The most a socket may ask for as its receive buffer (net.core.rmem_max).
int SystemReceiveBufferLimit() {
    static const int limit = [] {
        long value = 0;
        if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
            if (std::fscanf(f, "%ld", &value) != 1) value = 0;
            std::fclose(f);
        }
        return static_cast<int>(std::min<long>(value, 1L << 30));
    }();
    return limit;
}

} // namespace

SocketErrorInfo MapSocketError(int error) {
    auto fail = [](FtpError code, std::string text) { return SocketErrorInfo{true, code, std::move(text)}; };
    switch (error) {
    case 0:
    case ENOTSOCK:
    case ENOTCONN:
        return {};
    case EACCES:
        return fail(FtpError::ftpInvalidAddress, "Invalid address specified");
    case EINVAL:
        return fail(FtpError::ftpInternalError, "");
    case EMFILE:
    case ENFILE:
        return fail(FtpError::ftpOutofSockets, "Out of sockets");
    case EADDRNOTAVAIL:
        return fail(FtpError::ftpAddressNotAvailable, "Address not available");
    case ENETDOWN:
        return fail(FtpError::ftpNetworkDown, "Network down");
    case ENETUNREACH:
        return fail(FtpError::ftpNetworkUnreachable, "Network unreachable");
    case ENETRESET:
    case ENOBUFS:
        return fail(FtpError::ftpGeneralWinsockError, "General Winsock Error");
    case ECONNABORTED:
        return fail(FtpError::ftpConnAborted, "Connection aborted due to timeout or other failure");
    case ECONNRESET:
    case EPIPE:
        return fail(FtpError::ftpConnReset, "Connection reset by remote side");
    case ETIMEDOUT:
        return fail(FtpError::ftpConnectTimeOut, "Connection timed out");
    case ECONNREFUSED:
        return fail(FtpError::ftpConnectionRefused, "Connection Refused");
    case EHOSTUNREACH:
        return fail(FtpError::ftpHostUnreachable, "Host unreachable");
    case kLookupHostNotFound:
    case kLookupTryAgain:
    case kLookupNoRecovery:
    case kLookupNoData:
        return fail(FtpError::ftpAddressResolutionError, "Address resolution error");
    default:
        return fail(FtpError::ftpInternalError,
                    "Unexpected internal error in component (WinSock Error Code: " + std::to_string(error) +
                        ")");
    }
}

TMSocket::TMSocket(QObject* parent)
    : QObject(parent), timer_(std::make_unique<QTimer>()),
      readNotifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)),
      writeNotifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Write)) {
    timer_->setInterval(1000);
    connect(timer_.get(), &QTimer::timeout, this, &TMSocket::onTick);
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &TMSocket::onReadActivated);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &TMSocket::onWriteActivated);
}

// A lookup is given up by forgetting its id: its result is then ignored when it comes.
// (QHostInfo::abortHostLookup leaks the lookup's slot object in Qt 6.4.)
TMSocket::~TMSocket() {
    timer_->stop();
    closeHandle();
}

bool TMSocket::call(const Handler& handler) {
    if (!handler) return true;
    QPointer<TMSocket> alive(this);
    Handler copy = handler; // the handler may reassign its own slot
    try {
        copy(this);
    } catch (...) {
    }
    return !alive.isNull();
}

int TMSocket::recordError(int error) {
    if (isWouldBlock(error)) error = ReportWouldBlock ? EWOULDBLOCK : 0;
    SocketError = error;
    return error;
}

void TMSocket::armRead(bool on) {
    readArmed_ = on && fd_ != -1;
    if (fd_ != -1 && readNotifier_->isEnabled() != on) readNotifier_->setEnabled(on);
}

void TMSocket::armWrite(bool on) {
    if (fd_ != -1 && writeNotifier_->isEnabled() != on) writeNotifier_->setEnabled(on);
}

void TMSocket::postWriteEvent() {
    if (tlsOn()) return; // a handler started TLS: the write event waits for the handshake
    // Read is armed together with the write event, so the write event comes first.
    readAfterWrite_ = true;
    armWrite(true);
}

void TMSocket::adoptHandle(int fd) {
    resetTls();
    fd_ = fd;
    readNotifier_->setSocket(fd);
    writeNotifier_->setSocket(fd);
}

int TMSocket::closeHandle(bool release) {
    readNotifier_->setEnabled(false);
    readArmed_ = false;
    writeNotifier_->setEnabled(false);
    readAfterWrite_ = false;
    connected_ = listening_ = connecting_ = false;
    if (fd_ == -1) return release ? -1 : 0;
    const int fd = fd_;
    fd_ = -1;
    ++generation_;
    if (release) return fd;
    return ::close(fd) < 0 ? errno : 0;
}

void TMSocket::StartCountdown(int seconds) {
    timer_->stop();
    countdown_ = seconds > 0 ? seconds : 0;
    if (seconds > 0) timer_->start(std::max(SecondMs, 1));
}

void TMSocket::onTick() {
    if (--countdown_ != 0) return;
    timer_->stop(); // a countdown fires once; nothing ticks on below zero
    if (connecting_ && TryNextAddress()) return;
    if (OnTimeout)
        call(OnTimeout);
    else
        Disconnect();
}

void TMSocket::Allocate() {
    if (fd_ != -1) return;
    const int family = address_.Family();
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SocketError = errno;
        return;
    }
    // An IPv6 handle speaks IPv6 only: an IPv4 peer is reached through an IPv4 handle.
    if (family == AF_INET6) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    SocketError = 0;
    adoptHandle(fd);
    handleFamily_ = family;
    if (receiveBuffer_ > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
}

// The handle was made before the address was known (a connection attempt allocates
// before its lookup): one of the other family is replaced, silently, while unused.
bool TMSocket::openHandleFor(int family) {
    if (fd_ != -1 && handleFamily_ == family) return true;
    if (fd_ != -1) {
        if (connected_ || listening_ || connecting_) return true; // leave a used handle to fail
        closeHandle();
    }
    Allocate();
    return fd_ != -1;
}

void TMSocket::RequestReceiveBuffer(int bytes) {
    if (fd_ == -1 || bytes <= 0 || SystemReceiveBufferLimit() < bytes) return;
    receiveBuffer_ = bytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void TMSocket::Reallocate() {
    SendCloseNotify();
    closeHandle();
    Allocate();
}

std::string TMSocket::AddressText() const {
    return address_.Text();
}

void TMSocket::ResolveHost(const std::string& name) {
    if (LookupPending()) return;
    const bool unusable = name.empty() || name.size() > kMaxHostNameLength ||
                          std::any_of(name.begin(), name.end(),
                                      [](char c) { return pieces::IsBlankOrControl(c) || c == '\x7f'; });
    if (unusable) {
        SocketError = kLookupHostNotFound;
        return;
    }
    SocketError = 0;
    // No context object: Qt 6.4 leaks a lookup whose context died; the QPointer guards instead.
    QPointer<TMSocket> self(this);
    lookupId_ = QHostInfo::lookupHost(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                      [self](const QHostInfo& info) {
                                          if (self) self->onLookup(info);
                                      });
    StartCountdown(TimeOut);
}

void TMSocket::onLookup(const QHostInfo& info) {
    if (info.lookupId() != lookupId_) return; // a lookup that was given up
    StartCountdown(0);
    int error = 0;
    switch (info.error()) {
    case QHostInfo::NoError: {
        // IPv6 first, then IPv4, each in the resolver's order.
        resolved_.clear();
        for (const bool six : {true, false}) {
            if ((six && Family == TAddressFamily::IPv4Only) || (!six && Family == TAddressFamily::IPv6Only))
                continue;
            for (const auto& address : info.addresses()) {
                const auto protocol = address.protocol();
                if (protocol != (six ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol))
                    continue;
                SocketAddress parsed;
                if (parsed.Parse(address.toString().toStdString())) resolved_.push_back(parsed);
            }
        }
        error = resolved_.empty() ? kLookupNoData : 0;
        break;
    }
    case QHostInfo::HostNotFound:
        error = kLookupHostNotFound;
        break;
    default:
        error = kLookupNoRecovery;
        break;
    }
    SocketError = error;
    lookupId_ = -1;
    try {
        Resolved();
    } catch (...) {
    }
}

void TMSocket::Resolved() {
    call(OnResolved);
}

void TMSocket::UseResolvedAddress() {
    const std::uint16_t port = address_.Port();
    address_ = resolved_.empty() ? SocketAddress() : resolved_.front();
    address_.SetPort(port);
    nextResolved_ = 1;
    tryingResolved_ = !resolved_.empty();
}

void TMSocket::SetAddress(const std::string& text) {
    const std::uint16_t port = address_.Port();
    if (!address_.Parse(text)) address_ = SocketAddress();
    address_.SetPort(port);
    tryingResolved_ = false;
}

void TMSocket::SetPort(std::uint16_t port) {
    address_.SetPort(port);
}

std::uint16_t TMSocket::AddressPort() const {
    return address_.Port();
}

bool TMSocket::TryNextAddress() {
    if (!tryingResolved_ || nextResolved_ >= resolved_.size()) return false;
    const std::uint16_t port = address_.Port();
    address_ = resolved_[nextResolved_++];
    address_.SetPort(port);
    connecting_ = false;
    closeHandle();
    Allocate();
    Connect(); // goes on to the next one itself when this one fails at once
    return SocketError == 0;
}

void TMSocket::Connect() {
    if (fd_ == -1 || !openHandleFor(address_.Family())) {
        SocketError = ENOTSOCK;
        return;
    }
    int rc;
    do {
        rc = ::connect(fd_, address_.Raw(), address_.Length());
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && !isWouldBlock(errno)) {
        const int error = errno;
        if (!TryNextAddress()) SocketError = error;
        return;
    }
    if (rc < 0) recordError(errno);
    // Done at once or later: the handle turns writable and the connect event follows.
    connecting_ = true;
    armWrite(true);
    const bool othersLeft = tryingResolved_ && nextResolved_ < resolved_.size();
    if (SocketError == 0) StartCountdown(othersLeft ? std::min(TimeOut, kNextAddressSeconds) : TimeOut);
}

void TMSocket::deliverConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    connecting_ = false;
    if (error != 0 && TryNextAddress()) return;
    SocketError = error;
    connected_ = error == 0;
    StartCountdown(0);
    const unsigned generation = generation_;
    if (!call(OnConnect)) return;
    if (connected_ && generation == generation_) postWriteEvent();
}

void TMSocket::onWriteActivated() {
    writeNotifier_->setEnabled(false); // an edge: off before anyone can pump the loop
    if (fd_ == -1) return;
    if (connecting_) {
        deliverConnect();
        return;
    }
    if (tlsOn()) {
        tlsWrite();
        return;
    }
    if (readAfterWrite_) {
        readAfterWrite_ = false;
        armRead(true);
    }
    SocketError = 0;
    call(OnWrite);
}

// One read event per arming, as the owner asks with Receive or Accept. The notifier is
// not turned off for the event itself: a reader that asks again before it returns (a
// download always does) leaves it on, which spares the event loop two changes of its
// poll set, each a wake-up, per event. An event that comes while nobody asked (the
// handler pumped the loop before it read) is not delivered and turns the notifier off.
void TMSocket::onReadActivated() {
    if (!readArmed_) {
        armRead(false);
        return;
    }
    readArmed_ = false;
    const QPointer<TMSocket> alive(this);
    dispatchRead();
    if (alive && !readArmed_) armRead(false);
}

void TMSocket::dispatchRead() {
    if (fd_ == -1) return;
    if (listening_) {
        SocketError = 0;
        call(OnAccept); // re-armed by Accept
        return;
    }
    if (tlsOn()) {
        tlsRead();
        return;
    }
    char probe;
    ssize_t n;
    do {
        n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        SocketError = 0;
        // Without a reader no further read event comes, as after any unanswered one.
        // A reader that started TLS keeps the handshake's countdown running.
        if (call(OnRead) && !tlsHandshaking_) StartCountdown(0);
        return;
    }
    if (n < 0 && isWouldBlock(errno)) {
        armRead(true);
        return;
    }
    SocketError = n < 0 ? errno : 0;
    deliverClose();
}

void TMSocket::deliverClose() {
    const unsigned generation = generation_;
    if (connected_) {
        // Let the owner take the last data before the handle goes.
        if (OnRead && !call(OnRead)) return;
        if (OnWrite && generation == generation_ && !call(OnWrite)) return;
        if (generation != generation_) return; // closed (and reported) by a handler meanwhile
        ::shutdown(fd_, SHUT_RDWR);
    }
    closeHandle();
    call(OnDisconnect);
}

void TMSocket::Listen() {
    if (fd_ == -1) {
        SocketError = ENOTSOCK;
        return;
    }
    if (!openHandleFor(address_.Family())) {
        SocketError = ENOTSOCK;
        return;
    }
    if (::bind(fd_, address_.Raw(), address_.Length()) < 0) {
        SocketError = errno;
        return;
    }
    if (::listen(fd_, 2) < 0) {
        SocketError = errno;
        return;
    }
    SocketError = 0;
    listening_ = true;
    writeNotifier_->setEnabled(false);
    armRead(true);
}

void TMSocket::Accept(TMSocket& listener) {
    if (listener.fd_ == -1) {
        SocketError = ENOTSOCK;
        return;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd;
    do {
        fd = ::accept4(listener.fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (listener.listening_) listener.armRead(true); // accepting asks for the next accept event
    if (fd < 0) {
        SocketError = errno;
        return;
    }
    closeHandle();
    adoptHandle(fd);
    handleFamily_ = peer.ss_family;
    address_ = SocketAddress::From(reinterpret_cast<const sockaddr*>(&peer), length);
    SocketError = 0;
    connected_ = true;
    postWriteEvent();
}

void TMSocket::Disconnect() {
    lookupId_ = -1; // its result is ignored when it comes
    StartCountdown(0);
    if (fd_ == -1) return;
    if (tlsOn() && connected_) {
        // close_notify tells the peer nothing was cut off. A drain owns the handle from
        // now on: it sends what the kernel could not take yet (the end of an upload), and
        // reads what the peer still sends (its session tickets), since closing over unread
        // bytes resets the connection and the peer loses what it had not read yet.
        tls_->Shutdown();
        if (flushCipher()) {
            DrainThenClose(closeHandle(true), std::exchange(cipherOut_, {}));
            SocketError = 0;
            call(OnDisconnect);
            return;
        }
    }
    SocketError = closeHandle();
    call(OnDisconnect);
}

int TMSocket::Send(const char* data, int length) {
    return tlsOn() ? tlsSend(data, length) : sendWith(data, length, 0);
}

int TMSocket::SendUrgent(const char* data, int length) {
    return tlsOn() ? tlsSend(data, length) : sendWith(data, length, MSG_OOB);
}

int TMSocket::sendWith(const char* data, int length, int flags) {
    if (fd_ == -1) {
        SocketError = ENOTSOCK;
        return 0;
    }
    if (length <= 0) return 0;
    ssize_t n;
    do {
        n = ::send(fd_, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        SocketError = 0;
        return static_cast<int>(n);
    }
    if (n < 0) {
        const int error = errno;
        if (isWouldBlock(error)) armWrite(true); // the write event tells when there is room again
        recordError(error);
    }
    return 0;
}

int TMSocket::SendFrom(LocalFile& file, int length) {
    if (fd_ == -1) {
        SocketError = ENOTSOCK;
        return 0;
    }
    if (length <= 0) return 0;
    // sendfile has no MSG_NOSIGNAL: a peer that closed must not end the process with
    // SIGPIPE, so the signal is held back for the call and taken if it came.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const std::int64_t n = file.SendTo(fd_, length);
    const int sendError = errno;
    if (n < 0 && sendError == EPIPE && !wasPending) {
        const timespec none{};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = sendError;
    if (n > 0) {
        SocketError = 0;
        return static_cast<int>(n);
    }
    if (n < 0) {
        const int error = errno;
        if (isWouldBlock(error)) armWrite(true);
        recordError(error);
    }
    return 0;
}

int TMSocket::ReceiveInto(SplicePipe& pipe, int size) {
    if (fd_ == -1) {
        SocketError = ENOTSOCK;
        return 0;
    }
    if (size <= 0) return 0;
    ssize_t n;
    do {
        n = ::splice(fd_, nullptr, pipe.WriteEnd(), nullptr, static_cast<std::size_t>(size),
                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    if (connected_ && !readAfterWrite_) armRead(true);
    if (n > 0) {
        SocketError = 0;
        return static_cast<int>(n);
    }
    if (n < 0) recordError(errno);
    return 0;
}

int TMSocket::Receive(char* buffer, int size) {
    if (fd_ == -1) {
        SocketError = ENOTSOCK;
        return 0;
    }
    if (size <= 0) return 0;
    if (tlsOn()) return tlsReceive(buffer, size);
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, static_cast<std::size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (connected_ && !readAfterWrite_) armRead(true); // a receive asks for the next read (or close) event
    if (n > 0) {
        SocketError = 0;
        return static_cast<int>(n);
    }
    if (n < 0) recordError(errno);
    return 0;
}

bool TMSocket::localAddress(SocketAddress& out) {
    if (fd_ == -1) return false;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
        SocketError = errno;
        return false;
    }
    out = SocketAddress::From(reinterpret_cast<const sockaddr*>(&local), length);
    SocketError = 0;
    return true;
}

std::string TMSocket::LocalAddressText() {
    SocketAddress local;
    return localAddress(local) ? local.Text() : std::string();
}

std::uint16_t TMSocket::LocalPort() {
    SocketAddress local;
    return localAddress(local) ? local.Port() : 0;
}

bool TMSocket::LocalIsIPv6() {
    SocketAddress local;
    return localAddress(local) && local.IsIPv6();
}

std::string TMSocket::PeerAddressText() const {
    if (fd_ == -1 || !connected_) return {};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) < 0) return {};
    return SocketAddress::From(reinterpret_cast<const sockaddr*>(&peer), length).Text();
}

void TMSocket::SetServer(std::string_view value) {
    server_.assign(pieces::TrimControl(value));
    if (server_.empty()) return;
    if (IsAddressLiteral(server_)) {
        addressText_ = std::string(WithoutBrackets(server_));
        hostNameText_.clear();
    } else {
        hostNameText_ = server_;
        addressText_.clear();
    }
}

} // namespace corvane
