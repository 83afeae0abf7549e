// The connection and its event loop. Names are resolved by QHostInfo and the TCP
// connection is made here, non-blocking, then handed to libssh (SSH_OPTIONS_FD): libssh
// would resolve with a blocking getaddrinfo, and known_hosts must still see the name.
// From then on one step at a time runs: each libssh call is retried from the socket
// notifiers while it answers SSH_AGAIN, under a time-out per step.
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/sftp/SshTransportImpl.h"

namespace corvane {

// The step timer fires once per armed step and reports a time-out; the wake timer, at interval 0,
// calls Wake on the next turn of the event loop.
TSshTransport::TSshTransport(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(this)) {
    impl_->stepTimer.setSingleShot(true);
    connect(&impl_->stepTimer, &QTimer::timeout, this, [this] { impl_->TimedOut(); });
    impl_->wakeTimer.setSingleShot(true);
    impl_->wakeTimer.setInterval(0);
    connect(&impl_->wakeTimer, &QTimer::timeout, this, [this] { impl_->Wake(); });
}

// Defined here, where Impl is a complete type, as std::unique_ptr's deleter needs.
TSshTransport::~TSshTransport() = default;

SshConnection::~SshConnection() {
    // The connection's libssh objects, socket and notifiers go with it.
    Teardown();
}

void TSshTransport::Open(const SshSettings& settings) {
    // Any earlier connection is torn down first, so Open may be called again on the same
    // transport.
    impl_->Teardown();
    impl_->settings = settings;
    impl_->finished = false;
    impl_->Start();
}

void TSshTransport::Close() {
    // finished is set before the teardown, so later wakes and time-outs do nothing; no Closed or
    // Failed signal is emitted.
    impl_->finished = true;
    impl_->Teardown();
}

bool TSshTransport::IsOpen() const {
    return impl_->open;
}
TSftpStream* TSshTransport::Stream() const {
    // No stream is handed out until the connection is open.
    return impl_->open ? impl_->stream.get() : nullptr;
}
std::string TSshTransport::UserName() const {
    return impl_->user;
}
std::string TSshTransport::HostKeyType() const {
    return impl_->keyType;
}
std::string TSshTransport::HostFingerprint() const {
    return impl_->fingerprint;
}
std::string TSshTransport::ServerBanner() const {
    return impl_->banner;
}

std::string TSshTransport::Cipher() const {
    // The cipher of the incoming direction; empty without a session or before one is agreed.
    const char* cipher = impl_->session ? ssh_get_cipher_in(impl_->session) : nullptr;
    return cipher ? cipher : "";
}

std::string SshHomePath(const std::string& path) {
    // Example: with HOME set to /home/u, "~/.ssh/config" becomes "/home/u/.ssh/config"; other
    // paths return unchanged.
    for (const char* prefix : {"~/", "%d/"}) {
        if (path.rfind(prefix, 0) == 0) {
            const char* home = std::getenv("HOME");
            return std::string(home ? home : "") + path.substr(1);
        }
    }
    return path;
}

static std::string LocalUserName() {
    // The account in the password database comes first, then the USER variable, else an empty
    // name.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) {
        return pw->pw_name;
    }
    const char* name = std::getenv("USER");
    return name ? name : "";
}

void SshConnection::Start() {
    session = ssh_new();
    if (!session) {
        return Fail(FtpError::ftpInternalError, "Could not start an SSH session");
    }
    // Non-blocking, so each libssh call may answer SSH_AGAIN and is retried when the socket wakes.
    ssh_set_blocking(session, 0);
    ssh_options_set(session, SSH_OPTIONS_HOST, settings.host.c_str());
    // configFile "none" turns config parsing off; empty means ~/.ssh/config.
    bool parseConfig = settings.configFile != "none";
    const std::string config =
        settings.configFile.empty() ? SshHomePath("~/.ssh/config") : settings.configFile;
    // libssh would read ~/.ssh/config and /etc/ssh/ssh_config in ssh_connect on its own.
    int no = 0;
    // Only the config file chosen here is read; libssh's own processing is switched off.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // The identity is read before and after parsing; configIdentity is set only when the config
    // named a different one.
    char* before = nullptr;
    ssh_options_get(session, SSH_OPTIONS_IDENTITY, &before);
    // A missing or unreadable config file is passed over; one that exists but fails to parse ends
    // the connection.
    if (parseConfig && ::access(config.c_str(), R_OK) == 0 &&
        ssh_options_parse_config(session, config.c_str()) != SSH_OK) {
        ssh_string_free_char(before);
        return Fail(FtpError::ftpInvalidAddress, "Could not read " + config + ": " + ssh_get_error(session));
    }
    char* after = nullptr;
    ssh_options_get(session, SSH_OPTIONS_IDENTITY, &after);
    const std::string configIdentity =
        after && (!before || std::strcmp(before, after) != 0) ? SshHomePath(after) : std::string();
    ssh_string_free_char(before);
    ssh_string_free_char(after);

    // Port and user from the settings override the config; port 0 keeps the config's port, or 22.
    if (settings.port != 0) {
        unsigned int value = settings.port;
        ssh_options_set(session, SSH_OPTIONS_PORT, &value);
    }
    if (!settings.user.empty()) {
        ssh_options_set(session, SSH_OPTIONS_USER, settings.user.c_str());
    }
    // The values libssh will use are read back: the config may map the host name, and a missing
    // user falls back to the local account, set explicitly.
    unsigned int configPort = 22;
    ssh_options_get_port(session, &configPort);
    port = static_cast<std::uint16_t>(configPort);
    char* value = nullptr;
    host = ssh_options_get(session, SSH_OPTIONS_HOST, &value) == SSH_OK && value ? value : settings.host;
    ssh_string_free_char(value);
    value = nullptr;
    user = ssh_options_get(session, SSH_OPTIONS_USER, &value) == SSH_OK && value ? value : LocalUserName();
    ssh_string_free_char(value);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    const std::string knownHosts =
        settings.knownHostsFile.empty() ? SshHomePath("~/.ssh/known_hosts") : settings.knownHostsFile;
    // The chosen known_hosts path is written back into the settings for the later host-key steps.
    settings.knownHostsFile = knownHosts;
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    hostEntry = SshKnownHostsName(host, port);

    keyFiles.clear();
    // Key files are tried in this order: the settings' identity, the config's identity, then
    // readable default keys; empty names and duplicates are left out.
    auto addKey = [this](const std::string& file) {
        if (!file.empty() && std::find(keyFiles.begin(), keyFiles.end(), file) == keyFiles.end()) {
            keyFiles.push_back(file);
        }
    };
    addKey(SshHomePath(settings.identityFile));
    addKey(configIdentity);
    for (const char* name : {"~/.ssh/id_ed25519", "~/.ssh/id_ecdsa", "~/.ssh/id_rsa"}) {
        if (::access(SshHomePath(name).c_str(), R_OK) == 0) {
            addKey(SshHomePath(name));
        }
    }

    // True means the handler ended the connection or destroyed the transport; nothing may run on.
    if (OnInfoSafe(FtpInfo::ftpResolvingAddress, "Resolving " + host)) {
        return;
    }
    // The step time-out covers the name lookup too.
    Arm(settings.timeOutSeconds);
    // No context object: Qt 6.4 leaks a lookup whose context died; the QPointer guards instead.
    QPointer<TSshTransport> self(q);
    lookupId = QHostInfo::lookupHost(QString::fromStdString(host), [self, this](const QHostInfo& info) {
        // A result for a transport that is gone, or for a lookup that Teardown aborted or Open
        // replaced, is ignored.
        if (!self || info.lookupId() != lookupId) {
            return; // gone, or a lookup that was given up
        }
        // Cleared so Teardown does not abort a lookup that already finished.
        lookupId = -1;
        std::vector<std::string> list;
        for (const QHostAddress& address : info.addresses()) {
            list.push_back(address.toString().toStdString());
        }
        Resolved(list, info.error() == QHostInfo::NoError ? std::string() : info.errorString().toStdString());
    });
}

bool SshConnection::OnInfoSafe(FtpInfo info, const std::string& text) {
    // With no handler there is nothing to stop the connection; otherwise true when the handler
    // destroyed the transport or finished the connection.
    if (!q->OnInfo) {
        return false;
    }
    return !Call([&] { q->OnInfo(info, text); });
}

void SshConnection::Resolved(const std::vector<std::string>& list, const std::string& error) {
    if (list.empty()) {
        return Fail(FtpError::ftpAddressResolutionError,
                    "Could not resolve " + host + (error.empty() ? std::string() : ": " + error));
    }
    addresses = list;
    nextAddress = 0;
    // If no address gives a usable socket, the failure text reads "no address".
    lastConnectError = "no address";
    ConnectNext();
}

void SshConnection::ConnectNext() {
    // A socket from the previous attempt is closed, its notifier first, before the next address is
    // tried.
    if (fd >= 0) {
        writeNotifier.reset();
        ::close(fd);
        fd = -1;
    }
    // Every address tried: the failure carries the last attempt's code and error.
    if (nextAddress >= addresses.size()) {
        return Fail(lastConnectCode,
                    "Could not connect to " + host + ":" + std::to_string(port) + ": " + lastConnectError);
    }
    const std::string& address = addresses[nextAddress++];
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The address text is parsed as IPv4, then IPv6; text that is neither is skipped.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(*v6);
    } else {
        return ConnectNext();
    }
    connectedAddress = address;
    if (OnInfoSafe(FtpInfo::ftpStatus, "Connecting to " + address + ":" + std::to_string(port))) {
        return;
    }
    fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastConnectError = std::strerror(errno);
        return ConnectNext();
    }
    // Requests and window adjustments are small packets sent while data streams in:
    // Nagle's algorithm would hold each one until the last was acknowledged.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // An immediate connect goes straight on; EINPROGRESS waits for the socket to turn writable;
    // any other error tries the next address, refused or unreachable by errno.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        return ConnectDone();
    }
    if (errno != EINPROGRESS) {
        lastConnectError = std::strerror(errno);
        lastConnectCode =
            errno == ECONNREFUSED ? FtpError::ftpConnectionRefused : FtpError::ftpHostUnreachable;
        return ConnectNext();
    }
    // A writable socket means the connect attempt ended; SO_ERROR says whether it succeeded.
    writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, q, [this] {
        int error = 0;
        socklen_t size = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        writeNotifier.reset();
        if (error != 0) {
            lastConnectError = std::strerror(error);
            lastConnectCode =
                error == ECONNREFUSED ? FtpError::ftpConnectionRefused : FtpError::ftpHostUnreachable;
            return ConnectNext();
        }
        ConnectDone();
    });
}

void SshConnection::ConnectDone() {
    // The connected socket is handed to libssh. The read notifier stays on; the write notifier
    // starts off and WatchSocket enables it only while libssh has data waiting to be sent.
    ssh_options_set(session, SSH_OPTIONS_FD, &fd);
    readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, q, [this] { Wake(); });
    writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    writeNotifier->setEnabled(false);
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, q, [this] { Wake(); });
    if (OnInfoSafe(FtpInfo::ftpServerConnected, connectedAddress)) {
        return;
    }
    // The handshake gets a fresh time-out; from here Wake reruns `step` until it completes.
    Arm(settings.timeOutSeconds);
    step = [this] { Handshake(); };
    step();
}

void SshConnection::Handshake() {
    const int rc = ssh_connect(session);
    // SSH_AGAIN: the socket is watched and Wake calls Handshake again.
    if (rc == SSH_AGAIN) {
        return WatchSocket();
    }
    if (rc != SSH_OK) {
        return Fail(FtpError::ftpProtocolError,
                    "The SSH connection to " + host + " failed: " + ssh_get_error(session));
    }
    if (const char* text = ssh_get_serverbanner(session)) {
        banner = text;
    }
    if (OnInfoSafe(FtpInfo::ftpStatus, "Server: " + banner)) {
        return;
    }
    // Host key verification is the next step.
    CheckHostKey();
}

void SshConnection::WatchSocket() {
    if (!session || !writeNotifier) {
        return;
    }
    // Inside a handler both notifiers stay off, so the event loop does not re-enter libssh; the
    // write notifier is on only while writes are pending, since a connected socket is almost
    // always writable.
    writeNotifier->setEnabled(!inCallback && (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0);
    if (readNotifier) {
        readNotifier->setEnabled(!inCallback);
    }
}

void SshConnection::Wake() {
    // Ignored inside a handler, without a session or after the connection ended; once open, wakes
    // go to the stream.
    if (inCallback || !session || finished) {
        return;
    }
    if (open) {
        return StreamWake();
    }
    if (step) {
        // Copied because the step may assign `step`, which would destroy the function while it
        // runs.
        auto current = step; // the step may replace itself
        current();
    }
}

void SshConnection::Arm(int seconds) {
    // Zero or negative seconds mean no time-out.
    if (seconds > 0) {
        stepTimer.start(seconds * 1000);
    } else {
        stepTimer.stop();
    }
}

void SshConnection::TimedOut() {
    if (inCallback || finished) {
        return;
    }
    // Example: 1 gives "1 second", 5 gives "5 seconds".
    const int seconds = settings.timeOutSeconds;
    const std::string after = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    // Before the socket reached libssh the time-out is a connect time-out; after that, an
    // unanswered step.
    if (!session || !readNotifier) {
        return Fail(FtpError::ftpConnectTimeOut, "Could not connect to " + host + ":" + std::to_string(port) +
                                                     ": no answer within " + after);
    }
    Fail(FtpError::ftpTimeOut, host + " did not answer within " + after);
}

bool SshConnection::Call(const std::function<void()>& handler) {
    // The handler runs with the timer stopped and notifiers off; the QPointer shows whether it
    // destroyed the transport, and then no member is touched.
    QPointer<TSshTransport> guard(q);
    const bool timing = stepTimer.isActive();
    stepTimer.stop();
    inCallback = true;
    if (readNotifier) {
        readNotifier->setEnabled(false);
    }
    if (writeNotifier && readNotifier) {
        writeNotifier->setEnabled(false);
    }
    handler();
    if (!guard) {
        return false;
    }
    inCallback = false;
    // The time-out restarts only if it was running and the handler did not end the connection.
    if (timing && !finished) {
        Arm(settings.timeOutSeconds);
    }
    WatchSocket();
    return !finished;
}

void SshConnection::Fail(FtpError code, const std::string& text) {
    // Only the first failure is reported; finished makes later calls return at once.
    if (finished) {
        return;
    }
    finished = true;
    const bool wasOpen = open;
    // Teardown runs before the signal, so its handlers see a closed connection. An open connection
    // reports Closed; one still being made reports Failed with its code.
    Teardown();
    if (wasOpen) {
        Q_EMIT q->Closed(text);
    } else {
        Q_EMIT q->Failed(code, text);
    }
}

void SshConnection::Lost() {
    // libssh's last error text, if any, is added to the message.
    const std::string why = session ? ssh_get_error(session) : "";
    Fail(FtpError::ftpPrematureDisconnect,
         "The connection to " + host + " was lost" + (why.empty() ? std::string() : ": " + why));
}

void SshConnection::Teardown() {
    // Every member is reset or checked, so Teardown may run any number of times; the notifiers go
    // before the socket they watch is closed.
    stepTimer.stop();
    wakeTimer.stop();
    step = nullptr;
    open = false;
    if (lookupId >= 0) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
    readNotifier.reset();
    writeNotifier.reset();
    stream.reset();
    if (pendingKey) {
        ssh_key_free(pendingKey);
        pendingKey = nullptr;
    }
    if (channel) {
        ssh_channel_free(channel);
        channel = nullptr;
    }
    if (session) {
        // After ssh_disconnect, libssh leaves a socket it was given open (ssh_free alone
        // would close it): disconnect always, and close it here.
        ssh_disconnect(session);
        ssh_free(session);
        session = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    addresses.clear();
}

} // namespace corvane
