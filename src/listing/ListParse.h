#pragma once
// Listing line parsers: one line of a directory listing and the server kind in,
// one entry (or "not an entry") out. Pure: no sockets, no clock beyond the
// start-up year, no globals; the VMS carry-over lives in the parser object.
#include <string>
#include <string_view>

#include "listing/ServerType.h"

namespace corvane {

struct ParsedLine {
    bool accepted = false;
    std::string Name;
    bool folder = false;
    std::string Attrib;
    std::string Owner;
    std::string Group;
    std::string Size;
    std::string DateTime;
    std::string SymbolLink;
};

class TListParser {
public:
    ParsedLine ParseListLine(TVeskServerType type, std::string_view line);
    void Reset() { vmsCarryOver_.clear(); }

private:
    std::string vmsCarryOver_;
};

// One line of an MLSD reply (facts, "; ", name). The engine calls it for MLSD data;
// ParseListLine reads such lines too when a server sends them for LIST.
ParsedLine ParseMlsdLine(std::string_view line);

// A Unix mode text ("-rw-r--r--", "drwxr-xr-x") from octal digits such as "0644", "4755"
// or "0o644" and the kind character ('-', 'd', 'l'); empty when the digits are not octal.
std::string ModeText(std::string_view octal, char kind);

// Field helpers, exposed for tests.
std::string ListField(std::string_view line, int n);
std::string NameAfterField(std::string_view line, int n);
std::string LinkPart(std::string_view line);
bool LinkTargetIsFolder(std::string_view lowerLinkText);

} // namespace corvane
