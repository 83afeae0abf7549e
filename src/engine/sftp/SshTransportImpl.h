#pragma once
// TSshTransport's state, shared by the files that drive it: SshTransport.cpp (connection
// and event loop), SshTransportHostKey.cpp, SshTransportAuth.cpp, SshTransportChannel.cpp.
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <libssh/libssh.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sftp/SftpStream.h"
#include "engine/sftp/SshTransport.h"

namespace corvane {

class TSshChannelStream;

// known_hosts as OpenSSH writes it.
std::string SshKnownHostsName(const std::string& host, std::uint16_t port);
// "|1|salt|hmac" of `name` with a fresh random salt.
std::string SshHashedHostName(const std::string& name);
// Appends "name type base64" (hashed when the file's entries are); creates the folder
// (0700) and the file (0600) when missing. Empty on success, else the reason.
std::string SshAppendKnownHost(const std::string& file, const std::string& name, const std::string& keyLine);
// "SHA256:..." as ssh-keygen -l prints it; empty when the key gives none.
std::string SshFingerprint(ssh_key key);
std::string SshHomePath(const std::string& path); // expands a leading "~/" or "%d/"

struct SshConnection {
    explicit SshConnection(TSshTransport* owner) : q(owner) {}
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    TSshTransport* q;
    SshSettings settings;
    ssh_session session = nullptr;
    int fd = -1; // ours; libssh drives it (SSH_OPTIONS_FD) but never closes it
    int lookupId = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QTimer stepTimer; // the time-out of the current step
    QTimer wakeTimer; // runs Wake() soon for data libssh holds that no notifier reports
    QElapsedTimer wakeClock;
    bool inWake = false;
    bool inCallback = false; // a handler may pump the event loop: no steps meanwhile
    bool open = false;
    bool finished = false; // Failed or Closed was sent

    std::string host; // the name connected to (the config's HostName)
    std::uint16_t port = 22;
    std::string user;
    std::string hostEntry; // known_hosts' name of the host
    std::string keyType, fingerprint, banner;
    std::vector<std::string> addresses;
    std::size_t nextAddress = 0;
    std::string lastConnectError;
    std::string connectedAddress; // the address the socket connects to
    FtpError lastConnectCode = FtpError::ftpConnectionRefused;

    // The step retried on every wake-up until it no longer answers SSH_AGAIN.
    std::function<void()> step;

    // Login.
    int offeredMethods = 0;
    std::vector<std::string> keyFiles;
    std::size_t nextKey = 0;
    enum class KeyPhase : std::uint8_t { Start, Offer, Sign };
    KeyPhase keyPhase = KeyPhase::Start;
    ssh_key pendingKey = nullptr; // the public key offered, then the private key
    bool triedAgent = false, triedKbdint = false, triedPassword = false;
    std::string password;

    ssh_channel channel = nullptr;
    std::unique_ptr<TSshChannelStream> stream;

    // SshTransport.cpp
    void Start();
    void Resolved(const std::vector<std::string>& list, const std::string& error);
    void ConnectNext();
    void ConnectDone();
    void StartSsh();
    void Handshake();
    void Wake();
    void WatchSocket();
    void Arm(int seconds); // restarts the step's time-out
    void TimedOut();
    void Fail(FtpError code, const std::string& text);
    void Lost();
    void Teardown();
    bool Call(const std::function<void()>& handler);        // false: destroyed, closed or failed
    bool OnInfoSafe(FtpInfo info, const std::string& text); // true: stop, see Call

    // SshTransportHostKey.cpp
    void CheckHostKey();

    // SshTransportAuth.cpp
    void StartAuth();
    void AuthNone();
    void NextMethod();
    void AuthAgent();
    void AuthKeyFile();
    void AuthKbdint();
    void AuthPassword();
    bool LoadPrivateKey(const std::string& file); // false: stop (failed or destroyed)
    void AuthResult(int rc, const std::function<void()>& next);
    std::string MethodsText() const;

    // SshTransportChannel.cpp
    void OpenChannel();
    void StreamWake();
    int PollChannel(); // ssh_channel_poll, looking again while the socket holds bytes
};

struct TSshTransport::Impl : SshConnection {
    using SshConnection::SshConnection;
};

// The "sftp" subsystem's channel as a TSftpStream.
class TSshChannelStream final : public TSftpStream {
public:
    explicit TSshChannelStream(SshConnection& impl) : impl_(impl) {}
    std::int64_t Write(const char* data, std::size_t size) override;
    std::int64_t Read(char* buffer, std::size_t size) override;
    void Close() override;

    bool wantWrite = false; // a Write took less: OnWritable is owed
    bool closedByUs = false;
    std::size_t readInWake = 0;
    bool budgetSpent = false;

private:
    SshConnection& impl_;
};

} // namespace corvane
