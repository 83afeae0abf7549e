// Unix-style lines: permissions, link count, owner, group, size, month day time-or-year, name.
//   -rw-r--r--    1 1000     1000         1234 Jan 15 10:30 file.txt     (vsftpd)
//   -rw-r--r--   1 owner    1234 Jan 15  2003 a b.txt                    (no group column)
//   -rw-r--r--+   1 u  g  1234 Jul  4 12:00:00 2019 acl.txt              (ACL marker, full time)
//   -rw-r--r--    1 u  g  1234 2019-07-04 12:00 iso.txt                  (ISO date)
//   crw-rw-rw-    1 0  0    1,   3 Jan 15 10:30 null                    (device: major, minor)
//   d [RWCEAFMS] admin                          512 Jan 15 10:30 pub     (NetWare)
//   drwxrwxr-x               folder        2 May 10  1996 network        (NetPresenz)
//   drwx------  4 maxm Domain Users  512 Oct  2 10:59 abc(test)123.pdf      (blank in a group)
// The size column moves with the server kind and with the group column, which is
// present when the field after the size candidate is not already the date. Where no
// date stands after that size, the date is found by its shape and the size is the
// number before it. The name
// begins after the one blank that ends the date, so blanks at either end of it stay.
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

using T = TVeskServerType;

bool IsPermission(char c) {
    switch (c) {
    case 'r':
    case 'w':
    case 'x':
    case 's':
    case 'S':
    case 't':
    case 'T':
    case 'l':
    case 'L':
    case '-':
    case '?':
        return true;
    default:
        return false;
    }
}

// ACL, SELinux context and extended attributes add one mark behind the mode.
bool IsModeMarker(char c) {
    return c == '+' || c == '.' || c == '@';
}

bool IsFileKind(char c) {
    return c == '-' || c == 'f';
}
bool IsDevice(char c) {
    return c == 'c' || c == 'b';
}
bool IsOtherKind(char c) {
    return c == 'p' || c == 's' || IsDevice(c);
}

bool OldLayoutKind(T type) {
    return type == T::ftpstNetTerm || type == T::ftpstNetware || type == T::ftpstNetPresenz;
}

int SizeColumn(T type, bool folder, const LineFields& fields) {
    switch (type) {
    case T::ftpstNetTerm:
        return 2;
    case T::ftpstNetware:
        return 3;
    case T::ftpstNetPresenz:
        return folder ? 2 : 3;
    default:
        break;
    }
    const std::string_view links = fields[1];
    if (links.empty()) return -1;
    const std::string_view mode = fields[0];
    const bool markedMode = mode.size() == 11 && IsModeMarker(mode[10]);
    if (links.front() == '[' || (mode.size() > 10 && !markedMode)) return 3;
    const std::string_view afterSize = fields[4];
    if (Shaped(afterSize, "9999-99-99")) return 3;
    if (afterSize.empty() || static_cast<unsigned char>(afterSize.front()) <= '9') return 4;
    return 3;
}

// How far right a date is looked for: owner and group of up to six words together.
constexpr int kLastDateField = 10;

// The field where the date starts when a number (the size) stands before it and at
// least one word (the owner) between the link count and that number; 0 when none does.
int MovedDate(const LineFields& fields) {
    for (int date = 4; date <= kLastDateField; ++date)
        if (AllDigits(fields[date - 1]) && StartsUnixDate(fields[date], fields[date + 1], fields[date + 2]))
            return date;
    return 0;
}

// Fields 2 .. lastField: the owner is the first word, the group the rest as it stands.
void OwnerAndGroup(const LineFields& fields, int lastField, ParsedLine& entry) {
    entry.Owner = fields.Field(2);
    entry.Group.clear();
    if (lastField < 3) return;
    const std::string_view first = fields[3], last = fields[lastField];
    entry.Group.assign(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
}

} // namespace

bool IsUnixModeLine(T type, std::string_view line) {
    const char kind = line.front();
    const bool known = kind == 'd' || kind == 'l' || IsFileKind(kind);
    if (!known && !IsOtherKind(kind)) return false;
    if (known && OldLayoutKind(type)) return true;
    // NetWare: "d [RWCEAFMS] owner ...".
    if (known && line.size() > 2 && line[1] == ' ' &&
        line.find_first_not_of(' ', 1) != std::string_view::npos &&
        line[line.find_first_not_of(' ', 1)] == '[')
        return true;
    if (line.size() < 11) return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (!IsPermission(line[i])) return false;
    return true;
}

ParsedLine ParseUnixLine(T type, std::string_view line) {
    const char kind = line.front();
    const bool folder = kind == 'd';
    const LineFields fields(line);
    const int k = SizeColumn(type, folder || kind == 'l', fields);
    if (k < 0) return {};
    ParsedLine entry;
    entry.folder = folder || kind == 'l';
    entry.Attrib = fields.Field(0);
    entry.Owner = fields.Field(2);
    entry.Group = fields.Field(3);
    entry.Size = fields.Field(k);
    int date = k + 1;
    if (IsDevice(kind)) {
        // "major, minor" (or "major,minor") stands where the size would; without a group
        // column the major number sits in the group's place.
        if (!fields[k].empty() && fields[k].back() == ',') date = k + 2;
        if (entry.Group.find(',') != std::string::npos) entry.Group.clear();
        entry.Size = "0";
    }
    // An owner or group holding a blank ("Domain Users") moves the size and the date
    // right: the date is found by its shape, and the size is the number before it.
    if (!IsDevice(kind) && !OldLayoutKind(type) && !fields[1].starts_with('[') &&
        !StartsUnixDate(fields[date], fields[date + 1], fields[date + 2])) {
        if (const int moved = MovedDate(fields); moved > 0) {
            date = moved;
            entry.Size = fields.Field(date - 1);
            OwnerAndGroup(fields, date - 2, entry);
        }
    }
    int last = date + 2; // the time-or-year field
    if (Shaped(fields[date], "9999-99-99")) {
        const std::string_view time = fields[date + 1];
        const auto text = NumericListDate(fields[date], time.substr(0, 8));
        entry.DateTime = text ? *text : std::string(kUnreadableDate);
        // ls --full-time adds the zone ("+0200")
        const std::string_view zone = fields[date + 2];
        last = Shaped(zone, "+9999") || Shaped(zone, "-9999") ? date + 2 : date + 1;
    } else if (Shaped(fields[date + 2], "99:99:99") && Shaped(fields[date + 3], "9999")) {
        entry.DateTime = FullListDate(fields[date], fields[date + 1], fields[date + 2], fields[date + 3]);
        last = date + 3;
    } else {
        entry.DateTime = ListDateFromFields(fields, date, false);
    }
    std::string name = NameAfterField(line, last);
    if (kind == 'l') {
        std::size_t arrow = name.find(" -> ");
        if (arrow == std::string::npos) arrow = name.find("->");
        if (arrow != std::string::npos) {
            const std::size_t linkStart = name[arrow] == ' ' ? arrow + 1 : arrow;
            entry.SymbolLink = name.substr(linkStart);
            name.erase(arrow);
            entry.folder = LinkTextIsFolder(entry.SymbolLink);
        }
    }
    // NetWare pads the column before the name; its names are read without those blanks.
    if (type == T::ftpstNetware || fields[1].starts_with('[')) name.erase(0, name.find_first_not_of(' '));
    if (IsOtherKind(kind)) entry.folder = false;
    entry.Name = std::move(name);
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
