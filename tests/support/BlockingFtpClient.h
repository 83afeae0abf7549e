#pragma once
// The least an FTP client needs, for checking the real servers apart from the engine:
// one blocking control connection, replies read whole (multi-line aware), passive data
// connections (PASV on 127.0.0.1, EPSV on ::1), and TLS through OpenSSL directly. Every
// socket gives up after 10 s, so a silent server fails a test instead of hanging it.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/tls/TlsHandles.h"
#include "support/Loopback.h"

namespace corvane::test {

struct Reply {
    int code = 0;
    std::string text; // all lines, CR LF removed, joined with '\n'
};

inline std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    return out << reply.text;
}

class BlockingFtpClient {
public:
    explicit BlockingFtpClient(std::uint16_t port, std::string address = "127.0.0.1");
    ~BlockingFtpClient();
    BlockingFtpClient(const BlockingFtpClient&) = delete;
    BlockingFtpClient& operator=(const BlockingFtpClient&) = delete;

    bool connected() const { return fd_.valid(); }

    Reply readReply();
    Reply command(const std::string& line);
    // Sends bytes as they are, on the plain socket (no TLS).
    bool sendRaw(std::string_view bytes);
    // Up to `size` bytes from the plain socket; empty at its end.
    std::string receiveRaw(std::size_t size);

    // The TLS handshake on the control connection (after AUTH TLS's 234, or first thing
    // for implicit TLS), trusting `authorityFile` only and checking the certificate is
    // for the address connected to. Data connections opened afterwards use TLS as well:
    // call it only where PROT P follows. False with OpenSSL's reasons in `why`.
    bool startTls(const std::string& authorityFile, std::string& why);
    // Whether data connections resume the control connection's TLS session (they do
    // unless told otherwise; vsftpd refuses them when they do not).
    void setResumeTlsSession(bool resume) { resumeTlsSession_ = resume; }
    // The server's certificate's SHA-256 fingerprint ("AB:01:..."), "TLSv1.3": empty
    // before startTls().
    std::string peerFingerprint() const;
    std::string tlsVersion() const;

    // Passive data connection, then `line` on the control connection; returns the data
    // bytes as sent. *passivePort gets the port the server offered.
    bool passiveRead(const std::string& line, std::string& data, int* passivePort, std::string& why);
    bool passiveWrite(const std::string& line, std::string_view data, std::string& why);

    // Logs in and returns the first reply that is not 220/331, or the failing one.
    Reply login(const std::string& user, const std::string& password);

private:
    struct DataConnection;
    bool startTransfer(const std::string& line, DataConnection& data, int* passivePort, std::string& why);
    Fd openPassive(int* passivePort, std::string& why);
    bool readLine(std::string& line);

    std::string address_;
    Fd fd_;
    std::string buffer_;
    tls::Ptr<SSL_CTX> tlsContext_;
    tls::Ptr<SSL> tls_;
    bool resumeTlsSession_ = true;
};

} // namespace corvane::test
