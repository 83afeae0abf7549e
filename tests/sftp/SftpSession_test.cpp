// The SFTP engine against OpenSSH's sftp-server: what the views get from a listing,
// transfers with checksums, the overwrite question, abort, the folder commands and
// their refusals in words, and one Settled per call however it ends.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <random>
#include <sys/stat.h>

#include "SftpPeer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fixed seed gives the same bytes on every run. Whole words fill the array four bytes at a time,
// then one draw per leftover byte: size 7 takes one word for bytes 0 to 3 and three draws for
// bytes 4 to 6.
QByteArray RandomBytes(qsizetype size, unsigned seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    char* at = bytes.data();
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t word = random();
        std::memcpy(at + i, &word, 4);
    }
    for (qsizetype i = size - size % 4; i < size; ++i)
        at[i] = static_cast<char>(random());
    return bytes;
}

// Comparing digests keeps a failure message to 32 bytes instead of megabytes.
QByteArray Digest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool Has(const Strings& log, const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
}

// The tests treat a negative result as "not listed".
int Find(const TVeskFileInfoList& list, const std::string& name) {
    return list.IndexOfName(name);
}

// The expected owner text in a listing. It is empty when the effective user has no passwd entry.
std::string UserName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : "";
}

// sftp-server comes with the OpenSSH server packages; without it there is no peer.
class SftpSession : public ::testing::Test {
protected:
    // Skips each test when the server binary is not executable.
    void SetUp() override {
        if (::access(kSftpServer, X_OK) != 0) GTEST_SKIP() << kSftpServer << " is not installed";
    }
};

} // namespace

// The folder mixes a mode-0640 file, a non-ASCII name with spaces, a setgid folder, and links to a
// folder, to nothing and to a file.
TEST_F(SftpSession, LoginListsTheFolderWithWhatTheViewsShow) {
    SftpPeerSession s;
    WriteFile(s.Remote("plain.txt"), "hello");
    ::chmod(s.Remote("plain.txt").c_str(), 0640);
    WriteFile(s.Remote("Grüße mit Leerzeichen.txt"), "x");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(s.Remote("sub dir"))));
    ::chmod(s.Remote("sub dir").c_str(), 02755);
    ASSERT_EQ(::symlink("sub dir", s.Remote("to-sub").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", s.Remote("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("plain.txt", s.Remote("to-plain").c_str()), 0);

    ASSERT_TRUE(s.LogIn());
    EXPECT_EQ(s.log, (Strings{"ready", "LoggedIn", "settled ok"}));
    EXPECT_EQ(s.session.CurrentDirectory, s.rootPath);

    const TVeskFileInfoList& files = s.session.Files;
    const TVeskFileInfoList& folders = s.session.Folders;
    // The four files are plain.txt, the non-ASCII file, dangling and to-plain. The two folders are
    // "sub dir" and to-sub.
    EXPECT_EQ(files.Count, 4);
    EXPECT_EQ(folders.Count, 2);
    const int plain = Find(files, "plain.txt");
    ASSERT_GE(plain, 0);
    // Mode 0640 as text.
    EXPECT_EQ(files.Text(plain, colAttrib), "-rw-r-----");
    EXPECT_EQ(files.Text(plain, colSize), "5");
    EXPECT_EQ(files.Text(plain, colOwner), UserName());
    EXPECT_FALSE(files.Text(plain, colGroup).empty());
    EXPECT_NE(files.Text(plain, colDateTime), std::string(kUnreadableDate));
    EXPECT_GE(Find(files, "Grüße mit Leerzeichen.txt"), 0);

    const int sub = Find(folders, "sub dir");
    ASSERT_GE(sub, 0);
    // 02755 shows the setgid "s" in the group's execute place.
    EXPECT_EQ(folders.Text(sub, colAttrib), "drwxr-sr-x");
    // A link takes the kind of what it leads to; a broken one is a file.
    const int link = Find(folders, "to-sub");
    ASSERT_GE(link, 0);
    EXPECT_EQ(folders.Text(link, colSymbolLink), "-> sub dir");
    // Listed among the folders, but its mode text keeps the link kind.
    EXPECT_EQ(folders.Text(link, colAttrib)[0], 'l');
    EXPECT_GE(Find(files, "dangling"), 0);
    EXPECT_GE(Find(files, "to-plain"), 0);
}

TEST_F(SftpSession, FolderChangesAndListingsSettleWithTheirEvents) {
    SftpPeerSession s;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(s.Remote("a/b"))));
    WriteFile(s.Remote("a/inside.txt"), "1234");
    WriteFile(s.Remote("file"), "f");
    ASSERT_TRUE(s.LogIn());

    ASSERT_TRUE(s.Run([&] { s.session.ChangeDirectory("a"); }));
    // Order kept across commands: busy first, ready before the command's own event, Settled last.
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "DirectoryChanged", "settled ok"}));
    EXPECT_EQ(s.session.CurrentDirectory, s.Remote("a"));

    ASSERT_TRUE(s.Run([&] { s.session.Refresh(); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "ListingDone", "settled ok"}));
    // The first listing of this folder comes from the server.
    EXPECT_FALSE(s.session.FromCache);
    EXPECT_GE(Find(s.session.Files, "inside.txt"), 0);
    EXPECT_GE(Find(s.session.Folders, "b"), 0);
    // The second time the cache answers, without a busy event, as the FTP engine does.
    ASSERT_TRUE(s.Run([&] { s.session.Refresh(); }));
    EXPECT_EQ(s.log, (Strings{"ready", "ListingDone", "settled ok"}));
    EXPECT_TRUE(s.session.FromCache);
    EXPECT_GE(Find(s.session.Files, "inside.txt"), 0);

    // Back to the root, so the refusals below are checked against it.
    ASSERT_TRUE(s.Run([&] { s.session.ChangeToParent(); }));
    EXPECT_EQ(s.session.CurrentDirectory, s.rootPath);

    const struct {
        const char* name;
        FtpError code;
        std::string text;
    } refusals[] = {
        {"missing", FtpError::ftpFileNotFound, "No such file or folder: " + s.Remote("missing")},
        {"file", FtpError::ftpPermissionDenied, "Not a folder: " + s.Remote("file")},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s.Run([&] { s.session.ChangeDirectory(c.name); }));
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_EQ(s.errors[0].first, c.code);
        EXPECT_EQ(s.errors[0].second, c.text);
        EXPECT_EQ(s.log.back(), "settled failed");
        // A refused change leaves the current folder where it was.
        EXPECT_EQ(s.session.CurrentDirectory, s.rootPath);
    }
}

TEST_F(SftpSession, DownloadAndUploadKeepEveryByte) {
    SftpPeerSession s;
    // Not a multiple of the block size: the last read is short.
    const QByteArray remote = RandomBytes(5 * 1024 * 1024 + 12345, 1);
    // Also not a multiple of anything round, for the upload.
    const QByteArray local = RandomBytes(3 * 1024 * 1024 + 7, 2);
    WriteFile(s.Remote("big.bin"), remote);
    WriteFile(s.Local("up.bin"), local);
    // An empty remote file, to check that a zero-byte download still creates its target.
    WriteFile(s.Remote("empty"), {});
    ASSERT_TRUE(s.LogIn());

    bool started = false;
    // GetFile's return value says whether the transfer started.
    ASSERT_TRUE(s.Run([&] { started = s.session.GetFile("big.bin", s.Local("big.bin")); }));
    EXPECT_TRUE(started);
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "FileReceived", "settled ok"}));
    EXPECT_EQ(Digest(ReadFile(s.Local("big.bin"))), Digest(remote));
    EXPECT_EQ(s.session.TransferBytes, static_cast<std::uint64_t>(remote.size()));
    EXPECT_EQ(s.session.AnnouncedSize(), remote.size());

    ASSERT_TRUE(s.Run([&] { s.session.PutFile(s.Local("up.bin"), "up.bin"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "FileStored", "settled ok"}));
    EXPECT_EQ(Digest(ReadFile(s.Remote("up.bin"))), Digest(local));
    EXPECT_EQ(s.session.TransferBytes, static_cast<std::uint64_t>(local.size()));

    ASSERT_TRUE(s.Run([&] { s.session.GetFile("empty", s.Local("empty")); }));
    EXPECT_TRUE(s.lastSettledOk);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(s.Local("empty"))));

    // A refused transfer says which file, and still ends with its completion event.
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("absent", s.Local("absent")); }));
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].first, FtpError::ftpfileOperational);
    EXPECT_EQ(s.errors[0].second, "No such file or folder: " + s.Remote("absent"));
    // A transfer refused at open reports ftpfileOperational, not ftpFileNotFound. The error comes
    // before ready, and the completion event still follows.
    EXPECT_EQ(s.log,
              (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived", "settled failed"}));
    // A refused download leaves no local file behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(s.Local("absent"))));
}

TEST_F(SftpSession, OverwriteQuestionDecidesBothWays) {
    const QByteArray whole = RandomBytes(2 * 1024 * 1024 + 99, 3);
    // 700 KiB plus 1 = 716801 bytes of whole, so Resume appends from byte 716801 to the end.
    const QByteArray partial = whole.left(700 * 1024 + 1);
    const QByteArray other = RandomBytes(1000, 4);
    // For downloads the local file holds partial and the remote one whole; for uploads it is the
    // other way round. Resume and Overwrite leave whole in the target, while Skip and Cancel leave
    // partial. Cancel is tried only for downloads.
    const struct {
        const char* answer;
        bool download;
        QByteArray expected; // the target afterwards
        std::int64_t startOffset;
    } cases[] = {
        {"Resume", true, whole, partial.size()},
        {"Overwrite", true, whole, 0},
        {"Skip", true, partial, 0},
        {"Cancel", true, partial, 0},
        {"Resume", false, whole, partial.size()},
        {"Overwrite", false, whole, 0},
        {"Skip", false, partial, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.download ? " download" : " upload"));
        SftpPeerSession s;
        WriteFile(s.Remote("f"), c.download ? whole : partial);
        WriteFile(s.Local("f"), c.download ? partial : whole);
        ASSERT_TRUE(s.LogIn());
        OverwriteInfo asked;
        std::int64_t offset = -1;
        // The question is answered by writing into answer before the callback returns.
        // AskedOverwrite is read inside the callback because it is cleared afterwards (see the
        // check of tdNone below).
        s.session.OnNeedInfo = [&](TVeskInfoNeeded need, std::string& answer) {
            if (need != TVeskInfoNeeded::niOverwrite) return;
            asked = s.session.AskedOverwrite();
            answer = c.answer;
        };
        QObject::connect(s.events.get(), &EngineEvents::Info, s.events.get(),
                         [&](FtpInfo code, const std::string&) {
                             // Updated on every trace, so the value kept is the start offset of
                             // the transfer that ran.
                             if (code == FtpInfo::ftpDataTrace) offset = s.session.TransferStartOffset();
                         });
        ASSERT_TRUE(s.Run([&] {
            if (c.download)
                s.session.GetFile("f", s.Local("f"));
            else
                s.session.PutFile(s.Local("f"), "f");
        }));
        EXPECT_TRUE(s.lastSettledOk);
        EXPECT_EQ(asked.Direction,
                  c.download ? TVeskTransferDirection::tdDownload : TVeskTransferDirection::tdUpload);
        EXPECT_EQ(asked.RemoteName, s.Remote("f"));
        // On a download the remote size is not known when the question is asked. On an upload the
        // remote file holds partial.
        EXPECT_EQ(asked.RemoteSize, c.download ? kSizeUnknown : partial.size());
        EXPECT_EQ(s.session.AskedOverwrite().Direction, TVeskTransferDirection::tdNone);
        const QByteArray target = ReadFile(c.download ? s.Local("f") : s.Remote("f"));
        EXPECT_EQ(Digest(target), Digest(c.expected));
        // A skip or cancel is recognised by the target still holding partial. Such a call has no
        // completion event.
        const bool skipped = c.expected == partial;
        EXPECT_EQ(Has(s.log, c.download ? "FileReceived" : "FileStored"), !skipped);
        if (!skipped) {
            EXPECT_EQ(offset, c.startOffset);
        }
    }
}

TEST_F(SftpSession, ResumeRefusesWhatAppendingCannotRepair) {
    SftpPeerSession s;
    WriteFile(s.Remote("short"), "abc");
    WriteFile(s.Local("short"), "abcdef");
    WriteFile(s.Remote("same"), "abc");
    WriteFile(s.Local("same"), "abc");
    ASSERT_TRUE(s.LogIn());
    // Every question is answered "Resume".
    s.session.OnNeedInfo = [](TVeskInfoNeeded, std::string& answer) { answer = "Resume"; };

    // The local file has 6 bytes and the remote one 3, so appending cannot make them equal. The
    // download is refused and the local file is left untouched.
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("short", s.Local("short")); }));
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].second, "The local file is larger than the file on the server");
    EXPECT_EQ(ReadFile(s.Local("short")), "abcdef");

    // The remote "same" holds "abc". Resuming from offset 3 appends "def" from the local "abcdef".
    ASSERT_TRUE(s.Run([&] { s.session.PutFile(s.Local("short"), "same"); }));
    EXPECT_TRUE(s.lastSettledOk);
    EXPECT_EQ(ReadFile(s.Remote("same")), "abcdef");

    // The remote file now holds "abcdef" and the local one "abc", so the resume appends "def"
    // without any question of error.
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("same", s.Local("same")); }));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "FileReceived", "settled ok"}));
}

TEST_F(SftpSession, AbortKeepsThePartialFileAndTheSessionGoesOn) {
    SftpPeerSession s;
    // 48 MiB, so the abort lands well inside the transfer.
    const QByteArray remote = RandomBytes(48 * 1024 * 1024, 5);
    WriteFile(s.Remote("huge"), remote);
    WriteFile(s.Remote("small"), "small");
    ASSERT_TRUE(s.LogIn());
    s.session.RequestsInFlight = 4;
    bool aborted = false;
    QObject::connect(s.events.get(), &EngineEvents::Info, s.events.get(),
                     [&](FtpInfo code, const std::string&) {
                         // Aborts once, from the first trace after some bytes have arrived.
                         if (code == FtpInfo::ftpDataTrace && !aborted && s.session.TransferBytes > 0) {
                             aborted = true;
                             s.session.Abort();
                         }
                     });
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("huge", s.Local("huge")); }));
    EXPECT_TRUE(aborted);
    // An abort ends like a refused transfer: an error, ready, the completion event, and a failed
    // Settled.
    EXPECT_EQ(s.log,
              (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived", "settled failed"}));
    const qint64 kept = QFileInfo(QString::fromStdString(s.Local("huge"))).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, remote.size());
    // What is kept is an exact prefix of the remote file, with no gaps or misplaced blocks.
    EXPECT_EQ(ReadFile(s.Local("huge")), remote.left(kept));

    // Late answers to the aborted reads go nowhere.
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("small", s.Local("small")); }));
    EXPECT_TRUE(s.lastSettledOk);
    EXPECT_EQ(ReadFile(s.Local("small")), "small");
    // With the cache off, Refresh must ask the server, which shows the session still answers after
    // the abort.
    s.session.Cache = false;
    ASSERT_TRUE(s.Run([&] { s.session.Refresh(); }));
    EXPECT_TRUE(s.lastSettledOk);
    EXPECT_GE(Find(s.session.Files, "huge"), 0);
}

TEST_F(SftpSession, FolderCommandsChangeTheServerAndSettleOnce) {
    SftpPeerSession s;
    WriteFile(s.Remote("one"), "1");
    WriteFile(s.Remote("two"), "2");
    WriteFile(s.Remote("stale"), "old");
    ASSERT_TRUE(s.LogIn());
    const auto exists = [&](const std::string& name) {
        return QFileInfo::exists(QString::fromStdString(s.Remote(name)));
    };

    ASSERT_TRUE(s.Run([&] { s.session.MakeDirectory("made"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "DirectoryCreated", "settled ok"}));
    EXPECT_TRUE(exists("made"));

    ASSERT_TRUE(s.Run([&] { s.session.Rename("one", "uno"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "FileRenamed", "settled ok"}));
    EXPECT_TRUE(exists("uno"));
    // A rename onto an existing file replaces it, as rename(2) does.
    ASSERT_TRUE(s.Run([&] { s.session.Rename("uno", "stale"); }));
    EXPECT_TRUE(s.lastSettledOk);
    EXPECT_EQ(ReadFile(s.Remote("stale")), "1");

    // The missing name fails while the other two still move. The whole call gives one FileRenamed
    // and settles failed.
    ASSERT_TRUE(s.Run([&] { s.session.MoveFiles({"stale", "missing", "two"}, "made"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "error ftpFileNotFound", "ready", "FileRenamed", "settled failed"}));
    EXPECT_TRUE(exists("made/stale"));
    EXPECT_TRUE(exists("made/two"));

    ASSERT_TRUE(s.Run([&] { s.session.ChangeModeNumber("made/two", 0604); }));
    // A mode change has no event of its own between ready and Settled.
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "settled ok"}));
    struct stat info {};
    ASSERT_EQ(::stat(s.Remote("made/two").c_str(), &info), 0);
    // The mask drops the file-type bits before comparing.
    EXPECT_EQ(info.st_mode & 07777, 0604u);

    ASSERT_TRUE(s.Run([&] { s.session.DeleteFile("made/two"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "FileDeleted", "settled ok"}));
    EXPECT_FALSE(exists("made/two"));

    // Not empty: refused, in words naming the folder.
    ASSERT_TRUE(s.Run([&] { s.session.RemoveDirectory("made"); }));
    ASSERT_EQ(s.errors.size(), 1u);
    // Refusals of this kind carry a general wording, not the reason.
    EXPECT_EQ(s.errors[0].second, "The server could not do it: " + s.Remote("made"));
    EXPECT_EQ(s.log.back(), "settled failed");
    // With the folder emptied, the removal succeeds.
    ASSERT_TRUE(s.Run([&] { s.session.DeleteFile("made/stale"); }));
    ASSERT_TRUE(s.Run([&] { s.session.RemoveDirectory("made"); }));
    EXPECT_EQ(s.log, (Strings{"busy", "ready", "DirectoryDeleted", "settled ok"}));
    EXPECT_FALSE(exists("made"));
}

TEST_F(SftpSession, RefusalsComeInWordsWithThePath) {
    SftpPeerSession s;
    WriteFile(s.Remote("kept"), "k");
    // The server refuses these requests as a permission it does not grant.
    ASSERT_TRUE(s.LogIn({"-P", "remove,mkdir,setstat,open"}));
    // Each of the first four requests hits a refused operation, a download included, since it
    // needs open. The failed download reports ftpfileOperational like other transfers. The rename
    // fails on a missing file, not on -P.
    const struct {
        const char* what;
        std::function<void()> call;
        FtpError code;
        std::string text;
    } cases[] = {
        {"delete", [&] { s.session.DeleteFile("kept"); }, FtpError::ftpPermissionDenied,
         "Permission denied: " + s.Remote("kept")},
        {"mkdir", [&] { s.session.MakeDirectory("new"); }, FtpError::ftpPermissionDenied,
         "Permission denied: " + s.Remote("new")},
        {"chmod", [&] { s.session.ChangeModeNumber("kept", 0600); }, FtpError::ftpPermissionDenied,
         "Permission denied: " + s.Remote("kept")},
        {"download", [&] { s.session.GetFile("kept", s.Local("kept")); }, FtpError::ftpfileOperational,
         "Permission denied: " + s.Remote("kept")},
        {"rename missing", [&] { s.session.Rename("nothing", "else"); }, FtpError::ftpFileNotFound,
         "No such file or folder: " + s.Remote("nothing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s.Run(c.call));
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_EQ(s.errors[0].first, c.code);
        EXPECT_EQ(s.errors[0].second, c.text);
        EXPECT_EQ(s.log.back(), "settled failed");
    }
    // None of the refused calls changed the file.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(s.Remote("kept"))));
}

TEST_F(SftpSession, RefusedCallsSettleAtOnce) {
    SftpPeerSession s;
    // Not logged in: the call is refused and settles inside the call itself, before Run would
    // wait.
    ASSERT_TRUE(s.Run([&] { s.session.DeleteFile("x"); }));
    EXPECT_EQ(s.log, (Strings{"info Not connected to the server", "settled failed"}));

    WriteFile(s.Remote("big"), RandomBytes(8 * 1024 * 1024, 6));
    ASSERT_TRUE(s.LogIn());
    int settledBefore = s.settled;
    s.log.clear();
    // While the download runs, MakeDirectory is refused at once with its own failed Settled.
    EXPECT_TRUE(s.session.GetFile("big", s.Local("big")));
    s.session.MakeDirectory("meanwhile");
    // Exactly one Settled so far, the refusal's, which shows the download is still running.
    EXPECT_EQ(s.settled, settledBefore + 1);
    EXPECT_EQ(s.log, (Strings{"busy", "info The component is busy doing something", "settled failed"}));
    // The download then settles on its own, with success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.settled == settledBefore + 2; }, 60000));
    EXPECT_TRUE(s.lastSettledOk);
}

TEST_F(SftpSession, ScanAsideAndEntryLookupLeaveTheViewsAlone) {
    SftpPeerSession s;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(s.Remote("tree/inner"))));
    WriteFile(s.Remote("tree/leaf.txt"), "12345678");
    WriteFile(s.Remote("top"), "t");
    ASSERT_TRUE(s.LogIn());
    const int filesBefore = s.session.Files.Count;
    s.log.clear();

    ScanResult scan;
    // The scan returns complete on return, with each name paired with its kind, its size and the
    // remote and local folders it came from.
    EXPECT_TRUE(s.session.ScanDirectoryAside("tree", "/local/tree", s.rootPath, scan));
    EXPECT_TRUE(scan.Done);
    EXPECT_FALSE(scan.Refused);
    EXPECT_EQ(scan.EnteredFolder, s.Remote("tree"));
    EXPECT_EQ(scan.Names, (Strings{"inner", "leaf.txt"}));
    EXPECT_EQ(scan.Kinds, (Strings{"Dir", "File"}));
    EXPECT_EQ(scan.Sizes[1], "8");
    EXPECT_EQ(scan.RemoteFolders, (Strings{"tree", "tree"}));
    EXPECT_EQ(scan.LocalFolders, (Strings{"/local/tree", "/local/tree"}));
    EXPECT_EQ(scan.Files.Count, 1);

    ScanResult missing;
    // A missing folder gives false and Refused with no names, and raises one error event (checked
    // below).
    EXPECT_FALSE(s.session.ScanDirectoryAside("nope", "/l", s.rootPath, missing));
    EXPECT_TRUE(missing.Refused);
    EXPECT_TRUE(missing.Names.empty());

    VeskFileInfo entry;
    // Looks up one entry by folder and name, without listing into the views.
    EXPECT_TRUE(s.session.GetFileInfo(s.Remote("tree"), "leaf.txt", s.rootPath, entry));
    EXPECT_EQ(entry.Size, "8");
    EXPECT_FALSE(s.session.GetFileInfo(s.Remote("tree"), "absent", s.rootPath, entry));

    // Lets any events posted by the lookups arrive before the log is checked.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(s.log, (Strings{"error ftpFileNotFound"})); // the missing folder's, nothing else
    EXPECT_EQ(s.session.Files.Count, filesBefore);
    EXPECT_EQ(s.session.CurrentDirectory, s.rootPath);
    // Neither lookup left the session busy.
    EXPECT_FALSE(s.session.Busy);
}

TEST_F(SftpSession, LostPeerEndsTheSessionOnceWithTheHostNamed) {
    SftpPeerSession s;
    WriteFile(s.Remote("big"), RandomBytes(32 * 1024 * 1024, 7));
    ASSERT_TRUE(s.LogIn());
    s.session.RequestsInFlight = 2;
    bool killed = false;
    QObject::connect(s.events.get(), &EngineEvents::Info, s.events.get(),
                     [&](FtpInfo code, const std::string&) {
                         // Kills the server on the first trace, while reads are still outstanding.
                         if (code == FtpInfo::ftpDataTrace && !killed) {
                             killed = true;
                             s.stream->KillPeer();
                         }
                     });
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("big", s.Local("big")); }));
    ASSERT_FALSE(s.errors.empty());
    // The error names the host set with SetHostName in SftpPeerSession.
    EXPECT_EQ(s.errors[0].second, "The connection to peer was lost");
    EXPECT_TRUE(Has(s.log, "info Disconnected"));
    EXPECT_TRUE(Has(s.log, "FtpQuit"));
    EXPECT_EQ(s.log.back(), "settled failed");
    EXPECT_FALSE(s.session.Connected);
    EXPECT_FALSE(s.session.LoggedIn);

    // Afterwards calls are refused as not connected, and they still settle, so Run returns true.
    ASSERT_TRUE(s.Run([&] { s.session.Refresh(); }));
    EXPECT_EQ(s.log.front(), "info Not connected to the server");
}

TEST_F(SftpSession, QuitEndsTheSessionAndRunsDoneAfterwards) {
    SftpPeerSession s;
    ASSERT_TRUE(s.LogIn());
    bool done = false;
    // done is waited for apart from the Settled, since it may run after it.
    ASSERT_TRUE(s.Run([&] { s.session.Quit(1000, [&] { done = true; }); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_TRUE(Has(s.log, "FtpQuit"));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_FALSE(s.session.Connected);
}
