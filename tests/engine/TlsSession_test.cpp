// TTlsSession against an in-process OpenSSL server over memory buffers: handshakes,
// certificate facts and verification results, refused protocol versions, resumption of
// a control connection's session by a data connection, and how a stream ends.
#include "engine/tls/TlsContext.h"
#include "engine/tls/TlsSession.h"
#include "support/TestCertificates.h"
#include "support/TlsTestPeer.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace corvane {
namespace {

using test::PumpTls;
using test::TestCertificates;
using test::TestCredential;
using test::TlsServerContext;
using test::TlsServerOptions;
using test::TlsTestPeer;

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

class TlsSessionTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    TestCertificates pki_{dir_.path().toStdString()};
    TTlsContext context_;

    const TestCredential& caSigned() { return pki_.Leaf("localhost", kLocalNames, &pki_.Authority()); }
    void trustTestAuthority() {
        std::string error;
        ASSERT_TRUE(context_.AddAuthorityFile(pki_.Authority().certificateFile, &error)) << error;
    }
    // Reads everything the client has decrypted so far.
    static std::string drain(TTlsSession& session) {
        std::string text(session.PlainAvailable(), '\0');
        text.resize(session.Read(text.data(), text.size()));
        return text;
    }
};

TEST_F(TlsSessionTest, HandshakeCarriesDataBothWays) {
    trustTestAuthority();
    TlsServerContext server(caSigned());
    TlsTestPeer peer(server);
    TTlsSession client(context_, "localhost");
    EXPECT_EQ(client.Write("too early"), 0u); // nothing goes out in clear or before the keys
    client.Start();
    PumpTls(client, peer);

    ASSERT_EQ(client.State(), TlsState::Established) << client.ErrorText();
    EXPECT_TRUE(peer.Established());
    EXPECT_EQ(client.Protocol(), "TLSv1.3");
    EXPECT_FALSE(client.Cipher().empty());
    EXPECT_FALSE(client.Reused());

    EXPECT_EQ(client.Write("PBSZ 0\r\n"), 8u);
    PumpTls(client, peer);
    EXPECT_EQ(peer.Read(), "PBSZ 0\r\n");
    ASSERT_TRUE(peer.Write("200 PBSZ=0\r\n"));
    PumpTls(client, peer);
    char part[4];
    ASSERT_EQ(client.Read(part, sizeof part), 4u); // a short read leaves the rest waiting
    EXPECT_EQ(std::string(part, 4), "200 ");
    EXPECT_EQ(drain(client), "PBSZ=0\r\n");
    EXPECT_EQ(client.PlainAvailable(), 0u);
}

// The handshake always completes; the verdict is left for the user.
TEST_F(TlsSessionTest, VerificationResultsAndServerName) {
    trustTestAuthority();
    const TestCredential& signedLeaf = caSigned();
    // Another authority's leaf; the same name would only make a wrong signature.
    TestCertificates strangers(dir_.path().toStdString() + "/x", "Elsewhere CA");
    QDir().mkpath(dir_.path() + "/x");
    const TestCredential& unknownAuthorityLeaf =
        strangers.Leaf("localhost", kLocalNames, &strangers.Authority());
    const TestCredential& selfSigned = pki_.Leaf("localhost", kLocalNames);
    const struct {
        const char* name;
        const TestCredential& credential;
        const char* host;
        int code;
        const char* sni;
    } kCases[] = {
        {"trusted by name", signedLeaf, "localhost", X509_V_OK, "localhost"},
        {"trusted by address, no SNI", signedLeaf, "127.0.0.1", X509_V_OK, ""},
        {"other name", signedLeaf, "ftp.example.org", X509_V_ERR_HOSTNAME_MISMATCH, "ftp.example.org"},
        {"other address", signedLeaf, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
        {"bracketed IPv6 address", signedLeaf, "[::1]", X509_V_OK, ""},
        {"other IPv6 address", signedLeaf, "::2", X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
        {"unknown authority", unknownAuthorityLeaf, "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         "localhost"},
        {"self-signed", selfSigned, "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "localhost"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TlsServerContext server(c.credential);
        TlsTestPeer peer(server);
        TTlsSession client(context_, c.host);
        client.Start();
        PumpTls(client, peer);
        ASSERT_EQ(client.State(), TlsState::Established) << client.ErrorText();
        const TlsCertificateInfo info = client.Certificate();
        EXPECT_EQ(info.VerifyCode, c.code) << info.VerifyError;
        EXPECT_EQ(info.Trusted(), c.code == X509_V_OK);
        EXPECT_EQ(info.VerifyError.empty(), c.code == X509_V_OK) << info.VerifyError;
        EXPECT_EQ(peer.ServerName(), c.sni);
    }
}

// The facts shown to the user match what the openssl tool says of the same file.
TEST_F(TlsSessionTest, CertificateFactsMatchTheOpensslTool) {
    const TestCredential& selfSigned = pki_.Leaf("localhost", kLocalNames);
    TlsServerContext server(selfSigned);
    TlsTestPeer peer(server);
    TTlsSession client(context_, "localhost");
    client.Start();
    PumpTls(client, peer);
    const TlsCertificateInfo info = client.Certificate();

    QProcess tool;
    tool.start(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                QStringLiteral("-sha256"), QStringLiteral("-in"),
                QString::fromStdString(selfSigned.certificateFile)});
    ASSERT_TRUE(tool.waitForFinished(30000)) << "openssl did not run";
    const QString printed =
        QString::fromLatin1(tool.readAllStandardOutput()).trimmed(); // "sha256 Fingerprint=AB:.."
    ASSERT_TRUE(printed.contains(QLatin1Char('='))) << printed.toStdString();
    EXPECT_EQ(info.Fingerprint, printed.section(QLatin1Char('='), 1).toStdString());
    EXPECT_EQ(info.Fingerprint.size(), 32u * 3 - 1);

    EXPECT_EQ(info.Subject, "CN=localhost");
    EXPECT_EQ(info.Issuer, "CN=localhost");
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ$"));
    EXPECT_TRUE(iso.match(QString::fromStdString(info.NotBefore)).hasMatch()) << info.NotBefore;
    EXPECT_TRUE(iso.match(QString::fromStdString(info.NotAfter)).hasMatch()) << info.NotAfter;
    EXPECT_LT(info.NotBefore, info.NotAfter);
}

TEST_F(TlsSessionTest, HandshakeFailuresAreReported) {
    const TestCredential& leaf = caSigned();
    TlsServerOptions outdated;
    outdated.maxVersion = TLS1_1_VERSION;
    TlsServerContext oldServer(leaf, outdated);
    TlsTestPeer peer(oldServer);
    TTlsSession refused(context_, "localhost");
    refused.Start();
    PumpTls(refused, peer);
    EXPECT_EQ(refused.State(), TlsState::Failed);
    EXPECT_FALSE(refused.ErrorText().empty());
    EXPECT_FALSE(peer.Established());
    EXPECT_EQ(refused.Write("x"), 0u);

    // A server that does not speak TLS after all answers in clear text.
    TTlsSession plain(context_, "localhost");
    plain.Start();
    plain.FeedIncoming("500 Unknown command.\r\n");
    EXPECT_EQ(plain.State(), TlsState::Failed);
    EXPECT_FALSE(plain.ErrorText().empty());

    TTlsSession hungUp(context_, "localhost");
    hungUp.Start();
    hungUp.FeedEof();
    EXPECT_EQ(hungUp.State(), TlsState::Failed);
    EXPECT_EQ(hungUp.ErrorText(), "The server closed the connection during the TLS handshake");
}

// A data connection offers the control connection's session; servers that insist on
// resumption refuse data otherwise. Tickets of TLS 1.3 arrive after the handshake.
TEST_F(TlsSessionTest, DataConnectionResumesTheControlSession) {
    const TestCredential& selfSigned = pki_.Leaf("localhost", kLocalNames);
    const struct {
        const char* name;
        int version;
        bool tickets;
    } kCases[] = {
        {"TLS 1.3 tickets", TLS1_3_VERSION, true},
        {"TLS 1.3 stateful tickets", TLS1_3_VERSION, false},
        {"TLS 1.2 tickets", TLS1_2_VERSION, true},
        {"TLS 1.2 session ids", TLS1_2_VERSION, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TlsServerOptions options;
        options.maxVersion = c.version;
        options.tickets = c.tickets;
        TlsServerContext server(selfSigned, options);
        TTlsContext context; // one per control connection, as the engine keeps it

        TlsTestPeer controlPeer(server);
        TTlsSession control(context, "localhost");
        control.Start();
        PumpTls(control, controlPeer);
        ASSERT_EQ(control.State(), TlsState::Established) << control.ErrorText();
        ASSERT_TRUE(controlPeer.Write("220 ready\r\n"));
        PumpTls(control, controlPeer);
        ASSERT_TRUE(control.HasResumableSession());

        // The first transfer is dropped by the client without close_notify, as an abort
        // does; the next must still resume.
        for (const bool clean : {false, true}) {
            TlsTestPeer dataPeer(server);
            TTlsSession data(context, "localhost");
            ASSERT_TRUE(data.ResumeFrom(control));
            data.Start();
            PumpTls(data, dataPeer);
            ASSERT_EQ(data.State(), TlsState::Established) << data.ErrorText();
            EXPECT_TRUE(data.Reused()) << "after a clean close: " << clean;
            EXPECT_TRUE(dataPeer.Reused());
            // The same certificate and the same verdict, though nothing was verified anew.
            EXPECT_EQ(data.Certificate().Fingerprint, control.Certificate().Fingerprint);
            EXPECT_EQ(data.Certificate().VerifyCode, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
            if (clean) data.Shutdown();
            dataPeer.Shutdown(); // a server that ends properly keeps the session cached
            PumpTls(data, dataPeer);
        }

        TlsTestPeer freshPeer(server);
        TTlsSession fresh(context, "localhost");
        fresh.Start();
        PumpTls(fresh, freshPeer);
        EXPECT_FALSE(fresh.Reused());
    }
}

TEST_F(TlsSessionTest, CleanCloseIsToldFromTruncation) {
    TlsServerContext server(caSigned());
    const auto connect = [&](TlsTestPeer& peer, TTlsSession& client) {
        client.Start();
        PumpTls(client, peer);
        ASSERT_EQ(client.State(), TlsState::Established) << client.ErrorText();
    };

    TlsTestPeer closing(server);
    TTlsSession clean(context_, "localhost");
    connect(closing, clean);
    ASSERT_TRUE(closing.Write("last bytes"));
    closing.Shutdown();
    clean.FeedIncoming(closing.TakeOutgoing());
    clean.FeedEof();
    EXPECT_EQ(clean.State(), TlsState::Closed);
    EXPECT_EQ(drain(clean), "last bytes"); // what came before the close stays readable
    clean.Shutdown();
    EXPECT_TRUE(clean.ShutdownSent());
    EXPECT_GT(clean.OutgoingSize(), 0u); // our close_notify answers theirs

    TlsTestPeer cut(server);
    TTlsSession truncated(context_, "localhost");
    connect(cut, truncated);
    ASSERT_TRUE(cut.Write("half a fi"));
    truncated.FeedIncoming(cut.TakeOutgoing());
    truncated.FeedEof();
    EXPECT_EQ(truncated.State(), TlsState::Truncated);
    EXPECT_FALSE(truncated.ErrorText().empty());
    EXPECT_EQ(drain(truncated), "half a fi");

    // Our own close: the peer sees close_notify, and its last words still arrive.
    TlsTestPeer listening(server);
    TTlsSession closer(context_, "localhost");
    connect(listening, closer);
    closer.Shutdown();
    EXPECT_EQ(closer.Write("after"), 0u);
    listening.Feed(closer.TakeOutgoing());
    EXPECT_EQ(listening.Read(), "");
    EXPECT_TRUE(listening.PeerClosedCleanly());
    ASSERT_TRUE(listening.Write("221 Goodbye.\r\n"));
    listening.Shutdown();
    closer.FeedIncoming(listening.TakeOutgoing());
    EXPECT_EQ(closer.State(), TlsState::Closed);
    EXPECT_EQ(drain(closer), "221 Goodbye.\r\n");
}

} // namespace
} // namespace corvane
