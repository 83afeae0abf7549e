// Remote directory and file commands against the scripted server: the commands sent,
// the exact order of error, ready and completion events, the current directory, the
// listing cache of a removed folder, batch renames, mode changes and the pseudo-
// synchronous scans.
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "engine/EngineSession.h"
#include "listing/ListCache.h"
#include "support/ListNames.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;
using M = ScriptedFtpServer::Match;

// Answers only the exact command line. In the tests below, an exact-line answer takes precedence
// over the verb-wide reply() for the same verb, so one name can be refused while every other name
// is accepted.
void Say(ScriptedFtpServer& server, const std::string& line, const std::string& reply) {
    server.on(M::Line, line, [reply](FtpSession& s, const std::string&) { s.reply(reply); });
}

// Success of stat is the test for whether a cache file is on disk.
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

// Table-driven. When the CWD or CDUP reply quotes a path, that path becomes CurrentDirectory and
// no PWD is sent. A reply without quotes makes the engine ask PWD and take its quoted path, as in
// "257 \"/pub dir\" here" giving "/pub dir". DirectoryChanged comes after ready even on refusal. A
// refused command leaves the directory empty here, while a refused PWD gives "/" with a protocol
// error.
TEST(Directory, ChangeDirectoryAndParentFollowTheReply) {
    const struct {
        const char* name;
        std::function<void(TVesk&)> run;
        const char* reply; // to CWD or CDUP
        const char* pwd;   // to the PWD that a quote-less reply causes
        Strings sent;
        Strings events;
        const char* directory;
    } kCases[] = {
        {"quoted path",
         [](TVesk& e) { e.ChangeDirectory("pub"); },
         "250 \"/pub\" is current",
         "257 \"/x\"",
         {"CWD pub"},
         {"busy", "ready", "DirectoryChanged"},
         "/pub"},
        {"quote-less",
         [](TVesk& e) { e.ChangeDirectory("pub dir"); },
         "250 OK",
         "257 \"/pub dir\" here",
         {"CWD pub dir", "PWD"},
         {"busy", "ready", "DirectoryChanged"},
         "/pub dir"},
        {"refused",
         [](TVesk& e) { e.ChangeDirectory("missing"); },
         "550 No such directory",
         "257 \"/x\"",
         {"CWD missing"},
         {"busy", "error ftpPermissionDenied", "ready", "DirectoryChanged"},
         ""},
        {"PWD refused",
         [](TVesk& e) { e.ChangeDirectory("pub"); },
         "250 OK",
         "550 No",
         {"CWD pub", "PWD"},
         {"busy", "error ftpProtocolError", "ready", "DirectoryChanged"},
         "/"},
        {"parent",
         [](TVesk& e) { e.ChangeToParent(); },
         "250 OK",
         "257 \"/home\"",
         {"CDUP", "PWD"},
         {"busy", "ready", "DirectoryChanged"},
         "/home"},
        {"parent refused",
         [](TVesk& e) { e.ChangeToParent(); },
         "550 At the top",
         "257 \"/x\"",
         {"CDUP"},
         {"busy", "error ftpPermissionDenied", "ready", "DirectoryChanged"},
         ""},
    };
    // Each case gets a fresh session, so the sent commands and events start empty.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        ASSERT_TRUE(s.LogIn());
        // CWD and CDUP get the same reply, so one table column serves both commands.
        s.server.reply("CWD", c.reply);
        s.server.reply("CDUP", c.reply);
        s.server.reply("PWD", c.pwd);
        c.run(s.p.engine);
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryChanged"));
        EXPECT_EQ(s.Sent(), c.sent);
        EXPECT_EQ(s.p.events, c.events);
        EXPECT_EQ(s.p.engine.CurrentDirectory, c.directory);
        // Only permission-denied refusals are checked for their message text.
        if (!s.p.errors.empty() && s.p.errors[0] == FtpError::ftpPermissionDenied) {
            EXPECT_EQ(s.p.errorTexts[0], "Access denied or file not found");
        }
        EXPECT_FALSE(s.p.engine.Busy);
    }
}

// Each single command ends with its completion event, accepted or refused. A refusal inserts
// ftpPermissionDenied before ready. Rename goes out as "RNFR" then "Rnto"; when RNFR is refused,
// no Rnto is sent.
TEST(Directory, SingleCommandsEndWithTheirEventAlsoWhenRefused) {
    const struct {
        const char* name;
        std::function<void(TVesk&)> run;
        Strings sent;
        const char* completion;
        bool refused;
    } kCases[] = {
        {"MKD", [](TVesk& e) { e.MakeDirectory("new dir"); }, {"MKD new dir"}, "DirectoryCreated", false},
        {"MKD refused", [](TVesk& e) { e.MakeDirectory("bad"); }, {"MKD bad"}, "DirectoryCreated", true},
        {"DELE", [](TVesk& e) { e.DeleteFile("a.txt"); }, {"DELE a.txt"}, "FileDeleted", false},
        {"DELE refused", [](TVesk& e) { e.DeleteFile("bad"); }, {"DELE bad"}, "FileDeleted", true},
        {"RMD", [](TVesk& e) { e.RemoveDirectory("old"); }, {"RMD old"}, "DirectoryDeleted", false},
        {"RMD refused", [](TVesk& e) { e.RemoveDirectory("bad"); }, {"RMD bad"}, "DirectoryDeleted", true},
        {"rename", [](TVesk& e) { e.Rename("a", "b"); }, {"RNFR a", "Rnto b"}, "FileRenamed", false},
        {"RNFR refused", [](TVesk& e) { e.Rename("bad", "b"); }, {"RNFR bad"}, "FileRenamed", true},
        {"Rnto refused", [](TVesk& e) { e.Rename("a", "bad"); }, {"RNFR a", "Rnto bad"}, "FileRenamed", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        // The exact-line refusals catch only the "bad" names; the verb replies below answer all
        // others.
        for (const char* verb : {"MKD", "DELE", "RMD", "RNFR", "Rnto"})
            Say(s.server, std::string(verb) + " bad", "550 No");
        s.server.reply("MKD", "257 \"/new dir\" created");
        s.server.reply("DELE", "250 Deleted");
        s.server.reply("RMD", "250 Removed");
        s.server.reply("RNFR", "350 Ready for RNTO");
        s.server.reply("RNTO", "250 Renamed");
        ASSERT_TRUE(s.LogIn());
        c.run(s.p.engine);
        ASSERT_TRUE(s.p.WaitForEvent(c.completion));
        EXPECT_EQ(s.Sent(), c.sent);
        const Strings expected = c.refused
                                     ? Strings{"busy", "error ftpPermissionDenied", "ready", c.completion}
                                     : Strings{"busy", "ready", c.completion};
        EXPECT_EQ(s.p.events, expected);
        if (c.refused) {
            EXPECT_EQ(s.p.errorTexts[0], "Access denied or file not found");
        }
    }
}

// RemoveDirectory must delete both cache files of the removed folder, one for folders and one for
// files, and keep those of "/pub". The full path is built from the cases: " old " is trimmed and
// joined to "/pub" as "/pub/old"; under "/" it becomes "/old", not "//old"; an absolute path is
// used as given.
TEST(Directory, RemovedFolderLosesBothCacheFilesAndNothingElse) {
    const struct {
        const char* name;
        const char* current; // CurrentDirectory
        const char* removed; // as given to RemoveDirectory
        const char* path;    // the folder's full path
    } kCases[] = {
        {"relative", "/pub", " old ", "/pub/old"},
        {"relative to the root", "/", "old", "/old"},
        {"absolute", "/pub", "/srv/old", "/srv/old"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CacheFolderForTest cacheFolder;
        EngineSession s;
        s.server.reply("RMD", "250 Removed");
        ASSERT_TRUE(s.LogIn());
        TVesk& e = s.p.engine;
        e.CurrentDirectory = c.current;
        TVeskFileInfoList list;
        // A one-entry listing is enough to put each cache file on disk.
        list.AddFields("x", "", "", "1", "", "", "", "");
        auto cacheFile = [&](const std::string& path, bool folders) {
            return CacheFileName(e.Server(), e.Username, path, folders, e.Port);
        };
        for (bool folders : {true, false}) {
            WriteCacheFile(cacheFile(c.path, folders), list);
            WriteCacheFile(cacheFile("/pub", folders), list);
            ASSERT_TRUE(FileExists(cacheFile(c.path, folders)));
        }
        e.RemoveDirectory(c.removed);
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryDeleted"));
        for (bool folders : {true, false}) {
            EXPECT_FALSE(FileExists(cacheFile(c.path, folders)));
            EXPECT_TRUE(FileExists(cacheFile("/pub", folders)));
        }
    }
}

// Each call fails a precondition before anything is sent: an empty source; equal names; an empty
// folder or file name; two sources against one target; an empty move list; a blank target folder.
// No event may be raised and Busy must stay false.
TEST(Directory, UnmetPreconditionsSendNothingAndRaiseNothing) {
    EngineSession s;
    s.server.reply("MKD", "257 \"/x\" created");
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    e.Rename("", "b");
    e.Rename("same", "same");
    e.RemoveDirectory("");
    e.DeleteFile("");
    e.RenameFiles({"a", "b"}, {"c"});
    e.MoveFiles({}, "dir");
    e.MoveFiles({"a"}, " "); // no target folder: nothing to move into
    EXPECT_TRUE(s.p.events.empty());
    EXPECT_FALSE(e.Busy);
    // The next command on the wire is the one that follows.
    e.MakeDirectory("x");
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
    // MKD being the first and only command sent shows that none of the refused calls reached the
    // wire.
    EXPECT_EQ(s.Sent(), Strings{"MKD x"});
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "DirectoryCreated"}));
}

// Either name of a rename with a line end in it sends nothing, not even the RNFR of a
// sendable source, and the session goes on.
TEST(Directory, RenameWithAnUnsendableNameSendsNothing) {
    const struct {
        const char* from;
        const char* to;
    } kCases[] = {{"a", "b\r\nDELE c"}, {"a\nb", "c"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EngineSession s;
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        s.p.engine.Rename(c.from, c.to);
        // Even with a sendable source such as "a", the command list afterwards holds only the MKD,
        // so no RNFR went out.
        ASSERT_TRUE(s.p.WaitForEvent("FileRenamed"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpProtocolError", "ready", "FileRenamed"}));
        EXPECT_EQ(s.p.errorTexts, Strings{"Invalid character in name"});
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        EXPECT_EQ(s.Sent(), Strings{"MKD x"});
    }
}

// The RNFR for b is refused, so its Rnto is skipped and c is still renamed. The batch must raise
// one error, one ready and one FileRenamed in all.
TEST(Directory, BatchRenameGoesOnPastARefusedPairAndEndsOnce) {
    EngineSession s;
    Say(s.server, "RNFR b", "550 No such file");
    s.server.reply("RNFR", "350 Ready");
    s.server.reply("RNTO", "250 Renamed");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.RenameFiles({"a", "b", "c"}, {"A", "B", "C"});
    ASSERT_TRUE(s.p.WaitForEvent("FileRenamed"));
    EXPECT_EQ(s.Sent(), (Strings{"RNFR a", "Rnto A", "RNFR b", "RNFR c", "Rnto C"}));
    EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpPermissionDenied", "ready", "FileRenamed"}));
    EXPECT_FALSE(s.p.engine.Busy);
}

// " dir " is trimmed, and each target is the folder joined with the last path part, so "sub/b"
// becomes "dir/b". Here two busy events are expected for two files, unlike the single busy of the
// three-pair batch above.
TEST(Directory, MoveFilesRenamesIntoTheFolderByFileNamePart) {
    EngineSession s;
    s.server.reply("RNFR", "350 Ready");
    s.server.reply("RNTO", "250 Renamed");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.MoveFiles({"a", "sub/b"}, " dir ");
    ASSERT_TRUE(s.p.WaitForEvent("FileRenamed"));
    EXPECT_EQ(s.Sent(), (Strings{"RNFR a", "Rnto dir/a", "RNFR sub/b", "Rnto dir/b"}));
    EXPECT_EQ(s.p.events, (Strings{"busy", "busy", "ready", "FileRenamed"}));
}

TEST(Directory, AbortEndsABatchAfterThePairInProgress) {
    EngineSession s;
    s.server.reply("RNFR", "350 Ready");
    s.server.reply("RNTO", "250 Renamed");
    ASSERT_TRUE(s.LogIn());
    // Calling the probe's own handler first keeps its records complete.
    s.p.engine.OnFtpInfo = [inner = s.p.engine.OnFtpInfo](TVesk* e, FtpInfo code, const std::string& text) {
        inner(e, code, text);
        // Aborting as the first RNFR goes out still lets that pair finish with "Rnto A". The
        // second pair is never sent, and Aborted falls between busy and ready.
        if (code == FtpInfo::ftpTraceOut && text == "RNFR a\r\n") e->Abort(); // the first pair is the last
    };
    s.p.engine.RenameFiles({"a", "b"}, {"A", "B"});
    ASSERT_TRUE(s.p.WaitForEvent("FileRenamed"));
    EXPECT_EQ(s.Sent(), (Strings{"RNFR a", "Rnto A"}));
    EXPECT_EQ(s.p.events, (Strings{"busy", "Aborted", "ready", "FileRenamed"}));
    EXPECT_FALSE(s.p.engine.Busy);
}

// The nine flags are read, write and execute for owner, group and others, summed per digit as 4, 2
// and 1. For example, true,true,false / true,false,false / true,false,false gives 644, and all
// false gives "0". Acceptance raises nothing. A 550 gives ftpAccessDenied and a 500 gives
// ftpProtocolError, each followed by ready.
TEST(Directory, ChangeModeSendsTheOctalSumAndReportsOnlyRefusals) {
    const struct {
        std::array<bool, 9> flags;
        const char* reply;
        const char* sent;
        Strings events;
    } kCases[] = {
        {{true, true, false, true, false, false, true, false, false},
         "200 SITE CHMOD ok",
         "SITE CHMOD 644 f",
         {}},
        {{}, "200 ok", "SITE CHMOD 0 f", {}},
        {{true, true, true, true, false, true, true, false, true},
         "550 Permission denied",
         "SITE CHMOD 755 f",
         {"error ftpAccessDenied", "ready"}},
        {{true, true, true, true, true, true, true, true, true},
         "500 SITE not understood",
         "SITE CHMOD 777 f",
         {"error ftpProtocolError", "ready"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sent);
        EngineSession s;
        s.server.reply("SITE", c.reply);
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        const auto& f = c.flags;
        s.p.engine.ChangeMode("f", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
        // The mode change leaves Busy false even before its reply and raises no busy event.
        EXPECT_FALSE(s.p.engine.Busy);
        ASSERT_TRUE(s.WaitForSent(1));
        EXPECT_EQ(s.Sent(), Strings{c.sent});
        // A following operation shows that nothing else was raised in between.
        if (!c.events.empty()) {
            ASSERT_TRUE(s.p.WaitForEvent("ready"));
        }
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        Strings expected = c.events;
        for (const char* event : {"busy", "ready", "DirectoryCreated"})
            expected.emplace_back(event);
        EXPECT_EQ(s.p.events, expected);
    }
}

// The whole mode, set-id and sticky bits included, goes out as its octal digits;
// bits above them (a file type from a stat) are not part of a mode change.
TEST(Directory, ChangeModeNumberKeepsSetIdAndStickyBits) {
    // The mode goes out as octal without leading zeros: 04755 gives "4755" and 0644 gives "644".
    // For 0100750 the bits above 07777 are dropped, leaving "750".
    const struct {
        unsigned mode;
        const char* reply;
        const char* sent;
        Strings events;
    } kCases[] = {
        {04755, "200 SITE CHMOD ok", "SITE CHMOD 4755 run me", {}},
        {02775, "200 SITE CHMOD ok", "SITE CHMOD 2775 run me", {}},
        {01777, "200 SITE CHMOD ok", "SITE CHMOD 1777 run me", {}},
        {0644, "200 SITE CHMOD ok", "SITE CHMOD 644 run me", {}},
        {0100750, "200 SITE CHMOD ok", "SITE CHMOD 750 run me", {}},
        {06711, "550 Not permitted", "SITE CHMOD 6711 run me", {"error ftpAccessDenied", "ready"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sent);
        EngineSession s;
        Say(s.server, c.sent, c.reply);
        // Any other mode text gets a 500 and would show up as an unexpected protocol error.
        s.server.reply("SITE", "500 Unexpected mode text"); // any other text
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        s.p.engine.ChangeModeNumber("run me", c.mode);
        EXPECT_FALSE(s.p.engine.Busy);
        ASSERT_TRUE(s.WaitForSent(1));
        if (!c.events.empty()) {
            ASSERT_TRUE(s.p.WaitForEvent("ready"));
        }
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        EXPECT_EQ(s.Sent(), (Strings{c.sent, "MKD x"}));
        Strings expected = c.events;
        for (const char* event : {"busy", "ready", "DirectoryCreated"})
            expected.emplace_back(event);
        EXPECT_EQ(s.p.events, expected);
    }
}

// The scan drops "." and "..", lists folders before files (each group in listing order) and keeps
// sizes as text. Every entry is tagged with the remote and local folder given. After the listing
// it returns with CWD /home, which becomes CurrentDirectory.
TEST(Directory, ScanListsFoldersFirstAndComesBack) {
    EngineSession s;
    // The quoted replies are why no PWD appears in the expected commands.
    Say(s.server, "CWD /pub", "250 \"/pub\" entered");
    Say(s.server, "CWD /home", "250 \"/home\" entered");
    s.server.setListing("drwxr-xr-x 2 u g 4096 Jan 01 2003 .\r\n"
                        "drwxr-xr-x 2 u g 4096 Jan 01 2003 ..\r\n"
                        "-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n"
                        "drwxr-xr-x 2 u g 4096 Jan 01 2003 docs\r\n"
                        "-rw-r--r-- 1 u g 20 Jan 01 2003 b.txt\r\n"
                        "drwxr-xr-x 2 u g 4096 Jan 01 2003 src\r\n"
                        "-rw-r--r-- 1 u g 30 Jan 01 2003 c.txt\r\n");
    ASSERT_TRUE(s.LogIn());
    ScanResult result;
    s.p.engine.ScanDirectory("/pub", "/local/pub", "/home", result);
    EXPECT_TRUE(result.Done);
    EXPECT_EQ(result.Names, (Strings{"docs", "src", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(result.Kinds, (Strings{"Dir", "Dir", "File", "File", "File"}));
    EXPECT_EQ(result.Sizes, (Strings{"4096", "4096", "10", "20", "30"}));
    EXPECT_EQ(result.RemoteFolders, Strings(5, "/pub"));
    EXPECT_EQ(result.LocalFolders, Strings(5, "/local/pub"));
    EXPECT_EQ(s.Sent(), (Strings{"CWD /pub", "TYPE A", "PASV", "LIST", "CWD /home"}));
    EXPECT_EQ(s.p.engine.CurrentDirectory, "/home");
    EXPECT_TRUE(s.p.errors.empty());
    EXPECT_FALSE(s.p.engine.Busy);
}

// When the folder cannot be entered, Done is false and the stale name is cleared. The scan still
// goes back to /home and reports one ftpPermissionDenied. Busy clears only later, hence the wait.
TEST(Directory, ScanOfAFolderThatCannotBeEnteredStillGoesBack) {
    EngineSession s;
    Say(s.server, "CWD /secret", "550 Permission denied");
    Say(s.server, "CWD /home", "250 \"/home\" entered");
    ASSERT_TRUE(s.LogIn());
    ScanResult result;
    result.Names = {"stale"};
    s.p.engine.ScanDirectory("/secret", "/local", "/home", result);
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(result.Names.empty());
    EXPECT_EQ(s.Sent(), (Strings{"CWD /secret", "CWD /home"}));
    EXPECT_EQ(s.p.errors, std::vector<FtpError>{FtpError::ftpPermissionDenied});
    ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
}

// A scan aside hands its entries to the caller only: the shown listing stays in Files
// and Folders, no busy, ready or listing-done event is raised, and scans follow each
// other at once.
TEST(Directory, ScanAsideHandsItsEntriesToTheCallerAndLeavesTheListsAlone) {
    EngineSession s;
    s.server.setListing("drwxr-xr-x 2 u g 4096 Jan 01 2003 shown-dir\r\n"
                        "-rw-r--r-- 1 u g 5 Jan 01 2003 shown.txt\r\n");
    Say(s.server, "CWD /pub", "250 \"/srv/pub\" entered"); // the server's own name for it
    Say(s.server, "CWD /home", "250 \"/home\" entered");
    s.server.reply("MKD", "257 \"/x\" created");
    ASSERT_TRUE(s.LogIn());
    // The Refresh fills Folders and Files with the entries that must survive the scans.
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    s.server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n"
                        "drwxr-xr-x 2 u g 4096 Mar 05 2004 docs\r\n"
                        "-rw-r--r-- 1 u g 5000000000 Jan 01 2003 big.iso\r\n");
    s.p.ClearRecords();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ScanResult result;
        result.Names = {"stale"};
        // The stale name put in before must be replaced, not appended to.
        EXPECT_TRUE(s.p.engine.ScanDirectoryAside("/pub", "/local/pub", "/home", result));
        EXPECT_TRUE(result.Done);
        EXPECT_EQ(result.Names, (Strings{"docs", "a.txt", "big.iso"}));
        EXPECT_EQ(result.Kinds, (Strings{"Dir", "File", "File"}));
        // A size beyond 32 bits, 5000000000, comes back unchanged.
        EXPECT_EQ(result.Sizes, (Strings{"4096", "10", "5000000000"}));
        EXPECT_EQ(result.RemoteFolders, Strings(3, "/pub"));
        EXPECT_EQ(result.LocalFolders, Strings(3, "/local/pub"));
        // EnteredFolder is the server's quoted name from the CWD reply, while RemoteFolders keep
        // "/pub" as given.
        EXPECT_EQ(result.EnteredFolder, "/srv/pub");
        ASSERT_EQ(result.Folders.Count, 1);
        ASSERT_EQ(result.Files.Count, 2);
        EXPECT_EQ(result.Folders.Name(0), "docs");
        EXPECT_EQ(result.Files.Name(1), "big.iso");
        EXPECT_EQ(result.Files.Text(1, colAttrib), "-rw-r--r--");
        EXPECT_FALSE(s.p.engine.Busy);
        EXPECT_EQ(s.p.engine.CurrentDirectory, "/home");
    }
    // TYPE A appears once, with the Refresh; each scan's listing goes out without it.
    EXPECT_EQ(s.Sent(), (Strings{"TYPE A", "PASV", "LIST", "CWD /pub", "PASV", "LIST", "CWD /home",
                                 "CWD /pub", "PASV", "LIST", "CWD /home"}));
    EXPECT_EQ(Names(s.p.engine.Folders), Strings{"shown-dir"});
    EXPECT_EQ(Names(s.p.engine.Files), Strings{"shown.txt"});
    // The next operation shows that nothing of the scans was left to follow.
    s.p.engine.MakeDirectory("x");
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "DirectoryCreated"}));
}

// Both failures return false with nothing in Names, Files or Folders and Busy cleared. When the
// listing is refused, the unquoted default CWD reply is why PWD is sent.
TEST(Directory, ScanAsideThatFailsReportsAndReturnsNothing) {
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> setup;
        Strings sent;
    } kCases[] = {
        {"folder cannot be entered",
         [](ScriptedFtpServer& server) { Say(server, "CWD /secret", "550 Permission denied"); },
         {"CWD /secret", "CWD /home"}},
        {"listing refused",
         [](ScriptedFtpServer& server) { server.reply("LIST", "550 No access"); },
         {"CWD /secret", "PWD", "TYPE A", "PASV", "LIST", "CWD /home"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        Say(s.server, "CWD /home", "250 \"/home\" entered");
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        c.setup(s.server);
        ScanResult result;
        EXPECT_FALSE(s.p.engine.ScanDirectoryAside("/secret", "/local", "/home", result));
        EXPECT_FALSE(result.Done);
        EXPECT_TRUE(result.Names.empty());
        EXPECT_EQ(result.Files.Count + result.Folders.Count, 0);
        EXPECT_EQ(s.Sent(), c.sent);
        EXPECT_FALSE(s.p.engine.Busy);
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        // The error comes before the MKD's busy, so the scan raised no busy or ready of its own.
        EXPECT_EQ(s.p.events, (Strings{"error ftpPermissionDenied", "busy", "ready", "DirectoryCreated"}));
    }
}

// Abort stops a scan aside after the step in progress: the reply owed is taken, the
// way back is made, and the next command gets its own reply.
TEST(Directory, AbortedScanAsideTakesItsRepliesAndGoesBack) {
    // Abort is triggered either as "CWD /pub" goes out or once the listing is parsed. An empty
    // text matches any info of that kind.
    const struct {
        const char* name;
        FtpInfo when;
        const char* text; // empty: any
        Strings sent;
    } kCases[] = {
        {"while entering", FtpInfo::ftpTraceOut, "CWD /pub\r\n", {"CWD /pub", "CWD /home", "MKD x"}},
        {"while listing",
         FtpInfo::ftpListingParsed,
         "",
         {"CWD /pub", "TYPE A", "PASV", "LIST", "CWD /home", "MKD x"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        Say(s.server, "CWD /pub", "250 \"/pub\" entered");
        Say(s.server, "CWD /home", "250 \"/home\" entered");
        s.server.reply("MKD", "257 \"/x\" created");
        s.server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n"
                            "-rw-r--r-- 1 u g 20 Jan 01 2003 b.txt\r\n");
        ASSERT_TRUE(s.LogIn());
        bool armed = true;
        s.p.engine.AddInfoListener([&](TVesk* e, FtpInfo code, const std::string& text) {
            // armed makes the abort happen once.
            if (armed && code == c.when && (!*c.text || text == c.text)) {
                armed = false;
                e->Abort();
            }
        });
        ScanResult result;
        EXPECT_FALSE(s.p.engine.ScanDirectoryAside("/pub", "/local", "/home", result));
        EXPECT_FALSE(armed);
        EXPECT_TRUE(result.Names.empty());
        EXPECT_EQ(s.p.engine.CurrentDirectory, "/home") << s.p.conversation;
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "DirectoryCreated"}));
        EXPECT_TRUE(s.p.errors.empty());
        // Aborted while entering, the scan sends no listing and goes straight back. Aborted while
        // listing, it finishes the LIST before CWD /home. In both cases the MKD gets its own
        // reply.
        EXPECT_EQ(s.Sent(), c.sent);
    }
}

// Refused while an operation runs or without a connection; a keep-alive in flight is
// waited out instead.
TEST(Directory, ScanAsideWaitsForAKeepAliveButNotForAnOperation) {
    // While MKD runs, a scan aside returns false, raises ftpAlreadyBusy and sends nothing. The
    // NOOP handler holds its reply for up to 5 s (500 × 10 ms) until released. A 100 ms second and
    // an interval of 1 bring the first NOOP soon.
    EngineSession s;
    auto released = std::make_shared<std::atomic<bool>>(false);
    s.server.reply("MKD", "257 \"/x\" created");
    s.server.on(M::Verb, "NOOP", [released](FtpSession& session, const std::string&) {
        for (int i = 0; i < 500 && !*released; ++i)
            session.pause(10);
        session.reply("200 NOOP ok");
    });
    s.server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n");
    ASSERT_TRUE(s.LogIn());
    ScanResult result;
    s.p.engine.MakeDirectory("x");
    EXPECT_FALSE(s.p.engine.ScanDirectoryAside("/pub", "/local", "/", result));
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "info ftpAlreadyBusy", "ready", "DirectoryCreated"}));
    EXPECT_EQ(s.Sent(), Strings{"MKD x"});

    s.p.engine.SecondMs = 100;
    s.p.engine.SetNoopInterval(1);
    ASSERT_TRUE(s.server.waitFor([&] {
        const Strings sent = s.Sent();
        return std::find(sent.begin(), sent.end(), "NOOP") != sent.end();
    }));
    // Setting the interval to 0 after the first NOOP is expected to leave it the only NOOP in the
    // sent commands checked below.
    s.p.engine.SetNoopInterval(0);
    ASSERT_TRUE(s.p.engine.Busy); // the keep-alive waits for its reply
    // The single-shot timer can fire only while the event loop runs. A true return therefore shows
    // that the scan waited with the loop running for the NOOP reply, then scanned.
    QTimer::singleShot(50, [released] { *released = true; });
    EXPECT_TRUE(s.p.engine.ScanDirectoryAside("/pub", "/local", "/", result));
    EXPECT_EQ(result.Names, Strings{"a.txt"});
    const Strings sent = s.Sent();
    // The first command, the MKD, is skipped. The unquoted replies to CWD /pub and CWD / are why
    // each is followed by PWD.
    EXPECT_EQ(Strings(sent.begin() + 1, sent.end()),
              (Strings{"NOOP", "CWD /pub", "PWD", "TYPE A", "PASV", "LIST", "CWD /", "PWD"}));

    // Without a connection, the scan aside fails with only the disconnected info.
    EngineProbe offline;
    EXPECT_FALSE(offline.engine.ScanDirectoryAside("/pub", "/local", "/", result));
    EXPECT_EQ(offline.events, Strings{"info ftpServerDisconnected"});
}

// GetFileInfo lists the folder, finds the named file or folder, fills the caller's entry and goes
// back to "/". When nothing matches, only Name is emptied and Size keeps "caller's". The unquoted
// default CWD replies explain both PWDs.
TEST(Directory, FileInfoFindsTheEntryOrLeavesTheNameEmpty) {
    const struct {
        const char* name;
        const char* expectName;
        const char* expectSize;
        bool found;
    } kCases[] = {
        {"b.txt", "b.txt", "20", true},
        {"docs", "docs", "4096", true},
        {"missing.txt", "", "caller's", false}, // other fields stay as the caller put them
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n"
                            "-rw-r--r-- 1 u g 20 Jan 01 2003 b.txt\r\n"
                            "drwxr-xr-x 2 u g 4096 Jan 01 2003 docs\r\n");
        ASSERT_TRUE(s.LogIn());
        VeskFileInfo entry;
        entry.Name = "caller's";
        entry.Size = "caller's";
        EXPECT_EQ(s.p.engine.GetFileInfo("/pub", c.name, "/", entry), c.found);
        EXPECT_EQ(entry.Name, c.expectName);
        EXPECT_EQ(entry.Size, c.expectSize);
        EXPECT_EQ(s.Sent(), (Strings{"CWD /pub", "PWD", "TYPE A", "PASV", "LIST", "CWD /", "PWD"}));
    }
}

// Nothing is found where nothing could be listed, whatever the caller's entry holds.
TEST(Directory, FileInfoFindsNothingInAFolderItCannotList) {
    // A refused CWD and a refused LIST must both return false with one ftpPermissionDenied, even
    // though the entry already holds a name.
    for (bool listRefused : {false, true}) {
        SCOPED_TRACE(listRefused ? "LIST refused" : "CWD refused");
        EngineSession s;
        if (listRefused)
            s.server.reply("LIST", "550 No access");
        else
            Say(s.server, "CWD /secret", "550 Permission denied");
        ASSERT_TRUE(s.LogIn());
        VeskFileInfo entry;
        entry.Name = "a.txt";
        EXPECT_FALSE(s.p.engine.GetFileInfo("/secret", "a.txt", "/", entry));
        EXPECT_EQ(s.p.errors, std::vector<FtpError>{FtpError::ftpPermissionDenied});
        ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
    }
}

// Four operations started during the MKD are each refused with ftpAlreadyBusy between its busy and
// ready, and only MKD is sent.
TEST(Directory, BusyEngineRefusesAndTheRunningOperationEndsNormally) {
    EngineSession s;
    s.server.reply("MKD", "257 \"/x\" created");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.MakeDirectory("x");
    s.p.engine.ChangeDirectory("elsewhere");
    s.p.engine.DeleteFile("f");
    s.p.engine.Refresh();
    s.p.engine.GetFile("f", "/nonexistent/f");
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(s.Sent(), Strings{"MKD x"});
    EXPECT_EQ(s.p.events,
              (Strings{"busy", "info ftpAlreadyBusy", "info ftpAlreadyBusy", "info ftpAlreadyBusy",
                       "info ftpAlreadyBusy", "ready", "DirectoryCreated"}));
    EXPECT_EQ(s.p.infos[0], "ftpAlreadyBusy: The component is busy doing something");
}

TEST(Directory, OperationsWithoutAConnectionAreRefused) {
    // Every operation here must end with only the disconnected info and Busy false; the local
    // paths of GetFile and PutFile do not exist.
    const std::function<void(TVesk&)> kOperations[] = {
        [](TVesk& e) { e.ChangeDirectory("a"); },
        [](TVesk& e) { e.ChangeToParent(); },
        [](TVesk& e) { e.MakeDirectory("a"); },
        [](TVesk& e) { e.RemoveDirectory("a"); },
        [](TVesk& e) { e.DeleteFile("a"); },
        [](TVesk& e) { e.Rename("a", "b"); },
        [](TVesk& e) { e.RenameFiles({"a"}, {"b"}); },
        [](TVesk& e) { e.MoveFiles({"a"}, "d"); },
        [](TVesk& e) { e.Refresh(); },
        [](TVesk& e) { e.GetFile("a", "/nonexistent/a"); },
        [](TVesk& e) { e.PutFile("/nonexistent/a", "a"); },
    };
    int index = 0;
    for (const auto& run : kOperations) {
        SCOPED_TRACE(index++);
        EngineProbe p;
        run(p.engine);
        EXPECT_EQ(p.events, Strings{"info ftpServerDisconnected"});
        EXPECT_EQ(p.infos, Strings{"ftpServerDisconnected: Not connected to the server"});
        EXPECT_FALSE(p.engine.Busy);
    }
}

// In synchronous mode, ChangeDirectory returns with all its events already raised and the new
// directory set, without any waiting.
TEST(Directory, SynchronousChangeDirectoryReturnsWhenDone) {
    EngineSession s;
    s.server.reply("CWD", "250 \"/pub\" is current");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.SetAsynchronous(false);
    s.p.engine.ChangeDirectory("pub");
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "DirectoryChanged"}));
    EXPECT_EQ(s.p.engine.CurrentDirectory, "/pub");
    EXPECT_FALSE(s.p.engine.Busy);
}

// A CR, an LF or a NUL in a name fails with "Invalid character in name" as a protocol error. The
// command's completion event still follows its ready, and ChangeMode raises only the error and
// ready.
TEST(Directory, NamesWithLineBreaksAreNeverSent) {
    const struct {
        const char* name;
        std::function<void(TVesk&)> run;
        Strings events;
    } kCases[] = {
        {"CWD",
         [](TVesk& e) { e.ChangeDirectory("a\r\nDELE x"); },
         {"busy", "error ftpProtocolError", "ready", "DirectoryChanged"}},
        {"MKD",
         [](TVesk& e) { e.MakeDirectory("a\nb"); },
         {"busy", "error ftpProtocolError", "ready", "DirectoryCreated"}},
        {"DELE",
         [](TVesk& e) { e.DeleteFile(std::string("a\0b", 3)); },
         {"busy", "error ftpProtocolError", "ready", "FileDeleted"}},
        {"Rnto",
         [](TVesk& e) { e.Rename("a", "b\rc"); },
         {"busy", "error ftpProtocolError", "ready", "FileRenamed"}},
        {"SITE",
         [](TVesk& e) { e.ChangeMode("a\nb", true, true, true, true, true, true, true, true, true); },
         {"error ftpProtocolError", "ready"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.reply("RNFR", "350 Ready");
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        c.run(s.p.engine);
        ASSERT_TRUE(s.p.WaitForEvent("ready"));
        s.p.engine.MakeDirectory("next");
        // The second ready is the MKD's, so the whole event list is in.
        ASSERT_TRUE(s.p.WaitFor([&] { return s.p.Count("ready") == 2; }));
        EXPECT_EQ(s.p.errorTexts, Strings{"Invalid character in name"});
        Strings expected = c.events;
        for (const char* event : {"busy", "ready", "DirectoryCreated"})
            expected.emplace_back(event);
        EXPECT_EQ(s.p.events, expected);
        const Strings sent = s.Sent();
        // Only "RNFR a", from the Rnto case, and the following MKD are accepted on the wire.
        for (const auto& command : sent)
            EXPECT_TRUE(command == "RNFR a" || command == "MKD next") << command;
        EXPECT_EQ(sent.back(), "MKD next");
    }
}

// The mode change takes no busy test; a bad name is refused without touching the
// operation that runs meanwhile, which ends by its own reply.
TEST(Directory, ChangeModeWithABadNameLeavesARunningOperationAlone) {
    // The MKD reply is held 300 ms and then refused. The bad ChangeMode name is rejected at once
    // with a protocol error, while the MKD still ends by its own 550, ready and DirectoryCreated.
    // Only MKD is sent.
    EngineSession s;
    s.server.on(M::Verb, "MKD", [](FtpSession& session, const std::string&) {
        session.pause(300);
        session.reply("550 Exists");
    });
    ASSERT_TRUE(s.LogIn());
    s.p.engine.MakeDirectory("x");
    s.p.engine.ChangeMode("a\r\nDELE y", true, true, false, true, false, false, true, false, false);
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpProtocolError", "error ftpPermissionDenied", "ready",
                                   "DirectoryCreated"}));
    EXPECT_EQ(s.p.errorTexts, (Strings{"Invalid character in name", "Access denied or file not found"}));
    EXPECT_EQ(s.Sent(), Strings{"MKD x"});
}
