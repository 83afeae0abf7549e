#pragma once
// TSshTransport: one SSH connection on the GUI thread's event loop (libssh in
// non-blocking mode, woken by socket notifiers and timers): connect, host key check
// against OpenSSH's known_hosts, login as OpenSSH users expect (~/.ssh/config, agent,
// key files, password, keyboard-interactive), then a channel running the "sftp"
// subsystem, handed out as a TSftpStream.
//
// Nothing that names the user (no user name, no password) is sent before the host key
// is accepted. Every callback may pump the event loop (a modal dialog); the transport
// may be destroyed from any of its callbacks.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/FtpCodes.h"
#include "engine/sftp/SshTypes.h"

namespace corvane {

class TSftpStream;

struct SshSettings {
    std::string host;           // a Host alias of ~/.ssh/config or a name or address
    std::uint16_t port = 0;     // 0: the config's Port, else 22
    std::string user;           // empty: the config's User, else the login name
    std::string password;       // tried when the server offers password logins; empty: asked
    std::string identityFile;   // tried first; empty: the config's IdentityFile, then the defaults
    std::string configFile;     // empty: ~/.ssh/config; "none": no config
    std::string knownHostsFile; // empty: ~/.ssh/known_hosts
    std::vector<std::string> trustedFingerprints; // "SHA256:..." accepted without asking, not stored
    bool useAgent = true;
    int timeOutSeconds = 20; // connect and each step of the login
};

class TSshTransport : public QObject {
    Q_OBJECT
public:
    explicit TSshTransport(QObject* parent = nullptr);
    ~TSshTransport() override;

    // Unknown host key: the answer decides. Without a handler: Reject.
    std::function<void(const SshHostKeyInfo&, SshHostKeyAnswer&)> OnHostKeyQuestion;
    // A passphrase, password or keyboard-interactive prompt; false: the user cancelled.
    std::function<bool(const SshPrompt&, std::string& answer)> OnPrompt;
    // Progress and protocol notes for the log (ftpStatus, ftpDebug, ftpServerConnected ...).
    std::function<void(FtpInfo, const std::string&)> OnInfo;

    // Starts; ends with Opened() or Failed(). Once opened, Stream() carries SFTP.
    void Open(const SshSettings& settings);
    TSftpStream* Stream() const;
    void Close();
    bool IsOpen() const;

    std::string UserName() const;        // the user logged in as
    std::string HostKeyType() const;     // "ssh-ed25519"
    std::string HostFingerprint() const; // "SHA256:..."
    std::string Cipher() const;          // "aes128-gcm@openssh.com" (server to client)
    std::string ServerBanner() const;

Q_SIGNALS:
    void Opened();
    // ftpAddressResolutionError, ftpConnectionRefused, ftpConnectTimeOut, ftpHostUnreachable,
    // ftpCertificateRejected (host key refused or changed), ftpAccessDenied (login refused;
    // the text names the methods the server offered), ftpCanceled (the user cancelled a
    // prompt), ftpProtocolError ... with a text in words.
    void Failed(corvane::FtpError code, const std::string& text);
    // An open connection ended (the peer closed it, or it failed).
    void Closed(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane
