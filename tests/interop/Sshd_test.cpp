// OpenSSH's own clients against the test sshd (tests/support/SshdServer): its two logins,
// its folder, its host key as ssh-keyscan sees it, a renewed key on the same port, and a
// stop that ends the sessions, all of which the SFTP tests take for granted.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>

#include "support/RealFtpServer.h"
#include "support/SshdServer.h"

using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

constexpr int kToolTimeoutMs = 60000;

struct ToolResult {
    int exitCode = -1; // -1: it crashed or did not end in time
    std::string out, err;
};

ToolResult RunTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    ToolResult result;
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

std::string Content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

enum class Login { RootKey, Password, WrongPassword, TestAccountWithRootKey };

class SshdPeer : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = fs::temp_directory_path() / ("corvane-sshd-peer-" + std::to_string(::getpid()));
        fs::create_directories(local_);
    }
    void TearDown() override { fs::remove_all(local_); }

    void Serve(SshdServer::Options options = {}) {
        CORVANE_REQUIRE_SSHD();
        std::string error;
        server_ = SshdServer::Start(std::move(options), &error);
        ASSERT_TRUE(server_) << error;
    }

    // The arguments and environment of OpenSSH's sftp or ssh for a login that trusts
    // only the host key in knownHosts and reads no configuration of the machine's.
    QStringList ClientArgs(Login login, const fs::path& knownHosts, QProcessEnvironment& environment) const {
        QStringList args{QStringLiteral("-F"), QStringLiteral("/dev/null"),
                         QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                         QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + Q(knownHosts),
                         QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                         QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
                         QStringLiteral("-o"), QStringLiteral("ConnectTimeout=20")};
        const bool key = login == Login::RootKey || login == Login::TestAccountWithRootKey;
        if (key) {
            args << QStringLiteral("-i") << Q(server_->userKeyFile()) << QStringLiteral("-o")
                 << QStringLiteral("IdentitiesOnly=yes") << QStringLiteral("-o")
                 << QStringLiteral("PasswordAuthentication=no");
        } else {
            // The password comes from a program: no terminal is needed for the prompt.
            const fs::path askpass = local_ / (login == Login::Password ? "askpass" : "askpass-wrong");
            {
                std::ofstream script(askpass, std::ios::trunc);
                script << "#!/bin/sh\necho '" << (login == Login::Password ? SshdServer::password() : "wrong")
                       << "'\n";
            }
            fs::permissions(askpass, fs::perms::owner_all);
            environment.insert(QStringLiteral("SSH_ASKPASS"), Q(askpass));
            environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
            args << QStringLiteral("-o") << QStringLiteral("PubkeyAuthentication=no") << QStringLiteral("-o")
                 << QStringLiteral("NumberOfPasswordPrompts=1");
        }
        return args;
    }

    static std::string User(Login login) {
        return login == Login::RootKey ? std::string(SshdServer::kRootUser) : SshdServer::passwordUser();
    }

    // sftp -b -: the commands from standard input, the first failing one ending the run.
    ToolResult Sftp(Login login, const std::string& commands, const fs::path& knownHosts = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // -b turns batch mode on, which allows no password; the first setting given wins.
        QStringList args{QStringLiteral("-o"), QStringLiteral("BatchMode=no"), QStringLiteral("-b"),
                         QStringLiteral("-")};
        args << ClientArgs(login, knownHosts.empty() ? server_->knownHostsFile() : knownHosts, environment)
             << QStringLiteral("-P") << QString::number(server_->port())
             << QString::fromStdString(User(login) + "@127.0.0.1");
        return RunTool(QStringLiteral("sftp"), args, QByteArray::fromStdString(commands), environment);
    }

    std::unique_ptr<SshdServer> server_;
    fs::path local_;
};

TEST_F(SshdPeer, KeyAndPasswordLoginsListGetAndPutInTheServedFolder) {
    Serve();
    if (HasFatalFailure() || IsSkipped()) return;
    server_->makeFile("served.bin", 300000);
    const std::string upload = RealFtpServer::content(7, 200000);
    std::ofstream(local_ / "up.bin", std::ios::binary) << upload;

    const struct {
        Login login;
        const char* owner; // of what the login uploads
    } kCases[] = {{Login::RootKey, "root"}, {Login::Password, "corvane-ftptest"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.owner);
        const std::string got = (local_ / ("got-" + std::string(c.owner))).string();
        const std::string put = std::string("up-") + c.owner + ".bin";
        const ToolResult run = Sftp(c.login, "pwd\nls -1\nget served.bin " + got + "\nput " +
                                                 (local_ / "up.bin").string() + " " + put + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err << server_->logTail();
        EXPECT_NE(run.out.find("Remote working directory: " + server_->folder().string() + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\nserved.bin\n"), std::string::npos) << run.out;
        EXPECT_EQ(Content(got), RealFtpServer::content(0, 300000));
        EXPECT_EQ(Content(server_->folder() / put), upload);
        struct stat info {};
        ASSERT_EQ(::stat((server_->folder() / put).c_str(), &info), 0);
        const passwd* owner = ::getpwnam(c.owner);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(info.st_uid, owner->pw_uid);
    }
}

TEST_F(SshdPeer, WrongPasswordAndKeysOfOthersAreRefused) {
    Serve();
    if (HasFatalFailure() || IsSkipped()) return;
    const struct {
        Login login;
        const char* what;
    } kCases[] = {{Login::WrongPassword, "wrong password"},
                  {Login::TestAccountWithRootKey, "root's key for the test account"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const ToolResult run = Sftp(c.login, "pwd\n");
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    }
}

TEST_F(SshdPeer, FingerprintAndKnownHostsLineAreWhatSshKeyscanSees) {
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        SCOPED_TRACE(type);
        Serve({.hostKeyType = type});
        if (HasFatalFailure() || IsSkipped()) return;
        const QString port = QString::number(server_->port());
        const ToolResult scan =
            RunTool(QStringLiteral("ssh-keyscan"), {QStringLiteral("-p"), port, QStringLiteral("127.0.0.1")});
        ASSERT_EQ(scan.exitCode, 0) << scan.err;
        EXPECT_EQ(scan.out, server_->knownHostsLine() + "\n");
        const ToolResult print =
            RunTool(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                     QStringLiteral("-f"), QStringLiteral("-")},
                    QByteArray::fromStdString(scan.out));
        ASSERT_EQ(print.exitCode, 0) << print.err;
        EXPECT_NE(
            print.out.find(" " + server_->hostFingerprint() + " [127.0.0.1]:" + port.toStdString() + " "),
            std::string::npos)
            << print.out << " vs " << server_->hostFingerprint();
    }
}

TEST_F(SshdPeer, RestartKeepsOrRenewsTheHostKeyOnTheSamePort) {
    Serve();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto port = server_->port();
    const std::string fingerprint = server_->hostFingerprint();
    const fs::path oldTrust = local_ / "known_hosts.old";
    fs::copy_file(server_->knownHostsFile(), oldTrust);

    std::string error;
    ASSERT_TRUE(server_->restart(SshdServer::HostKey::Keep, &error)) << error;
    EXPECT_EQ(server_->port(), port);
    EXPECT_EQ(server_->hostFingerprint(), fingerprint);
    ToolResult run = Sftp(Login::RootKey, "pwd\n", oldTrust);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    ASSERT_TRUE(server_->restart(SshdServer::HostKey::Renew, &error)) << error;
    EXPECT_EQ(server_->port(), port);
    EXPECT_NE(server_->hostFingerprint(), fingerprint);
    run = Sftp(Login::RootKey, "pwd\n", oldTrust);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(server_->hostFingerprint()), std::string::npos) << run.err;
    run = Sftp(Login::Password, "pwd\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// A test of a server lost in mid-session relies on stop() ending the sessions too,
// not only the listener.
TEST_F(SshdPeer, StopEndsOpenSessions) {
    Serve();
    if (HasFatalFailure() || IsSkipped()) return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList args{QStringLiteral("-b"), QStringLiteral("-")};
    args << ClientArgs(Login::RootKey, server_->knownHostsFile(), environment) << QStringLiteral("-P")
         << QString::number(server_->port()) << QStringLiteral("root@127.0.0.1");
    QProcess sftp;
    sftp.setProcessEnvironment(environment);
    sftp.start(QStringLiteral("sftp"), args);
    sftp.write("pwd\n"); // standard input stays open: the session waits for more
    sftp.waitForBytesWritten(kToolTimeoutMs);
    std::string out;
    while (out.find("Remote working directory") == std::string::npos &&
           sftp.waitForReadyRead(kToolTimeoutMs)) {
        out += sftp.readAllStandardOutput().toStdString();
    }
    ASSERT_NE(out.find("Remote working directory"), std::string::npos)
        << out << sftp.readAllStandardError().toStdString() << server_->logTail();

    server_->stop();
    EXPECT_FALSE(server_->running());
    // sftp notices the lost session at its next request (its pwd asks nothing); with
    // the session alive, it would answer and wait for more.
    sftp.write("ls\n");
    sftp.waitForBytesWritten(kToolTimeoutMs);
    ASSERT_TRUE(sftp.waitForFinished(kToolTimeoutMs));
    EXPECT_NE(sftp.exitCode(), 0);
    std::string error;
    ASSERT_TRUE(server_->restart(SshdServer::HostKey::Keep, &error)) << error;
    EXPECT_EQ(Sftp(Login::RootKey, "pwd\n").exitCode, 0);
}

} // namespace
