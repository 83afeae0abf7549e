#pragma once
// ScriptedFtpServer: an FTP server on 127.0.0.1 for tests that need exact reply sequences.
// It runs on its own thread with blocking sockets, so the engine under test keeps the main
// thread's event loop; every wait here lets that loop run and is bounded.
//
//   ScriptedFtpServer server;                        // listening at once on port()
//   server.useLoginScript();                         // USER 331, PASS 230, SYST, PWD, ...
//   server.reply("CWD", "550 No such directory.");   // only what differs
//   server.setListing("drwxr-xr-x 1 u g 0 Jan 1 2003 pub\r\n");
//   ... drive the engine against 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitForCommands(6));
//   EXPECT_EQ(server.commands()[5], "CWD pub");
//
// A command is matched against the test's rules in the order they were added, then the
// built-in data commands (PASV, PORT, REST, SIZE, LIST, NLST, RETR, STOR, ABOR), then the
// login script; an unmatched one gets the unknown-command reply. Telnet IAC sequences are
// stripped before matching (so an urgent IAC DM before "ABOR" still gives "ABOR");
// rawControl() keeps every byte as received, urgent data inline. Actions run on the server
// thread and may send anything (chunks with delays, garbage, a huge line), close the
// connection or stop reading. Control connections are served one at a time, in turn.
// Active-mode data connections go to loopback addresses only.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::test {

class ScriptedFtpServer;
class FtpSession;
class TlsServerContext;
class TlsTestPeer;
struct TestCredential;
struct TlsServerOptions;

// One command's handling; `argument` is the text after the verb and its blank.
using FtpAction = std::function<void(FtpSession& session, const std::string& argument)>;

// How the built-in LIST, NLST, RETR and STOR move their data and end.
struct TransferScript {
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    enum class Order {
        DataThenReply, // preliminary, data, close, final reply
        ReplyThenData, // preliminary, final reply, data, close
    };
    Order order = Order::DataThenReply;
    std::string preliminary = "150 Opening BINARY mode data connection."; // empty: none
    std::string finalReply = "226 Transfer complete."; // "426 ...", or a lying "226" with truncateAt
    std::size_t truncateAt = kAll;                     // LIST/RETR: send at most this many bytes, then close
    std::size_t stallAfter = kAll;     // LIST/RETR: after this many bytes hold the connection open
                                       // (no close, no final reply) until ABOR or stop()
    std::size_t dropStoreAfter = kAll; // STOR: close the data connection after this many bytes
    bool honourRest = true;            // false: REST is answered 350 but transfers start at 0
    // With TLS on data connections: end LIST and RETR with close_notify (false: the
    // connection just closes, as a cut stream does).
    bool tlsCloseNotify = true;
};

// One data connection as the server saw it.
struct DataPeer {
    bool passive = true;
    std::string address; // passive: where the client connected from; active: the PORT target
    std::uint16_t port = 0;
    std::string source;     // active: the local address the server connected from
    bool connected = false; // active: the connect succeeded
};

// The control connection an action works on (server thread only).
class FtpSession {
public:
    FtpSession(ScriptedFtpServer& server, int fd);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    ScriptedFtpServer& server() { return server_; }
    const std::string& line() const { return line_; } // the command being handled

    void send(std::string_view raw);   // exactly these bytes (encrypted after startTls)
    void reply(std::string_view line); // the line and CR LF
    void sendChunks(const std::vector<std::string>& chunks, int delayMs);
    void pause(int ms);  // ends early when the server stops
    void closeControl(); // the session ends after this action
    void stopReading();  // keeps the connection open, reads nothing more
    // Runs the server side of the TLS handshake on the control connection (after "234");
    // false when it failed, and the session then ends.
    bool startTls();

    // The data connection that PASV or PORT prepared, used synchronously by an action.
    bool openData(); // accept (passive) or connect (active)
    bool sendData(std::string_view bytes);
    std::string receiveData(); // until the peer closes
    void closeData();
    // Closes the port PASV opened without accepting on it: a client connection waiting
    // there is reset, as by a server that gives up its passive port.
    void closePassive();

private:
    friend class ScriptedFtpServer;
    void run();
    void handleLine(const std::string& line);
    int connectData(); // the opened fd or -1; records the peer
    void closeDataFd();
    void startTransfer(const std::string& verb, const std::string& argument);
    void runTransfer(const std::string& verb, const std::string& name, std::string payload,
                     std::uint64_t offset, const TransferScript& script);
    void abortTransfer(); // stops a running transfer thread, no replies
    bool transferRunning() const;
    void shutdownAll();        // from stop(): unblocks every blocking call
    std::string readControl(); // what one read brings; empty at the end
    bool sendDataBytes(int fd, TlsTestPeer* tls, std::string_view bytes);

    ScriptedFtpServer& server_;
    int fd_;
    std::string line_;
    bool closing_ = false;
    bool stopReading_ = false;
    mutable std::mutex mutex_; // guards what stop() and the transfer thread touch
    std::condition_variable abortCv_;
    std::mutex sendMutex_; // one writer at a time on the control connection
    int passiveListener_ = -1;
    bool dataPrepared_ = false; // PASV or PORT since the last data connection
    bool activeSet_ = false;
    std::string activeAddress_;
    std::uint16_t activePort_ = 0;
    std::uint64_t restOffset_ = 0;
    int dataFd_ = -1;
    std::thread transfer_;
    bool transferActive_ = false;
    bool transferAborted_ = false;
    std::unique_ptr<TlsTestPeer> controlTls_; // guarded by sendMutex_ once set
    bool protectData_ = false;                // PROT P: data connections are TLS
};

class ScriptedFtpServer {
public:
    enum class Match { Verb, Line, Prefix }; // verb: first word, any case

    ScriptedFtpServer();  // binds 127.0.0.1:0 and starts the server thread
    ~ScriptedFtpServer(); // stop()
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Sent on every new control connection; empty: the server accepts and never speaks.
    void setWelcome(std::string raw);
    void setWelcomeChunks(std::vector<std::string> chunks, int delayMs);

    void on(Match match, std::string text, FtpAction action, bool once = false);
    void reply(std::string verb, std::string line, bool once = false); // CR LF appended
    void replyOnce(std::string verb, std::string line) { reply(std::move(verb), std::move(line), true); }
    void replyRaw(std::string verb, std::string raw, bool once = false);
    void setUnknownReply(std::string raw);
    // USER 331, PASS 230, SYST "215 UNIX Type: L8", PWD 257 "/", TYPE 200, NOOP 200,
    // CWD 250, QUIT 221 and close; REST is built in (350).
    void useLoginScript();
    // AUTH TLS (234, then the handshake), PBSZ and PROT (200); after PROT P the built-in
    // transfers run TLS on their data connections. A data connection that did not resume
    // the control connection's session is refused with 522 when `requireReuse`.
    void enableTls(const TestCredential& credential, const TlsServerOptions& options, bool requireReuse);
    // How many TLS data connections resumed the control session, and how many did not.
    int dataTlsReused() const;
    int dataTlsFresh() const;
    // Sessions whose client ended the TLS control connection with close_notify, as far as
    // the server read (a QUIT that closes the session stops reading at once).
    int controlCloseNotifies() const;

    void setListing(std::string payload);
    void setFile(std::string name, std::string payload); // RETR and SIZE
    void setTransfer(TransferScript script);
    void setPassiveReplyAddress(std::string commaAddress); // "192,0,2,7" instead of 127,0,0,1
    // The 227 reply with "{}" standing for the six numbers; "227 Entering Passive Mode ({})." by default.
    void setPassiveReplyForm(std::string form);
    void setRefusePassive(bool refuse);       // PASV names a port nobody listens on
    void setActiveSource(std::string dotted); // e.g. "127.0.0.2" for active connects

    std::vector<std::string> commands() const;
    std::string rawControl() const;
    std::vector<DataPeer> dataPeers() const;
    std::string stored(const std::string& name) const; // what STOR left under that name
    int sessions() const;
    // Pump the main thread's event loop until the condition holds (false on time-out).
    bool waitForCommands(std::size_t count, int timeoutMs = 5000) const;
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) const;

    void stop(); // closes everything and joins; idempotent

private:
    friend class FtpSession;
    struct Rule {
        Match match;
        std::string text;
        FtpAction action;
        bool once;
    };
    void run();
    void installBuiltins();
    // Finds the action for a line and consumes a one-time rule.
    FtpAction find(const std::string& line);
    bool stopping() const;
    bool pauseFor(int ms); // false when stopping
    void recordRaw(const char* data, std::size_t size);
    void recordCommand(const std::string& line);
    void recordPeer(DataPeer peer);

    int listener_ = -1;
    int wake_[2] = {-1, -1}; // readable once stop() ran
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> welcome_;
    int welcomeDelayMs_ = 0;
    std::vector<Rule> rules_, builtins_, login_;
    std::string unknownReply_ = "500 Unknown command.\r\n";
    std::string listing_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> stored_;
    TransferScript transfer_;
    std::string passiveReplyAddress_;
    std::string passiveReplyForm_ = "227 Entering Passive Mode ({}).";
    bool refusePassive_ = false;
    std::string activeSource_ = "127.0.0.1";
    std::vector<std::string> commands_;
    std::string raw_;
    std::vector<DataPeer> peers_;
    int sessions_ = 0;
    FtpSession* session_ = nullptr; // the current one, for stop()
    std::shared_ptr<TlsServerContext> tls_;
    bool requireReuse_ = false;
    int dataTlsReused_ = 0;
    int dataTlsFresh_ = 0;
    int controlCloseNotifies_ = 0;
};

} // namespace corvane::test
