// The SFTP engine over real SSH: TSftpSession logs in to a private OpenSSH sshd
// (tests/support/SshdServer) and runs what the FTP engine's real-server tests run, one
// Settled per call: the logins (key, password given or asked, agent), the host key
// questions and refusals, listings, 64 MiB both ways with checksums, resume below and
// above 4 GiB, abort then list, every file command and its refusal in words, and the
// folder scans the transfer queue expands trees with.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sftp/SftpPeer.h"
#include "support/RealFtpServer.h"
#include "support/SshdServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Hashes the whole file and returns the digest as hex. An unopenable file yields an empty array.
QByteArray Sha256(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Opening with in and out together keeps the existing contents instead of truncating them, but it
// also means the file must already exist. Bytes from the offset onward are overwritten.
void WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns fewer bytes than asked for when the file ends first, because the string is shrunk to
// gcount.
std::string ReadAt(const fs::path& file, std::uint64_t offset, std::size_t length) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Creates or empties the file, then extends it with zero bytes to the given size. On filesystems
// with sparse-file support this writes no data blocks, which keeps the files above 4 GiB cheap.
void MakeSparse(const fs::path& file, std::uint64_t size) {
    { std::ofstream touch(file, std::ios::binary | std::ios::trunc); }
    fs::resize_file(file, size);
}

bool Has(const Strings& log, const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
}

// Returns the login name of the file's owner. The result is empty when stat fails or the uid has
// no passwd entry.
std::string OwnerOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const passwd* owner = ::getpwuid(info.st_uid);
    return owner ? owner->pw_name : std::string();
}

class SftpInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME points at a fresh temporary folder before sshd or the session starts, so no ssh
        // configuration, key or known-hosts file from the real home can take part.
        CORVANE_REQUIRE_SSHD();
        // No key, agent or configuration of the machine's own may take part.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.path().toUtf8().constData(), 1);
        std::string error;
        server_ = SshdServer::Start({}, &error);
        ASSERT_TRUE(server_) << error;
        // The session connects by IP literal to the private sshd, reads no ssh configuration file
        // and trusts only the server's own known-hosts file. By default it logs in with the user
        // key.
        s_ = std::make_unique<SftpPeerSession>();
        TSftpSession& session = s_->session;
        session.Cache = false;
        session.SetHostName("127.0.0.1");
        session.SetHostPort(server_->port());
        session.ConfigFile = "none";
        session.KnownHostsFile = server_->knownHostsFile().string();
        session.UseAgent = false;
        UseKey();
    }
    void TearDown() override {
        // The session is destroyed before the server, so it closes while sshd is still there to
        // see it.
        s_.reset();
        server_.reset();
        if (!oldHome_.empty()) ::setenv("HOME", oldHome_.c_str(), 1);
    }

    // The key login uses the root user name. The password is cleared so only the key can be
    // offered.
    void UseKey(const fs::path& key = {}) {
        s_->session.Username = std::string(SshdServer::kRootUser);
        s_->session.Password.clear();
        s_->session.IdentityFile = (key.empty() ? server_->userKeyFile() : key).string();
    }
    // With an empty password, the engine has no answer and asks through OnPrompt, as the "password
    // asked" case relies on.
    void UsePassword(const std::string& password) {
        s_->session.Username = SshdServer::passwordUser();
        s_->session.Password = password;
        s_->session.IdentityFile.clear();
    }
    // Success needs all three: one Settled within the time limit, that Settled being successful,
    // and the session reporting that it is logged in.
    bool LogIn() {
        const bool ok = s_->Run([&] { s_->session.Login(); }) && s_->lastSettledOk && s_->session.LoggedIn;
        if (!ok) ADD_FAILURE() << ::testing::PrintToString(s_->log) << Errors() << server_->logTail();
        return ok;
    }
    // One call, its Settled waited for; true when it succeeded.
    bool Run(const std::function<void()>& call, int timeoutMs = 120000) {
        if (!s_->Run(call, timeoutMs)) {
            ADD_FAILURE() << "no single Settled: " << ::testing::PrintToString(s_->log);
            return false;
        }
        return s_->lastSettledOk;
    }
    // Formats each recorded error as "name: message", one per line, for failure output.
    std::string Errors() const {
        std::string text;
        for (const auto& [code, message] : s_->errors)
            text += std::string(FtpErrorName(code)) + ": " + message + "\n";
        return text;
    }
    // The absolute server path, as the engine's error texts name it.
    std::string Remote(const std::string& name) const { return (server_->folder() / name).string(); }
    fs::path Local(const std::string& name) const { return fs::path(s_->Local(name)); }

    TSftpSession& session() { return s_->session; }

    QTemporaryDir home_;
    std::string oldHome_;
    std::unique_ptr<SshdServer> server_;
    std::unique_ptr<SftpPeerSession> s_;
};

} // namespace

// Each login kind must log in, land in the served folder, report the host key, then end cleanly.
TEST_F(SftpInterop, KeyPasswordAndAskedPasswordLogInToTheServedFolder) {
    const struct {
        const char* name;
        bool key;
        bool passwordGiven;
        // How many times OnPrompt must be called: only the case with no password given is asked.
        int prompts; // password prompts answered
    } kCases[] = {
        {"key", true, false, 0}, {"password given", false, true, 0}, {"password asked", false, false, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.key)
            UseKey();
        else
            UsePassword(c.passwordGiven ? SshdServer::password() : std::string());
        int prompts = 0;
        // Set in every case so an unexpected prompt is counted and fails the prompts check,
        // instead of stalling the login.
        session().OnPrompt = [&](const SshPrompt& prompt, std::string& answer) {
            ++prompts;
            EXPECT_EQ(prompt.kind, SshPrompt::Kind::Password);
            answer = SshdServer::password();
            return true;
        };
        ASSERT_TRUE(LogIn());
        // A successful login produces exactly these three records, in this order.
        EXPECT_EQ(s_->log, (Strings{"ready", "LoggedIn", "settled ok"}));
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(session().CurrentDirectory, server_->folder().string());
        EXPECT_TRUE(session().Secure());
        EXPECT_EQ(session().HostFingerprint(), server_->hostFingerprint());
        EXPECT_EQ(session().HostKeyType(), server_->hostKeyAlgorithm());
        EXPECT_NE(session().SecurityText().find(server_->hostKeyAlgorithm()), std::string::npos);
        bool done = false;
        // Settled as failed: the session ended under it, as every session end does.
        ASSERT_TRUE(s_->Run([&] { session().Quit(1000, [&] { done = true; }); }));
        // The Quit callback may come after the Settled, so the test waits up to 5 s for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        EXPECT_FALSE(session().Connected);
    }
}

// A private ssh-agent holding the user key, and no key file named.
TEST_F(SftpInterop, AgentKeyLogsIn) {
    // The socket sits inside the temporary home. -D keeps the agent in the foreground, so the
    // QProcess pid is the agent itself and the guard can kill it.
    const QString socket = home_.filePath(QStringLiteral("agent.sock"));
    QProcess agent;
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    ASSERT_TRUE(agent.waitForStarted(10000));
    // The guard also runs when an ASSERT below returns early, so no agent is left running.
    const auto stopAgent = qScopeGuard([&] {
        ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
        agent.waitForFinished(10000);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));
    const std::string oldSocket = std::getenv("SSH_AUTH_SOCK") ? std::getenv("SSH_AUTH_SOCK") : "";
    ::setenv("SSH_AUTH_SOCK", socket.toUtf8().constData(), 1);
    // Restores the previous SSH_AUTH_SOCK, or removes it if there was none.
    const auto restoreSocket = qScopeGuard([&] {
        oldSocket.empty() ? ::unsetenv("SSH_AUTH_SOCK") : ::setenv("SSH_AUTH_SOCK", oldSocket.c_str(), 1);
    });
    // The socket appears at bind(), a moment before the agent listens on it.
    std::string addError;
    // ssh-add is retried until it exits with 0 or 10 s pass. Only the last attempt's stderr is
    // kept for the message.
    const bool added = QTest::qWaitFor(
        [&] {
            QProcess add;
            add.start(QStringLiteral("ssh-add"),
                      {QStringLiteral("-q"), QString::fromStdString(server_->userKeyFile().string())});
            add.waitForFinished(10000);
            addError = add.readAllStandardError().toStdString();
            return add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
        },
        10000);
    ASSERT_TRUE(added) << addError;

    // With no key file named, only the agent can supply the key.
    session().IdentityFile.clear();
    session().UseAgent = true;
    ASSERT_TRUE(LogIn());
    EXPECT_EQ(session().CurrentDirectory, server_->folder().string());
}

TEST_F(SftpInterop, ListingShowsModesOwnersAndWhatLinksLeadTo) {
    server_->makeFile("plain.txt", 10);
    server_->makeFile("Grüße mit Leerzeichen.txt", 3);
    server_->makeFolder("sub dir");
    const fs::path rootFile = server_->makeFile("root-owned", 5);
    // Changing the owner to root needs the test to run with that privilege. The ASSERT stops the
    // test if it does not.
    ASSERT_EQ(::chown(rootFile.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(rootFile.c_str(), 0640), 0);
    // Link targets are relative: a folder, a missing name and a file.
    fs::create_directory_symlink("sub dir", server_->folder() / "to-sub");
    fs::create_symlink("nowhere", server_->folder() / "dangling");
    fs::create_symlink("plain.txt", server_->folder() / "to-plain");
    ASSERT_TRUE(LogIn());

    const TVeskFileInfoList& files = session().Files;
    const TVeskFileInfoList& folders = session().Folders;
    // Five files (plain.txt, the name with blanks, root-owned, the dangling link and to-plain) and
    // two folders ("sub dir" and to-sub).
    EXPECT_EQ(files.Count, 5);
    EXPECT_EQ(folders.Count, 2);
    const int plain = files.IndexOfName("plain.txt");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(files.Text(plain, colAttrib), "-rw-r--r--");
    EXPECT_EQ(files.Text(plain, colSize), "10");
    EXPECT_EQ(files.Text(plain, colOwner), SshdServer::passwordUser());
    // The owner text must equal both the account name and the owner found by stat on the server's
    // disk.
    EXPECT_EQ(files.Text(plain, colOwner), OwnerOf(server_->folder() / "plain.txt"));
    EXPECT_FALSE(files.Text(plain, colGroup).empty());
    EXPECT_NE(files.Text(plain, colDateTime), std::string(kUnreadableDate));
    const int root = files.IndexOfName("root-owned");
    ASSERT_GE(root, 0);
    // chmod 0640 appears as "-rw-r-----", and the owner and group both show as root.
    EXPECT_EQ(files.Text(root, colAttrib), "-rw-r-----");
    EXPECT_EQ(files.Text(root, colOwner), "root");
    EXPECT_EQ(files.Text(root, colGroup), "root");
    const int blanks = files.IndexOfName("Grüße mit Leerzeichen.txt");
    ASSERT_GE(blanks, 0);
    EXPECT_EQ(files.Text(blanks, colSize), "3");

    const int sub = folders.IndexOfName("sub dir");
    ASSERT_GE(sub, 0);
    EXPECT_EQ(folders.Text(sub, colAttrib), "drwxr-xr-x");
    // A link to a folder is a folder; a broken one is a file; each says where it leads.
    const int toSub = folders.IndexOfName("to-sub");
    ASSERT_GE(toSub, 0);
    EXPECT_EQ(folders.Text(toSub, colAttrib)[0], 'l');
    // The link column shows "-> " followed by the link's target exactly as stored.
    EXPECT_EQ(folders.Text(toSub, colSymbolLink), "-> sub dir");
    const int dangling = files.IndexOfName("dangling");
    ASSERT_GE(dangling, 0);
    EXPECT_EQ(files.Text(dangling, colSymbolLink), "-> nowhere");
    EXPECT_GE(files.IndexOfName("to-plain"), 0);
}

TEST_F(SftpInterop, DownloadsAndUploads64MiBIntact) {
    // 64 << 20 is 67,108,864 bytes, which must arrive whole in both directions.
    constexpr std::uint64_t kSize = 64ULL << 20;
    const fs::path remote = server_->makeFile("big.bin", kSize);
    ASSERT_TRUE(LogIn());

    const fs::path got = Local("big.bin");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(Run([&] { session().GetFile("big.bin", got.string()); })) << Errors();
    const qint64 downMs = clock.elapsed();
    // A download produces exactly this sequence, with FileReceived before the successful Settled.
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "FileReceived", "settled ok"}));
    EXPECT_EQ(fs::file_size(got), kSize);
    EXPECT_EQ(Sha256(got), Sha256(remote));
    // TransferBytes counts only this transfer, so a full download reports the whole size.
    EXPECT_EQ(session().TransferBytes, kSize);

    clock.restart();
    ASSERT_TRUE(Run([&] { session().PutFile(got.string(), "copy.bin"); })) << Errors();
    const qint64 upMs = clock.elapsed();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "FileStored", "settled ok"}));
    EXPECT_EQ(Sha256(server_->folder() / "copy.bin"), Sha256(remote));
    EXPECT_EQ(session().TransferBytes, kSize);

    RecordProperty("download_ms", static_cast<int>(downMs));
    RecordProperty("upload_ms", static_cast<int>(upMs));
    // The timings go to stdout and to the test properties, with no limit asserted.
    std::cout << "64 MiB over SSH: download " << downMs << " ms, upload " << upMs << " ms\n";
}

TEST_F(SftpInterop, ResumesCutDownloadsAndUploads) {
    // 3,000,000 bytes: the local copy starts with the first 1,500,000, so 1,500,000 must be
    // fetched.
    constexpr std::uint64_t kSize = 3'000'000;
    const fs::path remote = server_->makeFile("file.bin", kSize);
    ASSERT_TRUE(LogIn());
    // Answering "Resume" when asked about an existing target makes the engine continue from the
    // target's current size.
    session().OnNeedInfo = [](TVeskInfoNeeded need, std::string& answer) {
        if (need == TVeskInfoNeeded::niOverwrite) answer = "Resume";
    };

    const fs::path part = Local("file.bin");
    std::ofstream(part, std::ios::binary) << RealFtpServer::content(0, kSize / 2);
    ASSERT_TRUE(Run([&] { session().GetFile("file.bin", part.string()); })) << Errors();
    EXPECT_EQ(Sha256(part), Sha256(remote));
    EXPECT_EQ(session().TransferBytes, kSize - kSize / 2);

    // A cut upload: the first 1,000,000 bytes are there, the rest follows.
    const fs::path head = Local("head.bin");
    // The first 1,000,000 bytes are uploaded whole as up.bin. Then the complete 3,000,000-byte
    // file is sent to the same name, so 2,000,000 bytes go out.
    std::ofstream(head, std::ios::binary) << RealFtpServer::content(0, 1'000'000);
    ASSERT_TRUE(Run([&] { session().PutFile(head.string(), "up.bin"); })) << Errors();
    ASSERT_TRUE(Run([&] { session().PutFile(part.string(), "up.bin"); })) << Errors();
    EXPECT_EQ(session().TransferBytes, kSize - 1'000'000);
    EXPECT_EQ(Sha256(server_->folder() / "up.bin"), Sha256(remote));

    // Nothing left to do either way: settled without a completion event.
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        ASSERT_TRUE(Run([&] {
            download ? session().GetFile("file.bin", part.string())
                     : session().PutFile(part.string(), "up.bin");
        }));
        EXPECT_EQ(s_->log, (Strings{"busy", "ready", "settled ok"}));
    }
}

// Offsets past 32 bits: only the tail moves, and it lands where it belongs.
TEST_F(SftpInterop, ResumesAboveFourGiB) {
    // 4 GiB + 3 MiB is 4,298,113,024 bytes. kHave is 1,060,921 bytes less, which is 4,297,052,103,
    // above 2^32 (4,294,967,296).
    constexpr std::uint64_t kSize = (4ULL << 30) + (3u << 20);
    constexpr std::uint64_t kHave = kSize - (1u << 20) - 12345;
    const std::string tail = RealFtpServer::content(kHave, kSize - kHave);
    const fs::path remote = server_->folder() / "huge.bin";
    // The remote file is zeros except for the tail written at kHave, so only those 1,060,921 bytes
    // carry data.
    MakeSparse(remote, kSize);
    WriteAt(remote, kHave, tail);
    ASSERT_TRUE(LogIn());
    session().OnNeedInfo = [](TVeskInfoNeeded need, std::string& answer) {
        if (need == TVeskInfoNeeded::niOverwrite) answer = "Resume";
    };

    const fs::path local = Local("huge.bin");
    // The local file already holds kHave zero bytes, so a resumed download starts exactly at
    // kHave.
    MakeSparse(local, kHave);
    std::int64_t offset = -1;
    // Every data trace records the transfer's start offset. One wrong offset during the transfer
    // would leave a value other than kHave.
    QObject::connect(s_->events.get(), &EngineEvents::Info, s_->events.get(),
                     [&](FtpInfo code, const std::string&) {
                         if (code == FtpInfo::ftpDataTrace) offset = session().TransferStartOffset();
                     });
    ASSERT_TRUE(Run([&] { session().GetFile("huge.bin", local.string()); })) << Errors();
    EXPECT_EQ(offset, static_cast<std::int64_t>(kHave));
    EXPECT_EQ(fs::file_size(local), kSize);
    EXPECT_EQ(session().TransferBytes, kSize - kHave);
    EXPECT_TRUE(ReadAt(local, kHave, tail.size()) == tail);
    // The 4096 bytes just before kHave stay zero, showing that nothing was rewritten before the
    // resume point.
    EXPECT_TRUE(ReadAt(local, kHave - 4096, 4096) == std::string(4096, '\0'));

    // The server holds all but the tail; only the tail is sent.
    const fs::path remotePart = server_->folder() / "up.bin";
    // The server's partial file is kHave bytes long, and the local file is now the full kSize.
    MakeSparse(remotePart, kHave);
    offset = -1;
    ASSERT_TRUE(Run([&] { session().PutFile(local.string(), "up.bin"); })) << Errors();
    EXPECT_EQ(offset, static_cast<std::int64_t>(kHave));
    EXPECT_EQ(fs::file_size(remotePart), kSize);
    EXPECT_EQ(session().TransferBytes, kSize - kHave);
    EXPECT_TRUE(ReadAt(remotePart, kHave, tail.size()) == tail);
}

TEST_F(SftpInterop, AbortedTransfersLeaveTheSessionUsable) {
    // 256 MiB, large enough that an abort after the first 4 MiB comes long before the end.
    constexpr std::uint64_t kSize = 256ULL << 20;
    const fs::path remote = server_->makeFile("big.bin", kSize);
    server_->makeFile("small.txt", 100);
    ASSERT_TRUE(LogIn());
    bool aborted = false;
    QObject::connect(
        s_->events.get(), &EngineEvents::Info, s_->events.get(), [&](FtpInfo code, const std::string&) {
            // The flag makes Abort be called only once per pass, on the first data trace past 4
            // MiB.
            if (code == FtpInfo::ftpDataTrace && !aborted && session().TransferBytes > (4u << 20)) {
                aborted = true;
                session().Abort();
            }
        });
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        aborted = false;
        const fs::path got = Local("big.bin");
        // Run returns false because the Settled reports failure.
        EXPECT_FALSE(Run([&] {
            download ? session().GetFile("big.bin", got.string())
                     : session().PutFile(remote.string(), "copy.bin");
        }));
        EXPECT_TRUE(aborted);
        // Even an aborted transfer raises its completion event, after the error and before the
        // failed Settled.
        EXPECT_EQ(s_->log, (Strings{"busy", "error ftpfileOperational", "ready",
                                    download ? "FileReceived" : "FileStored", "settled failed"}));
        ASSERT_EQ(s_->errors.size(), 1u);
        EXPECT_EQ(s_->errors[0].second,
                  "The transfer was aborted: " + Remote(download ? "big.bin" : "copy.bin"));
        // What came is what the file holds from its start.
        const fs::path target = download ? got : server_->folder() / "copy.bin";
        const auto kept = fs::file_size(target);
        EXPECT_GT(kept, 4u << 20);
        EXPECT_LT(kept, kSize);
        if (download) {
            EXPECT_TRUE(ReadAt(got, kept - 65536, 65536) == RealFtpServer::content(kept - 65536, 65536));
        }
        EXPECT_TRUE(session().LoggedIn);

        // A listing and a small download after the abort show that the same session still works.
        ASSERT_TRUE(Run([&] { session().Refresh(); })) << Errors();
        EXPECT_EQ(s_->log, (Strings{"busy", "ready", "ListingDone", "settled ok"}));
        EXPECT_GE(session().Files.IndexOfName("small.txt"), 0);
        ASSERT_TRUE(Run([&] { session().GetFile("small.txt", Local("small.txt").string()); })) << Errors();
        EXPECT_EQ(Sha256(Local("small.txt")), Sha256(server_->folder() / "small.txt"));
        // Removed so the second pass starts with no local small.txt.
        fs::remove(Local("small.txt"));
    }
}

// The test account works in its folder; a root-owned folder beside it refuses it.
TEST_F(SftpInterop, FileCommandsAndTheirRefusalsInWords) {
    // The folder and everything in it are owned by root, so the password user can read them but
    // cannot change them.
    const fs::path locked = server_->makeFolder("locked");
    server_->makeFile("locked/kept.txt", 4);
    server_->makeFolder("locked/empty");
    for (const fs::path& path : {locked, locked / "kept.txt", locked / "empty"})
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    UsePassword(SshdServer::password());
    ASSERT_TRUE(LogIn());
    const std::string folder = "dir one ü";
    const std::string file = "a b ü.txt";
    // A 1,000-byte local file with blanks and non-ASCII letters in its name.
    std::ofstream(Local(file), std::ios::binary) << RealFtpServer::content(0, 1000);
    const auto exists = [&](const std::string& name) { return fs::exists(server_->folder() / name); };

    ASSERT_TRUE(Run([&] { session().MakeDirectory(folder); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "DirectoryCreated", "settled ok"}));
    ASSERT_TRUE(Run([&] { session().PutFile(Local(file).string(), file); })) << Errors();
    // The uploaded file belongs to the account that logged in.
    EXPECT_EQ(OwnerOf(server_->folder() / file), SshdServer::passwordUser());
    ASSERT_TRUE(Run([&] { session().Rename(file, "renamed ü.txt"); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "FileRenamed", "settled ok"}));
    EXPECT_TRUE(exists("renamed ü.txt"));
    ASSERT_TRUE(Run([&] { session().MoveFiles({"renamed ü.txt"}, folder); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "FileRenamed", "settled ok"}));
    EXPECT_TRUE(exists(folder + "/renamed ü.txt"));
    // A successful mode change adds no completion event, only busy, ready and settled ok. The
    // check that follows expects 0640 on disk.
    ASSERT_TRUE(Run([&] { session().ChangeModeNumber(folder + "/renamed ü.txt", 0640); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "settled ok"}));
    EXPECT_EQ(fs::status(server_->folder() / folder / "renamed ü.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(Run([&] { session().ChangeDirectory(folder); })) << Errors();
    // After entering the folder, CurrentDirectory holds the server's absolute path.
    EXPECT_EQ(session().CurrentDirectory, Remote(folder));
    ASSERT_TRUE(Run([&] { session().GetFile("renamed ü.txt", Local("back.txt").string()); })) << Errors();
    EXPECT_EQ(Sha256(Local("back.txt")), Sha256(Local(file)));
    ASSERT_TRUE(Run([&] { session().DeleteFile("renamed ü.txt"); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "FileDeleted", "settled ok"}));
    // The test returns to the parent first, because the folder is removed by a name relative to
    // it.
    ASSERT_TRUE(Run([&] { session().ChangeToParent(); })) << Errors();
    ASSERT_TRUE(Run([&] { session().RemoveDirectory(folder); })) << Errors();
    EXPECT_EQ(s_->log, (Strings{"busy", "ready", "DirectoryDeleted", "settled ok"}));
    EXPECT_FALSE(exists(folder));

    const std::string denied = "Permission denied: ";
    const std::string missing = "No such file or folder: ";
    // Each refusal has its own error code and exact text. A full folder gives ftpAccessDenied with
    // a generic text, while upload and download failures report ftpfileOperational.
    const struct {
        const char* what;
        std::function<void()> call;
        FtpError code;
        std::string text;
    } kRefusals[] = {
        {"mkdir in a root folder", [&] { session().MakeDirectory("locked/new"); },
         FtpError::ftpPermissionDenied, denied + Remote("locked/new")},
        {"delete a root file", [&] { session().DeleteFile("locked/kept.txt"); },
         FtpError::ftpPermissionDenied, denied + Remote("locked/kept.txt")},
        {"rename a root file", [&] { session().Rename("locked/kept.txt", "mine.txt"); },
         FtpError::ftpPermissionDenied, denied + Remote("locked/kept.txt")},
        {"chmod a root file", [&] { session().ChangeModeNumber("locked/kept.txt", 0666); },
         FtpError::ftpPermissionDenied, denied + Remote("locked/kept.txt")},
        {"rmdir in a root folder", [&] { session().RemoveDirectory("locked/empty"); },
         FtpError::ftpPermissionDenied, denied + Remote("locked/empty")},
        {"rmdir a full folder", [&] { session().RemoveDirectory("locked"); }, FtpError::ftpAccessDenied,
         "The server could not do it: " + Remote("locked")},
        {"upload into a root folder", [&] { session().PutFile(Local(file).string(), "locked/up.txt"); },
         FtpError::ftpfileOperational, denied + Remote("locked/up.txt")},
        {"delete a missing file", [&] { session().DeleteFile("missing.txt"); }, FtpError::ftpFileNotFound,
         missing + Remote("missing.txt")},
        {"rmdir a missing folder", [&] { session().RemoveDirectory("missing"); }, FtpError::ftpFileNotFound,
         missing + Remote("missing")},
        {"rename a missing file", [&] { session().Rename("missing.txt", "x"); }, FtpError::ftpFileNotFound,
         missing + Remote("missing.txt")},
        {"download a missing file", [&] { session().GetFile("missing.txt", Local("m").string()); },
         FtpError::ftpfileOperational, missing + Remote("missing.txt")},
        {"enter a missing folder", [&] { session().ChangeDirectory("missing"); }, FtpError::ftpFileNotFound,
         missing + Remote("missing")},
    };
    // Each refused call must fail with exactly one error and end with a failed Settled.
    for (const auto& c : kRefusals) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Run(c.call));
        ASSERT_EQ(s_->errors.size(), 1u) << Errors();
        EXPECT_EQ(s_->errors[0].first, c.code);
        EXPECT_EQ(s_->errors[0].second, c.text);
        EXPECT_EQ(s_->log.back(), "settled failed");
    }
    // After all refusals, nothing was changed, no local "m" was created, and the session stayed in
    // its folder and logged in.
    EXPECT_TRUE(fs::exists(locked / "kept.txt"));
    EXPECT_FALSE(fs::exists(Local("m")));
    EXPECT_EQ(session().CurrentDirectory, server_->folder().string());
    EXPECT_TRUE(session().LoggedIn);
}

TEST_F(SftpInterop, UnknownHostKeyIsAskedAndRejectingItSendsNoLogin) {
    // A known-hosts path that does not exist, so the server's key is unknown and must be asked
    // about.
    const fs::path knownHosts = Local("known_hosts");
    session().KnownHostsFile = knownHosts.string();
    session().Username = "corvane-unsent-user";
    // Reject is tried first, while the marker user name is still set. AcceptOnce then switches to
    // the key login so the login can succeed.
    for (const SshHostKeyAnswer answer : {SshHostKeyAnswer::Reject, SshHostKeyAnswer::AcceptOnce}) {
        const bool reject = answer == SshHostKeyAnswer::Reject;
        SCOPED_TRACE(reject ? "reject" : "accept once");
        std::vector<SshHostKeyInfo> asked;
        session().OnHostKeyQuestion = [&](const SshHostKeyInfo& info, SshHostKeyAnswer& given) {
            asked.push_back(info);
            given = answer;
        };
        if (!reject) UseKey();
        EXPECT_EQ(Run([&] { session().Login(); }), !reject) << Errors();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].state, SshHostKeyInfo::State::Unknown);
        EXPECT_EQ(asked[0].fingerprint, server_->hostFingerprint());
        EXPECT_EQ(asked[0].keyType, server_->hostKeyAlgorithm());
        EXPECT_EQ(asked[0].host, "[127.0.0.1]:" + std::to_string(server_->port()));
        // AcceptOnce trusts the key for this login only, so no known-hosts file is created.
        EXPECT_FALSE(fs::exists(knownHosts));
        if (reject) {
            ASSERT_EQ(s_->errors.size(), 1u);
            EXPECT_EQ(s_->errors[0].first, FtpError::ftpCertificateRejected) << Errors();
            EXPECT_TRUE(Has(s_->log, "FtpQuit"));
            EXPECT_FALSE(session().Connected);
            // The user name never reached the server.
            const std::string log = server_->logTail(200);
            EXPECT_EQ(log.find("corvane-unsent-user"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(session().LoggedIn);
        }
    }
}

TEST_F(SftpInterop, ChangedHostKeyIsRefusedNamingBothFingerprints) {
    // A copy of the known-hosts file made before the restart keeps the old key trusted, while the
    // renewed key is what sshd offers.
    const fs::path oldTrust = Local("known_hosts.old");
    fs::copy_file(server_->knownHostsFile(), oldTrust);
    const std::string oldFingerprint = server_->hostFingerprint();
    std::string error;
    ASSERT_TRUE(server_->restart(SshdServer::HostKey::Renew, &error)) << error;
    session().KnownHostsFile = oldTrust.string();
    int asked = 0;
    session().OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
        ++asked;
        answer = SshHostKeyAnswer::AcceptOnce;
    };
    EXPECT_FALSE(Run([&] { session().Login(); }));
    // A changed key is refused without asking. The error text names both the old fingerprint and
    // the new one.
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(s_->errors.size(), 1u);
    EXPECT_EQ(s_->errors[0].first, FtpError::ftpCertificateRejected);
    const std::string& text = s_->errors[0].second;
    EXPECT_NE(text.find(oldFingerprint), std::string::npos) << text;
    EXPECT_NE(text.find(server_->hostFingerprint()), std::string::npos) << text;
    EXPECT_FALSE(session().LoggedIn);
    EXPECT_EQ(s_->log.back(), "settled failed");
}

TEST_F(SftpInterop, RefusedLoginsNameTheOfferedMethods) {
    const fs::path stranger = Local("stranger");
    QProcess keygen;
    // An ed25519 key with an empty passphrase, never given to the server.
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), QString::fromStdString(stranger.string())});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    const struct {
        const char* name;
        std::function<void()> use;
        std::string user;
    } kCases[] = {
        {"wrong password", [&] { UsePassword("wrong"); }, SshdServer::passwordUser()},
        {"unknown key", [&] { UseKey(stranger); }, std::string(SshdServer::kRootUser)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.use();
        EXPECT_FALSE(Run([&] { session().Login(); }));
        ASSERT_EQ(s_->errors.size(), 1u) << Errors();
        EXPECT_EQ(s_->errors[0].first, FtpError::ftpAccessDenied);
        // The refusal names the user that was tried and the methods the server offers.
        EXPECT_EQ(s_->errors[0].second,
                  "The server refused the login as " + c.user + ": it accepts publickey, password");
        EXPECT_TRUE(Has(s_->log, "FtpQuit"));
        EXPECT_FALSE(Has(s_->log, "LoggedIn"));
        EXPECT_EQ(s_->log.back(), "settled failed");
    }
}

// What the transfer queue expands a tree with: links to folders are folders that say
// where they lead, and the folder the server enters through a link is its real path,
// so a link back up names a folder above and the expansion ends.
TEST_F(SftpInterop, ScansNameTheRealFolderBehindEveryLink) {
    // Links inside T: "up" leads to the served folder, "self" to T, "home" to the served folder by
    // absolute path, "twin" to S, "lost" to nothing and "to-file" to a file.
    const fs::path top = server_->makeFolder("T");
    server_->makeFolder("T/S");
    server_->makeFile("T/f.txt", 5);
    server_->makeFile("T/S/s.txt", 4);
    fs::create_directory_symlink("..", top / "up");
    fs::create_directory_symlink(".", top / "self");
    fs::create_directory_symlink(server_->folder(), top / "home");
    fs::create_directory_symlink("S", top / "twin");
    fs::create_symlink("nowhere", top / "lost");
    fs::create_symlink("f.txt", top / "to-file");
    ASSERT_TRUE(LogIn());
    const std::string home = server_->folder().string();

    ScanResult scan;
    // Scans T without changing the session's folder. EnteredFolder reports the real path the
    // server entered.
    ASSERT_TRUE(session().ScanDirectoryAside("T", "/local/T", home, scan)) << Errors();
    EXPECT_EQ(scan.EnteredFolder, home + "/T");
    std::map<std::string, std::string> kinds;
    for (std::size_t i = 0; i < scan.Names.size(); ++i)
        kinds[scan.Names[i]] = scan.Kinds[i];
    // Links to folders count as "Dir". The dangling link and the link to a file count as "File".
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"S", "Dir"},
                                                         {"up", "Dir"},
                                                         {"self", "Dir"},
                                                         {"home", "Dir"},
                                                         {"twin", "Dir"},
                                                         {"lost", "File"},
                                                         {"to-file", "File"},
                                                         {"f.txt", "File"}}));
    const int up = scan.Folders.IndexOfName("up");
    ASSERT_GE(up, 0);
    EXPECT_EQ(scan.Folders.Text(up, colSymbolLink), "-> ..");

    // The expected real path for each folder entered through a link. An empty path means the scan
    // is refused, as for the dangling link.
    const struct {
        const char* folder;
        std::string entered; // empty: refused
    } kCases[] = {
        {"T/up", home},         {"T/self", home + "/T"}, {"T/home", home}, {"T/twin", home + "/T/S"},
        {"T/S", home + "/T/S"}, {"T/lost", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        ScanResult inner;
        const bool done = session().ScanDirectoryAside(c.folder, "/local/x", home, inner);
        EXPECT_EQ(done, !c.entered.empty());
        EXPECT_EQ(inner.Refused, c.entered.empty());
        if (done) {
            EXPECT_EQ(inner.EnteredFolder, c.entered);
        }
    }

    // Breadth-first as the queue does, entering no folder twice by the server's name
    // for it: the walk ends with each real folder listed once.
    std::set<std::string> entered;
    std::vector<std::string> pending{"T"};
    int scans = 0;
    while (!pending.empty() && scans < 100) {
        const std::string folder = pending.front();
        pending.erase(pending.begin());
        ScanResult result;
        ++scans;
        // Refused scans still count toward the 100 but add nothing to the queue.
        if (!session().ScanDirectoryAside(folder, "/local", home, result)) continue;
        if (!entered.insert(result.EnteredFolder).second) continue;
        for (std::size_t i = 0; i < result.Names.size(); ++i)
            if (result.Kinds[i] == "Dir") pending.push_back(folder + "/" + result.Names[i]);
    }
    EXPECT_LT(scans, 100);
    EXPECT_EQ(entered, (std::set<std::string>{home + "/T", home + "/T/S", home}));
    EXPECT_FALSE(session().Busy);
    // None of the scans moved the session or left it busy.
    EXPECT_EQ(session().CurrentDirectory, home);
}

// sshd gone: in mid-transfer the transfer fails naming the host, idle the session just
// ends; either way once, with the session end, and a new login works afterwards.
TEST_F(SftpInterop, ServerGoneEndsTheSessionOnce) {
    // 256 MiB, so the stop after 4 MiB lands in mid-transfer.
    server_->makeFile("big.bin", 256ULL << 20);
    for (const bool transferring : {true, false}) {
        SCOPED_TRACE(transferring ? "in mid-transfer" : "idle");
        ASSERT_TRUE(LogIn());
        bool stopped = false;
        const auto stop = [&] {
            stopped = true;
            server_->stop();
        };
        // The connection is kept so it can be removed at the end of each pass. In the idle pass no
        // data trace comes, so stop is called only through s_->Run.
        const auto watch = QObject::connect(
            s_->events.get(), &EngineEvents::Info, s_->events.get(), [&](FtpInfo code, const std::string&) {
                if (code == FtpInfo::ftpDataTrace && !stopped && session().TransferBytes > (4u << 20)) stop();
            });
        if (transferring) {
            EXPECT_FALSE(Run([&] { session().GetFile("big.bin", Local("big.bin").string()); }));
            ASSERT_EQ(s_->errors.size(), 1u) << Errors();
            EXPECT_EQ(s_->errors[0].first, FtpError::ftpfileOperational);
            EXPECT_NE(s_->errors[0].second.find("127.0.0.1"), std::string::npos) << Errors();
        } else {
            // The log is cleared so the FtpQuit count below covers only the stop.
            s_->log.clear();
            EXPECT_TRUE(s_->Run([&] { stop(); }));
            EXPECT_TRUE(s_->errors.empty()) << Errors();
        }
        QObject::disconnect(watch);
        EXPECT_TRUE(stopped);
        // Exactly one FtpQuit: the end of the session is reported once, not again by the failing
        // transfer.
        EXPECT_EQ(std::count(s_->log.begin(), s_->log.end(), std::string("FtpQuit")), 1);
        EXPECT_EQ(s_->log.back(), "settled failed");
        EXPECT_FALSE(session().Connected);
        EXPECT_FALSE(session().LoggedIn);
        std::string error;
        // The host key is kept, so the known-hosts file still matches and the next login needs no
        // question.
        ASSERT_TRUE(server_->restart(SshdServer::HostKey::Keep, &error)) << error;
    }
    ASSERT_TRUE(LogIn());
}

// Abort at the host key question, from inside the transport's own callback: the
// connection goes, one Settled, and the next login works.
TEST_F(SftpInterop, AbortAtTheHostKeyQuestionEndsTheLoginCleanly) {
    // A known-hosts file that does not exist, so the question is asked. Abort runs inside the
    // callback before the answer is set.
    session().KnownHostsFile = Local("empty_known_hosts").string();
    session().OnHostKeyQuestion = [&](const SshHostKeyInfo&, SshHostKeyAnswer& answer) {
        session().Abort();
        answer = SshHostKeyAnswer::AcceptOnce;
    };
    EXPECT_FALSE(Run([&] { session().Login(); }));
    EXPECT_TRUE(Has(s_->log, "Aborted")) << ::testing::PrintToString(s_->log);
    EXPECT_FALSE(session().Connected);
    EXPECT_FALSE(session().LoggedIn);
    // Handles events still queued from the aborted connection before the next login starts.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The server's own known-hosts file is put back, so this login is asked nothing.
    session().KnownHostsFile = server_->knownHostsFile().string();
    ASSERT_TRUE(LogIn());
}
