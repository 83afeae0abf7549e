// LIST output captured from the real servers the interop tests run (bytes as sent,
// CR LF included; tests/data/listings/capture.sh made them), parsed line by line. The
// expectations are written by hand from the files. The capture was made in 2026, so
// the year is pinned to 2026 for the lines that show a time instead of a year.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "listing/ListParse.h"
#include "listing/ListText.h"

namespace corvane {
namespace {

struct Expected {
    const char* name;
    bool folder;
    const char* size;
    const char* link;
    const char* dateTime;
    const char* owner;
    const char* group;
};

struct Capture {
    const char* file;
    std::vector<Expected> entries;
};

// The same folder on each server: links report their own size and take the folder flag
// from a guess on the target's name; sizes above 2^31 and 2^32 stay exact text.
const Capture kCaptures[] = {
    {"vsftpd-mixed.txt", // numeric owners, zero-padded day
     {
         {"empty", false, "0", "", "11/23/2026 2:30 PM", "0", "0"},
         {"last-year.txt", false, "7", "", "3/04/2025 12:00 AM", "0", "0"},
         {"link-to-file", false, "9", "-> small.txt", "11/23/2026 2:30 PM", "0", "0"},
         {"link-to-folder", true, "3", "-> sub", "11/23/2026 2:30 PM", "0", "0"},
         {"medium.bin", false, "70000", "", "11/23/2026 2:30 PM", "1001", "1001"},
         {"name with blanks.txt", false, "10", "", "11/23/2026 2:30 PM", "0", "0"},
         {"small.txt", false, "100", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sparse-2g.img", false, "2500000000", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sparse-4g.img", false, "4294979641", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sub", true, "4096", "", "11/23/2026 2:30 PM", "1001", "1001"},
         {"this-year.txt", false, "8", "", "12/03/2026 9:15 AM", "0", "0"},
         {"two  inner  blanks.txt", false, "12", "", "11/23/2026 2:30 PM", "0", "0"},
     }},
    {"pureftpd-mixed.txt", // owner as number but group by name, blank-padded day
     {
         {"empty", false, "0", "", "11/23/2026 2:30 PM", "0", "0"},
         {"last-year.txt", false, "7", "", "3/4/2025 12:00 AM", "0", "0"},
         {"link-to-file", false, "9", "-> small.txt", "11/23/2026 2:30 PM", "0", "0"},
         {"link-to-folder", true, "3", "-> sub", "11/23/2026 2:30 PM", "0", "0"},
         {"medium.bin", false, "70000", "", "11/23/2026 2:30 PM", "1001", "ftpbench"},
         {"name with blanks.txt", false, "10", "", "11/23/2026 2:30 PM", "0", "0"},
         {"small.txt", false, "100", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sparse-2g.img", false, "2500000000", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sparse-4g.img", false, "4294979641", "", "11/23/2026 2:30 PM", "0", "0"},
         {"sub", true, "4096", "", "11/23/2026 2:30 PM", "1001", "ftpbench"},
         {"this-year.txt", false, "8", "", "12/3/2026 9:15 AM", "0", "0"},
         {"two  inner  blanks.txt", false, "12", "", "11/23/2026 2:30 PM", "0", "0"},
     }},
    {"pyftpdlib-mixed.txt", // owner and group by name
     {
         {"empty", false, "0", "", "11/23/2026 2:30 PM", "root", "root"},
         {"last-year.txt", false, "7", "", "3/04/2025 12:00 AM", "root", "root"},
         {"link-to-file", false, "9", "-> small.txt", "11/23/2026 2:30 PM", "root", "root"},
         {"link-to-folder", true, "3", "-> sub", "11/23/2026 2:30 PM", "root", "root"},
         {"medium.bin", false, "70000", "", "11/23/2026 2:30 PM", "ftpbench", "ftpbench"},
         {"name with blanks.txt", false, "10", "", "11/23/2026 2:30 PM", "root", "root"},
         {"small.txt", false, "100", "", "11/23/2026 2:30 PM", "root", "root"},
         {"sparse-2g.img", false, "2500000000", "", "11/23/2026 2:30 PM", "root", "root"},
         {"sparse-4g.img", false, "4294979641", "", "11/23/2026 2:30 PM", "root", "root"},
         {"sub", true, "4096", "", "11/23/2026 2:30 PM", "ftpbench", "ftpbench"},
         {"this-year.txt", false, "8", "", "12/03/2026 9:15 AM", "root", "root"},
         {"two  inner  blanks.txt", false, "12", "", "11/23/2026 2:30 PM", "root", "root"},
     }},
};

// Lines as the server sent them: every one must end in CR LF; the CR LF is cut off
// here the way the engine's line splitter does.
std::vector<std::string> ReadCrLfLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << path << ": last line does not end in CR LF";
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(RealListings, ServerLinesParseToTheirEntries) {
    SetStartupValuesForTesting("2026", "/tmp/corvane-test-windows");
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(capture.file);
        const auto lines =
            ReadCrLfLines(std::string(CORVANE_SOURCE_DIR) + "/tests/data/listings/" + capture.file);
        ASSERT_EQ(lines.size(), capture.entries.size());
        TListParser parser;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Expected& want = capture.entries[i];
            SCOPED_TRACE(lines[i]);
            const ParsedLine got = parser.ParseListLine(TVeskServerType::ftpstUNIX, lines[i]);
            ASSERT_TRUE(got.accepted);
            EXPECT_EQ(got.Name, want.name);
            EXPECT_EQ(got.folder, want.folder);
            EXPECT_EQ(got.Size, want.size);
            EXPECT_EQ(got.SymbolLink, want.link);
            EXPECT_EQ(got.DateTime, want.dateTime);
            EXPECT_EQ(got.Owner, want.owner);
            EXPECT_EQ(got.Group, want.group);
        }
    }
}

} // namespace
} // namespace corvane
