#pragma once
// TTlsSession: one client-side TLS connection as a state machine over memory buffers.
// It owns no socket: the caller feeds it the bytes the peer sent, sends whatever it has
// to send after every call, and reads and writes plaintext through it. That keeps it
// testable without a network and lets the non-blocking socket decide when to move bytes.
//
//   TTlsSession tls(context, "ftp.example.org");
//   tls.Start();                       send(tls.TakeOutgoing())
//   on bytes from the peer:            tls.FeedIncoming(bytes); send(tls.TakeOutgoing())
//   on the peer closing the socket:    tls.FeedEof()
//   once State() is Established:       tls.Write(...), tls.Read(...)
//
// The certificate is checked against the trusted authorities and the host name, but a
// failed check does not stop the handshake: Certificate() reports it so the engine can
// ask the user, and the engine ends the connection if the answer is no.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/tls/TlsCertificate.h"
#include "engine/tls/TlsHandles.h"

namespace corvane {

class TTlsContext;

enum class TlsState {
    Handshaking,
    Established,
    Closed,    // the peer ended the stream with close_notify: everything it sent arrived
    Truncated, // the peer's stream ended without close_notify: data may be missing
    Failed,    // handshake or protocol failure; ErrorText() says which
};

class TTlsSession {
public:
    // `server` as the user named it: a name is sent as SNI and must match the certificate;
    // an IPv4 or IPv6 literal (bracketed or not) must be among its addresses instead.
    TTlsSession(TTlsContext& context, const std::string& server);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Before Start: offers `other`'s session (a data connection offers its control
    // connection's) for resumption. False when `other` has none to offer yet.
    bool ResumeFrom(const TTlsSession& other);
    void Start(); // queues the ClientHello

    // --- The transport side ---
    void FeedIncoming(std::string_view ciphertext);
    void FeedEof(); // the peer closed its end of the connection
    std::size_t OutgoingSize() const;
    std::string TakeOutgoing(); // everything queued to send; send it all, in order

    // --- The application side ---
    // Accepts all of `plaintext` while Established (its ciphertext is queued), else nothing.
    std::size_t Write(std::string_view plaintext);
    std::size_t PlainAvailable() const { return plain_.size() - plainStart_; }
    std::size_t Read(char* buffer, std::size_t size); // 0: nothing decrypted waiting
    // Queues close_notify. Reading may go on until the peer answers with its own.
    void Shutdown();
    bool ShutdownSent() const { return shutdownSent_; }

    // --- What happened ---
    TlsState State() const { return state_; }
    const std::string& ErrorText() const { return error_; }
    bool Reused() const; // the handshake resumed the offered session
    bool HasResumableSession() const { return resumable_ != nullptr; }
    std::string Protocol() const;           // "TLSv1.3"; empty before the handshake
    std::string Cipher() const;             // "TLS_AES_256_GCM_SHA384"
    TlsCertificateInfo Certificate() const; // the server's; empty before the handshake

private:
    friend class TTlsContext;
    static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);
    static int VerifyCallback(int ok, X509_STORE_CTX* store);

    void advance(); // handshake, then decrypt all that waits
    void decryptWaiting();
    void fail(TlsState state, std::string text);

    tls::Ptr<SSL> ssl_;
    BIO* in_ = nullptr;  // owned by ssl_
    BIO* out_ = nullptr; // owned by ssl_
    tls::Ptr<SSL_SESSION> resumable_;
    TlsState state_ = TlsState::Handshaking;
    bool started_ = false;
    bool eof_ = false;
    bool shutdownSent_ = false;
    std::string error_;
    std::string plain_;
    std::size_t plainStart_ = 0;
    int firstVerifyError_ = 0;
    std::string verifyErrors_;
};

} // namespace corvane
