// corvane-cli with TLS against real servers: the certificate decides before the login,
// --trust and --ca-file let a self-signed one through, and the plain and TLS-only
// combinations end the way the options promise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/CliRun.h"
#include "support/RealFtpServer.h"

using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;
using Tls = RealFtpServer::Tls;

namespace {

class CliTlsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = fs::temp_directory_path() / ("corvane-cli-tls-" + std::to_string(::getpid()));
        fs::create_directories(local_);
    }
    void TearDown() override { fs::remove_all(local_); }

    // Fails the test (or skips it where real servers cannot run) when the server does not start.
    void Serve(Kind kind, RealFtpServer::Options options) {
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        std::string error;
        server_ = RealFtpServer::Start(kind, options, &error);
        ASSERT_TRUE(server_) << error;
        server_->makeFile("data.bin", 300000);
    }
    QString Url(const std::string& path, const std::string& scheme = "ftp") const {
        return QString::fromStdString(scheme + "://" + server_->user() + ":" + server_->password() +
                                      "@127.0.0.1:" + std::to_string(server_->port()) + path);
    }
    QString Local(const std::string& name) const { return QString::fromStdString((local_ / name).string()); }
    QString Fingerprint() const { return QString::fromStdString(server_->certificateFingerprint()); }
    static std::string Content(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // vsftpd's own record of the commands it received ("USER name" in quotes).
    bool ServerSawUser() const { return server_->logTail(500).find("\"USER ") != std::string::npos; }

    std::unique_ptr<RealFtpServer> server_;
    fs::path local_;
};

} // namespace

TEST_F(CliTlsInterop, TrustedFingerprintListsGetsAndPuts) {
    for (const Kind kind : {Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd}) {
        SCOPED_TRACE(std::string(RealFtpServer::kindName(kind)));
        Serve(kind, {.tls = Tls::Required});
        if (HasFatalFailure() || IsSkipped()) return;
        // Lower case without colons names the same certificate.
        QString bare = Fingerprint().toLower();
        bare.remove(QLatin1Char(':'));

        CliResult ls = RunCli({QStringLiteral("-v"), QStringLiteral("--tls"), QStringLiteral("--trust"), bare,
                               QStringLiteral("ls"), Url("/")});
        ASSERT_EQ(ls.exitCode, 0) << ls.err << server_->logTail();
        EXPECT_NE(ls.out.find("\tdata.bin\n"), std::string::npos) << ls.out;
        EXPECT_NE(ls.err.find("* TLS: TLSv1."), std::string::npos) << ls.err;
        EXPECT_NE(ls.err.find(server_->certificateFingerprint()), std::string::npos) << ls.err;
        // The session ends with a goodbye that every server answers, not cut off.
        EXPECT_NE(ls.err.find("> QUIT\n< 221"), std::string::npos) << ls.err;

        CliResult get = RunCli({QStringLiteral("--tls"), QStringLiteral("--trust"), Fingerprint(),
                                QStringLiteral("get"), Url("/data.bin"), Local("data.bin")});
        ASSERT_EQ(get.exitCode, 0) << get.err << server_->logTail();
        EXPECT_TRUE(Content(local_ / "data.bin") == RealFtpServer::content(0, 300000))
            << "downloaded bytes differ";

        CliResult put = RunCli({QStringLiteral("--tls"), QStringLiteral("--trust"), Fingerprint(),
                                QStringLiteral("put"), Local("data.bin"), Url("/up/sent.bin")});
        ASSERT_EQ(put.exitCode, 0) << put.err << server_->logTail();
        EXPECT_TRUE(Content(server_->root() / "up" / "sent.bin") == RealFtpServer::content(0, 300000))
            << "uploaded bytes differ";
        server_.reset();
    }
}

TEST_F(CliTlsInterop, UnknownCertificateFailsWithItsFingerprintBeforeTheLogin) {
    Serve(Kind::Vsftpd, {.tls = Tls::Required});
    if (HasFatalFailure() || IsSkipped()) return;
    CliResult ls = RunCli({QStringLiteral("--tls"), QStringLiteral("ls"), Url("/")});
    EXPECT_EQ(ls.exitCode, 1);
    EXPECT_NE(ls.err.find(server_->certificateFingerprint()), std::string::npos) << ls.err;
    EXPECT_NE(ls.err.find("--trust"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find(server_->password()), std::string::npos) << ls.err;
    EXPECT_FALSE(ServerSawUser()) << server_->logTail(500);

    // Another certificate's fingerprint lets nothing through either.
    const auto other = RealFtpServer::Start(Kind::Pyftpdlib, {.tls = Tls::Required, .certificateSeed = 1});
    ASSERT_TRUE(other);
    CliResult wrong =
        RunCli({QStringLiteral("--tls"), QStringLiteral("--trust"),
                QString::fromStdString(other->certificateFingerprint()), QStringLiteral("ls"), Url("/")});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_FALSE(ServerSawUser()) << server_->logTail(500);
}

// ftps:// is implicit TLS; the certificate as an authority verifies it for 127.0.0.1.
TEST_F(CliTlsInterop, FtpsAddressWithTheCertificateAsAuthority) {
    Serve(Kind::Vsftpd, {.tls = Tls::Implicit});
    if (HasFatalFailure() || IsSkipped()) return;
    const QString authority = QString::fromStdString(server_->certificateFile());
    CliResult get = RunCli({QStringLiteral("--ca-file"), authority, QStringLiteral("get"),
                            Url("/data.bin", "ftps"), Local("data.bin")});
    ASSERT_EQ(get.exitCode, 0) << get.err << server_->logTail();
    EXPECT_TRUE(Content(local_ / "data.bin") == RealFtpServer::content(0, 300000))
        << "downloaded bytes differ";
}

TEST_F(CliTlsInterop, TlsIfAvailableGoesOnPlainWhereTheServerHasNone) {
    Serve(Kind::Vsftpd, {});
    if (HasFatalFailure() || IsSkipped()) return;
    CliResult ls =
        RunCli({QStringLiteral("-v"), QStringLiteral("--tls-if-available"), QStringLiteral("ls"), Url("/")});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("\tdata.bin\n"), std::string::npos) << ls.out;
    EXPECT_NE(ls.err.find("> AUTH TLS"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("* TLS:"), std::string::npos) << ls.err;
}

TEST_F(CliTlsInterop, TlsWhereTheServerHasNoneFailsBeforeUser) {
    Serve(Kind::Vsftpd, {});
    if (HasFatalFailure() || IsSkipped()) return;
    CliResult ls = RunCli({QStringLiteral("-v"), QStringLiteral("--tls"), QStringLiteral("ls"), Url("/")});
    EXPECT_EQ(ls.exitCode, 1);
    EXPECT_NE(ls.err.find("> AUTH TLS"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("> USER"), std::string::npos) << ls.err;
    EXPECT_NE(ls.err.find("corvane-cli: "), std::string::npos) << ls.err;
    EXPECT_FALSE(ServerSawUser()) << server_->logTail(500);
}
