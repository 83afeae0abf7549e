// One server thread accepts control connections one after another; each built-in
// transfer runs on a thread of its own so the control connection keeps reading (ABOR
// must be seen while data flow). stop() shuts every socket down, which unblocks any
// blocking call, and joins.
#include "support/ScriptedFtpServer.h"

#include "support/Loopback.h"
#include "support/TlsTestPeer.h"

#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

// Upper bound for a passive data connection to arrive; connectData polls in kSliceMs steps, so
// 10000 / 50 gives at most 200 polls.
constexpr int kDataWaitMs = 10000;  // for a data connection to be made
constexpr int kSliceMs = 50;        // how often blocking waits look at stop and abort flags
constexpr int kStoreWaitMs = 60000; // for an upload to end (stop() and ABOR end it at once)

// Each byte goes through toupper as an unsigned char, so bytes above 127 never reach it as
// negative values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string verbOf(const std::string& line) {
    // With no blank, find gives npos and substr takes the whole line, so "noop" becomes "NOOP" and
    // "cwd pub" becomes "CWD".
    return upper(line.substr(0, line.find(' ')));
}

std::string argumentOf(const std::string& line) {
    // Everything after the first blank is kept, later blanks included: "STOR a b" gives "a b", and
    // a bare "PWD" gives an empty argument.
    const auto blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

// Drops Telnet commands: IAC IAC is a data 255, IAC WILL/WONT/DO/DONT take an option byte.
std::string stripTelnet(const std::string& line) {
    constexpr unsigned char kIac = 255;
    std::string out;
    // Bytes other than IAC are copied as they are.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c != kIac) {
            out += line[i];
            continue;
        }
        // A lone IAC as the last byte is dropped.
        if (i + 1 >= line.size()) break;
        const auto command = static_cast<unsigned char>(line[i + 1]);
        if (command == kIac) {
            out += line[i];
            ++i;
        } else {
            // Command bytes 251 to 254 (WILL, WONT, DO, DONT) skip the command and its option
            // byte. Any other command, such as DM 242, skips only itself. So 255 244 255 242
            // followed by "ABOR" leaves "ABOR".
            i += command >= 251 ? 2 : 1;
        }
    }
    return out;
}

std::string dottedPeer(const sockaddr_in& address) {
    // The buffer starts zeroed, so if inet_ntop fails the result is an empty string.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Polls fd and the wake pipe; true when fd is readable.
bool readableOrWoken(int fd, int wake, int timeoutMs) {
    // A timeout of -1 waits until either fd becomes readable.
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(p, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // A readable wake pipe wins even when fd is ready too, so every wait ends once stop() has
    // written its byte. A timeout (rc 0) also gives false. POLLHUP and POLLERR count as readable
    // so the caller's next read sees the end or the error.
    return rc > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(p[1].revents & POLLIN);
}

} // namespace

// ---- FtpSession ------------------------------------------------------------------------

FtpSession::FtpSession(ScriptedFtpServer& server, int fd) : server_(server), fd_(fd) {}

FtpSession::~FtpSession() {
    // The transfer thread is joined first, so it can no longer touch dataFd_ or send replies while
    // the descriptors are closed below.
    abortTransfer();
    std::lock_guard lock(mutex_);
    if (dataFd_ >= 0) ::close(dataFd_);
    if (passiveListener_ >= 0) ::close(passiveListener_);
    ::close(fd_);
}

void FtpSession::send(std::string_view raw) {
    // The session thread's actions and the transfer thread's replies both write here, so
    // sendMutex_ keeps their bytes from interleaving. After startTls every write goes through
    // controlTls_.
    std::lock_guard lock(sendMutex_);
    if (controlTls_)
        controlTls_->Write(raw);
    else
        SendAll(fd_, raw);
}

bool FtpSession::startTls() {
    std::shared_ptr<TlsServerContext> context;
    {
        // tls_ is copied under the server mutex, so a later enableTls cannot pull the context away
        // during the handshake.
        std::lock_guard lock(server_.mutex_);
        context = server_.tls_;
    }
    // sendMutex_ is held for the whole handshake, so no plaintext reply from the transfer thread
    // can slip in while it runs.
    std::lock_guard lock(sendMutex_);
    auto peer = context ? std::make_unique<TlsTestPeer>(*context, fd_) : nullptr;
    // With no context (enableTls never called) or a failed handshake, closing_ is set. run then
    // handles no more buffered lines and ends the session.
    if (!peer || !peer->Handshake()) {
        closing_ = true;
        return false;
    }
    controlTls_ = std::move(peer);
    return true;
}

std::string FtpSession::readControl() {
    {
        std::lock_guard lock(sendMutex_);
        // Once TLS is up, reads go through the TLS peer instead of the raw socket.
        if (controlTls_) return controlTls_->Read();
    }
    char buffer[4096];
    // A single receive of up to 4096 bytes; zero or an error becomes an empty string, which run
    // treats as the end of the connection.
    const long n = ReceiveSome(fd_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool FtpSession::sendDataBytes(int fd, TlsTestPeer* tls, std::string_view bytes) {
    return tls ? tls->Write(bytes) : SendAll(fd, bytes);
}

void FtpSession::reply(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    send(line);
}

void FtpSession::sendChunks(const std::vector<std::string>& chunks, int delayMs) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The delay comes only between chunks, never before the first. If the server stops during
        // a pause, the remaining chunks are not sent.
        if (i > 0 && !server_.pauseFor(delayMs)) return;
        send(chunks[i]);
    }
}

void FtpSession::pause(int ms) {
    server_.pauseFor(ms);
}

void FtpSession::closeControl() {
    // Both run loops check this flag, so lines already buffered after this action are not handled.
    closing_ = true;
}

void FtpSession::stopReading() {
    stopReading_ = true;
}

// Called from stop() while the server mutex is held. shutdown, unlike close, makes blocking
// receives and sends on these sockets return without freeing the descriptor numbers. The abort
// flag and notify also wake a stalled transfer.
void FtpSession::shutdownAll() {
    std::lock_guard lock(mutex_);
    ::shutdown(fd_, SHUT_RDWR);
    if (dataFd_ >= 0) ::shutdown(dataFd_, SHUT_RDWR);
    transferAborted_ = true;
    abortCv_.notify_all();
}

void FtpSession::run() {
    std::vector<std::string> welcome;
    int delayMs;
    {
        std::lock_guard lock(server_.mutex_);
        welcome = server_.welcome_;
        delayMs = server_.welcomeDelayMs_;
    }
    // The welcome goes out before any command is read; an empty welcome sends nothing.
    sendChunks(welcome, delayMs);

    std::string pending;
    while (!closing_ && !server_.stopping()) {
        if (stopReading_) {
            // Keeps the connection open without reading, waking every 60 s only to check for stop;
            // returns once the server stops.
            while (server_.pauseFor(60000)) {
            }
            return;
        }
        // TLS may already hold decrypted bytes that poll on the raw socket cannot see, so the poll
        // is skipped when some are pending.
        bool decryptedWaiting = false;
        {
            std::lock_guard lock(sendMutex_);
            decryptedWaiting = controlTls_ && controlTls_->Pending();
        }
        // Blocks without a timeout until the client sends or stop() writes the wake byte.
        if (!decryptedWaiting && !readableOrWoken(fd_, server_.wake_[0], -1)) return;
        const std::string got = readControl();
        if (got.empty()) return;
        // Bytes are recorded as received, before Telnet stripping and line splitting.
        server_.recordRaw(got.data(), got.size());
        pending += got;
        std::size_t end;
        // Lines end at LF, and a CR before it is removed, so bare LF lines work too. With pending
        // "USER a\r\nPASS b\r\nPW", two lines are handled and "PW" waits for more bytes.
        while (!closing_ && !stopReading_ && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line = stripTelnet(line);
            // Lines that are empty after stripping are neither recorded nor handled.
            if (!line.empty()) handleLine(line);
        }
    }
}

void FtpSession::handleLine(const std::string& line) {
    // The command is recorded before its action runs, so waitForCommands can succeed while a slow
    // action is still sending.
    server_.recordCommand(line);
    line_ = line;
    // find returns a copy of the action, so erasing a one-time rule does not destroy the function
    // being called.
    const FtpAction action = server_.find(line);
    try {
        // Any exception from an action is swallowed, so a throwing test action cannot end the
        // server thread.
        action(*this, argumentOf(line));
    } catch (...) {
    }
}

int FtpSession::connectData() {
    int listener;
    std::string address, source;
    std::uint16_t port;
    bool active;
    {
        std::lock_guard lock(mutex_);
        // dataPrepared_ is consumed here, so each PASV or PORT serves exactly one data connection.
        // A second transfer needs a new one.
        if (!dataPrepared_) return -1;
        dataPrepared_ = false;
        listener = passiveListener_;
        active = activeSet_;
        address = activeAddress_;
        port = activePort_;
        activeSet_ = false;
    }
    {
        std::lock_guard lock(server_.mutex_);
        source = server_.activeSource_;
    }
    if (active) {
        DataPeer peer{false, address, port, source, false};
        int fd = -1;
        // Test servers never reach past the loopback range.
        if (address.rfind("127.", 0) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{}, target{};
            local.sin_family = target.sin_family = AF_INET;
            target.sin_port = htons(port);
            // Every step after socket is tried in order: the source address, the target address,
            // bind to the source, connect. The first failure closes the socket and leaves fd at
            // -1.
            if (fd >= 0 && (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                            inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1 ||
                            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
                            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)) {
                ::close(fd);
                fd = -1;
            }
        }
        peer.connected = fd >= 0;
        server_.recordPeer(peer);
        return fd;
    }
    // PASV with setRefusePassive stores no listener, so the transfer fails at once with -1.
    if (listener < 0) return -1; // a refused PASV: nobody listens
    int fd = -1;
    // Each 50 ms slice first checks for ABOR and stop. readableOrWoken returns false after stop,
    // and the next slice's stopping() check then ends the loop.
    for (int waited = 0; waited < kDataWaitMs && fd < 0; waited += kSliceMs) {
        {
            std::lock_guard lock(mutex_);
            if (transferAborted_) break;
        }
        if (server_.stopping()) break;
        if (readableOrWoken(listener, server_.wake_[0], kSliceMs))
            fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    {
        std::lock_guard lock(mutex_);
        // The listener is closed only if it is still the stored one; a newer PASV or closePassive
        // may already have replaced or closed it.
        if (passiveListener_ == listener) {
            ::close(listener);
            passiveListener_ = -1;
        }
    }
    if (fd >= 0) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        // A passive peer is recorded with the address and port the client connected from.
        server_.recordPeer({true, dottedPeer(peer), ntohs(peer.sin_port), "", true});
    }
    return fd;
}

void FtpSession::closeDataFd() {
    std::lock_guard lock(mutex_);
    if (dataFd_ >= 0) ::close(dataFd_);
    dataFd_ = -1;
}

bool FtpSession::openData() {
    // Used synchronously by test actions. The fd goes into dataFd_ so shutdownAll can unblock it.
    const int fd = connectData();
    std::lock_guard lock(mutex_);
    dataFd_ = fd;
    return fd >= 0;
}

bool FtpSession::sendData(std::string_view bytes) {
    // Fails when no data connection is open.
    return dataFd_ >= 0 && SendAll(dataFd_, bytes);
}

std::string FtpSession::receiveData() {
    // Reads for at most 30000 ms; with no data connection the result is empty.
    return dataFd_ >= 0 ? ReadToEof(dataFd_, 30000) : std::string();
}

void FtpSession::closeData() {
    closeDataFd();
}

void FtpSession::closePassive() {
    std::lock_guard lock(mutex_);
    if (passiveListener_ >= 0) ::close(passiveListener_);
    passiveListener_ = -1;
    // Clearing dataPrepared_ makes a following transfer command answer 425.
    dataPrepared_ = false;
}

bool FtpSession::transferRunning() const {
    std::lock_guard lock(mutex_);
    return transferActive_;
}

void FtpSession::abortTransfer() {
    {
        std::lock_guard lock(mutex_);
        // With no thread, no flag is set. A thread that has already finished stays joinable, so
        // this also reaps it.
        if (!transfer_.joinable()) return;
        transferAborted_ = true;
        // Shutting the data socket down makes a blocking send or receive in the transfer thread
        // return. The notify wakes a stalled transfer.
        if (dataFd_ >= 0) ::shutdown(dataFd_, SHUT_RDWR);
        abortCv_.notify_all();
    }
    // Joined outside mutex_, since the transfer thread locks mutex_ as it ends.
    transfer_.join();
}

void FtpSession::startTransfer(const std::string& verb, const std::string& argument) {
    // Reaps or aborts any earlier transfer thread before transfer_ is assigned again.
    abortTransfer();
    std::string payload;
    TransferScript script;
    {
        std::lock_guard lock(server_.mutex_);
        script = server_.transfer_;
        // RETR looks up files_ by the exact argument, or replies 550. STOR sends nothing. LIST and
        // NLST send listing_.
        if (verb == "RETR") {
            const auto file = server_.files_.find(argument);
            if (file == server_.files_.end()) {
                reply("550 Failed to open file.");
                return;
            }
            payload = file->second;
        } else if (verb != "STOR") {
            payload = server_.listing_;
        }
    }
    std::uint64_t offset;
    {
        std::lock_guard lock(mutex_);
        // Without PASV or PORT this replies 425 and no thread starts.
        if (!dataPrepared_) {
            reply("425 Use PORT or PASV first.");
            return;
        }
        // The REST offset is consumed even when honourRest is false: REST 100 then RETR uses
        // offset 100, and the next RETR starts at 0.
        offset = script.honourRest ? restOffset_ : 0;
        restOffset_ = 0;
        transferActive_ = true;
        transferAborted_ = false;
    }
    // The thread gets its own copies of the script, payload and offset, so later setTransfer or
    // setFile calls do not change this transfer.
    transfer_ = std::thread([this, verb, argument, payload = std::move(payload), offset, script]() mutable {
        runTransfer(verb, argument, std::move(payload), offset, script);
    });
}

void FtpSession::runTransfer(const std::string& verb, const std::string& name, std::string payload,
                             std::uint64_t offset, const TransferScript& script) {
    // Reads the abort flag under the lock; ABOR and stop() set it from other threads.
    auto aborted = [this] {
        std::lock_guard lock(mutex_);
        return transferAborted_;
    };
    // Closes the data connection and clears transferActive_, so ABOR afterwards sees no running
    // transfer.
    auto finish = [this] {
        closeDataFd();
        std::lock_guard lock(mutex_);
        transferActive_ = false;
    };
    const int fd = connectData();
    {
        std::lock_guard lock(mutex_);
        dataFd_ = fd;
    }
    if (fd < 0) {
        // After ABOR or stop no 425 is sent; ABOR sends its own replies.
        if (!aborted()) reply("425 Can't open data connection.");
        finish();
        return;
    }
    std::shared_ptr<TlsServerContext> context;
    bool requireReuse = false;
    {
        std::lock_guard lock(server_.mutex_);
        context = server_.tls_;
        requireReuse = server_.requireReuse_;
    }
    bool protect = false;
    {
        std::lock_guard lock(mutex_);
        protect = protectData_;
    }
    // As servers do, the preliminary reply comes first: clients start the data
    // connection's TLS once the transfer command is answered.
    if (!script.preliminary.empty()) reply(script.preliminary);
    std::unique_ptr<TlsTestPeer> tls;
    if (protect && context) {
        tls = std::make_unique<TlsTestPeer>(*context, fd);
        const bool established = tls->Handshake();
        {
            std::lock_guard lock(server_.mutex_);
            // A failed handshake counts as fresh.
            ++(established && tls->Reused() ? server_.dataTlsReused_ : server_.dataTlsFresh_);
        }
        // The data connection is closed before the 522 reply goes out. No reply is sent if the
        // transfer was aborted.
        if (!established || (requireReuse && !tls->Reused())) {
            finish();
            if (!aborted())
                reply(established ? "522 SSL connection failed: session reuse required"
                                  : "522 SSL connection failed");
            return;
        }
    }

    if (verb == "STOR") {
        std::string received;
        if (tls) {
            // TLS reads may return more than asked for, so the loop stops once at least
            // dropStoreAfter bytes arrived or the stream ended.
            while (received.size() < script.dropStoreAfter) {
                const std::string part = tls->Read();
                if (part.empty()) break;
                received += part;
            }
        } else {
            received = ReadExactly(fd, script.dropStoreAfter, kStoreWaitMs);
        }
        // Trims the overshoot, so at most dropStoreAfter bytes are stored.
        if (received.size() > script.dropStoreAfter) received.resize(script.dropStoreAfter);
        // The data connection closes before the final reply, as a client expects at the end of an
        // upload.
        finish();
        {
            std::lock_guard lock(server_.mutex_);
            std::string& target = server_.stored_[name];
            // The resize keeps the first offset bytes of what an earlier STOR left, padding with
            // zero bytes if that was shorter. "abcdef" with REST 3 and an upload of "XY" gives
            // "abcXY".
            target.resize(static_cast<std::size_t>(offset));
            target += received;
        }
        if (!aborted()) reply(script.finalReply);
        return;
    }

    // An offset past the end empties the payload instead of throwing.
    payload.erase(0, std::min<std::size_t>(payload.size(), static_cast<std::size_t>(offset)));
    // truncateAt counts from the restart point: 10 bytes with REST 4 and truncateAt 3 send bytes 4
    // to 6.
    payload.resize(std::min(payload.size(), script.truncateAt));
    if (script.order == TransferScript::Order::ReplyThenData) reply(script.finalReply);
    // stallAfter also counts after the offset. A stall sends that many bytes, then holds the
    // connection with no close and no final reply.
    const bool stall = script.stallAfter < payload.size();
    if (stall) payload.resize(script.stallAfter);
    sendDataBytes(fd, tls.get(), payload);
    if (stall) {
        std::unique_lock lock(mutex_);
        // Waits until ABOR or stop() sets transferAborted_.
        abortCv_.wait(lock, [this] { return transferAborted_; });
    }
    // close_notify goes out only for a transfer that was not stalled.
    if (tls && script.tlsCloseNotify && !stall) tls->Shutdown();
    finish();
    // With DataThenReply the final reply follows the close, except after a stall or an abort.
    if (script.order == TransferScript::Order::DataThenReply && !stall && !aborted())
        reply(script.finalReply);
}

// ---- ScriptedFtpServer -----------------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer() {
    welcome_ = {"220 Scripted FTP server ready.\r\n"};
    installBuiltins();
    // If the pipe cannot be made, nothing listens: port_ stays 0 and no server thread starts.
    if (::pipe2(wake_, O_CLOEXEC) < 0) return;
    Fd listener = ListenLoopback(0, 8);
    port_ = LocalPort(listener.get());
    // The listener is released from its owner so it survives this scope; stop() closes it.
    listener_ = listener.release();
    thread_ = std::thread([this] { run(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
    stop();
}

void ScriptedFtpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Only the first call signals and writes the wake byte. Later calls just join and close,
        // which by then do nothing.
        if (!stopping_) {
            stopping_ = true;
            if (session_) session_->shutdownAll();
            // The byte is never read, so the wake pipe stays readable and every later wait on it
            // returns at once.
            if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        }
    }
    // Wakes every pauseFor, so pauses in actions and in stopReading end early.
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Descriptors are closed only after the join, so the server thread never polls a closed or
    // reused number.
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool ScriptedFtpServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool ScriptedFtpServer::pauseFor(int ms) {
    std::unique_lock lock(mutex_);
    // True only when the whole time passed without stop; a stop before or during the wait gives
    // false.
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ScriptedFtpServer::run() {
    // Serves one control connection at a time. The loop ends once the wake pipe is readable.
    while (readableOrWoken(listener_, wake_[0], -1)) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on); // urgent bytes stay in order
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // replies leave at once
        FtpSession session(*this, fd);
        {
            std::lock_guard lock(mutex_);
            // If stop() ran between accept and here, the session's destructor closes the new
            // socket.
            if (stopping_) return;
            ++sessions_;
            // Published so stop() can call shutdownAll on the session that is running.
            session_ = &session;
        }
        session.run();
        bool closeNotify = false;
        {
            // controlTls_ is read under sendMutex_, as its other users do.
            std::lock_guard sendLock(session.sendMutex_);
            closeNotify = session.controlTls_ && session.controlTls_->PeerClosedCleanly();
        }
        // The lock is released before the session's destructor runs at the end of the body. That
        // destructor joins the transfer thread, which may need this mutex.
        std::lock_guard lock(mutex_);
        session_ = nullptr;
        if (closeNotify) ++controlCloseNotifies_;
    }
}

void ScriptedFtpServer::setWelcome(std::string raw) {
    std::lock_guard lock(mutex_);
    welcome_.clear();
    // An empty string leaves no chunks, so a client gets a connection that never speaks.
    if (!raw.empty()) welcome_.push_back(std::move(raw));
    welcomeDelayMs_ = 0;
}

void ScriptedFtpServer::setWelcomeChunks(std::vector<std::string> chunks, int delayMs) {
    std::lock_guard lock(mutex_);
    welcome_ = std::move(chunks);
    welcomeDelayMs_ = delayMs;
}

void ScriptedFtpServer::on(Match match, std::string text, FtpAction action, bool once) {
    std::lock_guard lock(mutex_);
    // Verb rules are uppercased to match verbOf; Line and Prefix rules match case by case.
    rules_.push_back(
        {match, match == Match::Verb ? upper(std::move(text)) : std::move(text), std::move(action), once});
}

void ScriptedFtpServer::reply(std::string verb, std::string line, bool once) {
    replyRaw(std::move(verb), std::move(line) + "\r\n", once);
}

void ScriptedFtpServer::replyRaw(std::string verb, std::string raw, bool once) {
    on(
        Match::Verb, std::move(verb),
        [raw = std::move(raw)](FtpSession& s, const std::string&) { s.send(raw); }, once);
}

void ScriptedFtpServer::setUnknownReply(std::string raw) {
    std::lock_guard lock(mutex_);
    unknownReply_ = std::move(raw);
}

void ScriptedFtpServer::useLoginScript() {
    auto say = [](std::string line) {
        return [line = std::move(line)](FtpSession& s, const std::string&) { s.reply(line); };
    };
    std::lock_guard lock(mutex_);
    // Each call replaces the whole login tier.
    login_ = {
        {Match::Verb, "USER", say("331 Please specify the password."), false},
        {Match::Verb, "PASS", say("230 Login successful."), false},
        {Match::Verb, "SYST", say("215 UNIX Type: L8"), false},
        {Match::Verb, "PWD", say("257 \"/\" is the current directory"), false},
        {Match::Verb, "TYPE", say("200 Type set."), false},
        {Match::Verb, "NOOP", say("200 NOOP ok."), false},
        {Match::Verb, "CWD", say("250 Directory successfully changed."), false},
        {Match::Verb, "QUIT",
         [](FtpSession& s, const std::string&) {
             s.reply("221 Goodbye.");
             s.closeControl();
         },
         false},
    };
}

void ScriptedFtpServer::enableTls(const TestCredential& credential, const TlsServerOptions& options,
                                  bool requireReuse) {
    // The context is built before the mutex is taken.
    auto context = std::make_shared<TlsServerContext>(credential, options);
    std::lock_guard lock(mutex_);
    tls_ = std::move(context);
    requireReuse_ = requireReuse;
    const std::vector<Rule> secure = {
        {Match::Verb, "AUTH",
         [](FtpSession& s, const std::string&) {
             s.reply("234 Proceed with negotiation.");
             s.startTls();
         },
         false},
        {Match::Verb, "PBSZ", [](FtpSession& s, const std::string&) { s.reply("200 PBSZ set to 0."); },
         false},
        {Match::Verb, "PROT",
         [](FtpSession& s, const std::string& argument) {
             // P in any case gives private data; any other argument gives clear data.
             const bool privateData = upper(argument) == "P";
             {
                 std::lock_guard sessionLock(s.mutex_);
                 s.protectData_ = privateData;
             }
             s.reply(privateData ? "200 PROT now Private." : "200 PROT now Clear.");
         },
         false},
    };
    // The TLS verbs go in front of the built-ins. A second call puts another set in front, which
    // then wins.
    builtins_.insert(builtins_.begin(), secure.begin(), secure.end());
}

int ScriptedFtpServer::dataTlsReused() const {
    std::lock_guard lock(mutex_);
    return dataTlsReused_;
}

int ScriptedFtpServer::controlCloseNotifies() const {
    std::lock_guard lock(mutex_);
    return controlCloseNotifies_;
}

int ScriptedFtpServer::dataTlsFresh() const {
    std::lock_guard lock(mutex_);
    return dataTlsFresh_;
}

void ScriptedFtpServer::installBuiltins() {
    auto transfer = [](const char* verb) {
        return [verb](FtpSession& s, const std::string& argument) { s.startTransfer(verb, argument); };
    };
    builtins_ = {
        {Match::Verb, "PASV",
         [this](FtpSession& s, const std::string&) {
             Fd listener = ListenLoopback(0, 8);
             const std::uint16_t port = LocalPort(listener.get());
             std::string address, form;
             {
                 std::lock_guard lock(mutex_);
                 // The reported address may differ from where the listener really is; the listener
                 // is always on loopback.
                 address = passiveReplyAddress_.empty() ? "127,0,0,1" : passiveReplyAddress_;
                 form = passiveReplyForm_;
                 // The port is still reported, but nothing listens there, and the stored listener
                 // is -1.
                 if (refusePassive_) listener.reset();
             }
             {
                 std::lock_guard lock(s.mutex_);
                 if (s.passiveListener_ >= 0) ::close(s.passiveListener_);
                 s.passiveListener_ = listener.release();
                 s.activeSet_ = false;
                 s.dataPrepared_ = true;
             }
             const std::string numbers =
                 address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
             const auto at = form.find("{}");
             // A form without "{}" is sent as it stands.
             s.reply(at == std::string::npos ? form : form.replace(at, 2, numbers));
         },
         false},
        {Match::Verb, "PORT",
         [](FtpSession& s, const std::string& argument) {
             unsigned h[6];
             char tail;
             if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u%c", &h[0], &h[1], &h[2], &h[3], &h[4],
                             &h[5], &tail) != 6 ||
                 std::any_of(h, h + 6, [](unsigned v) { return v > 255; })) {
                 s.reply("501 Illegal PORT command.");
                 return;
             }
             {
                 std::lock_guard lock(s.mutex_);
                 // PORT ends any passive listener, so the next transfer connects out instead of
                 // accepting.
                 if (s.passiveListener_ >= 0) ::close(s.passiveListener_);
                 s.passiveListener_ = -1;
                 s.activeAddress_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                                    std::to_string(h[2]) + "." + std::to_string(h[3]);
                 s.activePort_ = static_cast<std::uint16_t>(h[4] * 256 + h[5]);
                 s.activeSet_ = true;
                 s.dataPrepared_ = true;
             }
             s.reply("200 PORT command successful. Consider using PASV.");
         },
         false},
        {Match::Verb, "REST",
         [](FtpSession& s, const std::string& argument) {
             std::uint64_t offset = 0;
             try {
                 // A leading number is enough: "12abc" gives 12. Text with no leading digits
                 // throws and gets 501.
                 offset = std::stoull(argument);
             } catch (...) {
                 s.reply("501 Bad REST offset.");
                 return;
             }
             {
                 std::lock_guard lock(s.mutex_);
                 s.restOffset_ = offset;
             }
             s.reply("350 Restart position accepted (" + std::to_string(offset) + ").");
         },
         false},
        {Match::Verb, "SIZE",
         [this](FtpSession& s, const std::string& argument) {
             std::string answer = "550 Could not get file size.";
             {
                 std::lock_guard lock(mutex_);
                 // SIZE looks up the exact argument and gives the byte count of the stored
                 // payload.
                 if (const auto file = files_.find(argument); file != files_.end())
                     answer = "213 " + std::to_string(file->second.size());
             }
             s.reply(answer);
         },
         false},
        {Match::Verb, "LIST", transfer("LIST"), false},
        {Match::Verb, "NLST", transfer("NLST"), false},
        {Match::Verb, "RETR", transfer("RETR"), false},
        {Match::Verb, "STOR", transfer("STOR"), false},
        {Match::Verb, "ABOR",
         [](FtpSession& s, const std::string&) {
             if (!s.transferRunning()) {
                 // Even with nothing running, a finished transfer thread is reaped here.
                 s.abortTransfer();
                 s.reply("225 No transfer to ABOR.");
                 return;
             }
             // After the join, the transfer's own reply has been suppressed, so only 426 and then
             // 226 follow.
             s.abortTransfer();
             s.reply("426 Transfer aborted");
             s.reply("226 ABOR successful");
         },
         false},
    };
}

FtpAction ScriptedFtpServer::find(const std::string& line) {
    const std::string verb = verbOf(line);
    auto matches = [&](const Rule& rule) {
        switch (rule.match) {
        case Match::Verb:
            return rule.text == verb;
        case Match::Line:
            return rule.text == line;
        case Match::Prefix:
            return line.rfind(rule.text, 0) == 0;
        }
        return false;
    };
    std::lock_guard lock(mutex_);
    // Tiers are searched in order: test rules, built-ins, then the login script. Within a tier the
    // first match wins.
    for (auto* tier : {&rules_, &builtins_, &login_}) {
        const auto rule = std::find_if(tier->begin(), tier->end(), matches);
        if (rule == tier->end()) continue;
        FtpAction action = rule->action;
        // A one-time rule is erased under the lock, so it fires once even if two lines race for
        // it.
        if (rule->once) tier->erase(rule);
        return action;
    }
    // The unknown reply is copied now, so a later setUnknownReply does not change this answer.
    return [raw = unknownReply_](FtpSession& s, const std::string&) { s.send(raw); };
}

void ScriptedFtpServer::setListing(std::string payload) {
    std::lock_guard lock(mutex_);
    listing_ = std::move(payload);
}

void ScriptedFtpServer::setFile(std::string name, std::string payload) {
    std::lock_guard lock(mutex_);
    // A second call with the same name replaces the payload.
    files_[std::move(name)] = std::move(payload);
}

void ScriptedFtpServer::setTransfer(TransferScript script) {
    std::lock_guard lock(mutex_);
    transfer_ = std::move(script);
}

void ScriptedFtpServer::setPassiveReplyForm(std::string form) {
    std::lock_guard lock(mutex_);
    passiveReplyForm_ = std::move(form);
}

void ScriptedFtpServer::setPassiveReplyAddress(std::string commaAddress) {
    std::lock_guard lock(mutex_);
    passiveReplyAddress_ = std::move(commaAddress);
}

void ScriptedFtpServer::setRefusePassive(bool refuse) {
    std::lock_guard lock(mutex_);
    refusePassive_ = refuse;
}

void ScriptedFtpServer::setActiveSource(std::string dotted) {
    std::lock_guard lock(mutex_);
    activeSource_ = std::move(dotted);
}

void ScriptedFtpServer::recordRaw(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    raw_.append(data, size);
}

void ScriptedFtpServer::recordCommand(const std::string& line) {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
}

void ScriptedFtpServer::recordPeer(DataPeer peer) {
    std::lock_guard lock(mutex_);
    peers_.push_back(std::move(peer));
}

std::vector<std::string> ScriptedFtpServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string ScriptedFtpServer::rawControl() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

std::vector<DataPeer> ScriptedFtpServer::dataPeers() const {
    std::lock_guard lock(mutex_);
    return peers_;
}

std::string ScriptedFtpServer::stored(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto file = stored_.find(name);
    return file == stored_.end() ? std::string() : file->second;
}

int ScriptedFtpServer::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

bool ScriptedFtpServer::waitForCommands(std::size_t count, int timeoutMs) const {
    // Each check copies the command list under the lock.
    return waitFor([this, count] { return commands().size() >= count; }, timeoutMs);
}

bool ScriptedFtpServer::waitFor(const std::function<bool()>& condition, int timeoutMs) const {
    // QTest::qWaitFor keeps processing the calling thread's events while it waits.
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace corvane::test
