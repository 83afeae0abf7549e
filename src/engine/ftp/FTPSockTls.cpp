// TMSocket's TLS layer. Once StartTls ran, the read notifier takes ciphertext in and the
// session decrypts it at once; the owner's read event comes only when plaintext waits,
// and a Receive that leaves some behind queues the next read event itself, as a socket
// read does that leaves data in the kernel. Ciphertext to send queues here while the
// kernel is full; Send accepts plaintext only while that queue is short, so an upload
// is paced by the network as on a plain socket, and the write event comes when it
// drained. A close_notify from the peer ends the stream as a close does, and as on a
// plain socket the close event waits until the reader took the last plaintext; the
// session then tells a clean end (Closed) from a cut one (Truncated).
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/ftp/FTPSock.h"
#include "engine/tls/TlsSession.h"

namespace corvane {
namespace {

// Ciphertext held back before Send refuses more: a few records, enough to keep the
// kernel's buffer fed between write events. Send is asked for more once the queue is
// down to the low mark, not empty, so the kernel never waits for the next block.
constexpr std::size_t kCipherQueueLimit = 256 * 1024;
constexpr std::size_t kCipherQueueLow = kCipherQueueLimit / 4;
// Ciphertext taken per read event: several records, so a download costs the engine as
// few read events as on a plain socket with its 64 KiB buffer.
constexpr std::size_t kReceiveChunk = 64 * 1024;

// Sends from the front of `bytes` until all went or the kernel is full, dropping what
// went. 0 when all went or the kernel is full (`bytes` tells which); else the errno of
// the failed send (EPIPE for a send that took nothing).
int SendQueued(int fd, std::string& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n < 0 ? errno : EPIPE;
    }
    return 0;
}

// TLS's largest record: 16 KiB of plaintext.
constexpr std::size_t kRecordPlain = 16 * 1024;

// Plaintext Send takes while `queued` bytes of ciphertext wait: all of it if it fits, else
// whole records only. A server that handles a record at a time (vsftpd passes each
// one between its processes) pays for every record, full or not, and an upload cut at
// the queue's edge would leave a short one each time the queue fills. The queue's limit
// gives way by up to one record so that a nearly full queue still takes a whole one.
std::size_t PlainToTake(int offered, std::size_t queued) {
    const std::size_t length = static_cast<std::size_t>(offered);
    const std::size_t room = kCipherQueueLimit - std::min(queued, kCipherQueueLimit);
    if (length <= room || length <= kRecordPlain) return length;
    return std::max(room / kRecordPlain, std::size_t{1}) * kRecordPlain;
}

// How long a drain waits for a peer that takes nothing more or does not close.
constexpr int kDrainLimitMs = 30 * 1000;
// What a drain reads and drops before it closes anyway (a download cut by an abort).
constexpr std::size_t kDrainReadLimit = 1024 * 1024;

class TDrain final : public QObject {
public:
    TDrain(int fd, std::string bytes)
        : QObject(QCoreApplication::instance()), fd_(fd), bytes_(std::move(bytes)),
          writable_(fd, QSocketNotifier::Write), readable_(fd, QSocketNotifier::Read) {
        readable_.setEnabled(false);
        connect(&writable_, &QSocketNotifier::activated, this, [this] { Send(); });
        connect(&readable_, &QSocketNotifier::activated, this, [this] { Read(); });
        QTimer::singleShot(kDrainLimitMs, this, [this] { Finish(); });
    }
    ~TDrain() override {
        if (fd_ != -1) ::close(fd_);
    }

private:
    void Send() {
        if (SendQueued(fd_, bytes_) != 0) {
            Finish(); // the peer is gone: nothing more can reach it
            return;
        }
        if (!bytes_.empty()) return; // the next write event goes on
        writable_.setEnabled(false);
        ::shutdown(fd_, SHUT_WR);
        readable_.setEnabled(true);
        Read();
    }
    void Read() {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                dropped_ += static_cast<std::size_t>(n);
                if (dropped_ > kDrainReadLimit) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            break; // closed by the peer, or broken
        }
        Finish();
    }
    void Finish() {
        writable_.setEnabled(false);
        readable_.setEnabled(false);
        deleteLater();
    }

    int fd_;
    std::string bytes_;
    std::size_t dropped_ = 0;
    QSocketNotifier writable_;
    QSocketNotifier readable_;
};

} // namespace

void DrainThenClose(int fd, std::string bytes) {
    if (fd == -1) return;
    if (!QCoreApplication::instance()) {
        ::close(fd);
        return;
    }
    new TDrain(fd, std::move(bytes)); // owned by the application; deletes itself when done
}

void TMSocket::resetTls() {
    tls_.reset();
    cipherOut_.clear();
    tlsHandshaking_ = tlsWantWrite_ = plainReadPosted_ = tlsEnded_ = false;
    tlsEndError_ = 0;
}

void TMSocket::StartTls(std::unique_ptr<TTlsSession> session) {
    resetTls();
    if (fd_ == -1 || !connected_ || !session) {
        SocketError = ENOTCONN;
        return;
    }
    tls_ = std::move(session);
    tlsHandshaking_ = true;
    SocketError = 0;
    // A write event still due from the connect is replaced by the one after the handshake.
    readAfterWrite_ = false;
    armWrite(false);
    tls_->Start();
    flushCipher();
    armRead(true);
    StartCountdown(TimeOut);
    if (tls_->State() == TlsState::Failed) {
        // A session that could not even start: report it from the loop, as any other end.
        const unsigned generation = generation_;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_ && tlsOn() && tlsHandshaking_) tlsHandshakeEnded();
        });
    }
}

void TMSocket::SendCloseNotify() {
    if (!tlsOn() || !connected_) return;
    tls_->Shutdown();
    cipherOut_ += tls_->TakeOutgoing();
    SendQueued(fd_, cipherOut_);
}

bool TMSocket::flushCipher() {
    cipherOut_ += tls_->TakeOutgoing();
    if (const int error = SendQueued(fd_, cipherOut_)) {
        // The read side finds the broken connection and reports it as a close.
        SocketError = error;
        cipherOut_.clear();
        return false;
    }
    if (!cipherOut_.empty()) armWrite(true);
    return true;
}

bool TMSocket::tlsHandshakeEnded() {
    tlsHandshaking_ = false;
    StartCountdown(0);
    const bool established = tls_->State() == TlsState::Established;
    SocketError = established ? 0 : ECONNABORTED;
    const unsigned generation = generation_;
    if (!call(OnTlsHandshake) || generation != generation_) return false;
    if (!established) {
        SocketError = ECONNABORTED;
        closeHandle();
        call(OnDisconnect);
        return false;
    }
    tlsWantWrite_ = false;
    SocketError = 0;
    return call(OnWrite) && generation == generation_;
}

void TMSocket::tlsRead() {
    cipherIn_.resize(kReceiveChunk);
    char* buffer = cipherIn_.data();
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, cipherIn_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        armRead(true);
        return;
    }
    const int receiveError = n < 0 ? errno : 0;
    if (n > 0)
        tls_->FeedIncoming(std::string_view(buffer, static_cast<std::size_t>(n)));
    else
        tls_->FeedEof();
    flushCipher(); // handshake messages, alerts, answers to the peer's key updates
    if (tlsHandshaking_ && tls_->State() != TlsState::Handshaking && !tlsHandshakeEnded()) return;
    if (tlsHandshaking_) {
        armRead(true);
        return;
    }
    if (n <= 0 || tls_->State() != TlsState::Established) {
        tlsStreamEnded(receiveError);
        return;
    }
    if (tls_->PlainAvailable() == 0) {
        armRead(true); // only TLS's own records came (a session ticket)
        return;
    }
    SocketError = 0;
    if (call(OnRead)) StartCountdown(0);
}

void TMSocket::tlsStreamEnded(int receiveError) {
    tlsEnded_ = true;
    tlsEndError_ = receiveError ? receiveError : tls_->State() == TlsState::Failed ? ECONNABORTED : 0;
    if (tls_->PlainAvailable() > 0) {
        // As on a plain socket, the close comes after the last read: once this is taken.
        SocketError = 0;
        if (call(OnRead)) StartCountdown(0);
        return;
    }
    finishTlsClose();
}

void TMSocket::finishTlsClose() {
    // A clean end is answered with our close_notify; then the plain close sequence runs.
    if (tls_->State() == TlsState::Closed && connected_) {
        tls_->Shutdown();
        flushCipher();
    }
    SocketError = tlsEndError_;
    deliverClose();
}

void TMSocket::tlsWrite() {
    if (!flushCipher()) return;
    if (cipherOut_.size() > kCipherQueueLow) return; // flushCipher armed the next write event
    if (!tlsWantWrite_ || tlsHandshaking_ || tls_->State() != TlsState::Established) return;
    tlsWantWrite_ = false;
    SocketError = 0;
    call(OnWrite);
}

int TMSocket::tlsSend(const char* data, int length) {
    if (length <= 0) return 0;
    if (tls_->State() != TlsState::Established || tls_->ShutdownSent()) {
        if (!tlsHandshaking_) {
            SocketError = ENOTCONN;
            return 0;
        }
        tlsWantWrite_ = true; // the write event after the handshake tells when
        recordError(EWOULDBLOCK);
        return 0;
    }
    if (cipherOut_.size() >= kCipherQueueLimit) {
        tlsWantWrite_ = true;
        recordError(EWOULDBLOCK);
        return 0;
    }
    const std::size_t taken = tls_->Write(std::string_view(data, PlainToTake(length, cipherOut_.size())));
    if (!flushCipher() || taken == 0) return 0;
    SocketError = 0;
    return static_cast<int>(taken);
}

int TMSocket::tlsReceive(char* buffer, int size) {
    const std::size_t n = tls_->Read(buffer, static_cast<std::size_t>(size));
    if (tls_->PlainAvailable() > 0 || tlsEnded_)
        postPlainRead(); // the rest, or the close once all was taken
    else if (connected_ && !tlsHandshaking_)
        armRead(true); // a receive asks for the next read (or close) event
    if (n > 0) {
        SocketError = 0;
        return static_cast<int>(n);
    }
    recordError(EWOULDBLOCK);
    return 0;
}

void TMSocket::postPlainRead() {
    if (plainReadPosted_) return;
    plainReadPosted_ = true;
    const unsigned generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != generation_) return; // a closed connection's; resetTls cleared the flag
        plainReadPosted_ = false;
        if (!tlsOn()) return;
        if (tls_->PlainAvailable() == 0) {
            if (tlsEnded_) finishTlsClose();
            return; // taken meanwhile: Receive re-armed the notifier
        }
        SocketError = 0;
        if (call(OnRead)) StartCountdown(0);
    });
}

} // namespace corvane
