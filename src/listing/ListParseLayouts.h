#pragma once
// Internal to the listing parsers: the field splitter shared by the layouts, one
// function per layout, and the readers of the non-Unix date columns.
#include <array>
#include <string>
#include <string_view>

#include "listing/ListParse.h"

namespace corvane::listparse {

// Where field n starts after n fields and the blanks after each, or npos when the
// line has fewer blanks.
std::size_t SkipFields(std::string_view line, int n);

// Field n as ListField reads it, without copying: runs of blanks count as one, a
// leading blank makes field 0 empty, and a field with no blank after it is empty.
std::string_view FieldView(std::string_view line, int n);

// The first fields of a line, split once; FieldView semantics for every n.
class LineFields {
public:
    explicit LineFields(std::string_view line);
    std::string_view operator[](int n) const;
    std::string Field(int n) const { return std::string((*this)[n]); }

private:
    static constexpr int kSplit = 10;
    std::string_view line_;
    std::array<std::string_view, kSplit> fields_{};
    int complete_ = 0; // fields_[0 .. complete_-1] are followed by a blank
};

// Fields n, n+1 (and n+2 unless twoFields) joined by single blanks, as NormaliseListDate reads them.
std::string ListDateFromFields(const LineFields& fields, int n, bool twoFields);

std::string TrimBlanks(std::string_view text);

// Layouts. Each returns a not-accepted entry for a line it cannot read.
ParsedLine ParseEplfLine(std::string_view line);
ParsedLine ParseVmsLine(std::string_view line, std::string& carryOver);
ParsedLine ParseVmLine(std::string_view line);
ParsedLine ParseVmVpsLine(std::string_view line);
ParsedLine ParseDosLine(std::string_view line);
ParsedLine ParseUnixLine(TVeskServerType type, std::string_view line, bool folder);

// Date columns of VMS (15-JAN-2003 10:30[:ss[.cc]]), VM (03/15/03 or 2003-03-15, 10:30[:ss])
// and DOS (01-15-03 10:30AM, 01-15-2003 14:05, 2003-01-15 14:05) lines, in the normal date
// text; "1/1/80 12:00" when the date cannot be read.
std::string VmsListDate(std::string_view date, std::string_view time);
std::string VmListDate(std::string_view date, std::string_view time);
std::string DosListDate(std::string_view date, std::string_view time);

} // namespace corvane::listparse
