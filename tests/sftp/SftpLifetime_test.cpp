// The SFTP session's life around its reports: a window may delete the session from any
// sink (an error, a progress note, the busy notification) and nothing of it may be
// touched afterwards; and an idle session keeps its connection with a cheap request
// every NoopInterval seconds without raising anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>

#include <functional>

#include "SftpPeer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Every test here is skipped when kSftpServer is not an executable file.
class SftpLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kSftpServer, X_OK) != 0) GTEST_SKIP() << kSftpServer << " is not installed";
    }
};

// A session on the heap, logged in to an sftp-server in its own folder.
struct HeapSession {
    SftpCacheFolder cache;
    QTemporaryDir root, local;
    std::string rootPath;
    // A QPointer becomes null once the session is deleted, which lets the test and the destructor
    // tell whether a sink already deleted it.
    QPointer<TSftpSession> session = new TSftpSession;

    HeapSession() {
        // realpath resolves links in the temporary folder so that Remote paths match what the
        // server reports. It falls back to an empty string on failure, and its malloc'd buffer is
        // freed with std::free.
        char* real = ::realpath(root.path().toLocal8Bit().constData(), nullptr);
        rootPath = real ? real : "";
        std::free(real);
    }
    // When a sink has already deleted the session, data() is null and the delete does nothing.
    ~HeapSession() { delete session.data(); }

    // The login sink captures a local by reference, so it is removed before returning to keep it
    // from writing to a dead stack slot. The wait is at most 20000 ms.
    bool LogIn() {
        session->UseStreamForTests(std::make_unique<PipeStream>(rootPath));
        bool in = false;
        const int slot = session->AddNotifySink(ntLoggedIn, [&in](int) { in = true; });
        session->Login();
        const bool waited = QTest::qWaitFor([&] { return in; }, 20000);
        session->RemoveNotifySink(ntLoggedIn, slot);
        return waited && in;
    }
    std::string Remote(const std::string& name) const { return rootPath + "/" + name; }
    std::string Local(const std::string& name) const { return local.path().toStdString() + "/" + name; }
};

} // namespace

TEST_F(SftpLifetime, SessionDeletedFromAnyOfItsSinksIsNotTouchedAgain) {
    enum class Sink { Error, Progress, Busy };
    const struct {
        const char* name;
        Sink sink;
        std::function<void(HeapSession&)> call;
    } kCases[] = {
        {"refused folder change", Sink::Error, [](HeapSession& h) { h.session->ChangeDirectory("missing"); }},
        {"refused folder command", Sink::Error, [](HeapSession& h) { h.session->MakeDirectory("file"); }},
        {"refused move, more to go", Sink::Error,
         [](HeapSession& h) {
             // The first name does not exist, so the error arrives while "file" is still waiting
             // to be moved.
             h.session->MoveFiles({"missing", "file"}, "sub");
         }},
        {"refused download", Sink::Error,
         [](HeapSession& h) { h.session->GetFile("missing", h.Local("m")); }},
        {"resume refused", Sink::Error,
         [](HeapSession& h) {
             // The local copy is 300 KiB and the remote "file" is 100 KiB, and every info question
             // is answered "Resume".
             WriteFile(h.Local("file"), QByteArray(300 * 1024, 'L'));
             h.session->OnNeedInfo = [](TVeskInfoNeeded, std::string& answer) { answer = "Resume"; };
             h.session->GetFile("file", h.Local("file"));
         }},
        {"download progress", Sink::Progress,
         [](HeapSession& h) { h.session->GetFile("big", h.Local("big")); }},
        {"upload progress", Sink::Progress,
         [](HeapSession& h) {
             WriteFile(h.Local("up"), QByteArray(4 * 1024 * 1024, 'u'));
             h.session->PutFile(h.Local("up"), "up");
         }},
        {"listing lines", Sink::Progress, [](HeapSession& h) { h.session->Refresh(); }},
        {"busy before a listing", Sink::Busy, [](HeapSession& h) { h.session->Refresh(); }},
        {"aborted download", Sink::Error,
         [](HeapSession& h) {
             // The h.session check lets this sink do nothing once the error sink has deleted the
             // session. Abort waits until at least one byte has been transferred.
             h.session->AddInfoSink([&h](FtpInfo code, const std::string&) {
                 if (code == FtpInfo::ftpDataTrace && h.session && h.session->TransferBytes > 0)
                     h.session->Abort();
             });
             h.session->GetFile("big", h.Local("big"));
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HeapSession h;
        // Each case gets a fresh session and files: "file" of 100 KiB, "big" of 8 MiB and the
        // folder "sub".
        WriteFile(h.Remote("file"), QByteArray(100 * 1024, 'f'));
        WriteFile(h.Remote("big"), QByteArray(8 * 1024 * 1024, 'b'));
        ASSERT_TRUE(QDir().mkdir(QString::fromStdString(h.Remote("sub"))));
        ASSERT_TRUE(h.LogIn());
        h.session->Cache = false;
        h.session->RequestsInFlight = 4;
        // The raw pointer is taken before any sink runs, because the QPointer turns null at
        // deletion and the sink still needs something to delete.
        TSftpSession* raw = h.session.data();
        bool deleted = false;
        // The sink captures nothing it needs after the delete.
        const auto end = [raw, flag = &deleted] {
            *flag = true;
            // The sink sets the flag before the delete, since nothing reached through the session
            // may be used after it.
            delete raw;
        };
        switch (c.sink) {
        case Sink::Error:
            raw->AddErrorSink([end](FtpError, const std::string&) { end(); });
            break;
        case Sink::Progress:
            raw->AddInfoSink([end](FtpInfo code, const std::string&) {
                if (code == FtpInfo::ftpDataTrace) end();
            });
            break;
        case Sink::Busy:
            raw->AddNotifySink(ntFtpBusy, [end](int) { end(); });
            break;
        }
        c.call(h);
        // Waits up to 20000 ms for the deletion, then checks the QPointer to confirm the object is
        // gone.
        EXPECT_TRUE(QTest::qWaitFor([&] { return deleted; }, 20000));
        EXPECT_TRUE(h.session.isNull());
        // Whatever was posted or owed runs out against nothing.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
}

TEST_F(SftpLifetime, IdleSessionSendsAKeepAliveEveryIntervalAndNoneWhenOff) {
    SftpPeerSession s;
    WriteFile(s.Remote("file"), "content");
    ASSERT_TRUE(s.LogIn());
    s.session.Cache = false;
    // Keep-alives are counted as outgoing "STAT ." trace lines.
    int keepAlives = 0;
    QObject::connect(s.events.get(), &EngineEvents::Info, s.events.get(),
                     [&](FtpInfo code, const std::string& text) {
                         if (code == FtpInfo::ftpTraceOut && text == "STAT .") ++keepAlives;
                     });
    // The interval defaults to 0, which sends no keep-alives.
    EXPECT_EQ(s.session.NoopInterval(), 0);
    s.log.clear();
    s.session.SetNoopInterval(1);
    // With a 1-second interval, at least two keep-alives must go out within 10000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keepAlives >= 2; }, 10000));
    // Nothing the views see: no busy, no ready, no Settled.
    EXPECT_EQ(s.log, Strings{});
    EXPECT_FALSE(s.session.Busy);
    EXPECT_TRUE(s.session.LoggedIn);
    // The session goes on as before, a keep-alive owed or not.
    ASSERT_TRUE(s.Run([&] { s.session.Refresh(); }));
    // The refresh still produces the usual busy, ready, listing and settled sequence after the
    // keep-alives.
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "ListingDone", "settled ok"}));
    EXPECT_GE(s.session.Files.IndexOfName("file"), 0);

    // Off: two intervals pass without one.
    s.session.SetNoopInterval(0);
    const int before = keepAlives;
    // 2500 ms covers more than two 1-second intervals, so any keep-alive still being sent would be
    // caught.
    EXPECT_FALSE(QTest::qWaitFor([&] { return keepAlives > before; }, 2500));
}
