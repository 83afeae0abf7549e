// Unix-style lines: permissions, link count, owner, group, size, month day time-or-year, name.
//   -rw-r--r--    1 1000     1000         1234 Jan 15 10:30 file.txt     (vsftpd)
//   -rw-r--r--   1 owner    1234 Jan 15  2003 a b.txt                    (no group column)
//   d [RWCEAFMS] admin                          512 Jan 15 10:30 pub     (NetWare)
//   drwxrwxr-x               folder        2 May 10  1996 network        (NetPresenz)
// The size column moves with the server kind and with the group column, which is
// present when the field after the size candidate is not already the month.
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

int SizeColumn(TVeskServerType type, bool folder, const LineFields& fields) {
    switch (type) {
    case TVeskServerType::ftpstNetTerm:
        return 2;
    case TVeskServerType::ftpstNetware:
        return 3;
    case TVeskServerType::ftpstNetPresenz:
        return folder ? 2 : 3;
    default:
        break;
    }
    const std::string_view links = fields[1];
    if (links.empty()) return -1;
    if (links.front() == '[' || fields[0].size() > 10) return 3;
    const std::string_view afterSize = fields[4];
    if (afterSize.empty() || static_cast<unsigned char>(afterSize.front()) <= '9') return 4;
    return 3;
}

} // namespace

ParsedLine ParseUnixLine(TVeskServerType type, std::string_view line, bool folder) {
    const LineFields fields(line);
    const int k = SizeColumn(type, folder, fields);
    if (k < 0) return {};
    ParsedLine entry;
    entry.accepted = true;
    entry.folder = folder;
    entry.Attrib = fields.Field(0);
    entry.Owner = fields.Field(2);
    entry.Group = fields.Field(3);
    entry.Size = fields.Field(k);
    entry.DateTime = ListDateFromFields(fields, k + 1, false);
    entry.Name = NameAfterField(line, k + 3);
    return entry;
}

} // namespace corvane::listparse
