#pragma once
// The server side of TLS for tests. TlsServerContext holds a certificate and the protocol
// versions offered; TlsTestPeer is one server connection, either over memory buffers that
// the test moves by hand (PumpTls) or over a blocking socket (for a server thread such as
// the scripted FTP server's), where every call blocks with a bounded wait.
//
//   TlsServerContext server(leaf);
//   TlsTestPeer peer(server);                     // memory
//   TTlsSession client(context, "localhost");
//   client.Start();
//   PumpTls(client, peer);                        // both handshakes run to completion
#include <string>
#include <string_view>

#include "engine/tls/TlsHandles.h"

namespace corvane {
class TTlsSession;
}

namespace corvane::test {

struct TestCredential;

struct TlsServerOptions {
    int minVersion = 0;  // 0: OpenSSL's least
    int maxVersion = 0;  // 0: the newest; TLS1_1_VERSION for an outdated server
    bool tickets = true; // false: sessions are resumed by id from the server's cache
    bool cache = true;   // false (with no tickets): no session can be resumed
};

class TlsServerContext {
public:
    explicit TlsServerContext(const TestCredential& credential, TlsServerOptions options = {});
    SSL_CTX* Native() const { return ctx_.get(); }

private:
    tls::Ptr<SSL_CTX> ctx_;
};

class TlsTestPeer {
public:
    explicit TlsTestPeer(TlsServerContext& context); // memory buffers
    // A blocking socket, not owned; its send and receive waits are set to 10 s.
    TlsTestPeer(TlsServerContext& context, int socketFd);

    // Memory: one step, true once done. Socket: blocks until done or failed.
    bool Handshake();
    bool Established() const { return established_; }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    bool Reused() const;
    std::string ServerName() const; // the SNI the client sent; empty when none

    // Memory side of the transport.
    void Feed(std::string_view ciphertext);
    void FeedEof();
    std::string TakeOutgoing();
    bool HasOutgoing() const;

    bool Write(std::string_view plaintext);
    // Memory: all the plaintext decrypted now. Socket: what one record brings, waiting for
    // it up to the socket's receive time-out; empty at the end of the stream.
    std::string Read();
    bool PeerClosedCleanly() const { return closeNotify_; } // its close_notify arrived
    bool Pending() const; // decrypted or buffered records wait: Read needs no socket wait
    void Shutdown();      // sends close_notify

private:
    tls::Ptr<SSL> ssl_;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    bool established_ = false;
    bool closeNotify_ = false;
    std::string error_;
};

// Moves bytes between a client session and a memory peer, driving the peer's handshake,
// until neither has anything left to send.
void PumpTls(TTlsSession& client, TlsTestPeer& server);

} // namespace corvane::test
