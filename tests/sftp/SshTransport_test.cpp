// TSshTransport against a real OpenSSH sshd started per test on 127.0.0.1 (root only:
// sshd must run as root to log anybody in). Its host key is made at run time, so every
// test meets an unknown key unless it writes known_hosts first.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/sftp/SftpStream.h"
#include "engine/sftp/SshTransport.h"
#include "support/Loopback.h"

namespace corvane {
namespace {

// Runs a tool synchronously for at most 30 s and returns only its standard output. A tool that
// fails to start or times out gives whatever it printed, often nothing.
std::string RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput().toStdString();
}

// A missing or unreadable file reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Each test gets a private temporary folder with fresh host and user keys and its own sshd on a
// free loopback port. SetUp starts sshd; TearDown stops it and restores HOME.
class SshTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("home"));
        // No key or config of the real user may take part.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.toUtf8().constData(), 1);
        // HOME is already redirected when this skips. gtest still runs TearDown after a skip in
        // SetUp, and TearDown puts HOME back.
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
            GTEST_SKIP() << "needs root and OpenSSH's sshd";
        }
        // An empty passphrase leaves both keys unencrypted, so the default login needs no prompt.
        MakeKey(QStringLiteral("hostkey"), {});
        MakeKey(QStringLiteral("userkey"), {});
        // The user key is the only authorized key at first; tests that need another key append it.
        QFile::copy(Path("userkey.pub"), Path("authorized_keys"));
        QFile::setPermissions(Path("authorized_keys"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        hostFingerprint_ = FingerprintOf(Path("hostkey.pub"));
        // The fingerprint must be in SHA256: form, since tests compare it with what the transport
        // reports.
        ASSERT_EQ(hostFingerprint_.rfind("SHA256:", 0), 0u) << hostFingerprint_;
        StartSshd();
    }

    void TearDown() override {
        StopSshd();
        ::setenv("HOME", oldHome_.c_str(), 1);
    }

    // Sends SIGTERM only to a running sshd and waits up to 10 s. Tests that restart sshd with
    // other options call it between cases.
    void StopSshd() {
        if (sshd_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(sshd_.processId()), SIGTERM);
            sshd_.waitForFinished(10000);
        }
    }

    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    void MakeKey(const QString& name, const QString& passphrase) {
        RunTool(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                 passphrase, QStringLiteral("-f"), dir_.filePath(name)});
        ASSERT_TRUE(QFile::exists(dir_.filePath(name)));
    }

    static std::string FingerprintOf(const QString& pub) {
        // "256 SHA256:xxx comment (ED25519)"
        const std::string line =
            RunTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                   QStringLiteral("sha256"), QStringLiteral("-f"), pub});
        // Takes the second space-separated field: "256 SHA256:abc comment (ED25519)" gives
        // "SHA256:abc".
        const auto start = line.find(' ') + 1;
        return line.substr(start, line.find(' ', start) - start);
    }

    // Options given first win over the defaults. sshd names its PAM service after its
    // program's name.
    void StartSshd(const QStringList& options = {},
                   const QString& program = QStringLiteral("/usr/sbin/sshd")) {
        ::mkdir("/run/sshd", 0755);
        {
            // Binding an ephemeral loopback port and closing the listener at the end of this block
            // frees a port for sshd to bind. The port is kept for Settings and for known_hosts
            // names.
            auto listener = test::ListenLoopback();
            port_ = test::LocalPort(listener.get());
        }
        // -D keeps sshd in the foreground as the QProcess, -e sends its log to stderr (captured in
        // sshd.log), -f /dev/null ignores the system config, and -h gives the generated host key.
        QStringList arguments = {QStringLiteral("-D"),        QStringLiteral("-e"), QStringLiteral("-f"),
                                 QStringLiteral("/dev/null"), QStringLiteral("-h"), Path("hostkey")};
        for (const QString& option : options) {
            arguments << QStringLiteral("-o") << option;
        }
        // These come after the caller's options, so a caller's PasswordAuthentication=yes
        // overrides the =no here. ForceCommand makes every session internal-sftp. Tests read and
        // count lines from the log written at this level.
        for (const QString& option :
             {QStringLiteral("ListenAddress=127.0.0.1"), QStringLiteral("Port=%1").arg(port_),
              QStringLiteral("AuthorizedKeysFile=") + Path("authorized_keys"),
              QStringLiteral("PermitRootLogin=prohibit-password"), QStringLiteral("StrictModes=no"),
              QStringLiteral("PasswordAuthentication=no"), QStringLiteral("KbdInteractiveAuthentication=no"),
              QStringLiteral("Subsystem=sftp internal-sftp"), QStringLiteral("ForceCommand=internal-sftp"),
              QStringLiteral("PidFile=none"), QStringLiteral("LogLevel=DEBUG1")}) {
            arguments << QStringLiteral("-o") << option;
        }
        sshd_.setStandardErrorFile(Path("sshd.log"));
        sshd_.start(program, arguments);
        ASSERT_TRUE(sshd_.waitForStarted(10000));
        // Waits until sshd logs that it is listening, so a connection made right after cannot be
        // refused. On timeout the log is printed.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return SshdLog().find("Server listening") != std::string::npos; }, 20000))
            << SshdLog();
    }

    std::string SshdLog() const { return ReadText(Path("sshd.log")); }

    // The default login is root with the user key, no config file and no agent. known_hosts lives
    // in the temporary folder and does not exist until something writes it.
    SshSettings Settings() const {
        SshSettings settings;
        settings.host = "127.0.0.1";
        settings.port = port_;
        settings.user = "root";
        settings.identityFile = Path("userkey").toStdString();
        settings.configFile = "none";
        settings.knownHostsFile = Path("known_hosts").toStdString();
        settings.useAgent = false;
        return settings;
    }

    std::string KnownHostsName() const { return "[127.0.0.1]:" + std::to_string(port_); }

    // Opened sets opened; Failed sets error and text. A timeout leaves opened false and error
    // ftpNone.
    struct Outcome {
        bool opened = false;
        FtpError error = FtpError::ftpNone;
        std::string text;
    };

    // Opens and waits for Opened or Failed.
    static Outcome Open(TSshTransport& transport, const SshSettings& settings) {
        Outcome outcome;
        QEventLoop loop;
        // The lambdas are tied to `loop`, so they disconnect when this function returns and a
        // later signal cannot write to the dead outcome.
        QObject::connect(&transport, &TSshTransport::Opened, &loop, [&] {
            outcome.opened = true;
            loop.quit();
        });
        QObject::connect(&transport, &TSshTransport::Failed, &loop,
                         [&](FtpError code, const std::string& text) {
                             outcome.error = code;
                             outcome.text = text;
                             loop.quit();
                         });
        // A 60 s guard ends the wait if neither signal comes.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        transport.Open(settings);
        loop.exec();
        return outcome;
    }

    QTemporaryDir dir_;
    QString home_;
    std::string oldHome_;
    QProcess sshd_;
    std::uint16_t port_ = 0;
    std::string hostFingerprint_;
};

TEST_F(SshTransportTest, UnknownKeyIsAskedAndRejectingItSendsNoLogin) {
    TSshTransport transport;
    int asked = 0;
    SshHostKeyInfo seen;
    transport.OnHostKeyQuestion = [&](const SshHostKeyInfo& info, SshHostKeyAnswer& answer) {
        ++asked;
        seen = info;
        answer = SshHostKeyAnswer::Reject;
    };
    SshSettings settings = Settings();
    // A user name used nowhere else lets the log prove it was never sent.
    settings.user = "corvane-unsent-user";
    const Outcome outcome = Open(transport, settings);
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(outcome.error, FtpError::ftpCertificateRejected) << outcome.text;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.state, SshHostKeyInfo::State::Unknown);
    EXPECT_EQ(seen.fingerprint, hostFingerprint_);
    EXPECT_EQ(seen.keyType, "ssh-ed25519");
    EXPECT_EQ(seen.host, KnownHostsName());
    // Rejecting the key must not record it.
    EXPECT_FALSE(QFile::exists(Path("known_hosts")));

    // Waiting for sshd to log the closed connection ensures it has logged everything about this
    // session before the log is searched.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SshdLog().find("Connection closed by 127.0.0.1") != std::string::npos; }, 20000))
        << SshdLog();
    // No userauth line and no user name in the log show the client stopped before authentication
    // began.
    EXPECT_EQ(SshdLog().find("userauth"), std::string::npos) << SshdLog();
    EXPECT_EQ(SshdLog().find(settings.user), std::string::npos) << SshdLog();
}

TEST_F(SshTransportTest, AlwaysTrustWritesTheFilesStyleAndIsNotAskedAgain) {
    // A public key other than the server's, used only to pre-fill existing entries.
    const std::string otherKey =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJdD7y3aLq454yWBdwLWbieU1ebz9/cu7/QEXn9OIeZJ";
    // Three starting states of the known_hosts file: absent together with its folders, a plain
    // file ending in a newline, and a hashed file without a final newline. The last two already
    // hold one other entry.
    const struct {
        const char* name;
        const char* file;
        std::string before; // empty: no file (nor folder) yet
        bool hashed;
    } kCases[] = {
        {"missing", "new/.ssh/known_hosts", "", false},
        {"plain", "plain_hosts", "example.org " + otherKey + "\n", false},
        {"hashed", "hashed_hosts", "|1|F1E1KeoE/eTFhqbhs6DnL6Ww1dk=|ZM4Zd7RBFRTqhl1bQJ6Hqh6ZLq0= " + otherKey,
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SshSettings settings = Settings();
        settings.knownHostsFile = Path(c.file).toStdString();
        if (!c.before.empty()) {
            QFile file(Path(c.file));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before.data(), static_cast<qint64>(c.before.size()));
        }
        int asked = 0;
        {
            // The first transport is scoped, so it is destroyed before the file is read and before
            // the second open.
            TSshTransport transport;
            transport.OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
                ++asked;
                answer = SshHostKeyAnswer::AlwaysTrust;
            };
            const Outcome outcome = Open(transport, settings);
            EXPECT_TRUE(outcome.opened) << outcome.text;
            EXPECT_EQ(asked, 1);
        }
        const std::string text = ReadText(Path(c.file));
        // The transport only appends, so the old text must remain the start of the file.
        ASSERT_EQ(text.rfind(c.before, 0), 0u) << text;
        // When the old text lacks a final newline, one separator character follows it, so the new
        // entry starts one position later; the hashed case skips size + 1 characters.
        const std::string added =
            text.substr(c.before.size() + (c.before.empty() || c.before.back() == '\n' ? 0 : 1));
        // The new entry is hashed exactly when the file already used hashed names.
        EXPECT_EQ(added.rfind("|1|", 0) == 0, c.hashed) << added;
        if (!c.hashed) {
            EXPECT_EQ(added.rfind(KnownHostsName() + " ssh-ed25519 ", 0), 0u) << added;
        }
        // OpenSSH finds the entry under the name it would look up.
        const std::string found = RunTool(QStringLiteral("ssh-keygen"),
                                          {QStringLiteral("-F"), QString::fromStdString(KnownHostsName()),
                                           QStringLiteral("-f"), Path(c.file)});
        EXPECT_NE(found.find("ssh-ed25519"), std::string::npos) << found;
        // For a file it created, the transport must make the file 0600 and its folder 0700.
        if (c.before.empty()) {
            struct stat info {};
            ASSERT_EQ(::stat(Path(c.file).toUtf8().constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            ASSERT_EQ(::stat(QFileInfo(Path(c.file)).absolutePath().toUtf8().constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }

        // A new transport reading the same file must trust the stored key. Its handler would
        // reject and bump asked, so asked staying at 1 proves it was never asked.
        TSshTransport again;
        again.OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
            ++asked;
            answer = SshHostKeyAnswer::Reject;
        };
        const Outcome second = Open(again, settings);
        EXPECT_TRUE(second.opened) << second.text;
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(SshTransportTest, ChangedKeyIsRefusedNamingBothFingerprintsWithoutAsking) {
    MakeKey(QStringLiteral("otherkey"), {});
    const std::string otherFingerprint = FingerprintOf(Path("otherkey.pub"));
    // The file pairs this host's name with a different ed25519 key, so the server's real key
    // counts as changed.
    const std::string line = KnownHostsName() + " " + ReadText(Path("otherkey.pub"));
    QFile file(Path("known_hosts"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(line.data(), static_cast<qint64>(line.size()));
    file.close();

    TSshTransport transport;
    int asked = 0;
    transport.OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
        ++asked;
        answer = SshHostKeyAnswer::AcceptOnce;
    };
    SshSettings settings = Settings();
    settings.trustedFingerprints = {hostFingerprint_}; // trusting a key never overrides known_hosts
    const Outcome outcome = Open(transport, settings);
    EXPECT_EQ(outcome.error, FtpError::ftpCertificateRejected);
    // A changed key fails outright; the handler, which would accept once, is never called.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(outcome.text, "The host key of 127.0.0.1 changed: " + settings.knownHostsFile + " holds " +
                                otherFingerprint + ", the server now shows " + hostFingerprint_);
}

TEST_F(SshTransportTest, KeyLoginOpensAnSftpStream) {
    // An encrypted key with a passphrase; once appended, both it and the plain user key are
    // authorized.
    MakeKey(QStringLiteral("lockedkey"), QStringLiteral("open sesame"));
    QFile authorized(Path("authorized_keys"));
    ASSERT_TRUE(authorized.open(QIODevice::Append));
    authorized.write(QByteArray::fromStdString(ReadText(Path("lockedkey.pub"))));
    authorized.close();

    const struct {
        const char* name;
        const char* key;
        int prompts; // passphrase questions expected
    } kCases[] = {
        {"plain key", "userkey", 0},
        {"encrypted key", "lockedkey", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TSshTransport transport;
        std::vector<SshPrompt> prompts;
        // Every prompt is recorded and answered with the locked key's passphrase; returning true
        // means answered rather than cancelled.
        transport.OnPrompt = [&](const SshPrompt& prompt, std::string& answer) {
            prompts.push_back(prompt);
            answer = "open sesame";
            return true;
        };
        SshSettings settings = Settings();
        settings.identityFile = Path(c.key).toStdString();
        // Trusting the fingerprint up front skips the host key question and writes nothing to
        // known_hosts.
        settings.trustedFingerprints = {hostFingerprint_};
        const Outcome outcome = Open(transport, settings);
        ASSERT_TRUE(outcome.opened) << outcome.text;
        ASSERT_EQ(static_cast<int>(prompts.size()), c.prompts);
        if (c.prompts > 0) {
            EXPECT_EQ(prompts[0].kind, SshPrompt::Kind::Passphrase);
            EXPECT_EQ(prompts[0].name, settings.identityFile);
        }
        EXPECT_EQ(transport.UserName(), "root");
        EXPECT_EQ(transport.HostKeyType(), "ssh-ed25519");
        EXPECT_EQ(transport.HostFingerprint(), hostFingerprint_);
        EXPECT_FALSE(transport.Cipher().empty());
        EXPECT_EQ(transport.ServerBanner().rfind("SSH-2.0-OpenSSH", 0), 0u) << transport.ServerBanner();
        EXPECT_FALSE(QFile::exists(Path("known_hosts"))); // a trusted fingerprint is not stored

        // SSH_FXP_INIT, version 3; the server answers SSH_FXP_VERSION.
        TSftpStream* stream = transport.Stream();
        ASSERT_NE(stream, nullptr);
        // A 4-byte length of 5, then the type byte 1 and the 4-byte version 3.
        const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
        ASSERT_EQ(stream->Write(init, sizeof init), static_cast<std::int64_t>(sizeof init));
        std::string reply;
        // Drains the stream on each readable notice, since one notice may cover more than one
        // buffer's worth.
        stream->OnReadable = [&] {
            char buffer[4096];
            for (std::int64_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) {
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        };
        // Nine bytes are one full SSH_FXP_VERSION header: the length, the type at offset 4 and the
        // version at offsets 5 to 8.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply.size() >= 9; }, 20000));
        EXPECT_EQ(reply[4], 2); // SSH_FXP_VERSION
        EXPECT_EQ(reply.substr(5, 4), std::string("\0\0\0\3", 4));

        // Ending the stream ourselves is no loss of the connection.
        QSignalSpy closed(&transport, &TSshTransport::Closed);
        bool streamClosed = false;
        stream->OnClosed = [&] { streamClosed = true; };
        // Counts session_close lines in sshd's log; a rise after Close shows sshd saw the channel
        // end.
        const auto sessionsClosed = [&] {
            std::size_t count = 0;
            for (auto at = SshdLog().find("session_close"); at != std::string::npos;
                 at = SshdLog().find("session_close", at + 1)) {
                ++count;
            }
            return count;
        };
        const std::size_t before = sessionsClosed();
        stream->Close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sessionsClosed() > before; }, 20000)) << SshdLog();
        // Lets any queued Closed signal be delivered before the check that none came.
        QCoreApplication::processEvents();
        EXPECT_EQ(closed.count(), 0);
        EXPECT_FALSE(streamClosed);
        // A stream closed from this side refuses writes with -1.
        EXPECT_EQ(stream->Write(init, sizeof init), -1);
    }
}

TEST_F(SshTransportTest, ServerEndingTheChannelOrConnectionClosesTheStream) {
    const char* const kWays[] = {"sftp-server exits", "sshd's session process dies"};
    // Both ways must end with the transport reporting the connection lost.
    for (const std::string way : kWays) {
        SCOPED_TRACE(way);
        TSshTransport transport;
        SshSettings settings = Settings();
        settings.trustedFingerprints = {hostFingerprint_};
        ASSERT_TRUE(Open(transport, settings).opened);
        QSignalSpy closed(&transport, &TSshTransport::Closed);
        TSftpStream* stream = transport.Stream();
        bool streamClosed = false;
        stream->OnClosed = [&] { streamClosed = true; };
        // Reads and drops anything the server sends.
        stream->OnReadable = [&] {
            char buffer[256];
            while (stream->Read(buffer, sizeof buffer) > 0) {
            }
        };
        if (way == "sftp-server exits") {
            // A packet longer than sftp-server accepts ends it, and with it the channel.
            const char huge[] = {'\xff', '\xff', '\xff', '\xff', 1};
            ASSERT_EQ(stream->Write(huge, sizeof huge), static_cast<std::int64_t>(sizeof huge));
        } else {
            const std::string log = SshdLog();
            // The last "Forked child <pid>" line names the process serving this connection. The
            // pid starts 13 characters in, right after "Forked child ", and stol stops at the
            // first non-digit.
            const auto at = log.rfind("Forked child ");
            ASSERT_NE(at, std::string::npos) << log;
            ::kill(static_cast<pid_t>(std::stol(log.substr(at + 13))), SIGKILL);
        }
        // closed[0][0] is the first argument of the first Closed emission, the message text.
        ASSERT_TRUE(closed.wait(20000));
        EXPECT_TRUE(streamClosed);
        EXPECT_EQ(closed[0][0].value<std::string>().rfind("The connection to 127.0.0.1 was lost", 0), 0u)
            << closed[0][0].value<std::string>();
        // After a loss the transport is no longer open and hands out no stream.
        EXPECT_FALSE(transport.IsOpen());
        EXPECT_EQ(transport.Stream(), nullptr);
    }
}

TEST_F(SshTransportTest, MayBeDestroyedFromItsCallbacks) {
    const char* const kWhere[] = {"host key question", "passphrase prompt", "Opened"};
    MakeKey(QStringLiteral("lockedkey"), QStringLiteral("pass"));
    QFile authorized(Path("authorized_keys"));
    ASSERT_TRUE(authorized.open(QIODevice::Append));
    authorized.write(QByteArray::fromStdString(ReadText(Path("lockedkey.pub"))));
    authorized.close();
    for (const std::string where : kWhere) {
        SCOPED_TRACE(where);
        // The QPointer becomes null once the transport is deleted, wherever that happens, so the
        // test can watch for it.
        QPointer<TSshTransport> transport = new TSshTransport;
        // No fingerprint is trusted here. Accepting once lets the "passphrase prompt" and "Opened"
        // cases get past the host key question.
        transport->OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
            answer = SshHostKeyAnswer::AcceptOnce;
            if (where == "host key question") {
                delete transport.data();
            }
        };
        transport->OnPrompt = [&](const SshPrompt&, std::string& answer) {
            answer = "pass";
            if (where == "passphrase prompt") {
                delete transport.data();
            }
            return true;
        };
        // With no context object, the connection lives until the transport is destroyed, which
        // this lambda may do itself.
        QObject::connect(transport.data(), &TSshTransport::Opened, [&] {
            if (where == "Opened") {
                delete transport.data();
            }
        });
        SshSettings settings = Settings();
        settings.identityFile = Path("lockedkey").toStdString();
        transport->Open(settings);
        // Each case must end with the transport deleted from inside its callback within 20 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return transport.isNull(); }, 20000));
        // Deleting a null pointer does nothing, so this only frees a transport that outlived the
        // wait.
        delete transport.data();
    }
}

TEST_F(SshTransportTest, PasswordAndKeyboardInteractiveLogins) {
    // Both files come from scripts/setup-tests; without them the test skips.
    const QString passwordFile = QStringLiteral("/usr/local/lib/corvane-test/ftptest-password");
    if (!QFile::exists(passwordFile) || !QFile::exists(QStringLiteral("/etc/pam.d/corvane-ftptest"))) {
        GTEST_SKIP() << "needs scripts/setup-tests";
    }
    const std::string password = ReadText(passwordFile);
    StopSshd();
    // Run under this name, sshd uses the corvane-ftptest PAM service checked above.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/sbin/sshd"), Path("corvane-ftptest")));
    // A password given up front means no prompt. A wrong one is refused without any prompt.
    // Cancelling the keyboard-interactive prompt ends in ftpCanceled.
    const struct {
        const char* name;
        const char* methods; // sshd's options
        std::string given;   // settings.password
        bool answer;         // the prompt's answer: the password, or cancel
        int prompts;
        SshPrompt::Kind kind;
        FtpError error;
    } kCases[] = {
        {"password asked", "PasswordAuthentication=yes", "", true, 1, SshPrompt::Kind::Password,
         FtpError::ftpNone},
        {"password given", "PasswordAuthentication=yes", password, true, 0, SshPrompt::Kind::Password,
         FtpError::ftpNone},
        {"wrong password", "PasswordAuthentication=yes", "wrong", true, 0, SshPrompt::Kind::Password,
         FtpError::ftpAccessDenied},
        {"keyboard-interactive", "KbdInteractiveAuthentication=yes", "", true, 1,
         SshPrompt::Kind::KeyboardInteractive, FtpError::ftpNone},
        {"cancelled", "KbdInteractiveAuthentication=yes", "", false, 1, SshPrompt::Kind::KeyboardInteractive,
         FtpError::ftpCanceled},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The method is listed first, so it wins over the default that turns it off.
        StartSshd({QString::fromUtf8(c.methods), QStringLiteral("UsePAM=yes")}, Path("corvane-ftptest"));
        // An ASSERT inside StartSshd only leaves that helper, so the test stops here itself.
        if (HasFatalFailure()) {
            return;
        }
        TSshTransport transport;
        std::vector<SshPrompt> prompts;
        transport.OnPrompt = [&](const SshPrompt& prompt, std::string& answer) {
            prompts.push_back(prompt);
            answer = password;
            // Returning false stands for cancelling the prompt.
            return c.answer;
        };
        SshSettings settings = Settings();
        settings.user = "corvane-ftptest";
        settings.password = c.given;
        // With no key, only the password methods can log in.
        settings.identityFile.clear();
        settings.trustedFingerprints = {hostFingerprint_};
        const Outcome outcome = Open(transport, settings);
        EXPECT_EQ(outcome.opened, c.error == FtpError::ftpNone) << outcome.text;
        EXPECT_EQ(outcome.error, c.error) << outcome.text;
        if (c.error == FtpError::ftpAccessDenied) {
            // The refusal lists the methods the server offers, here publickey and password.
            EXPECT_EQ(outcome.text,
                      "The server refused the login as corvane-ftptest: it accepts publickey, password");
        }
        ASSERT_EQ(static_cast<int>(prompts.size()), c.prompts);
        if (c.prompts > 0) {
            EXPECT_EQ(prompts[0].kind, c.kind);
            EXPECT_FALSE(prompts[0].echo);
            // Matches both "Password" and "password".
            EXPECT_NE(prompts[0].prompt.find("assword"), std::string::npos) << prompts[0].prompt;
        }
        StopSshd();
    }
}

TEST_F(SshTransportTest, AgentKeyLogsIn) {
    QProcess agent;
    const QString socket = Path("agent.sock");
    // -D keeps the agent in the foreground as this QProcess, and -a puts its socket in the
    // temporary folder.
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    ASSERT_TRUE(agent.waitForStarted(10000));
    // The socket file appears only once the agent listens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));
    // The previous socket is saved so the environment can be restored afterwards.
    const std::string oldSocket = std::getenv("SSH_AUTH_SOCK") ? std::getenv("SSH_AUTH_SOCK") : "";
    ::setenv("SSH_AUTH_SOCK", socket.toUtf8().constData(), 1);
    QProcess add;
    add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), Path("userkey")});
    // Loads the unencrypted user key into the agent.
    add.waitForFinished(10000);

    TSshTransport transport;
    SshSettings settings = Settings();
    settings.identityFile.clear(); // and $HOME has no keys
    settings.useAgent = true;
    settings.trustedFingerprints = {hostFingerprint_};
    const Outcome outcome = Open(transport, settings);
    EXPECT_TRUE(outcome.opened) << outcome.text;

    // Restores or removes SSH_AUTH_SOCK as it was, then stops the agent.
    oldSocket.empty() ? ::unsetenv("SSH_AUTH_SOCK") : ::setenv("SSH_AUTH_SOCK", oldSocket.c_str(), 1);
    ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
    agent.waitForFinished(10000);
}

TEST_F(SshTransportTest, ConfigAliasGivesWhatTheSettingsLeaveOpen) {
    // Another user than the one running the test, when there is one: sshd lets any
    // account in with the test's authorized_keys, which it reads as that user.
    const std::string configUser = ::getpwnam("corvane-ftptest") ? "corvane-ftptest" : "root";
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    ::chmod(Path("authorized_keys").toUtf8().constData(), 0644);
    // The first case leaves port, user and key open, so the config's Host box entry supplies them.
    // The second gives all three in the settings while the config names port 1, a user that does
    // not exist and a missing key; logging in as root proves the settings won.
    const struct {
        const char* name;
        std::string port, user, identity; // the config's
        bool explicitSettings;            // port, user and key given: they win
        std::string loggedInAs;
    } kCases[] = {
        {"from the config", std::to_string(port_), configUser, Path("userkey").toStdString(), false,
         configUser},
        {"explicit settings win", "1", "corvane-no-such-user", Path("missing").toStdString(), true, "root"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string config = "Host box\n    HostName 127.0.0.1\n    Port " + c.port + "\n    User " +
                                   c.user + "\n    IdentityFile " + c.identity + "\n";
        QFile file(Path("config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config.data(), static_cast<qint64>(config.size()));
        file.close();

        SshSettings settings = Settings();
        settings.host = "box";
        if (!c.explicitSettings) {
            // A port of 0 and an empty user and key count as not given.
            settings.port = 0;
            settings.user.clear();
            settings.identityFile.clear();
        }
        settings.configFile = Path("config").toStdString();
        settings.trustedFingerprints = {hostFingerprint_};
        TSshTransport transport;
        const Outcome outcome = Open(transport, settings);
        EXPECT_TRUE(outcome.opened) << outcome.text;
        EXPECT_EQ(transport.UserName(), c.loggedInAs);
    }
}

TEST_F(SshTransportTest, RefusedLoginNamesTheOfferedMethods) {
    // The server does not know this key: its passphrase must not be asked for.
    MakeKey(QStringLiteral("strangerkey"), QStringLiteral("never asked"));
    TSshTransport transport;
    int prompts = 0;
    transport.OnPrompt = [&](const SshPrompt&, std::string&) {
        ++prompts;
        // Any prompt is counted and cancelled.
        return false;
    };
    SshSettings settings = Settings();
    settings.identityFile = Path("strangerkey").toStdString();
    settings.trustedFingerprints = {hostFingerprint_};
    const Outcome outcome = Open(transport, settings);
    EXPECT_EQ(outcome.error, FtpError::ftpAccessDenied);
    // Only publickey is listed, because the default sshd options turn password and
    // keyboard-interactive off.
    EXPECT_EQ(outcome.text, "The server refused the login as root: it accepts publickey");
    EXPECT_EQ(prompts, 0);
}

TEST(SshTransportErrors, SilentServerTimesOut) {
    auto listener = test::ListenLoopback(); // accepts (in the kernel) and never says a word
    TSshTransport transport;
    QSignalSpy failed(&transport, &TSshTransport::Failed);
    SshSettings settings;
    settings.host = "127.0.0.1";
    settings.port = test::LocalPort(listener.get());
    settings.configFile = "none";
    // One second keeps the test short, and the expected text names it in the singular.
    settings.timeOutSeconds = 1;
    transport.Open(settings);
    ASSERT_TRUE(failed.wait(20000));
    // The arguments of the first Failed emission: the error code, then the text.
    EXPECT_EQ(failed[0][0].value<FtpError>(), FtpError::ftpTimeOut);
    EXPECT_EQ(failed[0][1].value<std::string>(), "127.0.0.1 did not answer within 1 second");
}

TEST(SshTransportErrors, RefusedConnectionNamesHostAndPort) {
    std::uint16_t port = 0;
    {
        auto listener = test::ListenLoopback();
        port = test::LocalPort(listener.get());
    }
    TSshTransport transport;
    QSignalSpy failed(&transport, &TSshTransport::Failed);
    SshSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.configFile = "none";
    transport.Open(settings);
    ASSERT_TRUE(failed.wait(20000));
    EXPECT_EQ(failed[0][0].value<FtpError>(), FtpError::ftpConnectionRefused);
    // The message names the host, the port and the system's error text.
    EXPECT_EQ(failed[0][1].value<std::string>(),
              "Could not connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

} // namespace
} // namespace corvane
