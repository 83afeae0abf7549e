#pragma once
// TSftpSession: the SFTP engine behind the same seam as the FTP engine. It logs in
// through TSshTransport and speaks SFTP version 3 over its channel, with many read and
// write requests in flight during transfers.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/RemoteSession.h"
#include "engine/sftp/SshTypes.h"

namespace corvane {

class TSftpStream;

class TSftpSession : public QObject, public TRemoteSession {
    Q_OBJECT
public:
    explicit TSftpSession(QObject* parent = nullptr);
    ~TSftpSession() override;

    // --- SSH settings (HostName, HostPort, Username and Password come from the seam;
    // port 0 and an empty user take ~/.ssh/config's or the defaults) ---
    std::string IdentityFile;
    std::string ConfigFile;     // empty: ~/.ssh/config; "none": none
    std::string KnownHostsFile; // empty: ~/.ssh/known_hosts
    std::vector<std::string> TrustedFingerprints;
    bool UseAgent = true;
    int TimeOut = 20;     // seconds for the connection and each login step
    int IdleTimeout = 60; // seconds without an answer to an owed request: ftpTimeOut
    std::function<void(const SshHostKeyInfo&, SshHostKeyAnswer&)> OnHostKeyQuestion;
    std::function<bool(const SshPrompt&, std::string& answer)> OnPrompt;

    std::string HostKeyType() const;
    std::string HostFingerprint() const;
    std::string Cipher() const;

    // Tests: run the SFTP protocol over this stream instead of an SSH connection
    // (a local sftp-server's pipes); Login then skips SSH.
    void UseStreamForTests(std::unique_ptr<TSftpStream> stream);

    // TRemoteSession
    QObject* Object() override { return this; }
    TSessionProtocol Protocol() const override { return TSessionProtocol::Sftp; }
    // (the rest of the seam's virtual functions are declared by the implementation)
};

} // namespace corvane
