// The FEAT exchange after the login and what it changes: UTF8 asked for when offered,
// listings with MLSD when MLST is offered, and LIST for a mask, when asked for, and
// after a server refused MLSD.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/EngineSession.h"
#include "support/ListNames.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Every fact in the MLST line is starred, so the login is expected to send OPTS UTF8 ON but no
// OPTS MLST.
constexpr const char* kMlstFeatures = "211-Features:\r\n"
                                      " EPRT\r\n"
                                      " EPSV\r\n"
                                      " MDTM\r\n"
                                      " MLST type*;size*;modify*;UNIX.mode*;\r\n"
                                      " REST STREAM\r\n"
                                      " SIZE\r\n"
                                      " UTF8\r\n"
                                      "211 End\r\n";

// As pyftpdlib offers them: mode, owner and group only when asked for.
constexpr const char* kUnixFactsFeatures =
    "211-Features:\r\n"
    " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\r\n"
    " UTF8\r\n"
    "211 End\r\n";

// The listed folder and its parent, a name with a leading blank and "; " in it, a
// folder, a file, and links to a listed folder and to a listed file.
constexpr const char* kMlsdListing =
    "type=cdir;modify=20240101120000;UNIX.mode=0755; /\r\n"
    "type=pdir;modify=20240101120000;UNIX.mode=0755; ..\r\n"
    "type=file;size=1234;modify=20240101120000;UNIX.mode=0644;  odd; name.txt\r\n"
    "type=dir;sizd=4096;modify=20240101120000;UNIX.mode=0755; pub\r\n"
    "type=file;size=7;modify=20240101120000;UNIX.mode=0644; plain\r\n"
    "type=OS.unix=slink:pub;modify=20240101120000; to-pub\r\n"
    "type=OS.unix=slink:plain;modify=20240101120000; to-plain\r\n";

// MLSD as a server that implements it answers: its data, then 226.
void ServeMlsd(ScriptedFtpServer& server, std::string payload) {
    // The payload is captured by value because the handler runs long after ServeMlsd has returned.
    // The 150 goes out before the data connection opens, as in a normal transfer.
    server.on(ScriptedFtpServer::Match::Verb, "MLSD", [payload](FtpSession& session, const std::string&) {
        session.reply("150 Opening data connection.");
        // When the data connection can't be opened, the handler returns without any final reply,
        // so no 226 follows.
        if (!session.openData()) return;
        session.sendData(payload);
        session.closeData();
        session.reply("226 Transfer complete.");
    });
}

// The result runs from the first FEAT to the last command the server saw, so right after LogIn it
// is the end of the login. With no FEAT sent, find returns end and the result is empty.
Strings LoginTail(const EngineSession& s) {
    const Strings all = s.server.commands();
    const auto feat = std::find(all.begin(), all.end(), "FEAT");
    return {feat, all.end()};
}

} // namespace

// ParseFeatures takes the reply's lines without line ends. The "refused" and "one line" cases both
// feed no lines and expect no offered lines and every flag false.
TEST(Features, FeatRepliesAreRead) {
    const struct {
        const char* name;
        Strings lines;
        Strings offered;
        // Per the cases, offered lines are the feature lines without their leading blank, and the
        // 211 opening and closing lines and any line without a leading blank are dropped. A 214
        // reply yields nothing even when it lists MLST. Matching ignores case ("mlst" sets Mlst).
        // "AUTH TLS;SSL" sets both AUTH flags, and a bare "REST" does not set RestStream.
        bool mlst, utf8, epsv, eprt, size, mdtm, restStream, authTls, authSsl;
    } kCases[] = {
        {"refused", {}, {}, false, false, false, false, false, false, false, false, false},
        {"one line", {}, {}, false, false, false, false, false, false, false, false, false},
        {"not 211",
         {"214-Help", " MLST", "214 End"},
         {},
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         false},
        {"every kind",
         {"211-Features:", " mlst Type*;Size*;", " UTF8", " EPSV", " EPRT", " SIZE", " MDTM", " REST STREAM",
          " AUTH TLS;SSL", "not a feature line", "211 End"},
         {"mlst Type*;Size*;", "UTF8", "EPSV", "EPRT", "SIZE", "MDTM", "REST STREAM", "AUTH TLS;SSL"},
         true,
         true,
         true,
         true,
         true,
         true,
         true,
         true,
         true},
        {"auth on separate lines, bare REST",
         {"211-x", " AUTH SSL", " AUTH TLS", " REST", "211 End"},
         {"AUTH SSL", "AUTH TLS", "REST"},
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         true,
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const FtpFeatures f = ParseFeatures(c.lines);
        EXPECT_EQ(f.Lines, c.offered);
        EXPECT_EQ(f.Mlst, c.mlst);
        EXPECT_EQ(f.Utf8, c.utf8);
        EXPECT_EQ(f.Epsv, c.epsv);
        EXPECT_EQ(f.Eprt, c.eprt);
        EXPECT_EQ(f.Size, c.size);
        EXPECT_EQ(f.Mdtm, c.mdtm);
        EXPECT_EQ(f.RestStream, c.restStream);
        EXPECT_EQ(f.AuthTls, c.authTls);
        EXPECT_EQ(f.AuthSsl, c.authSsl);
    }
    // The facts are split on ';' with their '*' markers kept, and the trailing ';' adds no empty
    // entry: "type*;size*;modify*;" gives three facts.
    EXPECT_EQ(ParseFeatures({"211-x", " MLST type*;size*;modify*;", "211 End"}).MlstFacts,
              (Strings{"type*", "size*", "modify*"}));
}

// A server without FEAT, or without MLST, sees the login and listing it always saw.
TEST(Features, LoginAsksOnceAndUtf8OnlyWhenOffered) {
    // The tail always ends at PWD. Between FEAT and PWD come OPTS UTF8 ON only when UTF8 is
    // offered, and OPTS MLST only when some offered fact lacks its '*'.
    const struct {
        const char* name;
        const char* feat; // raw reply; empty: the server does not know FEAT
        Strings tail;     // commands from FEAT to the end of the login
        bool mlst;
    } kCases[] = {
        {"unknown command", "", {"FEAT", "PWD"}, false},
        {"502", "502 Not implemented\r\n", {"FEAT", "PWD"}, false},
        {"one-line 211", "211 No features\r\n", {"FEAT", "PWD"}, false},
        {"no UTF8", "211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n", {"FEAT", "PWD"}, false},
        {"UTF8 and MLST", kMlstFeatures, {"FEAT", "OPTS UTF8 ON", "PWD"}, true},
        {"MLST offering Unix facts it does not send by default",
         kUnixFactsFeatures,
         {"FEAT", "OPTS UTF8 ON", "OPTS MLST type;perm;size;modify;unique;unix.mode;unix.uid;unix.gid;",
          "PWD"},
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        // For the "unknown command" case nothing is registered, so the scripted server answers
        // FEAT as it answers any verb it doesn't know.
        if (*c.feat) s.server.replyRaw("FEAT", c.feat);
        // The 501 is the same in every case and the login still goes on. Only the order of the
        // commands is checked.
        s.server.reply("OPTS", "501 Option not understood"); // its answer does not matter
        // A LIST listing and an MLSD handler are both installed, so whichever verb the engine
        // picks, "pub" comes back as the first folder.
        s.server.setListing("drwxr-xr-x 2 u g 4096 Jan 01 2003 pub\r\n");
        ServeMlsd(s.server, kMlsdListing);
        ASSERT_TRUE(s.LogIn());
        EXPECT_EQ(LoginTail(s), c.tail);
        EXPECT_EQ(s.p.engine.Features().Mlst, c.mlst);
        EXPECT_EQ(s.p.engine.CurrentDirectory, "/");
        s.p.engine.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        // Only the listing verb differs between cases: MLSD when FEAT offered MLST, LIST in every
        // other case, including a 211 reply that offers other features.
        EXPECT_EQ(s.Sent(), (Strings{"TYPE A", "PASV", c.mlst ? "MLSD" : "LIST"}));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
        ASSERT_GT(s.p.engine.Folders.Count, 0);
        EXPECT_EQ(s.p.engine.Folders.Name(0), "pub");
    }
}

// The listing goes through the parser and then through the cache, and the cached copy must give
// back the same names.
TEST(Features, MlsdEntriesKeepTheirNamesAndKindsAndGoThroughTheCache) {
    CacheFolderForTest cacheFolder;
    EngineSession s;
    s.server.replyRaw("FEAT", kMlstFeatures);
    ServeMlsd(s.server, kMlsdListing);
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    // Even with CacheExpire at 0, the second Refresh below is answered from the cache: FromCache
    // is set and no command is sent.
    e.Cache = true;
    e.CacheExpire = 0;
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.Sent().back(), "MLSD");
    // The cdir and pdir entries are left out. A name is everything after the first "; ", so " odd;
    // name.txt" keeps its leading blank and its inner "; ". Each link lands with its target's
    // kind: to-plain among the files, to-pub among the folders.
    EXPECT_EQ(Names(e.Files), (Strings{" odd; name.txt", "plain", "to-plain"}));
    EXPECT_EQ(Names(e.Folders), (Strings{"pub", "to-pub"}));
    // The size comes from the size fact, and UNIX.mode 0644 is shown as "-rw-r--r--". The folder's
    // 0755 becomes "drwxr-xr-x".
    EXPECT_EQ(e.Files.Text(0, colSize), "1234");
    EXPECT_EQ(e.Files.Text(0, colAttrib), "-rw-r--r--");
    EXPECT_EQ(e.Folders.Text(0, colAttrib), "drwxr-xr-x");
    // Index 1 is to-pub, the second folder in listing order. Its link column shows its slink
    // target.
    EXPECT_EQ(e.Folders.Text(1, colSymbolLink), "-> pub");
    EXPECT_EQ(e.Files.Text(2, colSymbolLink), "-> plain");
    // The raw listing keeps all seven lines, the cdir and pdir ones included.
    EXPECT_EQ(e.RawListing().size(), 7u);

    // The command count is taken before the second Refresh, so any command the cache hit sent
    // would show up as growth.
    const std::size_t sent = s.Sent().size();
    // The records are cleared so the wait below can only be met by the second ListingDone.
    s.p.ClearRecords();
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_TRUE(e.FromCache);
    EXPECT_EQ(s.Sent().size(), sent);
    EXPECT_EQ(Names(e.Files), (Strings{" odd; name.txt", "plain", "to-plain"}));
    EXPECT_EQ(Names(e.Folders), (Strings{"pub", "to-pub"}));
}

// A refused MLSD, or one that names no link target (so a link's kind would be a guess),
// is followed by LIST in the same Refresh, and LIST stays for the connection.
TEST(Features, MlsdRefusedOrWithoutLinkTargetsFallsBackToListForTheConnection) {
    // The LIST listing names a-link -> a.txt, so after the fallback the link is filed with its
    // target, a plain file.
    const struct {
        const char* name;
        bool passive;
        const char* mlsd; // empty: refused
    } kCases[] = {
        {"refused, passive", true, ""},
        {"refused, active", false, ""},
        {"no link target", true, "type=OS.unix=slink:;size=5; a-link\r\ntype=file;size=5; a.txt\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.replyRaw("FEAT", kMlstFeatures);
        // An empty mlsd text means the server answers MLSD with 550.
        if (*c.mlsd)
            ServeMlsd(s.server, c.mlsd);
        else
            s.server.reply("MLSD", "550 MLSD not allowed here");
        s.server.setListing(
            "drwxr-xr-x 2 u g 4096 Jan 01 2003 pub\r\n-rw-r--r-- 1 u g 5 Jan 01 2003 a.txt\r\n"
            "lrwxrwxrwx 1 u g 5 Jan 01 2003 a-link -> a.txt\r\n");
        ASSERT_TRUE(s.LogIn());
        TVesk& e = s.p.engine;
        // Each listing attempt opens its own data connection, so PASV or PORT is sent twice while
        // TYPE is sent once.
        e.Passive = c.passive;
        e.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"})); // no error for the refusal
        Strings verbs;
        // Only the verb is kept, the text before the first blank, because PORT carries an address.
        // A command with no blank is kept whole.
        for (const auto& command : s.Sent())
            verbs.push_back(command.substr(0, command.find(' ')));
        const std::string open = c.passive ? "PASV" : "PORT";
        EXPECT_EQ(verbs, (Strings{"TYPE", open, "MLSD", open, "LIST"}));
        EXPECT_EQ(Names(e.Folders), Strings{"pub"});
        EXPECT_EQ(Names(e.Files), (Strings{"a.txt", "a-link"}));

        // A second Refresh must go straight to LIST. MLSD counted once over the whole session
        // shows the fallback lasts for the connection.
        s.p.ClearRecords();
        e.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        const Strings sent = s.Sent();
        EXPECT_EQ(sent.back(), "LIST");
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "MLSD"), 1);
        EXPECT_EQ(Names(e.Files), (Strings{"a.txt", "a-link"}));
    }
}

// lcList forces LIST although MLST is offered. With lcAutomatic, a mask goes out as LIST's
// argument rather than MLSD. Both cases are served from the LIST listing, so a.txt is found either
// way.
TEST(Features, ListIsUsedWhenAskedForOrForAMask) {
    const struct {
        const char* name;
        TVeskListCommand command;
        const char* mask;
        const char* expected;
    } kCases[] = {
        {"always LIST", TVeskListCommand::lcList, "", "LIST"},
        {"mask", TVeskListCommand::lcAutomatic, "*.txt", "LIST *.txt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.replyRaw("FEAT", kMlstFeatures);
        ServeMlsd(s.server, kMlsdListing);
        s.server.setListing("-rw-r--r-- 1 u g 5 Jan 01 2003 a.txt\r\n");
        ASSERT_TRUE(s.LogIn());
        s.p.engine.ListCommand = c.command;
        s.p.engine.FileMask = c.mask;
        s.p.engine.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        EXPECT_EQ(s.Sent().back(), c.expected);
        EXPECT_EQ(Names(s.p.engine.Files), Strings{"a.txt"});
    }
}

// A scan lists with MLSD too, and a refusal there falls back as in Refresh.
TEST(Features, ScanListsWithMlsdAndFallsBack) {
    // The served listing and the LIST listing hold the same entries, so both runs must give the
    // same result.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "served");
        EngineSession s;
        s.server.replyRaw("FEAT", kMlstFeatures);
        if (refused)
            s.server.reply("MLSD", "500 Unknown command");
        else
            ServeMlsd(s.server, "type=dir;sizd=4096; docs\r\ntype=file;size=10; a b.txt\r\n");
        s.server.setListing(
            "drwxr-xr-x 2 u g 4096 Jan 01 2003 docs\r\n-rw-r--r-- 1 u g 10 Jan 01 2003 a b.txt\r\n");
        ASSERT_TRUE(s.LogIn());
        ScanResult result;
        // The commands expected below show the scan going to "/pub" first and ending with CWD to
        // "/home".
        s.p.engine.ScanDirectory("/pub", "/local/pub", "/home", result);
        EXPECT_TRUE(result.Done);
        EXPECT_EQ(result.Names, (Strings{"docs", "a b.txt"}));
        EXPECT_EQ(result.Kinds, (Strings{"Dir", "File"}));
        EXPECT_EQ(result.Sizes, (Strings{"4096", "10"}));
        // A refusal costs one more PASV and a LIST before the CWD back. In both runs the scan ends
        // with CWD and PWD.
        const Strings expected =
            refused ? Strings{"CWD /pub", "PWD", "TYPE A", "PASV", "MLSD", "PASV", "LIST", "CWD /home", "PWD"}
                    : Strings{"CWD /pub", "PWD", "TYPE A", "PASV", "MLSD", "CWD /home", "PWD"};
        EXPECT_EQ(s.Sent(), expected);
        // The refusal is never reported as an error.
        EXPECT_TRUE(s.p.errors.empty());
    }
}

// Offered Unix facts are asked for, so that entries show their mode, owner and group;
// a server that offers none of them sees the login it always saw.
TEST(Features, OfferedUnixFactsAreAskedForAndShown) {
    // A starred fact is one the server sends by default. An offered fact without a star is sent
    // only after OPTS MLST asks for it.
    const struct {
        const char* name;
        const char* mlst;   // the MLST feature line
        const char* option; // the OPTS MLST sent, or ""
        const char* facts;  // what MLSD adds once asked (or by default when no option is due)
        const char* attrib;
        const char* owner;
        const char* group;
    } kCases[] = {
        {"offered, not sent by default", "MLST type*;perm*;size*;modify*;UNIX.mode;UNIX.owner;UNIX.group;",
         "OPTS MLST type;perm;size;modify;UNIX.mode;UNIX.owner;UNIX.group;",
         "UNIX.mode=0640;UNIX.owner=alice;UNIX.group=staff;", "-rw-r-----", "alice", "staff"},
        {"numeric owner and group, the mode as pyftpdlib writes it",
         "MLST type*;size*;modify*;perm*;unix.mode;unix.uid;unix.gid;",
         "OPTS MLST type;size;modify;perm;unix.mode;unix.uid;unix.gid;",
         "unix.mode=0o640;unix.uid=1000;unix.gid=100;", "-rw-r-----", "1000", "100"},
        {"sent by default already", "MLST type*;perm*;size*;modify*;UNIX.mode*;UNIX.owner*;UNIX.group*;", "",
         "UNIX.mode=0640;UNIX.owner=alice;UNIX.group=staff;", "-rw-r-----", "alice", "staff"},
        {"not offered", "MLST type*;perm*;size*;modify*;", "", "", "radfwMT", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.replyRaw("FEAT", std::string("211-Features:\r\n ") + c.mlst + "\r\n211 End\r\n");
        // The flag starts true when no OPTS is due, so MLSD adds the facts from the first listing.
        // Otherwise it stays false until OPTS arrives. Both handlers hold the same flag through
        // the shared pointer.
        auto asked = std::make_shared<std::atomic<bool>>(*c.option == '\0');
        s.server.on(ScriptedFtpServer::Match::Verb, "OPTS", [asked](FtpSession& session, const std::string&) {
            *asked = true;
            session.reply("200 MLST OPTS ok");
        });
        const std::string facts = c.facts;
        s.server.on(ScriptedFtpServer::Match::Verb, "MLSD",
                    [asked, facts](FtpSession& session, const std::string&) {
                        session.reply("150 Opening data connection.");
                        if (!session.openData()) return;
                        session.sendData("type=file;perm=radfwMT;size=5;modify=20240101120000;" +
                                         (*asked ? facts : "") + " a.txt\r\n");
                        session.closeData();
                        session.reply("226 Transfer complete.");
                    });
        ASSERT_TRUE(s.LogIn());
        // OPTS MLST names the offered facts in their offered order and case, without '*'. No OPTS
        // UTF8 is expected because these FEAT replies offer no UTF8.
        EXPECT_EQ(LoginTail(s), (*c.option ? Strings{"FEAT", c.option, "PWD"} : Strings{"FEAT", "PWD"}));
        s.p.engine.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        ASSERT_EQ(s.p.engine.Files.Count, 1);
        // Mode 0640 and the form "0o640" both give "-rw-r-----". When no Unix fact is offered, the
        // attribute column shows the perm fact "radfwMT" and owner and group stay empty.
        EXPECT_EQ(s.p.engine.Files.Text(0, colAttrib), c.attrib);
        EXPECT_EQ(s.p.engine.Files.Text(0, colOwner), c.owner);
        EXPECT_EQ(s.p.engine.Files.Text(0, colGroup), c.group);
    }
}
