#pragma once
// TMSocket: one non-blocking TCP socket (IPv4 or IPv6) driven by the GUI thread's event
// loop. A host name resolves to all its addresses; Connect tries them in turn, IPv6
// first, and an address that fails (or stays silent for a short while when others are
// left) gives way to the next.
//
// Events arrive one at a time, in the order an asynchronous Winsock socket gives them:
// connect once; write once after a connect or accept and once each time a send had to
// wait (an edge, never level: the write notifier is off from the moment its event is
// delivered until a send would block); read while data waits, re-armed by Receive (so
// a reader that lets the loop run is not entered again for the same data); close,
// found by a zero-byte peek, after the last read. A handler may delete or close the
// socket; exceptions from handlers are caught and dropped.
//
// After StartTls the same events carry plaintext (FTPSockTls.cpp): read when decrypted
// data waits, write when the TLS layer takes more, close when the peer's stream ended.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp/SocketAddress.h"

#include "engine/session/FtpCodes.h"

class QSocketNotifier;
class QTimer;
class QHostInfo;

namespace corvane {

class TTlsSession;
class LocalFile;
class SplicePipe;

// Ends a connection without resetting it: sends `bytes` on the connected non-blocking
// handle as the kernel takes them, shuts the sending side, reads and drops what the peer
// still sends until it closes, then closes the handle. Gives up (closes at once) after a
// while, or once the peer sent more than a little. Owns the handle.
void DrainThenClose(int fd, std::string bytes);

// Host-lookup failures keep the numbers they have on Windows; everything else is errno.
inline constexpr int kLookupHostNotFound = 11001;
inline constexpr int kLookupTryAgain = 11002;
inline constexpr int kLookupNoRecovery = 11003;
inline constexpr int kLookupNoData = 11004;

struct SocketErrorInfo {
    bool isError = false;
    FtpError code = FtpError::ftpNone;
    std::string text;
};
// Maps an error number (errno or 11001-11004) to the engine's code and text.
SocketErrorInfo MapSocketError(int error);

class TMSocket : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(TMSocket*)>;

    explicit TMSocket(QObject* parent = nullptr);
    ~TMSocket() override; // closes the handle without raising events

    Handler OnResolved, OnConnect, OnDisconnect, OnTimeout, OnRead, OnWrite, OnAccept;
    // The handshake after StartTls ended: Tls()->State() is Established or Failed. After
    // success one write event follows; after failure the connection closes (OnDisconnect,
    // SocketError ECONNABORTED) unless the handler closed it already.
    Handler OnTlsHandshake;

    int TimeOut = 20; // seconds for a lookup or a connect
    // How many milliseconds a second of the time settings lasts: TimeOut here, and
    // TVesk's IdleTimeout, RetryInterval, keep-alive interval and abort grace. Always
    // 1000 but in tests, which shorten their time-outs with it; users set seconds.
    int SecondMs = 1000;
    bool ReportWouldBlock = false;               // true: EWOULDBLOCK is recorded in SocketError
    int SocketError = 0;                         // errno or 11001-11004 of the last call or event; 0 none
    TAddressFamily Family = TAddressFamily::Any; // which addresses of a host name are tried
    // Seconds an attempt may take before the next address is tried, when one is left.
    static constexpr int kNextAddressSeconds = 2;

    bool IsConnected() const { return connected_; }
    int Handle() const { return fd_; }

    void StartCountdown(int seconds); // 0 stops it
    int Countdown() const { return countdown_; }
    void Allocate();
    void Reallocate();
    // Asks for a receive buffer of this size on the allocated handle, before it connects
    // or listens (a listener's buffer passes to the sockets it accepts). Only where the
    // system allows that much: a smaller fixed buffer would only switch off the kernel's
    // own growing of it. Best effort; SocketError is left alone.
    void RequestReceiveBuffer(int bytes);
    std::string AddressText() const; // the stored address as text (no brackets)
    void ResolveHost(const std::string& name);
    bool LookupPending() const { return lookupId_ >= 0; }
    // The first address the lookup gave; Connect goes on to the others when it fails.
    void UseResolvedAddress();
    // What a lookup gives, in the order to try (the lookup itself sets it).
    void SetResolvedAddresses(std::vector<SocketAddress> addresses) { resolved_ = std::move(addresses); }
    // An IPv4 or IPv6 literal ("[::1]" too); anything else stores 255.255.255.255.
    void SetAddress(const std::string& text);
    bool AddressIsIPv6() const { return address_.IsIPv6(); }
    void SetPort(std::uint16_t port);
    std::uint16_t AddressPort() const;
    void Connect();
    void Listen(); // bind the stored address, backlog 2, accept events only
    void Accept(TMSocket& listener);
    void Disconnect();
    int Send(const char* data, int length);
    int SendUrgent(const char* data, int length);
    int Receive(char* buffer, int size);
    // Send and Receive without a copy through the process, for a plain connection only:
    // from the file's position, and into an empty pipe. The same events and errors.
    int SendFrom(LocalFile& file, int length);
    int ReceiveInto(SplicePipe& pipe, int size);
    std::string LocalAddressText();
    std::uint16_t LocalPort();
    std::string PeerAddressText() const; // of a connected socket; empty otherwise
    bool LocalIsIPv6();                  // the family of the handle's own address

    // Puts TLS over the connected socket (after "234" to AUTH TLS, or at once on the
    // implicit port) and starts the handshake, bounded by TimeOut. From then on Send and
    // Receive carry plaintext; SendUrgent sends in band, as TLS has no urgent data; a
    // Disconnect sends close_notify first.
    void StartTls(std::unique_ptr<TTlsSession> session);
    // The TLS session of this connection, kept after it closed so its end can be told
    // (Closed with close_notify, Truncated without); null on a plain connection.
    TTlsSession* Tls() const { return tls_.get(); }
    // Sends close_notify, as much as the kernel takes at once, for an owner about to close
    // without waiting (no drain follows). Not for a data connection cut short: the peer
    // would take the cut for the whole. Nothing on a plain connection.
    void SendCloseNotify();

    // The published Server/Port pair (TVesk exposes them). The setter trims; a text that
    // parses as an IPv4 or IPv6 address ("[::1]" too) is connected to without lookup,
    // any other is looked up.
    void SetServer(std::string_view value);
    const std::string& Server() const { return server_; }
    bool ServerIsAddress() const { return !addressText_.empty(); }
    const std::string& ServerAddressText() const { return addressText_; }
    const std::string& ServerHostName() const { return hostNameText_; }
    void SetServerAddressText(std::string text) { addressText_ = std::move(text); }
    std::uint16_t Port = 21;

protected:
    // Called when a lookup finishes (also on failure: SocketError tells).
    virtual void Resolved();

private:
    void onReadActivated();
    void dispatchRead();
    void onWriteActivated();
    void onTick();
    void onLookup(const QHostInfo& info);
    void deliverConnect();
    void deliverClose();
    void adoptHandle(int fd);
    // No events; answers the errno of close (0 when fine or nothing open). With `release`
    // the handle is not closed but answered (-1: none), for the caller to own.
    int closeHandle(bool release = false);
    void armRead(bool on);
    void armWrite(bool on);
    void postWriteEvent();
    int sendWith(const char* data, int length, int flags);
    bool localAddress(SocketAddress& out); // getsockname; records SocketError
    bool openHandleFor(int family);        // a fresh handle when the family differs
    bool TryNextAddress();                 // after a failed attempt; false when none is left
    bool call(const Handler& handler);     // false when this socket was destroyed meanwhile
    int recordError(int error);
    // The TLS layer (FTPSockTls.cpp).
    bool tlsOn() const { return tls_ && fd_ != -1; }
    void tlsRead();
    void tlsWrite();
    bool tlsHandshakeEnded(); // false when a handler closed or destroyed the socket
    void tlsStreamEnded(int receiveError);
    void finishTlsClose();
    int tlsSend(const char* data, int length);
    int tlsReceive(char* buffer, int size);
    bool flushCipher(); // false on a hard send error
    void postPlainRead();
    void resetTls();

    int fd_ = -1;
    bool connected_ = false;
    bool listening_ = false;
    bool connecting_ = false;
    bool readAfterWrite_ = false; // read is armed once the pending write event is delivered
    // A read event is wanted (asked for by a receive, an accept, a connect). The notifier
    // may still be on without it while a read event runs; see onReadActivated.
    bool readArmed_ = false;
    unsigned generation_ = 0; // counts closed handles: tells a handler closed the socket
    SocketAddress address_;
    int handleFamily_ = AF_INET;
    int receiveBuffer_ = 0; // asked for; given again to a handle opened for another family
    std::vector<SocketAddress> resolved_;
    std::size_t nextResolved_ = 0; // the next of resolved_ to try; past the end: none
    bool tryingResolved_ = false;  // the running connect is one of resolved_
    int lookupId_ = -1;
    int countdown_ = 0;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    std::string server_, addressText_, hostNameText_;
    std::unique_ptr<TTlsSession> tls_;
    std::string cipherOut_;        // ciphertext the kernel did not take yet
    std::vector<char> cipherIn_;   // receive buffer, kept between read events
    bool tlsHandshaking_ = false;  // started, its end not yet reported
    bool tlsWantWrite_ = false;    // a Send was refused: a write event once there is room
    bool plainReadPosted_ = false; // a read event for plaintext left waiting is queued
    bool tlsEnded_ = false;        // the peer's stream ended; the close waits for the reader
    int tlsEndError_ = 0;          // SocketError for that close
};

} // namespace corvane
