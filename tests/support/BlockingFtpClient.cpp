/*
 * Implements a blocking FTP test client over one control socket and short-lived passive data
 * sockets. Replies are assembled by readReply from lines that readLine cuts out of buffer_, and
 * readLine refills buffer_ through receive, which reads TLS once tls_ is set. startTls wraps the
 * control socket and keeps tlsContext_ so that startTransfer can give each data connection its own
 * SSL object, optionally resuming the control session. A transfer opens the passive socket, sends
 * the command, waits for 150/125, and only then does the data handshake. It then moves the bytes,
 * closes the data connection, and reads the final reply.
 */
#include "support/BlockingFtpClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "engine/tls/TlsCertificate.h"

namespace corvane::test {

namespace {

// Every read and write gives up after 10 s.
Fd connectWithTimeouts(std::uint16_t port, const std::string& address) {
    Fd fd = ConnectLoopback(port, address.c_str());
    // With both timeouts set, a silent peer makes the blocking read or write fail after 10 s, so
    // readLine returns false and readReply reports -1 instead of the test hanging.
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Writes and reads on a socket, through TLS when `tls` is set.
bool sendAll(int fd, SSL* tls, std::string_view bytes) {
    if (!tls) {
        return SendAll(fd, bytes);
    }
    // SSL_write may accept only part of the buffer, so the loop drops what was written and tries
    // again until nothing is left.
    while (!bytes.empty()) {
        const int n =
            SSL_write(tls, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long receive(int fd, SSL* tls, char* buffer, std::size_t size) {
    // Zero means the peer closed and a negative value means an error or timeout; callers treat
    // both as the end of the stream.
    return tls ? SSL_read(tls, buffer, static_cast<int>(size)) : ReceiveSome(fd, buffer, size);
}

} // namespace

struct BlockingFtpClient::DataConnection {
    Fd fd;
    tls::Ptr<SSL> tls;

    ~DataConnection() { close(); }

    void close() {
        if (tls) {
            // close_notify marks an upload's end; then wait for the server's, or its
            // close: unread session tickets would turn our close into a reset.
            if (SSL_shutdown(tls.get()) == 0) {
                SSL_shutdown(tls.get());
            }
            tls.reset();
        }
        fd.reset();
    }
};

BlockingFtpClient::BlockingFtpClient(std::uint16_t port, std::string address)
    : address_(std::move(address)), fd_(connectWithTimeouts(port, address_)) {}

BlockingFtpClient::~BlockingFtpClient() = default;

bool BlockingFtpClient::sendRaw(std::string_view bytes) {
    return SendAll(fd_.get(), bytes);
}

std::string BlockingFtpClient::receiveRaw(std::size_t size) {
    std::string bytes(size, '\0');
    const long n = ReceiveSome(fd_.get(), bytes.data(), size);
    // A failed or closed read leaves n at 0 or below, which gives an empty string rather than a
    // negative resize.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool BlockingFtpClient::startTls(const std::string& authorityFile, std::string& why) {
    tlsContext_.reset(SSL_CTX_new(TLS_client_method()));
    tls_.reset(tlsContext_ ? SSL_new(tlsContext_.get()) : nullptr);
    // Verification locations are loaded after SSL_new, which still works because the store belongs
    // to the context that the SSL object keeps referring to.
    if (!tls_ || SSL_CTX_load_verify_locations(tlsContext_.get(), authorityFile.c_str(), nullptr) != 1) {
        why = tls::TakeErrors("TLS set-up failed");
        return false;
    }
    SSL_set_verify(tls_.get(), SSL_VERIFY_PEER, nullptr);
    // The certificate is checked against the IP address string that was connected to, so it must
    // name that IP and not a host name.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_.get()), address_.c_str());
    SSL_set_fd(tls_.get(), fd_.get());
    // Bytes already in buffer_ arrived in plain text after the command that requested TLS;
    // handshaking on top of them would misread the stream, so the call refuses.
    if (!buffer_.empty() || SSL_connect(tls_.get()) != 1) {
        why = buffer_.empty() ? tls::TakeErrors("TLS handshake failed") : "plain bytes before the handshake";
        tls_.reset();
        return false;
    }
    return true;
}

std::string BlockingFtpClient::peerFingerprint() const {
    return tls_ ? CertificateFingerprint(SSL_get0_peer_certificate(tls_.get())) : std::string();
}

std::string BlockingFtpClient::tlsVersion() const {
    return tls_ ? SSL_get_version(tls_.get()) : "";
}

Reply BlockingFtpClient::readReply() {
    Reply reply;
    std::string line;
    // Every line is appended to text, including continuation lines and the final one.
    while (readLine(line)) {
        reply.text += (reply.text.empty() ? "" : "\n") + line;
        const bool hasCode = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                             std::isdigit(static_cast<unsigned char>(line[1])) &&
                             std::isdigit(static_cast<unsigned char>(line[2]));
        if (hasCode && line[3] == ' ') {
            // A multi-line reply started as "211-" ends only at a "211 " line; a line such as "150
            // x" inside it stays ordinary text. A reply with no prior "NNN-" line ends at its
            // first "NNN " line.
            if (reply.code == 0 || std::stoi(line.substr(0, 3)) == reply.code) {
                reply.code = std::stoi(line.substr(0, 3));
                return reply;
            }
        } else if (hasCode && line[3] == '-' && reply.code == 0) {
            reply.code = std::stoi(line.substr(0, 3));
        }
    }
    // The stream ended or timed out before a final line, so -1 marks the reply as incomplete while
    // text keeps what did arrive.
    reply.code = -1;
    return reply;
}

Reply BlockingFtpClient::command(const std::string& line) {
    if (!sendAll(fd_.get(), tls_.get(), line + "\r\n")) {
        return Reply{-1, "send failed: " + line};
    }
    return readReply();
}

bool BlockingFtpClient::passiveRead(const std::string& line, std::string& data, int* passivePort,
                                    std::string& why) {
    DataConnection connection;
    if (!startTransfer(line, connection, passivePort, why)) {
        return false;
    }
    char buffer[65536];
    // The loop reads until the server closes the data connection, which is how the end of a
    // download is signalled.
    for (long n; (n = receive(connection.fd.get(), connection.tls.get(), buffer, sizeof buffer)) > 0;) {
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // The data connection is closed before the final 226/250 is read, so the server sees the TLS
    // close rather than a reset.
    connection.close();
    const Reply done = readReply();
    why = done.text;
    return done.code == 226 || done.code == 250;
}

bool BlockingFtpClient::passiveWrite(const std::string& line, std::string_view data, std::string& why) {
    DataConnection connection;
    if (!startTransfer(line, connection, nullptr, why)) {
        return false;
    }
    const bool sent = sendAll(connection.fd.get(), connection.tls.get(), data);
    // For an upload, closing the data connection is what ends the file; the server sends its 226
    // only after that, so reading the reply first would wait until the timeout.
    connection.close();
    const Reply done = readReply();
    why = done.text;
    return sent && done.code == 226;
}

Reply BlockingFtpClient::login(const std::string& user, const std::string& password) {
    const Reply welcome = readReply();
    if (welcome.code != 220) {
        return welcome;
    }
    const Reply reply = command("USER " + user);
    // Without a 331, as with a 230 straight after USER, the USER reply is returned and no password
    // is sent.
    return reply.code == 331 ? command("PASS " + password) : reply;
}

// Passive connection, `line`, and once the server said 150/125 the TLS handshake on the
// data connection (the servers wait for it only after that reply).
bool BlockingFtpClient::startTransfer(const std::string& line, DataConnection& data, int* passivePort,
                                      std::string& why) {
    data.fd = openPassive(passivePort, why);
    if (!data.fd) {
        return false;
    }
    // The passive socket is already connected before the command is sent, so the server can begin
    // sending as soon as it replies 150/125.
    const Reply start = command(line);
    if (start.code != 150 && start.code != 125) {
        why = line + ": " + start.text;
        return false;
    }
    if (!tls_) {
        return true;
    }
    data.tls.reset(SSL_new(tlsContext_.get()));
    // session holds the reference that SSL_get1_session added and drops it at scope end;
    // SSL_set_session takes its own reference.
    tls::Ptr<SSL_SESSION> session(resumeTlsSession_ ? SSL_get1_session(tls_.get()) : nullptr);
    if (!data.tls || (session && SSL_set_session(data.tls.get(), session.get()) != 1)) {
        why = tls::TakeErrors("TLS set-up failed");
        return false;
    }
    SSL_set_verify(data.tls.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(data.tls.get()), address_.c_str());
    SSL_set_fd(data.tls.get(), data.fd.get());
    if (SSL_connect(data.tls.get()) != 1) {
        // When the handshake fails, the server usually follows up with an error reply on the
        // control connection; reading it here puts its text into why and keeps it from being taken
        // as the next command's reply.
        why = tls::TakeErrors("TLS handshake on the data connection failed") + "; " + readReply().text;
        data.tls.reset();
        return false;
    }
    return true;
}

Fd BlockingFtpClient::openPassive(int* passivePort, std::string& why) {
    const bool v6 = address_ == "::1";
    const Reply reply = command(v6 ? "EPSV" : "PASV");
    const auto open = reply.text.find('(');
    const char* numbers = open == std::string::npos ? "" : reply.text.c_str() + open;
    unsigned h1, h2, h3, h4, p1 = 0, p2 = 0;
    // EPSV gives only the port, as "(|||50000|)", into p2 with p1 left at 0; PASV gives
    // "(127,0,0,1,195,80)". The four host numbers are read but never used, since address_ is
    // always the target.
    const bool parsed = v6 ? reply.code == 229 && std::sscanf(numbers, "(|||%u|)", &p2) == 1
                           : reply.code == 227 && std::sscanf(numbers, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3,
                                                              &h4, &p1, &p2) == 6;
    if (!parsed) {
        why = (v6 ? "EPSV: " : "PASV: ") + reply.text;
        return {};
    }
    // For "(127,0,0,1,195,80)" the port is 195 * 256 + 80 = 50000; for EPSV it is p2 alone.
    const unsigned port = p1 * 256 + p2;
    if (passivePort) {
        *passivePort = static_cast<int>(port);
    }
    Fd fd = connectWithTimeouts(static_cast<std::uint16_t>(port), address_);
    if (!fd) {
        why = "cannot connect to passive port " + std::to_string(port);
    }
    return fd;
}

bool BlockingFtpClient::readLine(std::string& line) {
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            // Bytes after the newline stay in buffer_ for the next line or reply, which is why
            // startTls can detect plain bytes left over.
            buffer_.erase(0, end + 1);
            // Lines may end in LF or CR LF; only a single trailing CR is removed.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        char chunk[4096];
        const long n = receive(fd_.get(), tls_.get(), chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace corvane::test
