// corvane-cli over sftp:// against OpenSSH's sshd (tests/support/SshdServer): every
// command with paths as for FTP, the host key checks (unknown, trusted, known, changed)
// and the logins that fail, each told in words. Every run gets a HOME of its own, so
// the machine's ~/.ssh plays no part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

#include "support/CliRun.h"
#include "support/RealFtpServer.h"
#include "support/SshdServer.h"

using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

std::string Content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ExpectInWords(const std::string& message) {
    EXPECT_FALSE(std::regex_search(message, std::regex("ftp[a-z]*[A-Z]"))) << message;
}

class CliSftp : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_SSHD();
        std::string error;
        server_ = SshdServer::Start({}, &error);
        ASSERT_TRUE(server_) << error;
        local_ = fs::temp_directory_path() / ("corvane-cli-sftp-" + std::to_string(::getpid()));
        fs::create_directories(local_ / "home");
    }
    void TearDown() override {
        if (!local_.empty()) fs::remove_all(local_);
    }

    QString Url(const std::string& path, const std::string& user = "root") const {
        return QString::fromStdString("sftp://" + user + "@127.0.0.1:" + std::to_string(server_->port()) +
                                      "/" + path);
    }
    QString Local(const std::string& name) const { return QString::fromStdString((local_ / name).string()); }
    QString Home() const { return Local("home"); }

    // Root's key login with the host key given.
    CliResult Cli(QStringList args) const {
        args.prepend(QString::fromStdString(server_->hostFingerprint()));
        args.prepend(QStringLiteral("--trust"));
        args.prepend(QString::fromStdString(server_->userKeyFile().string()));
        args.prepend(QStringLiteral("-i"));
        return RunCli(args, Home());
    }

    std::unique_ptr<SshdServer> server_;
    fs::path local_;
};

} // namespace

TEST_F(CliSftp, EveryCommandWorksOnPathsFromTheLoginFolder) {
    const fs::path served = server_->folder();
    server_->makeFile("data.bin", 300000);
    server_->makeFolder("sub/inner");
    server_->makeFile("sub/small.txt", 10);

    CliResult ls = Cli({QStringLiteral("ls"), Url("")});
    ASSERT_EQ(ls.exitCode, 0) << ls.err << server_->logTail();
    EXPECT_NE(ls.out.find("d\t"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("\tsub\n"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("-\t300000\t"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("\tdata.bin\n"), std::string::npos) << ls.out;

    // A relative path and the same folder written absolute with %2F list alike.
    const std::string absolute = "%2F" + (served / "sub").string().substr(1);
    for (const std::string& path : {std::string("sub"), absolute}) {
        CliResult sub = Cli({QStringLiteral("ls"), Url(path)});
        ASSERT_EQ(sub.exitCode, 0) << path << ": " << sub.err;
        EXPECT_NE(sub.out.find("\tinner\n"), std::string::npos) << sub.out;
        EXPECT_NE(sub.out.find("\tsmall.txt\n"), std::string::npos) << sub.out;
        EXPECT_EQ(sub.out.find("data.bin"), std::string::npos) << sub.out;
    }

    CliResult get = Cli({QStringLiteral("get"), Url("data.bin"), Local("data.bin")});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(Content(local_ / "data.bin"), RealFtpServer::content(0, 300000));

    // --resume takes up where a cut-off download and a cut-off upload stopped.
    std::ofstream(local_ / "part.bin", std::ios::binary) << RealFtpServer::content(0, 120000);
    get = Cli({QStringLiteral("--resume"), QStringLiteral("get"), Url("data.bin"), Local("part.bin")});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(Content(local_ / "part.bin"), RealFtpServer::content(0, 300000));
    std::ofstream(served / "sub" / "data.bin", std::ios::binary) << RealFtpServer::content(0, 50000);
    CliResult put = Cli({QStringLiteral("--resume"), QStringLiteral("put"), Local("data.bin"), Url("sub/")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_EQ(Content(served / "sub" / "data.bin"), RealFtpServer::content(0, 300000));
    // Without it, an existing target is overwritten.
    std::ofstream(local_ / "new.bin", std::ios::binary) << "short";
    put = Cli({QStringLiteral("put"), Local("new.bin"), Url("sub/data.bin")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_EQ(Content(served / "sub" / "data.bin"), "short");

    const struct {
        QStringList args;
        const char* what;
    } kSteps[] = {
        {{QStringLiteral("mkdir"), Url("made")}, "mkdir"},
        {{QStringLiteral("mv"), Url("sub/small.txt"), QStringLiteral("made/moved.txt")}, "mv relative"},
        {{QStringLiteral("mv"), Url("made/moved.txt"),
          QString::fromStdString((served / "made/abs.txt").string())},
         "mv absolute"},
        {{QStringLiteral("chmod"), QStringLiteral("640"), Url("made/abs.txt")}, "chmod"},
    };
    for (const auto& step : kSteps) {
        const CliResult run = Cli(step.args);
        ASSERT_EQ(run.exitCode, 0) << step.what << ": " << run.err;
    }
    EXPECT_TRUE(fs::is_directory(served / "made"));
    EXPECT_FALSE(fs::exists(served / "sub/small.txt"));
    ASSERT_TRUE(fs::exists(served / "made/abs.txt"));
    EXPECT_EQ(fs::status(served / "made/abs.txt").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    CliResult rm = Cli({QStringLiteral("rm"), Url("made/abs.txt")});
    ASSERT_EQ(rm.exitCode, 0) << rm.err;
    CliResult rmdir = Cli({QStringLiteral("rmdir"), Url("made")});
    ASSERT_EQ(rmdir.exitCode, 0) << rmdir.err;
    EXPECT_FALSE(fs::exists(served / "made"));
}

TEST_F(CliSftp, RefusalsComeInTheEnginesWordsWithThePath) {
    server_->makeFolder("full");
    server_->makeFile("full/x", 1);
    const struct {
        QStringList args;
        const char* expected;
    } kCases[] = {
        {{QStringLiteral("get"), Url("missing.bin"), Local("missing.bin")}, "missing.bin"},
        {{QStringLiteral("rm"), Url("missing.bin")}, "missing.bin"},
        {{QStringLiteral("rmdir"), Url("full")}, "full"},
        {{QStringLiteral("ls"), Url("nowhere")}, "nowhere"},
        {{QStringLiteral("put"), Local("absent.bin"), Url("")}, "absent.bin"},
    };
    for (const auto& c : kCases) {
        const CliResult run = Cli(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args.join(' ').toStdString() << ": " << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("corvane-cli: ", 0), 0u) << run.err;
        ExpectInWords(run.err);
    }
    // Options of the other protocol, and a key file that cannot be read, are refused
    // before anything is sent.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--tls"), QStringLiteral("ls"), Url("")},
          QStringList{QStringLiteral("--active"), QStringLiteral("ls"), Url("")},
          QStringList{QStringLiteral("--trust"), QString(64, QLatin1Char('a')), QStringLiteral("ls"),
                      Url("")},
          QStringList{QStringLiteral("-i"), QStringLiteral("/k"), QStringLiteral("ls"),
                      QStringLiteral("ftp://127.0.0.1/")},
          QStringList{QStringLiteral("-i"), Local("no-such-key"), QStringLiteral("ls"), Url("")}}) {
        const CliResult run = RunCli(args, Home());
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString() << ": " << run.err;
    }
}

TEST_F(CliSftp, HostKeyUnknownTrustedKnownAndChanged) {
    const QString key = QString::fromStdString(server_->userKeyFile().string());
    const std::string fingerprint = server_->hostFingerprint();
    const CliResult unknown = RunCli({QStringLiteral("-i"), key, QStringLiteral("ls"), Url("")}, Home());
    EXPECT_EQ(unknown.exitCode, 1);
    const std::string host = "[127.0.0.1]:" + std::to_string(server_->port());
    EXPECT_NE(unknown.err.find("corvane-cli: the host key of " + host + " is not known (" +
                               server_->hostKeyAlgorithm() + " " + fingerprint + ")"),
              std::string::npos)
        << unknown.err;
    EXPECT_NE(unknown.err.find("accept it with --trust " + fingerprint), std::string::npos) << unknown.err;
    EXPECT_FALSE(fs::exists(local_ / "home/.ssh/known_hosts")); // refused, not remembered

    const CliResult trusted = RunCli({QStringLiteral("-i"), key, QStringLiteral("--trust"),
                                      QString::fromStdString(fingerprint), QStringLiteral("ls"), Url("")},
                                     Home());
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;

    fs::create_directories(local_ / "home/.ssh");
    std::ofstream(local_ / "home/.ssh/known_hosts") << server_->knownHostsLine() << "\n";
    const CliResult known = RunCli({QStringLiteral("-i"), key, QStringLiteral("ls"), Url("")}, Home());
    EXPECT_EQ(known.exitCode, 0) << known.err;

    std::string error;
    ASSERT_TRUE(server_->restart(SshdServer::HostKey::Renew, &error)) << error;
    ASSERT_NE(server_->hostFingerprint(), fingerprint);
    // A changed key is refused even when the new one is given.
    for (const bool withTrust : {false, true}) {
        QStringList args{QStringLiteral("-i"), key, QStringLiteral("ls"), Url("")};
        if (withTrust)
            args =
                QStringList{QStringLiteral("--trust"), QString::fromStdString(server_->hostFingerprint())} +
                args;
        const CliResult changed = RunCli(args, Home());
        EXPECT_EQ(changed.exitCode, 1) << changed.err;
        EXPECT_NE(changed.err.find("changed"), std::string::npos) << changed.err;
        EXPECT_NE(changed.err.find(fingerprint), std::string::npos) << changed.err;
        EXPECT_NE(changed.err.find(server_->hostFingerprint()), std::string::npos) << changed.err;
    }
}

TEST_F(CliSftp, PasswordLoginsAndWhatTheyCannotAsk) {
    const std::string user = SshdServer::passwordUser();
    server_->makeFile("seen.txt", 5);
    const QString trust = QString::fromStdString(server_->hostFingerprint());
    const CliResult good = RunCli({QStringLiteral("-v"), QStringLiteral("--trust"), trust,
                                   QStringLiteral("ls"), Url("", user + ":" + SshdServer::password())},
                                  Home());
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_NE(good.out.find("\tseen.txt\n"), std::string::npos) << good.out;
    // -v: the SSH layer's lines, the connection's security, then the SFTP requests.
    EXPECT_NE(good.err.find("* SSH: " + server_->hostKeyAlgorithm() + ", "), std::string::npos) << good.err;
    EXPECT_NE(good.err.find("; host key " + server_->hostFingerprint() + "\n"), std::string::npos)
        << good.err;
    EXPECT_NE(good.err.find("> OPENDIR "), std::string::npos) << good.err;
    EXPECT_EQ(good.err.find(SshdServer::password()), std::string::npos);

    const CliResult wrong =
        RunCli({QStringLiteral("--trust"), trust, QStringLiteral("ls"), Url("", user + ":wrong")}, Home());
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("refused the login as " + user), std::string::npos) << wrong.err;
    ExpectInWords(wrong.err);

    // No password given and no terminal to ask on.
    const CliResult none =
        RunCli({QStringLiteral("--trust"), trust, QStringLiteral("ls"), Url("", user)}, Home());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no terminal"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find(user + "@127.0.0.1's password"), std::string::npos) << none.err;
}
