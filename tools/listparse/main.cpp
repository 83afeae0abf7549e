// listparse: reads directory listing lines on standard input and prints, for each, what
// the listing parser makes of it: one tab-separated row per input line.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "listing/ListParse.h"
#include "listing/ListText.h"
#include "listing/ServerType.h"

namespace {

// Printed to standard output for --help or -h, and to standard error after an unexpected argument,
// which then exits with status 2.
constexpr std::string_view kUsage =
    "Usage: listparse [--type SERVERTYPE | --mlsd] < listing\n"
    "\n"
    "Reads listing lines on standard input (a trailing CR is dropped) and prints one\n"
    "tab-separated row per line:\n"
    "  accepted(1/0) name folder(1/0) size date owner group attributes link\n"
    "Tabs, CR and backslashes inside the texts are written as \\t, \\r and \\\\.\n"
    "\n"
    "  --type NAME   server kind, e.g. ftpstUNIX, ftpstMSFTP, ftpstVmsUcx, ftpstVM\n"
    "                (default ftpstAutoDetect: the shape of the line picks the layout;\n"
    "                MLSD lines are recognised too)\n"
    "  --mlsd        read every line as a line of an MLSD reply\n"
    "  --help        this text\n";

// Starts each field with the tab separator and escapes tab, CR and backslash, so a field never
// splits a row. Escaping the backslash keeps the escapes unambiguous: a name holding a literal
// backslash followed by t comes out as \\t, never as \t.
void AppendField(std::string& row, std::string_view text) {
    row += '\t';
    for (char c : text) {
        switch (c) {
        case '\t':
            row += "\\t";
            break;
        case '\r':
            row += "\\r";
            break;
        case '\\':
            row += "\\\\";
            break;
        default:
            row += c;
        }
    }
}

// The accepted flag is the first column, so only it has no leading tab. Both flags are written as
// 1 or 0, and the row ends in a newline.
std::string Row(const corvane::ParsedLine& entry) {
    std::string row(entry.accepted ? "1" : "0");
    AppendField(row, entry.Name);
    AppendField(row, entry.folder ? "1" : "0");
    AppendField(row, entry.Size);
    AppendField(row, entry.DateTime);
    AppendField(row, entry.Owner);
    AppendField(row, entry.Group);
    AppendField(row, entry.Attrib);
    AppendField(row, entry.SymbolLink);
    row += '\n';
    return row;
}

} // namespace

int main(int argc, char** argv) {
    auto type = corvane::TVeskServerType::ftpstAutoDetect;
    bool mlsd = false;
    // A --type with no value after it is reported as an unexpected argument. A repeated --type
    // keeps the last value. --mlsd takes precedence over any --type.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--mlsd") {
            mlsd = true;
            continue;
        }
        if (arg == "--type" && i + 1 < argc) {
            const auto chosen = corvane::ServerTypeFromName(argv[++i]);
            if (!chosen) {
                std::cerr << "listparse: unknown server type " << argv[i] << "\n";
                return 2;
            }
            type = *chosen;
            continue;
        }
        std::cerr << "listparse: unexpected argument " << arg << "\n" << kUsage;
        return 2;
    }
    corvane::InitListingStartup(); // the year for dates that show a time

    std::ios::sync_with_stdio(false);
    // One parser object is used for every input line.
    corvane::TListParser parser;
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        // Only one trailing CR is dropped, so CRLF input parses the same as LF input.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += Row(mlsd ? corvane::ParseMlsdLine(line) : parser.ParseListLine(type, line));
        // Rows are gathered and written once they pass 65536 bytes. Whatever is left is written
        // after the loop.
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Exit status 1 means buffered output could not be flushed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
