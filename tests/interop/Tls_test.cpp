// TLS against real servers where it goes beyond the plain sessions of Engine_test: the
// certificate question and its answers (no: nothing is sent; once; always: remembered,
// the next session asks nothing; a changed certificate: refused without a question),
// "if available" and "required" against servers with and without TLS, implicit TLS.
#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/tls/TrustStore.h"
#include "support/EngineProbe.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;
using Tls = RealFtpServer::Tls;

namespace {

// ADD_FAILURE is non-fatal, so a failed start returns null and the caller's ASSERT_TRUE ends the
// test. The seed defaults to 0, which matches the other helpers' default certificate.
std::unique_ptr<RealFtpServer> StartServer(Kind kind, Tls tls, int certificateSeed = 0) {
    RealFtpServer::Options options;
    options.tls = tls;
    options.certificateSeed = certificateSeed;
    std::string error;
    auto server = RealFtpServer::Start(kind, options, &error);
    if (!server) ADD_FAILURE() << error;
    return server;
}

// Logs in (or fails to) and says whether it did; the session end is waited for either way.
bool Session(EngineProbe& p, const RealFtpServer& server, TVeskEncryption encryption) {
    // The encryption mode must be set before Connect, which reads it for the session about to
    // start.
    p.engine.Encryption = encryption;
    p.Connect(server.port(), server.user(), server.password());
    // Waits up to 20000 ms for either event, so a session that ends without logging in returns as
    // soon as FtpQuit arrives. The result is true only if LoggedIn was seen.
    p.WaitFor([&] { return p.Has("LoggedIn") || p.Has("FtpQuit"); }, 20000);
    return p.Has("LoggedIn");
}

// Prefix match through rfind(v, 0) == 0: "USER" matches "USER name\r\n", but a verb appearing
// later in a line does not.
bool SentAnyOf(const EngineProbe& p, std::initializer_list<const char*> verbs) {
    return std::any_of(p.traceOut.begin(), p.traceOut.end(), [&](const std::string& line) {
        return std::any_of(verbs.begin(), verbs.end(), [&](const char* v) { return line.rfind(v, 0) == 0; });
    });
}

class TrustFile {
public:
    // The path is made unique per process by its pid. Any leftover file is removed first, so every
    // test starts with no store on disk, and the destructor removes it again.
    TrustFile() : path_(fs::temp_directory_path() / ("corvane-trust-" + std::to_string(::getpid()))) {
        fs::remove(path_);
    }
    ~TrustFile() { fs::remove(path_); }
    QString name() const { return QString::fromStdString(path_.string()); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

TEST(TlsInterop, UntrustedCertificateIsPutToTheUserBeforeAnyLogin) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    auto server = StartServer(Kind::Vsftpd, Tls::Required);
    ASSERT_TRUE(server);
    TrustFile file;
    TTrustStore store(file.name());

    // Installs the store and a question handler that counts calls through asked. It checks that
    // the offered details belong to the server's certificate, including a non-empty verify error
    // and expiry, and then gives the fixed answer.
    const auto answering = [&](EngineProbe& p, TVeskCertificateAnswer answer, int& asked) {
        p.engine.TrustStore = &store;
        p.engine.OnCertificateQuestion = [&asked, answer, &server](TVesk*, const TlsCertificateInfo& info,
                                                                   TVeskCertificateAnswer& out) {
            ++asked;
            EXPECT_EQ(info.Fingerprint, server->certificateFingerprint());
            EXPECT_NE(info.Subject.find("CN=localhost"), std::string::npos) << info.Subject;
            EXPECT_FALSE(info.VerifyError.empty());
            EXPECT_FALSE(info.NotAfter.empty());
            out = answer;
        };
    };

    { // No: the session ends with the fingerprint named, and not one login command left.
        EngineProbe p;
        int asked = 0;
        answering(p, TVeskCertificateAnswer::caReject, asked);
        // Two retries are allowed, yet a rejection must not start a retry: no ftpRetrying info is
        // expected.
        p.engine.Retries = 2;
        EXPECT_FALSE(Session(p, *server, TVeskEncryption::encExplicit));
        EXPECT_EQ(asked, 1);
        // Only AUTH TLS went out, so the refusal came before USER, PASS or PBSZ.
        EXPECT_EQ(p.traceOut, std::vector<std::string>{"AUTH TLS\r\n"});
        ASSERT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpCertificateRejected});
        EXPECT_NE(p.errorTexts.front().find(server->certificateFingerprint()), std::string::npos);
        EXPECT_FALSE(p.Has("info ftpRetrying"));
    }
    { // Once: this session goes on; the next one asks again.
        // Two fresh sessions each ask exactly once, showing that accept-once is not remembered
        // between sessions.
        for (int round = 0; round < 2; ++round) {
            EngineProbe p;
            int asked = 0;
            answering(p, TVeskCertificateAnswer::caAcceptOnce, asked);
            ASSERT_TRUE(Session(p, *server, TVeskEncryption::encExplicit)) << p.conversation;
            EXPECT_EQ(asked, 1);
            EXPECT_TRUE(p.engine.Secure());
            EXPECT_EQ(p.engine.ServerCertificate().Fingerprint, server->certificateFingerprint());
            EXPECT_FALSE(p.engine.TlsProtocol().empty());
        }
        // Accept-once never creates the trust file.
        EXPECT_FALSE(fs::exists(file.path()));
    }
    { // Always: kept in a file only the user can read; the next session asks nothing.
        EngineProbe p;
        int asked = 0;
        answering(p, TVeskCertificateAnswer::caAlwaysTrust, asked);
        ASSERT_TRUE(Session(p, *server, TVeskEncryption::encExplicit)) << p.conversation;
        EXPECT_EQ(asked, 1);
        struct stat st {};
        ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
        // Only the owner's read and write bits may be set, with nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A second store loaded from the file shows the trust survives on disk. The new session
        // would reject if asked, so logging in with zero questions proves the saved entry was
        // used.
        TTrustStore reread(file.name());
        ASSERT_TRUE(reread.Load());
        EngineProbe again;
        int askedAgain = 0;
        answering(again, TVeskCertificateAnswer::caReject, askedAgain);
        again.engine.TrustStore = &reread;
        ASSERT_TRUE(Session(again, *server, TVeskEncryption::encExplicit)) << again.conversation;
        EXPECT_EQ(askedAgain, 0);
    }
}

TEST(TlsInterop, ChangedCertificateOfATrustedServerIsRefusedWithoutAQuestion) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    auto before = StartServer(Kind::Vsftpd, Tls::Required, 0);
    // Two servers, seeds 0 and 1, give two different certificates. The trust entry pairs the
    // second server's address and port with the first server's fingerprint.
    auto now = StartServer(Kind::Vsftpd, Tls::Required, 1);
    ASSERT_TRUE(before && now);
    ASSERT_NE(before->certificateFingerprint(), now->certificateFingerprint());
    TrustFile file;
    TTrustStore store(file.name());
    // The server at this address was trusted with the certificate it had before.
    ASSERT_TRUE(store.Trust("127.0.0.1", now->port(), before->certificateFingerprint()));
    EngineProbe p;
    p.engine.TrustStore = &store;
    int asked = 0;
    // This handler would accept; asked staying 0 shows the mismatch is refused before the user is
    // consulted.
    p.engine.OnCertificateQuestion = [&](TVesk*, const TlsCertificateInfo&, TVeskCertificateAnswer& answer) {
        ++asked;
        answer = TVeskCertificateAnswer::caAcceptOnce;
    };
    EXPECT_FALSE(Session(p, *now, TVeskEncryption::encExplicit));
    EXPECT_EQ(asked, 0);
    // Nothing of the login or the PROT setup went out after the refused handshake.
    EXPECT_FALSE(SentAnyOf(p, {"USER", "PASS", "PBSZ"}));
    ASSERT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpCertificateRejected});
    EXPECT_NE(p.errorTexts.front().find("not the one you chose to trust"), std::string::npos);
}

TEST(TlsInterop, IfAvailableTakesWhatTheServerOffersAndRequiredFailsClosed) {
    const struct {
        Kind kind;
        Tls serverTls;
        TVeskEncryption encryption;
        bool logsIn;
        bool secure;
    } kCases[] = {
        {Kind::Vsftpd, Tls::None, TVeskEncryption::encExplicitIfAvailable, true, false},
        {Kind::Vsftpd, Tls::None, TVeskEncryption::encExplicit, false, false},
        {Kind::PureFtpd, Tls::Optional, TVeskEncryption::encExplicitIfAvailable, true, true},
        {Kind::PureFtpd, Tls::Optional, TVeskEncryption::encNone, true, false},
        {Kind::Pyftpdlib, Tls::Required, TVeskEncryption::encNone, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(RealFtpServer::kindName(c.kind)) + " encryption " +
                     std::to_string(static_cast<int>(c.encryption)));
        // Unavailable kinds are skipped one case at a time, so the remaining cases still run.
        if (!RealFtpServer::isAvailable(c.kind)) continue;
        auto server = StartServer(c.kind, c.serverTls);
        ASSERT_TRUE(server);
        EngineProbe p;
        p.engine.TrustedFingerprints = {server->certificateFingerprint()};
        EXPECT_EQ(Session(p, *server, c.encryption), c.logsIn) << p.conversation << server->logTail();
        EXPECT_EQ(p.engine.Secure(), c.secure);
        // The explicit case against a server without TLS must stop after AUTH TLS with
        // ftpTlsFailed, never falling back to plain.
        if (c.encryption == TVeskEncryption::encExplicit) {
            EXPECT_EQ(p.traceOut, std::vector<std::string>{"AUTH TLS\r\n"});
            EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpTlsFailed});
        }
        if (!c.logsIn) continue;
        // Login-time records are cleared so the listing check sees only errors from the Refresh.
        p.ClearRecords();
        p.engine.Refresh();
        EXPECT_TRUE(p.WaitForEvent("ListingDone", 20000)) << p.conversation;
        EXPECT_TRUE(p.errors.empty()) << p.conversation;
    }
}

// vsftpd is the one of the three that serves implicit TLS itself (pyftpdlib's is a
// test-script wrapper that drops data connections made before the transfer command).
TEST(TlsInterop, ImplicitTlsListsAndDownloads) {
    // A loop over a single kind; kinds that cannot serve implicit TLS are not listed.
    for (const Kind kind : {Kind::Vsftpd}) {
        if (!RealFtpServer::isAvailable(kind)) continue;
        SCOPED_TRACE(std::string(RealFtpServer::kindName(kind)));
        auto server = StartServer(kind, Tls::Implicit);
        ASSERT_TRUE(server);
        // 5u << 20 is 5242880 bytes.
        server->makeFile("five.bin", 5u << 20);
        EngineProbe p;
        // No question handler is set here; the server's certificate file is given to the engine as
        // its AuthorityFile.
        p.engine.AuthorityFile = server->certificateFile();
        ASSERT_TRUE(Session(p, *server, TVeskEncryption::encImplicit)) << p.conversation << server->logTail();
        EXPECT_TRUE(p.engine.Secure());
        // Implicit TLS covers the control connection only, so PROT P must still be sent for the
        // data connection.
        EXPECT_NE(std::find(p.traceOut.begin(), p.traceOut.end(), "PROT P\r\n"), p.traceOut.end());
        const fs::path local = fs::temp_directory_path() / ("corvane-implicit-" + std::to_string(::getpid()));
        p.ClearRecords();
        ASSERT_TRUE(p.engine.GetFile("five.bin", local.string()));
        ASSERT_TRUE(p.WaitForEvent("FileReceived", 30000)) << p.conversation;
        EXPECT_TRUE(p.errors.empty()) << p.conversation;
        EXPECT_EQ(fs::file_size(local), 5u << 20);
        // The download is checked by size and then byte for byte against the generator that made
        // the server's file.
        const std::string expected = RealFtpServer::content(0, 5u << 20);
        QFile got(QString::fromStdString(local.string()));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_TRUE(got.readAll() == QByteArray::fromStdString(expected));
        fs::remove(local);
    }
}
