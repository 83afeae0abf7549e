// The engine against real servers (pyftpdlib, vsftpd, pure-ftpd), each in passive and
// active mode, over IPv4 and over IPv6 (EPSV and EPRT), plain and with TLS required
// (control and data, sessions resumed, the certificate checked by its authority): login, server kind and
// resume probe, listings, 64 MiB transfers both ways with checksums, resume of cut transfers, abort and go
// on, remote file commands, and a resume at an offset above 2 GiB.
#include <QCryptographicHash>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/EngineProbe.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;

namespace {

struct Mode {
    Kind kind;
    bool passive;
    bool ipv6 = false;
    bool tls = false;
};

// Readable CTest names instead of the parameter's bytes.
[[maybe_unused]] void PrintTo(const Mode& mode, std::ostream* out) {
    *out << RealFtpServer::kindName(mode.kind) << (mode.passive ? " passive" : " active")
         << (mode.ipv6 ? " IPv6" : "") << (mode.tls ? " TLS" : "");
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    std::string name(RealFtpServer::kindName(info.param.kind));
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name + (info.param.passive ? "_passive" : "_active") + (info.param.ipv6 ? "_ipv6" : "") +
           (info.param.tls ? "_tls" : "");
}

// Every server in passive and active mode, plain over IPv4 and IPv6, then the same with TLS.
std::vector<Mode> AllModes() {
    std::vector<Mode> modes;
    for (const bool tls : {false, true})
        for (const bool ipv6 : {false, true})
            for (const Kind kind : {Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd})
                for (const bool passive : {true, false})
                    modes.push_back({kind, passive, ipv6, tls});
    return modes;
}

QByteArray Sha256(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

void WriteContent(const fs::path& file, std::uint64_t offset, std::size_t length) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string bytes = RealFtpServer::content(offset, length);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Interop : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_REAL_FTP_SERVER(GetParam().kind);
        if (GetParam().ipv6 && !RealFtpServer::ipv6LoopbackAvailable())
            GTEST_SKIP() << "no IPv6 loopback here";
        std::string error;
        RealFtpServer::Options options;
        options.address = Host();
        if (GetParam().tls) options.tls = RealFtpServer::Tls::Required;
        server_ = RealFtpServer::Start(GetParam().kind, options, &error);
        ASSERT_TRUE(server_) << error;
        if (GetParam().tls) {
            probe_.engine.Encryption = TVeskEncryption::encExplicit;
            probe_.engine.AuthorityFile = server_->certificateFile();
        }
        local_ = fs::temp_directory_path() / ("corvane-interop-" + std::to_string(::getpid()));
        fs::create_directories(local_);
        probe_.engine.Passive = GetParam().passive;
    }
    void TearDown() override {
        if (!local_.empty()) fs::remove_all(local_);
    }

    static std::string Host() { return GetParam().ipv6 ? "::1" : "127.0.0.1"; }
    bool Login() {
        bool ok = probe_.LoginTo(server_->port(), server_->user(), server_->password(), Host());
        if (ok && GetParam().tls && !probe_.engine.Secure()) {
            ok = false;
            ADD_FAILURE() << "logged in without TLS";
        }
        if (!ok) ADD_FAILURE() << ::testing::PrintToString(probe_.events) << server_->logTail();
        return ok;
    }
    // Runs an operation and waits for its completion event; true when no error came.
    bool Run(const std::function<void()>& operation, const std::string& completion, int timeoutMs = 60000) {
        probe_.ClearRecords();
        operation();
        if (!probe_.WaitForEvent(completion, timeoutMs)) {
            ADD_FAILURE() << "no " << completion << ": " << ::testing::PrintToString(probe_.events) << "\n"
                          << probe_.conversation;
            return false;
        }
        return probe_.errors.empty();
    }
    std::set<std::string> Listed(const std::string& folder) {
        std::set<std::string> names;
        if (!Run([&] { probe_.engine.ChangeDirectory(folder); }, "DirectoryChanged")) return names;
        if (!Run([&] { probe_.engine.Refresh(); }, "ListingDone")) return names;
        for (const TVeskFileInfoList* list : {&probe_.engine.Files, &probe_.engine.Folders})
            for (int i = 0; i < list->Count; ++i)
                names.insert(list->Name(i));
        return names;
    }

    std::unique_ptr<RealFtpServer> server_;
    EngineProbe probe_;
    fs::path local_;
};

} // namespace

TEST_P(Interop, LogsInDetectsUnixAndResumeSupport) {
    ASSERT_TRUE(Login());
    EXPECT_EQ(probe_.engine.ServerType, TVeskServerType::ftpstUNIX);
    EXPECT_TRUE(probe_.engine.ResumeSupported());
    EXPECT_TRUE(probe_.HasInfo(FtpInfo::ftpSupportResume));
    EXPECT_FALSE(probe_.engine.CurrentDirectory.empty());
}

TEST_P(Interop, WrongPasswordRunsTheRetryCycle) {
    // The servers' refusal waits (several seconds) are the same with TLS: once is enough.
    if (GetParam().tls) GTEST_SKIP() << "covered by the plain session";
    probe_.engine.Retries = 1;
    probe_.Connect(server_->port(), server_->user(), "wrong-password", Host());
    ASSERT_TRUE(probe_.WaitForEvent("FtpQuit", 30000)) << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(probe_.Count("error ftpAccessDenied"), 2);
    EXPECT_EQ(probe_.Count("info ftpRetrying"), 1);
    EXPECT_TRUE(probe_.Has("info ftpRetryFinished"));
    EXPECT_FALSE(probe_.engine.LoggedIn);
}

TEST_P(Interop, ListsAFolderOfMixedEntries) {
    const auto made = server_->makeMixedFolder("mixed");
    ASSERT_TRUE(Login());
    const auto names = Listed("/mixed");
    for (const auto& name : made)
        EXPECT_TRUE(names.count(name)) << name;
    EXPECT_FALSE(names.count("."));
    EXPECT_FALSE(names.count(".."));
    const int sub = probe_.engine.Folders.IndexOfName("sub");
    EXPECT_GE(sub, 0);
    const int blanks = probe_.engine.Files.IndexOfName("name with blanks.txt");
    ASSERT_GE(blanks, 0);
    EXPECT_EQ(probe_.engine.Files.Text(blanks, colSize), "10");
    // IPv6 has no room in PASV and PORT.
    const auto sent = [&](const std::string& prefix) {
        return std::any_of(probe_.traceOut.begin(), probe_.traceOut.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    if (GetParam().ipv6) {
        EXPECT_TRUE(sent(GetParam().passive ? "EPSV\r\n" : "EPRT |2|::1|")) << probe_.conversation;
        EXPECT_FALSE(sent("PASV") || sent("PORT")) << probe_.conversation;
    } else {
        EXPECT_TRUE(sent(GetParam().passive ? "PASV\r\n" : "PORT 127,0,0,1,")) << probe_.conversation;
    }
}

TEST_P(Interop, DownloadsAndUploads64MiBIntact) {
    constexpr std::uint64_t kSize = 64ULL << 20;
    const fs::path remote = server_->makeFile("big.bin", kSize);
    server_->makeWritableFolder("up");
    ASSERT_TRUE(Login());
    const fs::path got = local_ / "big.bin";
    ASSERT_TRUE(Run([&] { probe_.engine.GetFile("/big.bin", got.string()); }, "FileReceived"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(fs::file_size(got), kSize);
    EXPECT_EQ(Sha256(got), Sha256(remote));
    EXPECT_EQ(probe_.engine.TransferBytes, kSize);

    ASSERT_TRUE(Run([&] { probe_.engine.PutFile(got.string(), "/up/copy.bin"); }, "FileStored"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(Sha256(server_->root() / "up" / "copy.bin"), Sha256(remote));
}

TEST_P(Interop, ResumesCutDownloadsAndUploads) {
    constexpr std::uint64_t kSize = 3'000'000;
    const fs::path remote = server_->makeFile("file.bin", kSize);
    server_->makeWritableFolder("up");
    ASSERT_TRUE(Login());
    probe_.answer = [](TVeskInfoNeeded need, const std::string&) {
        return need == TVeskInfoNeeded::niOverwrite ? std::string("Resume") : std::string();
    };

    const fs::path part = local_ / "file.bin";
    WriteContent(part, 0, kSize / 2);
    ASSERT_TRUE(Run([&] { probe_.engine.GetFile("/file.bin", part.string()); }, "FileReceived"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(Sha256(part), Sha256(remote));
    EXPECT_EQ(probe_.engine.TransferBytes, kSize - kSize / 2);

    // Cut upload: the first 1,000,000 bytes arrive, then the whole file resumes.
    const fs::path head = local_ / "head.bin";
    WriteContent(head, 0, 1'000'000);
    ASSERT_TRUE(Run([&] { probe_.engine.PutFile(head.string(), "/up/file.bin"); }, "FileStored"));
    ASSERT_TRUE(Run([&] { probe_.engine.PutFile(part.string(), "/up/file.bin"); }, "FileStored"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(probe_.engine.TransferBytes, kSize - 1'000'000);
    EXPECT_EQ(Sha256(server_->root() / "up" / "file.bin"), Sha256(remote));

    // Nothing left to do either way.
    ASSERT_TRUE(Run([&] { probe_.engine.GetFile("/file.bin", part.string()); }, "ready"));
    EXPECT_TRUE(probe_.Has("info ftpNothing"));
    EXPECT_FALSE(probe_.Has("FileReceived"));
}

// A download the server refuses leaves the local file byte for byte as it was, whatever
// the answer to the overwrite question, and creates none where there was none.
TEST_P(Interop, RefusedDownloadLeavesTheLocalFileAsItWas) {
    server_->makeFile("present.bin", 5000);
    ASSERT_TRUE(Login());
    const fs::path existing = local_ / "existing.bin";
    WriteContent(existing, 100, 3000);
    const QByteArray before = Sha256(existing);
    for (const char* answer : {"Overwrite", "Resume", ""}) {
        SCOPED_TRACE(std::string("answer \"") + answer + "\"");
        probe_.answer = [answer](TVeskInfoNeeded, const std::string&) { return std::string(answer); };
        EXPECT_FALSE(
            Run([&] { probe_.engine.GetFile("/no-such-file.bin", existing.string()); }, "FileReceived"));
        EXPECT_EQ(probe_.errors, std::vector<FtpError>{FtpError::ftpfileOperational}) << probe_.conversation;
        EXPECT_EQ(fs::file_size(existing), 3000u);
        EXPECT_EQ(Sha256(existing), before);
    }
    const fs::path fresh = local_ / "fresh.bin";
    EXPECT_FALSE(Run([&] { probe_.engine.GetFile("/no-such-file.bin", fresh.string()); }, "FileReceived"));
    EXPECT_FALSE(fs::exists(fresh));
    // The session goes on and the next download is whole.
    EXPECT_TRUE(Run([&] { probe_.engine.GetFile("/present.bin", fresh.string()); }, "FileReceived"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(Sha256(fresh), Sha256(server_->root() / "present.bin"));
}

TEST_P(Interop, AbortedDownloadLeavesTheSessionUsable) {
    server_->makeFile("big.bin", 256ULL << 20);
    server_->makeMixedFolder("mixed");
    ASSERT_TRUE(Login());
    bool aborted = false;
    probe_.engine.AddInfoListener([&](TVesk* engine, FtpInfo code, const std::string&) {
        if (code == FtpInfo::ftpDataTrace && !aborted && engine->TransferBytes > (4u << 20)) {
            aborted = true;
            engine->Abort();
        }
    });
    const fs::path got = local_ / "big.bin";
    probe_.ClearRecords();
    probe_.engine.GetFile("/big.bin", got.string());
    ASSERT_TRUE(probe_.WaitForEvent("FileReceived", 60000)) << ::testing::PrintToString(probe_.events) << "\n"
                                                            << probe_.conversation;
    const std::string abortConversation = probe_.conversation;
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(probe_.Has("error ftpfileOperational")) << abortConversation;
    // On loopback a server may push the whole file before it reads ABOR (vsftpd always
    // does by default): the download is then whole but still reported as aborted.
    EXPECT_LE(fs::file_size(got), 256ULL << 20) << abortConversation;
    EXPECT_TRUE(probe_.engine.LoggedIn);
    const auto names = Listed("/mixed");
    EXPECT_TRUE(names.count("small.txt")) << abortConversation << probe_.conversation;
}

TEST_P(Interop, CreatesRenamesMovesAndDeletes) {
    server_->makeWritableFolder("up");
    ASSERT_TRUE(Login());
    const fs::path file = local_ / "a.txt";
    WriteContent(file, 0, 1000);
    ASSERT_TRUE(Run([&] { probe_.engine.ChangeDirectory("/up"); }, "DirectoryChanged"));
    ASSERT_TRUE(Run([&] { probe_.engine.PutFile(file.string(), "a.txt"); }, "FileStored"));
    ASSERT_TRUE(Run([&] { probe_.engine.MakeDirectory("dir one"); }, "DirectoryCreated"));
    ASSERT_TRUE(Run([&] { probe_.engine.Rename("a.txt", "b.txt"); }, "FileRenamed"));
    ASSERT_TRUE(Run([&] { probe_.engine.MoveFiles({"b.txt"}, "dir one"); }, "FileRenamed"));
    EXPECT_TRUE(fs::exists(server_->root() / "up" / "dir one" / "b.txt"));

    probe_.ClearRecords();
    probe_.engine.ChangeMode("dir one/b.txt", true, true, false, true, false, false, false, false, false);
    // No event ends a mode change that worked: its reply does.
    ASSERT_TRUE(probe_.WaitFor([&] { return probe_.traceIn.find('\n') != std::string::npos; }, 60000));
    if (probe_.errors.empty()) {
        EXPECT_EQ(fs::status(server_->root() / "up" / "dir one" / "b.txt").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    ASSERT_TRUE(Run([&] { probe_.engine.DeleteFile("dir one/b.txt"); }, "FileDeleted"));
    ASSERT_TRUE(Run([&] { probe_.engine.RemoveDirectory("dir one"); }, "DirectoryDeleted"));
    EXPECT_FALSE(fs::exists(server_->root() / "up" / "dir one"));
    // A refused command is reported and the session goes on.
    EXPECT_FALSE(Run([&] { probe_.engine.RemoveDirectory("no such folder"); }, "DirectoryDeleted"));
    EXPECT_EQ(probe_.errors.front(), FtpError::ftpPermissionDenied);
    EXPECT_TRUE(Run([&] { probe_.engine.ChangeDirectory("/"); }, "DirectoryChanged"));
}

TEST_P(Interop, ResumesAboveTwoGiB) {
    constexpr std::uint64_t kSize = 3ULL << 30;
    constexpr std::uint64_t kHave = kSize - (1u << 20);
    server_->makeSparseFile("huge.bin", kSize);
    server_->makeWritableFolder("up");
    ASSERT_TRUE(Login());
    probe_.answer = [](TVeskInfoNeeded need, const std::string&) {
        return need == TVeskInfoNeeded::niOverwrite ? std::string("Resume") : std::string();
    };
    const fs::path local = local_ / "huge.bin";
    { std::ofstream touch(local); }
    fs::resize_file(local, kHave);
    ASSERT_TRUE(Run([&] { probe_.engine.GetFile("/huge.bin", local.string()); }, "FileReceived"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(fs::file_size(local), kSize);
    EXPECT_EQ(probe_.engine.TransferBytes, kSize - kHave);
    EXPECT_NE(
        std::find(probe_.traceOut.begin(), probe_.traceOut.end(), "REST " + std::to_string(kHave) + "\r\n"),
        probe_.traceOut.end());

    // Upload: the server holds all but the last MiB; only that is sent.
    const fs::path remotePart = server_->root() / "up" / "huge.bin";
    { std::ofstream touch(remotePart); }
    fs::resize_file(remotePart, kHave);
    struct stat up {};
    ASSERT_EQ(::stat((server_->root() / "up").c_str(), &up), 0);
    ASSERT_EQ(::chown(remotePart.c_str(), up.st_uid, up.st_gid), 0); // the login may append to it
    ASSERT_TRUE(Run([&] { probe_.engine.PutFile(local.string(), "/up/huge.bin"); }, "FileStored"))
        << ::testing::PrintToString(probe_.events);
    EXPECT_EQ(fs::file_size(remotePart), kSize);
    EXPECT_EQ(probe_.engine.TransferBytes, kSize - kHave);
}

INSTANTIATE_TEST_SUITE_P(RealServers, Interop, ::testing::ValuesIn(AllModes()), ModeName);
