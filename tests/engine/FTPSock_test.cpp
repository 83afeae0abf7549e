// TMSocket against plain loopback peers: event order, edge-triggered writes, read
// re-arming for readers that pump the loop, time-outs, lookups and the error table.
#include "engine/ftp/FTPSock.h"
#include "support/Loopback.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using test::Fd;

// Upper bound for each wait on the event loop, so a missing event fails its ASSERT instead of
// hanging the run.
constexpr int kWaitMs = 5000;

// Runs the Qt event loop until done returns true or kWaitMs has passed, and returns false on the
// timeout, so callers wrap it in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kWaitMs);
}

// Lets whatever is ready run a few times; an armed level-triggered notifier would fire.
void pumpIdle() {
    // Five passes rather than one, so an event queued by a handler during one pass still gets to
    // run in a later pass before the test checks what happened.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Records events by name; OnRead drains the socket and logs what came.
struct Recorder {
    // Names in arrival order; the tests compare whole sequences, so an extra, missing or reordered
    // event shows.
    std::vector<std::string> events;
    void attach(TMSocket& s) {
        s.OnConnect = [this](TMSocket* t) {
            // OnConnect also fires for a connect that failed; IsConnected at that moment tells the
            // two apart, as the refused-connect test relies on.
            events.push_back(t->IsConnected() ? "connect" : "connect-failed");
        };
        s.OnWrite = [this](TMSocket*) { events.push_back("write"); };
        s.OnDisconnect = [this](TMSocket*) { events.push_back("disconnect"); };
        s.OnRead = [this](TMSocket* t) {
            std::string got;
            char buffer[64];
            // Receive returning 0 ends the drain, and each OnRead logs one entry even when nothing
            // came, which is how the end of the stream shows up as "read:".
            while (int n = t->Receive(buffer, sizeof buffer))
                got.append(buffer, static_cast<std::size_t>(n));
            events.push_back("read:" + got);
        };
    }
    bool has(const std::string& name) const {
        return std::find(events.begin(), events.end(), name) != events.end();
    }
};

// Connect returns before the peer accepts; the outcome arrives later through OnConnect or, on an
// immediate refusal, is already in SocketError.
void connectTo(TMSocket& s, std::uint16_t port) {
    s.Allocate();
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Connect();
}

// A TMSocket connected to a raw peer, with the connect and first write events behind it.
struct ConnectedPair {
    // Members are built in declaration order, so the listener exists before the constructor
    // connects to it.
    Fd listener = test::ListenLoopback();
    TMSocket socket;
    Fd peer;
    int writes = 0;
    ConnectedPair() {
        socket.OnWrite = [this](TMSocket*) { ++writes; };
        connectTo(socket, test::LocalPort(listener.get()));
        peer = test::AcceptWithin(listener.get(), kWaitMs);
        // The result of waitFor is ignored here; a stalled connect shows up later as a wrong
        // writes count, which WriteEventIsAnEdgeAfterSendWouldBlock checks first.
        waitFor([this] { return writes == 1; });
    }
};

TEST(TMSocket, ConnectThenOneWriteThenReadsThenCloseAfterLastRead) {
    Fd listener = test::ListenLoopback();
    TMSocket s;
    Recorder r;
    r.attach(s);
    connectTo(s, test::LocalPort(listener.get()));
    EXPECT_EQ(s.SocketError, 0);
    // Right after Connect the countdown is armed at 20 with the default TimeOut; once the connect
    // completes it reads 0.
    EXPECT_EQ(s.Countdown(), 20);

    Fd peer = test::AcceptWithin(listener.get(), kWaitMs);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(test::SendAll(peer.get(), "hello")); // waiting before the write event: still comes after it
    ASSERT_TRUE(waitFor([&] { return r.has("read:hello"); }));
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.Countdown(), 0);
    EXPECT_EQ(s.PeerAddressText(), "127.0.0.1");

    ASSERT_TRUE(test::SendAll(peer.get(), "bye"));
    // Closing the peer after "bye" gives the socket data, then end of stream, so the last OnRead
    // drains nothing and logs "read:".
    peer.reset();
    ASSERT_TRUE(waitFor([&] { return r.has("disconnect"); }));
    // The second write event comes with the close sequence, between the empty read and the
    // disconnect; the test pins that whole order.
    const std::vector<std::string> expected = {"connect", "write", "read:hello", "read:bye",
                                               "read:",   "write", "disconnect"};
    EXPECT_EQ(r.events, expected);
    EXPECT_FALSE(s.IsConnected());
    // After the disconnect the handle is released and reads -1.
    EXPECT_EQ(s.Handle(), -1);
}

TEST(TMSocket, DisconnectCallsOnlyOnDisconnectAndNothingWithoutHandle) {
    TMSocket s;
    Recorder r;
    r.attach(s);
    s.Disconnect(); // no handle: nothing
    EXPECT_TRUE(r.events.empty());

    s.Allocate();
    ASSERT_NE(s.Handle(), -1);
    // A handle that never connected still reports OnDisconnect, with SocketError left at 0.
    s.Disconnect();
    EXPECT_EQ(r.events, std::vector<std::string>{"disconnect"});
    EXPECT_EQ(s.SocketError, 0);

    char byte = 'x';
    // Send on the closed socket returns 0 rather than a negative count.
    EXPECT_EQ(s.Send(&byte, 1), 0);
    EXPECT_EQ(s.SocketError, ENOTSOCK); // as a send on a closed handle: not an error to the engine
    EXPECT_FALSE(MapSocketError(s.SocketError).isError);
}

TEST(TMSocket, PeerResetArrivesAsCloseWithTheError) {
    ConnectedPair p;
    Recorder r;
    r.attach(p.socket);
    // Linger on with a zero timeout makes close send a reset instead of a FIN, so the socket sees
    // ECONNRESET rather than a normal end of stream.
    const linger abortive{1, 0};
    ::setsockopt(p.peer.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    p.peer.reset();
    int errorSeen = -1;
    // Setting the handler after reset() is enough, because nothing runs until waitFor pumps the
    // loop.
    p.socket.OnDisconnect = [&](TMSocket* t) { errorSeen = t->SocketError; };
    ASSERT_TRUE(waitFor([&] { return errorSeen != -1; }));
    EXPECT_EQ(errorSeen, ECONNRESET);
    EXPECT_EQ(MapSocketError(errorSeen).code, FtpError::ftpConnReset);
}

TEST(TMSocket, RefusedConnectReportsTheErrorThroughOnConnect) {
    std::uint16_t port;
    {
        // The port of a listener that is closed at once: nothing listens there afterwards, so a
        // connect to it is refused.
        Fd closed = test::ListenLoopback();
        port = test::LocalPort(closed.get());
    }
    TMSocket s;
    Recorder r;
    r.attach(s);
    connectTo(s, port);
    if (s.SocketError == 0) { // refused later rather than at once
        ASSERT_TRUE(waitFor([&] { return !r.events.empty(); }));
    }
    EXPECT_EQ(s.SocketError, ECONNREFUSED);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Countdown(), 0);
    // pumpIdle lets a late OnConnect arrive; the check then accepts either no event or exactly one
    // failed connect, which covers both timings of the refusal.
    pumpIdle();
    EXPECT_TRUE(r.events.empty() || r.events == std::vector<std::string>{"connect-failed"});
    EXPECT_EQ(MapSocketError(s.SocketError).code, FtpError::ftpConnectionRefused);
    EXPECT_EQ(MapSocketError(s.SocketError).text, "Connection Refused");
}

TEST(TMSocket, WriteEventIsAnEdgeAfterSendWouldBlock) {
    ConnectedPair p;
    ASSERT_EQ(p.writes, 1);
    pumpIdle();
    EXPECT_EQ(p.writes, 1) << "a writable socket must not raise write events by itself";

    int depth = 0, maxDepth = 0;
    p.socket.OnWrite = [&](TMSocket*) {
        ++p.writes;
        maxDepth = std::max(maxDepth, ++depth);
        pumpIdle(); // as the upload sender does before each send
        --depth;
    };
    // With ReportWouldBlock set, a Send the kernel refuses returns 0 and leaves EWOULDBLOCK in
    // SocketError; the loop below stops on that 0.
    p.socket.ReportWouldBlock = true;
    const std::string block(65536, 'u');
    std::size_t sent = 0;
    // 10000 blocks of 64 KiB put the cap far above any loopback buffer, so the loop ends on the
    // refusal, not on the count.
    for (int i = 0; i < 10000; ++i) {
        const int n = p.socket.Send(block.data(), static_cast<int>(block.size()));
        sent += static_cast<std::size_t>(n);
        if (n == 0) break;
    }
    ASSERT_EQ(p.socket.SocketError, EWOULDBLOCK);
    // Filling the buffers raised no write event: the refused Send arms the next one, but it is not
    // raised while the buffers are still full.
    EXPECT_EQ(p.writes, 1);

    std::atomic<std::size_t> drained = 0;
    // The peer drains on another thread because the main thread has to keep pumping the loop for
    // the write event to arrive.
    std::thread reader([&] { drained = test::ReadExactly(p.peer.get(), sent, kWaitMs).size(); });
    ASSERT_TRUE(waitFor([&] { return p.writes == 2; }));
    reader.join();
    EXPECT_EQ(drained.load(), sent);
    pumpIdle();
    EXPECT_EQ(p.writes, 2);
    // A depth of 1 shows that the pumpIdle inside OnWrite did not re-enter OnWrite.
    EXPECT_EQ(maxDepth, 1);
}

TEST(TMSocket, ReadIsReArmedByReceiveNotByThePump) {
    ConnectedPair p;
    int entries = 0, depth = 0, maxDepth = 0;
    std::string got;
    bool oneByteOnly = true;
    p.socket.OnRead = [&](TMSocket* t) {
        ++entries;
        maxDepth = std::max(maxDepth, ++depth);
        pumpIdle(); // the control reader pumps on entry
        char buffer[16];
        if (oneByteOnly) {
            // Takes one byte and leaves the rest waiting in the socket.
            if (t->Receive(buffer, 1) == 1) got.append(buffer, 1);
        } else {
            while (int n = t->Receive(buffer, sizeof buffer))
                got.append(buffer, static_cast<std::size_t>(n));
        }
        --depth;
    };
    // A reader that takes one byte per event gets an event per byte.
    ASSERT_TRUE(test::SendAll(p.peer.get(), "abc"));
    ASSERT_TRUE(waitFor([&] { return got == "abc"; }));
    // Three bytes give three entries: each Receive re-arms the read event, and the bytes still
    // waiting raise it again after the handler returns.
    EXPECT_EQ(entries, 3);
    // The pump at the top of the handler runs before Receive, and no nested OnRead came from it,
    // so the event stays disarmed until Receive is called.
    EXPECT_EQ(maxDepth, 1);

    // A draining reader gets one fresh event per arrival.
    oneByteOnly = false;
    entries = 0;
    ASSERT_TRUE(test::SendAll(p.peer.get(), "defgh"));
    ASSERT_TRUE(waitFor([&] { return got == "abcdefgh"; }));
    pumpIdle();
    // After a full drain the extra pump raises nothing more, so one arrival costs one entry.
    EXPECT_EQ(entries, 1);
    ASSERT_TRUE(test::SendAll(p.peer.get(), "ij"));
    ASSERT_TRUE(waitFor([&] { return got == "abcdefghij"; }));
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(maxDepth, 1);
}

TEST(TMSocket, CountdownRunsOutOnAStalledConnect) {
    // A listener whose backlog is full drops further handshakes: their connects stall.
    Fd blackhole = test::ListenLoopback(0, 0);
    const std::uint16_t port = test::LocalPort(blackhole.get());
    std::vector<std::unique_ptr<TMSocket>> fillers;
    // Three filler connects take the listener's queue, so the two sockets below stall in the
    // handshake.
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<TMSocket>());
        connectTo(*fillers.back(), port);
    }
    TMSocket withHandler, withoutHandler;
    int timeouts = 0, connects = 0;
    bool disconnected = false;
    withHandler.OnTimeout = [&](TMSocket*) { ++timeouts; };
    withHandler.OnConnect = [&](TMSocket*) { ++connects; };
    withoutHandler.OnDisconnect = [&](TMSocket*) { disconnected = true; };
    for (TMSocket* s : {&withHandler, &withoutHandler}) {
        // TimeOut sets the starting countdown, read back as 1 below, and SecondMs shortens each
        // count to 100 ms, so the stall runs out quickly.
        s->TimeOut = 1;
        s->SecondMs = 100;
        connectTo(*s, port);
        ASSERT_EQ(s->SocketError, 0);
        ASSERT_EQ(s->Countdown(), 1);
    }
    // One socket has OnTimeout and the other has not; both have to run out before the wait ends.
    ASSERT_TRUE(waitFor([&] { return timeouts == 1 && disconnected; }));
    // The socket with the handler gets OnTimeout and never OnConnect.
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(withHandler.Countdown(), 0);
    EXPECT_EQ(withoutHandler.Handle(), -1); // no OnTimeout: the socket is disconnected
}

TEST(TMSocket, LookupOfLocalhostResolvesToItsIPv4Address) {
    TMSocket s;
    int resolved = 0;
    s.OnResolved = [&](TMSocket*) { ++resolved; };
    s.ResolveHost("localhost");
    // ResolveHost returns before the answer; the pending lookup arms the same countdown as a
    // connect, 20 by default.
    EXPECT_TRUE(s.LookupPending());
    EXPECT_EQ(s.Countdown(), 20);
    ASSERT_TRUE(waitFor([&] { return resolved == 1; }));
    EXPECT_EQ(s.SocketError, 0);
    EXPECT_FALSE(s.LookupPending());
    EXPECT_EQ(s.Countdown(), 0);
    // The lookup's result becomes the socket's address only through UseResolvedAddress; the test
    // then reads it back as text.
    s.UseResolvedAddress();
    EXPECT_EQ(s.AddressText(), "127.0.0.1");
}

TEST(TMSocket, UnusableHostNamesFailAtOnce) {
    // Empty, containing whitespace or a NUL, or 254 characters long, which is more than the 253 a
    // DNS name can hold: each is refused before any lookup starts, so nothing is pending and no
    // countdown runs.
    const std::string cases[] = {"", "two words", "tab\there", std::string("nul\0byte", 8),
                                 std::string(254, 'a')};
    for (const auto& name : cases) {
        TMSocket s;
        s.ResolveHost(name);
        EXPECT_EQ(s.SocketError, kLookupHostNotFound) << name;
        EXPECT_FALSE(s.LookupPending()) << name;
        EXPECT_EQ(s.Countdown(), 0) << name;
    }
}

TEST(TMSocket, FailedLookupArrivesAsResolutionError) {
    // An empty label fails inside the resolver without asking any name server.
    TMSocket s;
    bool resolved = false;
    s.OnResolved = [&](TMSocket*) { resolved = true; };
    s.ResolveHost("bad..name");
    ASSERT_TRUE(s.LookupPending());
    ASSERT_TRUE(waitFor([&] { return resolved; }));
    // The exact lookup code depends on the resolver, so any value in the lookup range is accepted;
    // the table test maps all four of them to the same FtpError.
    EXPECT_GE(s.SocketError, kLookupHostNotFound);
    EXPECT_LE(s.SocketError, kLookupNoData);
    EXPECT_EQ(MapSocketError(s.SocketError).code, FtpError::ftpAddressResolutionError);
}

TEST(TMSocket, DisconnectCancelsAPendingLookup) {
    {
        TMSocket destroyed; // its lookup result must not reach it
        destroyed.OnResolved = [](TMSocket*) { ADD_FAILURE() << "result reached a destroyed socket"; };
        // Leaving the block destroys the socket with its lookup still pending; the handler above
        // fails the test only if the result is delivered anyway.
        destroyed.ResolveHost("localhost");
    }
    TMSocket cancelled, witness;
    bool cancelledResolved = false, witnessResolved = false;
    cancelled.OnResolved = [&](TMSocket*) { cancelledResolved = true; };
    witness.OnResolved = [&](TMSocket*) { witnessResolved = true; };
    cancelled.ResolveHost("localhost");
    // Disconnect with no handle still cancels the lookup and stops its countdown.
    cancelled.Disconnect();
    EXPECT_FALSE(cancelled.LookupPending());
    EXPECT_EQ(cancelled.Countdown(), 0);
    // witness resolves the same name afterwards; once its result has come and the loop has idled,
    // a result for cancelled would have arrived as well.
    witness.ResolveHost("localhost");
    ASSERT_TRUE(waitFor([&] { return witnessResolved; }));
    pumpIdle();
    EXPECT_FALSE(cancelledResolved);
    cancelled.ResolveHost("localhost"); // a later lookup starts normally
    ASSERT_TRUE(waitFor([&] { return cancelledResolved; }));
}

TEST(TMSocket, UrgentBytesArriveInOrderAtAnInlinePeer) {
    ConnectedPair p;
    const int on = 1;
    // SO_OOBINLINE makes the peer read urgent bytes in the normal stream, so the order of all ten
    // bytes can be checked with one read.
    ASSERT_EQ(::setsockopt(p.peer.get(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on), 0);
    EXPECT_EQ(p.socket.Send("\xff\xf4", 2), 2);
    // SendUrgent sits between two plain sends, so the peer has to see its bytes after the first
    // pair and before ABOR.
    EXPECT_EQ(p.socket.SendUrgent("\xff\xf2", 2), 2);
    EXPECT_EQ(p.socket.Send("ABOR\r\n", 6), 6);
    EXPECT_EQ(test::ReadExactly(p.peer.get(), 10, kWaitMs), "\xff\xf4\xff\xf2"
                                                            "ABOR\r\n");
}

TEST(TMSocket, ListenAndAcceptOnLoopback) {
    TMSocket listener, data;
    int accepts = 0, listenerWrites = 0, dataWrites = 0;
    std::string got;
    listener.OnWrite = [&](TMSocket*) { ++listenerWrites; };
    listener.OnAccept = [&](TMSocket* l) {
        ++accepts;
        // Accept on the data socket takes the pending connection from the listener inside
        // OnAccept; the data socket then gets the connect-time write event, and the listener does
        // not.
        data.Accept(*l);
    };
    data.OnWrite = [&](TMSocket*) { ++dataWrites; };
    data.OnRead = [&](TMSocket* t) {
        char buffer[16];
        while (int n = t->Receive(buffer, sizeof buffer))
            got.append(buffer, static_cast<std::size_t>(n));
    };
    listener.Allocate();
    listener.SetAddress("127.0.0.1");
    // Port 0 asks the system for a free port, read back with LocalPort after Listen.
    listener.SetPort(0);
    listener.Listen();
    ASSERT_EQ(listener.SocketError, 0);
    const std::uint16_t port = listener.LocalPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener.LocalAddressText(), "127.0.0.1");

    Fd client = test::ConnectLoopback(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitFor([&] { return dataWrites == 1; }));
    EXPECT_EQ(accepts, 1);
    EXPECT_TRUE(data.IsConnected());
    EXPECT_FALSE(listener.IsConnected());
    EXPECT_EQ(data.AddressText(), "127.0.0.1");
    EXPECT_EQ(data.PeerAddressText(), "127.0.0.1");
    EXPECT_EQ(data.LocalPort(), port);
    ASSERT_TRUE(test::SendAll(client.get(), "payload"));
    ASSERT_TRUE(waitFor([&] { return got == "payload"; }));
    // The listening socket raised no write event during the accept or the transfer.
    EXPECT_EQ(listenerWrites, 0);

    TMSocket unbound;
    // A socket with no handle reports port 0 and an empty address.
    EXPECT_EQ(unbound.LocalPort(), 0);
    EXPECT_EQ(unbound.LocalAddressText(), "");
}

TEST(TMSocket, HandlersMayThrowCloseOrDeleteTheSocket) {
    { // An exception is dropped; the next event still comes.
        ConnectedPair p;
        bool read = false;
        p.socket.OnRead = [&](TMSocket* t) {
            char buffer[8];
            t->Receive(buffer, sizeof buffer);
            read = true;
            // The throw leaves OnRead; the socket has to drop it and keep delivering events, which
            // the disconnect below shows.
            throw std::runtime_error("handler failure");
        };
        ASSERT_TRUE(test::SendAll(p.peer.get(), "x"));
        ASSERT_TRUE(waitFor([&] { return read; }));
        int disconnects = 0;
        p.socket.OnDisconnect = [&](TMSocket*) { ++disconnects; };
        p.peer.reset();
        ASSERT_TRUE(waitFor([&] { return disconnects == 1; }));
    }
    { // Closing inside the close sequence reports the disconnect once.
        ConnectedPair p;
        int disconnects = 0;
        // OnRead runs on the end of stream and closes from inside the close sequence; OnDisconnect
        // still has to fire once, checked again after idling.
        p.socket.OnRead = [](TMSocket* t) { t->Disconnect(); };
        p.socket.OnDisconnect = [&](TMSocket*) { ++disconnects; };
        p.peer.reset();
        ASSERT_TRUE(waitFor([&] { return disconnects == 1; }));
        pumpIdle();
        EXPECT_EQ(disconnects, 1);
    }
    { // Deleting the socket from its own handler.
        Fd listener = test::ListenLoopback();
        auto* s = new TMSocket;
        bool deleted = false;
        s->OnRead = [&](TMSocket* t) {
            // The handler deletes its own socket; the waits and pumps after it must not touch the
            // freed object.
            delete t;
            deleted = true;
        };
        connectTo(*s, test::LocalPort(listener.get()));
        Fd peer = test::AcceptWithin(listener.get(), kWaitMs);
        ASSERT_TRUE(test::SendAll(peer.get(), "x"));
        ASSERT_TRUE(waitFor([&] { return deleted; }));
        pumpIdle();
    }
}

TEST(TMSocket, ServerTextChoosesAddressOrLookup) {
    struct Case {
        const char* value;
        const char* address;
        const char* host;
    };
    // Blanks and tabs around the value are trimmed and brackets around an IPv6 literal are
    // dropped; anything that does not parse as a whole IPv4 or IPv6 literal, such as an octet of
    // 300 or a non-hex group, is kept as a host name for lookup.
    const Case cases[] = {
        {"  ftp.example.com \t", "", "ftp.example.com"},
        {"192.0.2.7", "192.0.2.7", ""},
        {" 127.0.0.1 ", "127.0.0.1", ""},
        {"1and1.example", "", "1and1.example"}, // a leading digit is still a name
        {"192.0.2.300", "", "192.0.2.300"},
        {"::1", "::1", ""},
        {"[2001:db8::7]", "2001:db8::7", ""},
        {"2001:db8::zz", "", "2001:db8::zz"},
    };
    for (const auto& c : cases) {
        TMSocket s;
        s.SetServer(c.value);
        EXPECT_EQ(s.ServerAddressText(), c.address) << c.value;
        EXPECT_EQ(s.ServerHostName(), c.host) << c.value;
        EXPECT_EQ(s.ServerIsAddress(), *c.address != '\0') << c.value;
    }
    TMSocket s;
    s.SetServer("ftp.example.com");
    // Blank text clears Server but leaves the host name from the previous call in place.
    s.SetServer("   ");
    EXPECT_EQ(s.ServerHostName(), "ftp.example.com");
    EXPECT_EQ(s.Server(), "");
}

TEST(TMSocket, AddressTextOfNonLiteralIsNone) {
    TMSocket s;
    s.SetAddress("not.an.address");
    // A value that is not a literal address leaves the all-ones IPv4 address.
    EXPECT_EQ(s.AddressText(), "255.255.255.255");
    s.SetAddress("10.1.2.3");
    s.SetPort(5001);
    EXPECT_EQ(s.AddressText(), "10.1.2.3");
    EXPECT_EQ(s.AddressPort(), 5001);
}

TEST(TMSocket, AddressesOfBothFamilies) {
    TMSocket s;
    s.SetPort(21);
    s.SetAddress("[::1]");
    EXPECT_TRUE(s.AddressIsIPv6());
    EXPECT_EQ(s.AddressText(), "::1");
    EXPECT_EQ(s.AddressPort(), 21); // the port stays with a new address
    s.SetAddress("127.0.0.1");
    EXPECT_FALSE(s.AddressIsIPv6());
    EXPECT_EQ(s.AddressPort(), 21);
}

// A host's addresses are tried in turn: one that refuses gives way to the next, on
// whichever family the socket was allocated for before.
TEST(TMSocket, ConnectGoesOnToTheNextResolvedAddress) {
    std::uint16_t closedPort;
    {
        Fd closed = test::ListenLoopback();
        closedPort = test::LocalPort(closed.get());
    }
    Fd listener = test::ListenLoopback();
    const std::uint16_t port = test::LocalPort(listener.get());
    ASSERT_NE(port, closedPort);
    std::vector<SocketAddress> addresses(2);
    ASSERT_TRUE(addresses[0].Parse("::1")); // nothing listens there on this port
    ASSERT_TRUE(addresses[1].Parse("127.0.0.1"));
    TMSocket s;
    Recorder r;
    r.attach(s);
    // Allocated before the addresses are set, so the handle exists before the IPv6 address is
    // chosen, and the connect still succeeds over IPv4.
    s.Allocate();
    s.SetResolvedAddresses(addresses);
    s.UseResolvedAddress();
    EXPECT_TRUE(s.AddressIsIPv6());
    s.SetPort(port);
    s.Connect();
    // SocketError 0 here means the refusal of the first address did not end the connect.
    EXPECT_EQ(s.SocketError, 0);
    ASSERT_TRUE(waitFor([&] { return !r.events.empty(); }));
    EXPECT_EQ(r.events.front(), "connect");
    EXPECT_EQ(s.PeerAddressText(), "127.0.0.1");
    Fd peer = test::AcceptWithin(listener.get(), kWaitMs);
    EXPECT_TRUE(peer.valid());

    // The last address refusing is the error of the connect.
    TMSocket t;
    Recorder q;
    q.attach(t);
    t.SetResolvedAddresses({addresses[1]});
    t.UseResolvedAddress();
    t.SetPort(closedPort);
    // With a single address there is nothing to move on to, so its refusal becomes SocketError,
    // either at once or after the event.
    t.Allocate();
    t.Connect();
    if (t.SocketError == 0) {
        ASSERT_TRUE(waitFor([&] { return !q.events.empty(); }));
    }
    EXPECT_EQ(t.SocketError, ECONNREFUSED);
}

TEST(MapSocketError, TableOfErrors) {
    struct Case {
        int error;
        bool isError;
        FtpError code;
        const char* text;
    };
    // ENOTSOCK and ENOTCONN map to no error, as a send on a closed handle does; EINVAL and
    // EWOULDBLOCK are both internal errors, and only the latter has text, which carries its
    // numeric value.
    const Case cases[] = {
        {0, false, FtpError::ftpNone, ""},
        {ENOTSOCK, false, FtpError::ftpNone, ""},
        {ENOTCONN, false, FtpError::ftpNone, ""},
        {EACCES, true, FtpError::ftpInvalidAddress, "Invalid address specified"},
        {EINVAL, true, FtpError::ftpInternalError, ""},
        {EMFILE, true, FtpError::ftpOutofSockets, "Out of sockets"},
        {ENFILE, true, FtpError::ftpOutofSockets, "Out of sockets"},
        {EADDRNOTAVAIL, true, FtpError::ftpAddressNotAvailable, "Address not available"},
        {ENETDOWN, true, FtpError::ftpNetworkDown, "Network down"},
        {ENETUNREACH, true, FtpError::ftpNetworkUnreachable, "Network unreachable"},
        {ENETRESET, true, FtpError::ftpGeneralWinsockError, "General Winsock Error"},
        {ENOBUFS, true, FtpError::ftpGeneralWinsockError, "General Winsock Error"},
        {ECONNABORTED, true, FtpError::ftpConnAborted, "Connection aborted due to timeout or other failure"},
        {ECONNRESET, true, FtpError::ftpConnReset, "Connection reset by remote side"},
        {EPIPE, true, FtpError::ftpConnReset, "Connection reset by remote side"},
        {ETIMEDOUT, true, FtpError::ftpConnectTimeOut, "Connection timed out"},
        {ECONNREFUSED, true, FtpError::ftpConnectionRefused, "Connection Refused"},
        {EHOSTUNREACH, true, FtpError::ftpHostUnreachable, "Host unreachable"},
        {kLookupHostNotFound, true, FtpError::ftpAddressResolutionError, "Address resolution error"},
        {kLookupTryAgain, true, FtpError::ftpAddressResolutionError, "Address resolution error"},
        {kLookupNoRecovery, true, FtpError::ftpAddressResolutionError, "Address resolution error"},
        {kLookupNoData, true, FtpError::ftpAddressResolutionError, "Address resolution error"},
        {EWOULDBLOCK, true, FtpError::ftpInternalError,
         "Unexpected internal error in component (WinSock Error Code: 11)"},
    };
    // Each field is checked on its own, with the error number in the message to name the failing
    // row.
    for (const auto& c : cases) {
        const auto info = MapSocketError(c.error);
        EXPECT_EQ(info.isError, c.isError) << c.error;
        EXPECT_EQ(info.code, c.code) << c.error;
        EXPECT_EQ(info.text, c.text) << c.error;
    }
}

} // namespace
} // namespace corvane
