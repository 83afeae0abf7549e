// TMSocket with TLS on top, against a blocking OpenSSL server on its own thread: the
// upgrade of a plain connection after "234", large transfers both ways through the
// paced send queue and the queued read events, and the ways a TLS connection ends.
#include "engine/ftp/FTPSock.h"
#include "engine/tls/TlsContext.h"
#include "engine/tls/TlsSession.h"
#include "support/Loopback.h"
#include "support/TestCertificates.h"
#include "support/TlsTestPeer.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using test::Fd;
using test::TlsServerContext;
using test::TlsServerOptions;
using test::TlsTestPeer;

constexpr int kWaitMs = 10000;

// One connection served on a thread by `serve`, which gets the accepted socket.
class ServerThread {
public:
    explicit ServerThread(std::function<void(int fd)> serve) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            Fd connection = test::AcceptWithin(listener_.get(), kWaitMs);
            if (connection) serve(connection.get());
            done_ = true;
        });
    }
    ~ServerThread() { thread_.join(); }
    std::uint16_t port() const { return test::LocalPort(listener_.get()); }
    bool done() const { return done_; }

private:
    Fd listener_ = test::ListenLoopback();
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The client side: events by name, plaintext as it came.
struct Client {
    TMSocket socket;
    std::vector<std::string> events;
    std::string received;
    int receiveSize = 1 << 20; // per read event; smaller leaves plaintext for a queued event
    bool drainEachRead = true;
    std::string toSend;
    std::size_t sent = 0;
    int errorAtDisconnect = -1;

    Client() {
        socket.OnTlsHandshake = [this](TMSocket* s) {
            events.push_back(s->Tls()->State() == TlsState::Established ? "tls" : "tls-failed");
        };
        socket.OnWrite = [this](TMSocket* s) {
            events.push_back("write");
            if (s->Tls()) pushMore(); // nothing goes out in clear
        };
        socket.OnRead = [this](TMSocket* s) {
            std::vector<char> buffer(static_cast<std::size_t>(receiveSize));
            int n;
            do {
                n = s->Receive(buffer.data(), receiveSize);
                received.append(buffer.data(), static_cast<std::size_t>(n));
            } while (n > 0 && drainEachRead);
        };
        socket.OnDisconnect = [this](TMSocket* s) {
            events.push_back("disconnect");
            errorAtDisconnect = s->SocketError;
        };
    }
    void connect(std::uint16_t port) {
        socket.Allocate();
        socket.SetAddress("127.0.0.1");
        socket.SetPort(port);
        socket.Connect();
    }
    void pushMore() {
        while (sent < toSend.size()) {
            const int n = socket.Send(toSend.data() + sent, static_cast<int>(toSend.size() - sent));
            if (n <= 0) return; // the next write event resumes
            sent += static_cast<std::size_t>(n);
        }
    }
    bool has(const std::string& name) const {
        return std::find(events.begin(), events.end(), name) != events.end();
    }
};

class TlsSocketTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    test::TestCertificates pki_{dir_.path().toStdString()};
    const test::TestCredential& leaf_ =
        pki_.Leaf("localhost", "DNS:localhost,IP:127.0.0.1", &pki_.Authority());
    TTlsContext context_;

    std::unique_ptr<TTlsSession> session() { return std::make_unique<TTlsSession>(context_, "localhost"); }
};

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// AUTH TLS as the engine does it: plain until "234", TLS from then on.
TEST_F(TlsSocketTest, UpgradedConnectionCarriesLargeDataBothWays) {
    // The upload outgrows the kernel's buffers, so Send refuses and write events resume it;
    // the download is read 4 KiB per event, so plaintext waits for queued read events (each
    // costs a 10 ms turn of the test's wait loop, hence its modest size).
    const std::string upload = Pattern(3 << 20), download = Pattern(256 << 10) + "end";
    TlsServerContext serverContext(leaf_);
    std::mutex mutex;
    std::string serverGot, serverError;
    bool cleanClose = false;
    int shortRecords = 0; // servers that relay a record at a time pay for each one
    ServerThread server([&](int fd) {
        const int small = 32 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        test::SendAll(fd, "220 ready\r\n");
        const std::string auth = test::ReadUntil(fd, "\r\n", kWaitMs);
        test::SendAll(fd, "234 Go ahead\r\n");
        TlsTestPeer peer(serverContext, fd);
        std::string got;
        if (auth == "AUTH TLS\r\n" && peer.Handshake()) {
            while (got.size() < upload.size()) {
                const std::string part = peer.Read();
                if (part.empty()) break;
                got += part;
                if (part.size() != 16384 && got.size() < upload.size()) ++shortRecords;
            }
            peer.Write(download);
            peer.Shutdown();
            peer.Read(); // the client's close_notify answering ours
        }
        const std::lock_guard lock(mutex);
        serverGot = std::move(got);
        serverError = auth.substr(0, 64) + peer.Error();
        cleanClose = peer.PeerClosedCleanly();
    });

    Client client;
    client.receiveSize = 4096; // one buffer per event, as the engine's data reader takes
    client.drainEachRead = false;
    client.toSend = upload;
    std::string plain;
    client.socket.OnRead = [&](TMSocket* s) {
        char buffer[256];
        if (!s->Tls()) {
            while (const int n = s->Receive(buffer, sizeof buffer))
                plain.append(buffer, static_cast<std::size_t>(n));
            if (plain == "220 ready\r\n") s->Send("AUTH TLS\r\n", 10);
            if (plain.ends_with("234 Go ahead\r\n")) s->StartTls(session());
            return;
        }
        std::vector<char> big(4096);
        const int n = s->Receive(big.data(), static_cast<int>(big.size()));
        client.received.append(big.data(), static_cast<std::size_t>(n));
    };
    // Small kernel buffers take the queue's ciphertext in uneven parts, as a slow server does.
    client.socket.Allocate();
    const int small = 32 * 1024;
    ::setsockopt(client.socket.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    client.connect(server.port());

    ASSERT_TRUE(QTest::qWaitFor([&] { return client.has("disconnect"); }, 60000)) << serverError;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.done(); }, kWaitMs));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(client.sent, upload.size());
    EXPECT_TRUE(serverGot == upload) << serverGot.size() << " of " << upload.size() << " " << serverError;
    EXPECT_EQ(shortRecords, 0) << "the upload went in whole records";
    EXPECT_EQ(client.received.size(), download.size());
    EXPECT_TRUE(client.received == download);
    ASSERT_NE(client.socket.Tls(), nullptr);
    EXPECT_EQ(client.socket.Tls()->State(), TlsState::Closed);
    EXPECT_TRUE(cleanClose);
    // Plain write event after the connect, the handshake, then the TLS write events.
    ASSERT_GE(client.events.size(), 3u);
    EXPECT_EQ(client.events[0], "write");
    EXPECT_EQ(client.events[1], "tls");
    EXPECT_EQ(client.events[2], "write");
    EXPECT_GT(std::count(client.events.begin(), client.events.end(), "write"), 2) << "the send queue filled";
}

// Implicit TLS (the handshake starts at the connect); how the stream ended is kept.
TEST_F(TlsSocketTest, EndsAreToldApart) {
    const struct {
        const char* name;
        bool serverCloses; // false: the client disconnects
        bool closeNotify;
        TlsState end;
    } kCases[] = {
        {"server closes cleanly", true, true, TlsState::Closed},
        {"server cuts the stream", true, false, TlsState::Truncated},
        {"client disconnects", false, true, TlsState::Established},
    };
    TlsServerContext serverContext(leaf_);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> peerClean{false};
        ServerThread server([&](int fd) {
            TlsTestPeer peer(serverContext, fd);
            if (!peer.Handshake()) return;
            peer.Write("226 Closing data connection.\r\n");
            if (!c.serverCloses) {
                peer.Read();
                peerClean = peer.PeerClosedCleanly();
            } else if (c.closeNotify) {
                peer.Shutdown();
            }
        });
        Client client;
        client.socket.OnConnect = [&](TMSocket* s) { s->StartTls(session()); };
        client.connect(server.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client.received.empty(); }, kWaitMs));
        if (!c.serverCloses) client.socket.Disconnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.has("disconnect"); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.done(); }, kWaitMs));
        EXPECT_EQ(client.received, "226 Closing data connection.\r\n");
        EXPECT_EQ(client.socket.Tls()->State(), c.end);
        EXPECT_TRUE(c.serverCloses || peerClean) << "the server saw our close_notify";
    }
}

// A server that agrees to AUTH TLS and then says nothing: the handshake is bounded.
TEST_F(TlsSocketTest, SilentServerTimesTheHandshakeOut) {
    std::atomic<bool> clientGaveUp{false};
    ServerThread server([&](int fd) {
        test::SendAll(fd, "234 Go ahead\r\n");
        // The ClientHello, unanswered, until the client gives up: its close may wait for
        // ours, so the end of the test says when, not the end of the stream alone.
        char buffer[4096];
        for (int waited = 0; !clientGaveUp && waited < kWaitMs; waited += 20)
            if (test::WaitReadable(fd, 20) && test::ReceiveSome(fd, buffer, sizeof buffer) <= 0) break;
    });
    Client client;
    client.socket.TimeOut = 1;
    client.socket.SecondMs = 300;
    client.socket.OnRead = [&](TMSocket* s) {
        char buffer[64];
        while (s->Receive(buffer, sizeof buffer) > 0) {
        }
        if (!s->Tls()) s->StartTls(session());
    };
    client.connect(server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.has("disconnect"); }, kWaitMs));
    clientGaveUp = true;
    EXPECT_FALSE(client.has("tls"));
    EXPECT_EQ(client.socket.Tls()->State(), TlsState::Handshaking);
}

TEST_F(TlsSocketTest, FailedHandshakeIsReportedThenClosed) {
    TlsServerOptions outdated;
    outdated.maxVersion = TLS1_1_VERSION;
    TlsServerContext serverContext(leaf_, outdated);
    ServerThread server([&](int fd) {
        TlsTestPeer peer(serverContext, fd);
        peer.Handshake();
    });
    Client client;
    client.socket.OnConnect = [&](TMSocket* s) { s->StartTls(session()); };
    char early = 'x';
    client.connect(server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.has("disconnect"); }, kWaitMs));
    EXPECT_EQ(client.events, (std::vector<std::string>{"tls-failed", "disconnect"}));
    EXPECT_EQ(client.errorAtDisconnect, ECONNABORTED);
    EXPECT_EQ(client.socket.Tls()->State(), TlsState::Failed);
    EXPECT_FALSE(client.socket.Tls()->ErrorText().empty());
    EXPECT_EQ(client.socket.Send(&early, 1), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.done(); }, kWaitMs));
}

} // namespace
} // namespace corvane
