// Layouts chosen by the server kind rather than by the line: VMS, VM/CMS and VM/VPS.
//   VMS     AAAREADME.TXT;1          2  29-JAN-1997 15:45:01  [SYSTEM]  (RWED,RWED,RE,RE)
//           DECW$BOOK.DIR;1          1/3  16-JUN-2003 12:29:17.76  [ANONYMOUS]  (RWE,RWE,RE,RE)
//           A_VERY_LONG_FILE_NAME_THAT_FILLS_THE_COLUMN.TXT;1
//                                    12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)
//   VM/CMS  README   ANONYMOU V         71         26          1 1997-04-02 12:33:20 TCP291
// A VMS name that fills its column stands alone and the rest of the entry follows on
// the next line; the parser object keeps it until that line arrives.
#include <algorithm>

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {

ParsedLine ParseVmsLine(std::string_view line, std::string& carryOver) {
    const std::string_view raw = line;
    std::string joined;
    if (!carryOver.empty()) {
        joined = std::move(carryOver);
        carryOver.clear();
        joined += line;
        line = joined;
    }
    if (line.find(';') == std::string_view::npos) return {};
    const LineFields fields(line);
    std::string name = fields.Field(0);
    if (name.empty()) {
        // A name alone on its line. Two such lines in a row do not make one entry: keep
        // only the newer, so a run of them cannot pile up into one ever longer line.
        if (raw.find(';') != std::string_view::npos) carryOver = std::string(raw);
        return {};
    }
    ParsedLine entry;
    entry.accepted = true;
    name.erase(std::min(name.find(';'), name.size()));
    const std::size_t dir = name.find(".DIR");
    if (dir != std::string::npos) {
        entry.folder = true;
        name.erase(dir);
    }
    entry.Name = std::move(name);
    entry.Size = fields.Field(1);
    entry.DateTime = VmsListDate(fields[2], fields[3]);
    return entry;
}

ParsedLine ParseVmLine(std::string_view line) {
    const LineFields fields(line);
    ParsedLine entry;
    entry.accepted = true;
    entry.Name = fields.Field(0) + "." + fields.Field(1);
    entry.Size = fields.Field(3);
    entry.DateTime = VmListDate(fields[6], fields[7]);
    return entry;
}

// VM/VPS names: a CMS file is known by two columns, file name and file type, and the
// server takes it back as "NAME.TYPE" in commands, as the VM/CMS layout writes it.
// The type column alone behind a dot (".TYPE") names no file, so the name is built as
// for VM/CMS from both columns; a line with only one of them uses that one.
ParsedLine ParseVmVpsLine(std::string_view line) {
    for (std::string_view summary : {"=", "totals:", " rf trks", "track limit"})
        if (line.find(summary) != std::string_view::npos) return {};
    const LineFields fields(line);
    ParsedLine entry;
    entry.accepted = true;
    const std::string_view fileName = fields[0];
    const std::string_view fileType = fields[1];
    entry.Name = std::string(fileName);
    if (!fileName.empty() && !fileType.empty()) entry.Name += '.';
    entry.Name += fileType;
    entry.Size = fields.Field(2);
    std::string date = fields.Field(7);
    date += ' ';
    date += fields[6];
    entry.DateTime = NormaliseListDate(date);
    return entry;
}

} // namespace corvane::listparse
