// Listing commands against real servers: MLSD where the server offers MLST, LIST where
// it does not, the same entries either way, and a UTF-8 name with blanks that survives
// a listing, a download and an upload byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unistd.h>

#include "support/EngineProbe.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;

namespace {

// One listing entry as compared between MLSD and LIST, and the defaulted equality lets EXPECT_EQ
// compare whole Entries maps at once. A folder's size stays empty.
struct Entry {
    bool folder = false;
    std::string size; // regular files only: a link's size is the server's choice
    bool operator==(const Entry&) const = default;
};
using Entries = std::map<std::string, Entry>;
using Strings = std::vector<std::string>;

// gtest finds this overload by argument-dependent lookup and uses it to print an Entry in failure
// messages, for example "file 70000". Only gtest calls it, hence maybe_unused.
[[maybe_unused]] void PrintTo(const Entry& e, std::ostream* out) {
    *out << (e.folder ? "folder" : "file") << " " << e.size;
}

// gtest accepts only letters, digits and underscores in parameter names, so every '-' is removed
// from the kind's name: "a-b-c" becomes "abc".
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    std::string name(RealFtpServer::kindName(info.param));
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

class ListingCommands : public ::testing::TestWithParam<Kind> {
protected:
    // If Start fails, server_ stays null and the ASSERT_TRUE ends SetUp with the error text. gtest
    // then skips the test body, so no test dereferences a null server.
    void SetUp() override {
        CORVANE_REQUIRE_REAL_FTP_SERVER(GetParam());
        std::string error;
        server_ = RealFtpServer::Start(GetParam(), {}, &error);
        ASSERT_TRUE(server_) << error;
        // This is set before any login, so every data connection the engine opens in this fixture
        // is passive.
        probe_.engine.Passive = true;
    }

    // A failed login records the engine's events and the server's log tail but returns false
    // instead of asserting, so each caller chooses ASSERT_TRUE or EXPECT_TRUE.
    bool Login() {
        const bool ok = probe_.LoginTo(server_->port(), server_->user(), server_->password());
        if (!ok) ADD_FAILURE() << ::testing::PrintToString(probe_.events) << server_->logTail();
        return ok;
    }
    // Records are cleared first, so the wait and the error check see only what this operation
    // caused. The operation gets 60 s to raise its completion event. A missing event is reported
    // with the whole conversation. A present event with recorded errors just returns false.
    bool Run(const std::function<void()>& operation, const std::string& completion) {
        probe_.ClearRecords();
        operation();
        if (!probe_.WaitForEvent(completion, 60000)) {
            ADD_FAILURE() << "no " << completion << ": " << ::testing::PrintToString(probe_.events) << "\n"
                          << probe_.conversation;
            return false;
        }
        return probe_.errors.empty();
    }
    // The listing commands sent and the entries they gave.
    std::pair<Strings, Entries> List(const std::string& folder, const std::set<std::string>& links = {}) {
        // The folder is entered first and then refreshed. If either step fails, the function
        // returns an empty pair, and the empty command list is what the ASSERT_FALSE on
        // mixedCommands catches.
        Entries entries;
        // The completion names are the engine's event names, which WaitForEvent matches.
        if (!Run([&] { probe_.engine.ChangeDirectory(folder); }, "DirectoryChanged")) return {};
        if (!Run([&] { probe_.engine.Refresh(); }, "ListingDone")) return {};
        Strings commands;
        // Only the commands sent during the Refresh run are kept: exactly "MLSD\r\n" or anything
        // starting with "LIST". The last two characters (CR LF) are cut, so "LIST\r\n" gives
        // "LIST", while "LIST -a\r\n" would give "LIST -a".
        for (const auto& line : probe_.traceOut)
            if (line == "MLSD\r\n" || line.rfind("LIST", 0) == 0)
                commands.push_back(line.substr(0, line.size() - 2));
        // Files and folders are merged into one map keyed by name. Folders are read second, so a
        // name that appears in both lists ends up as a folder.
        for (const TVeskFileInfoList* list : {&probe_.engine.Files, &probe_.engine.Folders})
            for (int i = 0; i < list->Count; ++i) {
                const std::string& name = list->Name(i);
                // Whether an entry is a folder comes from which list it was read from, not from
                // anything in the entry itself.
                const bool isFolder = list == &probe_.engine.Folders;
                // Folders and the named links get an empty size, so the MLSD and LIST results
                // compare equal even though each server reports a link's size its own way.
                entries[name] = {isFolder,
                                 isFolder || links.count(name) ? std::string() : list->Text(i, colSize)};
            }
        return {commands, entries};
    }

    // Owned by the fixture, so every server started in SetUp ends when the test object is
    // destroyed.
    std::unique_ptr<RealFtpServer> server_;
    EngineProbe probe_;
};

// Reads the whole file in binary mode. A missing file yields an empty string, because the failed
// stream gives no characters.
std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The same folders are listed once with the engine's default command and once with LIST forced,
// and the two results must match entry by entry.
TEST_P(ListingCommands, MlsdWhereOfferedGivesWhatListGives) {
    server_->makeFile("plain/a.txt", 10);
    server_->makeFile("plain/b c.bin", 70000);
    server_->makeFolder("plain/sub");
    const auto made = server_->makeMixedFolder("mixed");
    ASSERT_TRUE(Login());
    // Of the three kinds, only vsftpd is expected to lack MLST in its features.
    const bool offered = GetParam() != Kind::Vsftpd;
    EXPECT_EQ(probe_.engine.Features().Mlst, offered);
    // This is the command expected first in each listing: MLSD when MLST is offered, LIST
    // otherwise.
    const std::string first = offered ? "MLSD" : "LIST";

    const auto [plainCommands, plain] = List("/plain");
    EXPECT_EQ(plainCommands, Strings{first});
    // Exact sizes for regular files, plus "sub" as a folder with an empty size, matching the rule
    // in List.
    EXPECT_EQ(plain, (Entries{{"a.txt", {false, "10"}}, {"b c.bin", {false, "70000"}}, {"sub", {true, ""}}}));

    // pure-ftpd names no link target in MLSD: its links are listed again with LIST.
    const std::set<std::string> links{"link-to-file", "link-to-folder"};
    // The link names are passed in so their sizes are blanked in both runs.
    const auto [mixedCommands, mixed] = List("/mixed", links);
    // ASSERT rather than EXPECT, so front() is never called on an empty vector.
    ASSERT_FALSE(mixedCommands.empty());
    // Only the first command is checked here: after MLSD, a server may be asked again with LIST,
    // as described for pure-ftpd above.
    EXPECT_EQ(mixedCommands.front(), first);
    // The raw listing from the default command is saved before the forced LIST run replaces it,
    // and it is printed only if the two maps differ.
    const auto raw = probe_.engine.RawListing();

    // From this point the engine lists with LIST, whatever features the server announced.
    probe_.engine.ListCommand = TVeskListCommand::lcList;
    const auto [listCommands, byList] = List("/mixed", links);
    EXPECT_EQ(listCommands, Strings{"LIST"});
    EXPECT_EQ(mixed, byList) << ::testing::PrintToString(raw);
    // Together with the loop below, this proves the listing holds exactly the names the helper
    // made, with none missing and none extra.
    EXPECT_EQ(mixed.size(), made.size());
    for (const auto& name : made)
        EXPECT_TRUE(mixed.count(name)) << name;
    EXPECT_EQ(mixed.at("sub"), (Entry{true, ""}));
    // For links only the folder flag is compared, since their sizes were blanked.
    EXPECT_EQ(mixed.at("link-to-folder").folder, true);
    EXPECT_EQ(mixed.at("link-to-file").folder, false);
    EXPECT_EQ(mixed.at("name with blanks.txt"), (Entry{false, "10"}));
    EXPECT_EQ(mixed.at("medium.bin"), (Entry{false, "70000"}));
}

// Every server shows a file's mode as the 10-character text and its owner, whether it
// lists with MLSD (where the Unix facts are asked for when not sent by default) or LIST;
// a mode changed through SITE CHMOD shows in the next listing.
TEST_P(ListingCommands, ModeAndOwnerShowWhateverTheListingCommand) {
    // The mode is set on the server's own file: owner read and write plus group read, which is
    // 0640, shown as "-rw-r-----".
    const fs::path file = server_->makeFile("modes/a.txt", 10);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(Login());
    // Lists the folder and returns the mode text of its single file. It returns an empty string
    // when the count is not 1, so Text is never read at a missing index.
    auto shown = [&] {
        List("/modes");
        EXPECT_EQ(probe_.engine.Files.Count, 1);
        return probe_.engine.Files.Count == 1 ? probe_.engine.Files.Text(0, colAttrib) : std::string();
    };
    EXPECT_EQ(shown(), "-rw-r-----") << probe_.conversation;
    // Owner and group are only required to be present, because their values depend on the account
    // each server runs as.
    EXPECT_FALSE(probe_.engine.Files.Text(0, colOwner).empty());
    EXPECT_FALSE(probe_.engine.Files.Text(0, colGroup).empty());
    // Only pyftpdlib's user may change a file the test made; the others log in a user
    // that does not own it.
    if (GetParam() != Kind::Pyftpdlib) return;
    probe_.ClearRecords();
    // 0604 is owner read and write plus read for others, which the next listing should show as
    // "-rw----r--".
    probe_.engine.ChangeModeNumber("a.txt", 0604);
    // This command raises no completion event that the test waits for, so the test polls the last
    // reply until it starts with "200".
    ASSERT_TRUE(probe_.WaitFor([&] { return probe_.engine.LastReply().rfind("200", 0) == 0; }))
        << probe_.conversation;
    EXPECT_EQ(shown(), "-rw----r--");
}

// Each TEST_P above runs once per kind, named through KindName.
INSTANTIATE_TEST_SUITE_P(RealServers, ListingCommands,
                         ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd), KindName);

// A name with multi-byte UTF-8 characters and blanks must come back byte for byte from a listing,
// a download and an upload.
TEST(Utf8Names, ListedDownloadedAndUploadedUnchanged) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Pyftpdlib);
    std::string error;
    const auto server = RealFtpServer::Start(Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    // The name is written as escaped bytes so the source file's encoding cannot change it. The
    // literal is split because the escape is followed by 'e', a hex digit the escape would
    // otherwise absorb.
    const std::string name = "Gr\xc3\xbc\xc3\x9f"
                             "e an \xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt";
    const fs::path remote = server->makeFile(fs::path("utf") / name, 5000);
    server->makeWritableFolder("up");
    // The process id makes the local folder unique, so two test runs side by side do not share
    // files.
    const fs::path local = fs::temp_directory_path() / ("corvane-utf8-" + std::to_string(::getpid()));
    fs::create_directories(local);
    EngineProbe p;
    p.engine.Passive = true;
    ASSERT_TRUE(p.LoginTo(server->port(), server->user(), server->password()));
    EXPECT_TRUE(p.engine.Features().Utf8);
    // The count converts to true when the engine sent the command at least once during login.
    EXPECT_TRUE(std::count(p.traceOut.begin(), p.traceOut.end(), "OPTS UTF8 ON\r\n"));
    // Works like the fixture's Run, but reports nothing itself. Callers add the conversation to
    // their own ASSERT message.
    auto run = [&](const std::function<void()>& operation, const std::string& completion) {
        p.ClearRecords();
        operation();
        return p.WaitForEvent(completion, 60000) && p.errors.empty();
    };
    ASSERT_TRUE(run([&] { p.engine.ChangeDirectory("/utf"); }, "DirectoryChanged"));
    ASSERT_TRUE(run([&] { p.engine.Refresh(); }, "ListingDone")) << p.conversation;
    ASSERT_EQ(p.engine.Files.Count, 1);
    EXPECT_EQ(p.engine.Files.Name(0), name);
    EXPECT_EQ(p.engine.Files.Text(0, colSize), "5000");

    const fs::path got = local / name;
    // The download uses the name exactly as the listing gave it, so a byte changed while parsing
    // the listing would show up here as a missing file.
    ASSERT_TRUE(run([&] { p.engine.GetFile(p.engine.Files.Name(0), got.string()); }, "FileReceived"))
        << p.conversation;
    // The remote size is checked first, so the comparison below cannot pass by comparing two empty
    // strings.
    EXPECT_EQ(Bytes(remote).size(), 5000u);
    EXPECT_EQ(Bytes(got), Bytes(remote));
    ASSERT_TRUE(run([&] { p.engine.PutFile(got.string(), "/up/" + name); }, "FileStored")) << p.conversation;
    // The uploaded copy is read straight from the server's root, not listed, so the comparison is
    // of stored bytes.
    EXPECT_EQ(Bytes(server->root() / "up" / name), Bytes(remote));
    ASSERT_TRUE(run([&] { p.engine.ChangeDirectory("/up"); }, "DirectoryChanged"));
    ASSERT_TRUE(run([&] { p.engine.Refresh(); }, "ListingDone"));
    ASSERT_EQ(p.engine.Files.Count, 1);
    // The upload folder's listing must show the same name, so the name also survives the store and
    // a fresh listing.
    EXPECT_EQ(p.engine.Files.Name(0), name);
    // Reached only when no ASSERT above ended the test early.
    fs::remove_all(local);
}
