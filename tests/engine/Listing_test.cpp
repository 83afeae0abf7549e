// Data connections and listings against the scripted server: passive and active mode,
// line framing of the listing data (NUL bytes, overlong lines), the listing cache,
// passive replies and active peers that point elsewhere, refused LIST, and abort.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/EngineSession.h"
#include "support/ListNames.h"
#include "support/Loopback.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// ".", "..", a line no parser knows, a bare LF line end and a last line without one.
constexpr const char* kMixedListing = "drwxr-xr-x 2 u g 4096 Jan 01 2003 .\r\n"
                                      "drwxr-xr-x 2 u g 4096 Jan 01 2003 ..\r\n"
                                      "drwxr-xr-x 2 u g 4096 Jan 01 2003 pub\r\n"
                                      "-rw-r--r-- 1 u g 1234 Jan 01 2003 readme.txt\n"
                                      "this is no listing line\r\n"
                                      "-rw-r--r-- 1 u g 99 Jan 01 2003 last.bin";

bool HasInfoText(const EngineProbe& p, const std::string& text) {
    return std::find(p.infos.begin(), p.infos.end(), text) != p.infos.end();
}

} // namespace

TEST(Listing, EveryModeAndReplyOrderKeepsEveryLineAndParsesTheEntries) {
    for (bool passive : {true, false}) {
        for (auto order : {TransferScript::Order::DataThenReply, TransferScript::Order::ReplyThenData}) {
            SCOPED_TRACE(std::string(passive ? "passive" : "active") +
                         (order == TransferScript::Order::ReplyThenData ? ", reply first" : ", data first"));
            EngineSession s;
            s.server.setListing(kMixedListing);
            TransferScript script;
            script.order = order;
            s.server.setTransfer(script);
            ASSERT_TRUE(s.LogIn());
            s.p.engine.Passive = passive;
            s.p.engine.Refresh();
            ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
            EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
            const Strings sent = s.Sent();
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0], "TYPE A");
            EXPECT_EQ(sent[1].rfind(passive ? "PASV" : "PORT 127,0,0,1,", 0), 0u) << sent[1];
            EXPECT_EQ(sent[2], "LIST");
            EXPECT_EQ(Names(s.p.engine.Folders), Strings{"pub"});
            EXPECT_EQ(Names(s.p.engine.Files), (Strings{"readme.txt", "last.bin"}));
            EXPECT_EQ(s.p.engine.RawListing(),
                      (Strings{"drwxr-xr-x 2 u g 4096 Jan 01 2003 .", "drwxr-xr-x 2 u g 4096 Jan 01 2003 ..",
                               "drwxr-xr-x 2 u g 4096 Jan 01 2003 pub",
                               "-rw-r--r-- 1 u g 1234 Jan 01 2003 readme.txt", "this is no listing line",
                               "-rw-r--r-- 1 u g 99 Jan 01 2003 last.bin"}));
            EXPECT_FALSE(s.p.engine.FromCache);
            const auto peers = s.server.dataPeers();
            ASSERT_EQ(peers.size(), 1u);
            EXPECT_EQ(peers[0].passive, passive);
            EXPECT_EQ(s.p.engine.TransferBytes, std::string(kMixedListing).size());
        }
    }
}

TEST(Listing, LinesSplitAcrossReadsAreWhole) {
    std::string listing;
    for (int i = 0; i < 3000; ++i)
        listing += "-rw-r--r-- 1 user group " + std::to_string(i) + " Jan 01 2003 file-" + std::to_string(i) +
                   ".txt\r\n";
    EngineSession s;
    s.server.setListing(listing);
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    ASSERT_EQ(s.p.engine.Files.Count, 3000);
    EXPECT_EQ(s.p.engine.RawListing().size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(s.p.engine.Files.Name(i), "file-" + std::to_string(i) + ".txt");
        ASSERT_EQ(s.p.engine.Files.Text(i, colSize), std::to_string(i));
    }
}

TEST(Listing, FileMaskIsTheListArgument) {
    EngineSession s;
    ASSERT_TRUE(s.LogIn());
    s.p.engine.FileMask = "*.txt";
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.Sent().back(), "LIST *.txt");
}

TEST(Listing, FreshCacheServesTheListingWithoutTheServer) {
    CacheFolderForTest cacheFolder;
    EngineSession s;
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    TVeskFileInfoList folders, files;
    folders.AddFields("cached-dir", "drwxr-xr-x", "1/1/03 12:00", "0", "", "u", "g", "");
    files.AddFields("cached.txt", "-rw-r--r--", "1/1/03 12:00", "5", "", "u", "g", "");
    WriteCacheFile(CacheFileName(e.Server(), e.Username, "/", true, e.Port), folders);
    WriteCacheFile(CacheFileName(e.Server(), e.Username, "/", false, e.Port), files);
    e.Cache = true;
    e.CacheExpire = 0; // no expiry: independent of today's date
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"ready", "ListingDone"})); // no busy test, no connection
    EXPECT_TRUE(s.Sent().empty());
    EXPECT_TRUE(e.FromCache);
    EXPECT_EQ(Names(e.Folders), Strings{"cached-dir"});
    EXPECT_EQ(Names(e.Files), Strings{"cached.txt"});
}

TEST(Listing, HalfACacheListsFromTheServerAndTheListingIsCached) {
    CacheFolderForTest cacheFolder;
    EngineSession s;
    s.server.setListing(kMixedListing);
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    const std::string foldersFile = CacheFileName(e.Server(), e.Username, "/", true, e.Port);
    const std::string filesFile = CacheFileName(e.Server(), e.Username, "/", false, e.Port);
    TVeskFileInfoList stale;
    stale.AddFields("stale-dir", "", "", "0", "", "", "", "");
    WriteCacheFile(foldersFile, stale);
    e.Cache = true;
    e.CacheExpire = 0;
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
    EXPECT_EQ(s.Sent().back(), "LIST");
    EXPECT_FALSE(e.FromCache);
    // The fresh listing replaced both files.
    TVeskFileInfoList folders, files;
    ASSERT_TRUE(ReadCacheFile(foldersFile, folders, 0));
    ASSERT_TRUE(ReadCacheFile(filesFile, files, 0));
    EXPECT_EQ(Names(folders), Strings{"pub"});
    EXPECT_EQ(Names(files), (Strings{"readme.txt", "last.bin"}));
}

TEST(Listing, UnusablePassiveRepliesAreProtocolErrors) {
    const char* const kReplies[] = {
        "227 Entering Passive Mode",
        "227 Entering Passive Mode (127,0,0,1,200)",
        "227 Entering Passive Mode (127,0,0,256,1,1)",
        "227 Entering Passive Mode (127,0,0,1,x,1)",
        "227 Entering Passive Mode (127,0,0,1,0,0)",
        "227 =127,0,0,1,0,0",
        "425 Cannot open passive connection",
    };
    for (const char* reply : kReplies) {
        SCOPED_TRACE(reply);
        EngineSession s;
        s.server.reply("PASV", reply);
        ASSERT_TRUE(s.LogIn());
        s.p.engine.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpProtocolError", "ready", "ListingDone"}));
        EXPECT_EQ(s.Sent(), (Strings{"TYPE A", "PASV"}));
        EXPECT_TRUE(s.p.engine.Connected);
    }
}

TEST(Listing, PassiveReplyWithOrWithoutParenthesesConnects) {
    for (const char* form : {"227 Entering Passive Mode ({}).", "227 ={}", "227 Entering Passive Mode {}"}) {
        SCOPED_TRACE(form);
        EngineSession s;
        s.server.setListing(kMixedListing);
        s.server.setPassiveReplyForm(form);
        ASSERT_TRUE(s.LogIn());
        s.p.engine.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
        EXPECT_EQ(s.p.engine.Files.Count, 2);
    }
}

TEST(Listing, PassiveReplyNamingAnotherHostConnectsToTheServer) {
    EngineSession s;
    s.server.setListing(kMixedListing);
    s.server.setPassiveReplyAddress("192,0,2,7");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
    const auto peers = s.server.dataPeers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].address, "127.0.0.1");
    EXPECT_TRUE(HasInfoText(s.p,
                            "ftpDebug: Passive reply names 192.0.2.7; connecting to the server's address "
                            "127.0.0.1 instead"));
    EXPECT_EQ(s.p.engine.Files.Count, 2);
}

TEST(Listing, ActiveConnectionFromAnotherAddressIsRefused) {
    EngineSession s;
    s.server.setListing(kMixedListing);
    s.server.setActiveSource("127.0.0.2");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Passive = false;
    s.p.engine.Refresh();
    ASSERT_TRUE(
        s.p.WaitFor([&] { return HasInfoText(s.p, "ftpDebug: Refused a data connection from 127.0.0.2"); }));
    // The stranger's data never become the listing; the server's final reply alone
    // does not end it, and Abort does.
    ASSERT_TRUE(s.p.WaitFor([&] { return s.p.engine.LastReply().rfind("226", 0) == 0; }));
    EXPECT_TRUE(s.p.engine.RawListing().empty());
    EXPECT_FALSE(s.p.Has("ListingDone"));
    s.p.engine.Abort();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpPermissionDenied", "ready", "ListingDone"}));
    EXPECT_EQ(s.p.engine.Files.Count, 0);
    EXPECT_TRUE(s.p.engine.Connected);
}

TEST(Listing, ActiveModeWaitsPastAStrangerForTheServer) {
    EngineSession s;
    auto port = std::make_shared<std::atomic<int>>(0);
    s.server.on(
        ScriptedFtpServer::Match::Verb, "PORT", [port](FtpSession& session, const std::string& argument) {
            unsigned h[6] = {};
            std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
            *port = static_cast<int>(h[4] * 256 + h[5]);
            session.reply("200 PORT ok");
        });
    s.server.on(ScriptedFtpServer::Match::Verb, "LIST", [port](FtpSession& session, const std::string&) {
        session.reply("150 Here comes the listing.");
        // Another local address gets to the port first and offers a listing of its own.
        Fd stranger(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(static_cast<std::uint16_t>(port->load()));
        if (::bind(stranger.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(stranger.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            SendAll(stranger.get(), "-rw-r--r-- 1 u g 1 Jan 01 2003 planted.txt\r\n");
        Fd server = ConnectLoopback(static_cast<std::uint16_t>(port->load()));
        SendAll(server.get(), "-rw-r--r-- 1 u g 1 Jan 01 2003 genuine.txt\r\n");
        server.reset();
        session.reply("226 Done.");
    });
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Passive = false;
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
    EXPECT_EQ(Names(s.p.engine.Files), Strings{"genuine.txt"});
    EXPECT_TRUE(HasInfoText(s.p, "ftpDebug: Refused a data connection from 127.0.0.2"));
}

TEST(Listing, RefusedListEndsWithPermissionDenied) {
    EngineSession s;
    s.server.reply("LIST", "550 Permission denied.");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpPermissionDenied", "ready", "ListingDone"}));
    EXPECT_EQ(s.p.errorTexts, Strings{"Access denied or file not found"});
    EXPECT_EQ(s.p.engine.Files.Count, 0);
}

TEST(Listing, AbortStopsAListingAndTheSessionListsAgain) {
    EngineSession s;
    s.server.setListing(kMixedListing);
    TransferScript script;
    script.stallAfter = 40; // the first line, then the server holds the connection open
    s.server.setTransfer(script);
    ASSERT_TRUE(s.LogIn());
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitFor([&] { return s.p.engine.TransferBytes > 0; }));
    s.p.engine.Abort();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpPermissionDenied", "ready", "ListingDone"}));
    EXPECT_NE(s.server.rawControl().find("\xff\xf4\xff\xf2"
                                         "ABOR\r\n"),
              std::string::npos);
    EXPECT_EQ(s.server.rawControl().find("ABOR\r\n\xff"), std::string::npos);

    s.server.setTransfer({});
    s.p.ClearRecords();
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
    EXPECT_EQ(s.p.engine.Files.Count, 2);
}

// A NUL byte costs the line it is in (its name could not be sent back), no other.
TEST(Listing, LineWithANulByteIsDroppedAndTheRestCached) {
    CacheFolderForTest cacheFolder;
    EngineSession s;
    s.server.setListing(std::string("-rw-r--r-- 1 u g 1 Jan 01 2003 first.txt\r\n"
                                    "-rw-r--r-- 1 u g 2 Jan 01 2003 bad\0name.txt\r\n"
                                    "-rw-r--r-- 1 u g 3 Jan 01 2003 third.txt\r\n"
                                    "drwxr-xr-x 2 u g 4096 Jan 01 2003 pub\r\n",
                                    168));
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    e.Cache = true;
    e.CacheExpire = 0;
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "ListingDone"}));
    EXPECT_EQ(Names(e.Files), (Strings{"first.txt", "third.txt"}));
    EXPECT_EQ(Names(e.Folders), Strings{"pub"});
    EXPECT_EQ(e.RawListing().size(), 3u);
    EXPECT_TRUE(HasInfoText(s.p, "ftpDebug: Listing line 2 dropped: it holds a NUL byte"));
    TVeskFileInfoList files;
    ASSERT_TRUE(ReadCacheFile(CacheFileName(e.Server(), e.Username, "/", false, e.Port), files, 0));
    EXPECT_EQ(Names(files), (Strings{"first.txt", "third.txt"}));
}

// An endless line is cut off like an endless reply line; nothing of it is cached.
TEST(Listing, OverlongLineEndsWithDataError) {
    for (std::size_t length : {std::size_t{65 * 1024}, std::size_t{3 * 1024 * 1024}}) {
        SCOPED_TRACE(length);
        CacheFolderForTest cacheFolder;
        EngineSession s;
        s.server.setListing("-rw-r--r-- 1 u g 1 Jan 01 2003 first.txt\r\n" + std::string(length, 'x') +
                            "\r\n");
        ASSERT_TRUE(s.LogIn());
        TVesk& e = s.p.engine;
        e.Cache = true;
        e.CacheExpire = 0;
        e.Refresh();
        ASSERT_TRUE(s.p.WaitForEvent("FtpQuit"));
        ASSERT_FALSE(s.p.errors.empty());
        EXPECT_EQ(s.p.errors.front(), FtpError::ftpDataError);
        EXPECT_EQ(s.p.errorTexts.front(), "Listing line too long");
        EXPECT_FALSE(s.p.Has("ListingDone"));
        TVeskFileInfoList files;
        EXPECT_FALSE(ReadCacheFile(CacheFileName(e.Server(), e.Username, "/", false, e.Port), files, 0));
    }
}

TEST(Listing, ListingOverTheLimitEndsWithDataError) {
    EngineSession s;
    std::string huge;
    while (huge.size() < 300000)
        huge += "-rw-r--r-- 1 u g 10 Jan 01 2003 some-file-name.txt\r\n";
    s.server.setListing(huge);
    ASSERT_TRUE(s.LogIn());
    s.p.engine.MaxListingBytes = 100000;
    s.p.engine.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("FtpQuit"));
    ASSERT_FALSE(s.p.errors.empty());
    EXPECT_EQ(s.p.errors.front(), FtpError::ftpDataError);
    EXPECT_EQ(s.p.errorTexts.front(), "Listing too large");
    EXPECT_LT(s.p.engine.RawListing().size(), 2000u);
}

// An index file fills the Description column and the cache, and is no transfer to
// anyone following FileReceived: a failed one leaves the descriptions alone.
TEST(Listing, IndexFileDescribesTheListedEntriesAndIsCached) {
    CacheFolderForTest cacheFolder;
    QTemporaryDir dir;
    EngineSession s;
    s.server.setListing(kMixedListing);
    s.server.setFile("00index.txt", "README.TXT   Read this first\r\npub Public files\n");
    ASSERT_TRUE(s.LogIn());
    TVesk& e = s.p.engine;
    e.TransferMode = TVeskTransferType::AsciiTransfer; // an index file still moves in binary
    e.Refresh();
    ASSERT_TRUE(s.p.WaitForEvent("ListingDone"));
    s.p.ClearRecords();
    const std::string local = dir.path().toStdString() + "/index";
    ASSERT_TRUE(e.GetIndexFile("00index.txt", local));
    ASSERT_TRUE(s.p.WaitForEvent("IndexFileReceived"));
    EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "IndexFileReceived"}));
    EXPECT_EQ(s.Sent(), (Strings{"TYPE A", "PASV", "LIST", "TYPE I", "PASV", "RETR 00index.txt"}));
    EXPECT_EQ(e.Files.Text(e.Files.IndexOfName("readme.txt"), colDescription), "Read this first");
    EXPECT_EQ(e.Folders.Text(e.Folders.IndexOfName("pub"), colDescription), "Public files");
    TVeskFileInfoList cached;
    ASSERT_TRUE(ReadCacheFile(CacheFileName(e.Server(), e.Username, "/", false, e.Port), cached, 0));
    EXPECT_EQ(cached.Text(cached.IndexOfName("readme.txt"), colDescription), "Read this first");

    s.p.ClearRecords();
    ASSERT_TRUE(e.GetIndexFile("missing.txt", local));
    ASSERT_TRUE(s.p.WaitForEvent("ready"));
    EXPECT_EQ(s.p.Count("IndexFileReceived"), 0);
    EXPECT_EQ(s.p.Count("FileReceived"), 0);
    EXPECT_EQ(e.Files.Text(e.Files.IndexOfName("readme.txt"), colDescription), "Read this first");
}
