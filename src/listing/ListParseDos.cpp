// DOS-style lines (Windows servers):
//   01-15-03  10:30AM       <DIR>          My Folder
//   01-15-03  10:30AM                 1234 report 2003.txt
// Date, time, "<DIR>" or a size, then the name in a fixed column, so names keep
// leading and inner blanks. The name column sits 22 characters after the end of the
// time column: column 40 for the classic form above, and shifted by as much as the
// date and time are wider or narrower (four-digit years, a 24-hour time without
// AM/PM), because those servers keep the widths of the columns that follow.
#include "listing/ListParseLayouts.h"

namespace corvane::listparse {
namespace {

constexpr std::size_t kNameAfterTime = 22;

// End of the time column (field 1) in the raw line, or npos.
std::size_t TimeColumnEnd(std::string_view line) {
    std::size_t pos = line.find(' ');
    if (pos == std::string_view::npos) return pos;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return pos;
    const std::size_t end = line.find(' ', pos);
    return end == std::string_view::npos ? line.size() : end;
}

} // namespace

ParsedLine ParseDosLine(std::string_view line) {
    const LineFields fields(line);
    ParsedLine entry;
    entry.Size = fields.Field(2);
    if (entry.Size == "<DIR>") {
        entry.folder = true;
        entry.Size = "0";
    }
    entry.DateTime = DosListDate(fields[0], fields[1]);
    const std::size_t timeEnd = TimeColumnEnd(line);
    if (timeEnd == std::string_view::npos || line.size() <= timeEnd + kNameAfterTime) return {};
    entry.Name = std::string(line.substr(timeEnd + kNameAfterTime));
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
