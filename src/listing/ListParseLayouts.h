#pragma once
// Internal to the listing parsers: the field splitter shared by the layouts, one
// function per layout, and the readers of the non-Unix date columns.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "listing/ListParse.h"
#include "listing/TextPieces.h"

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

using pieces::WithoutLineEnd;

// The words of a line with their ends: runs of blanks separate words, leading blanks
// are skipped and the last word counts too (unlike LineFields).
class LineWords {
public:
    explicit LineWords(std::string_view line);
    int Count() const { return count_; }
    std::string_view operator[](int n) const { return n >= 0 && n < count_ ? words_[n] : std::string_view(); }
    // What follows word n: after exactly one blank, or after the whole run of blanks.
    std::string_view AfterOneBlank(int n) const;
    std::string_view AfterBlanks(int n) const;
    std::string_view Last() const { return count_ > 0 ? words_[count_ - 1] : std::string_view(); }
    // More words than are kept: Count() and Last() do not reach the end of the line.
    bool Truncated() const { return truncated_; }

private:
    static constexpr int kMax = 12;
    std::string_view line_;
    std::array<std::string_view, kMax> words_{};
    int count_ = 0;
    bool truncated_ = false;
};

using pieces::AllDigits;
// LinkTargetIsFolder of the link text in lower case.
bool LinkTextIsFolder(std::string_view linkText);

// Whether text has the shape of pattern: "9" stands for a digit, "A" for a letter, any
// other character for itself ("9999-99-99", "99:99:99", "AAA-99-9999").
bool Shaped(std::string_view text, std::string_view pattern);

// Layouts. Each returns a not-accepted entry for a line it cannot read.
ParsedLine ParseEplfLine(std::string_view line);
ParsedLine ParseVmsLine(std::string_view line, std::string& carryOver);
ParsedLine ParseVmLine(std::string_view line);
ParsedLine ParseVmVpsLine(std::string_view line);
ParsedLine ParseDosLine(std::string_view line);
ParsedLine ParseUnixLine(TVeskServerType type, std::string_view line);
ParsedLine ParseMvsLine(std::string_view line, bool mvsServer);
ParsedLine ParseOs400Line(std::string_view line);
ParsedLine ParseOs2Line(std::string_view line);
ParsedLine ParseWinCeLine(std::string_view line);
ParsedLine ParseVxWorksLine(std::string_view line);

// Whether a line has the shape of a layout that no first character tells.
bool IsUnixModeLine(TVeskServerType type, std::string_view line);
bool IsMlsdLine(std::string_view line);
bool IsMvsLine(std::string_view line, bool mvsServer);
bool IsOs400Line(std::string_view line);
bool IsOs2Line(std::string_view line);
bool IsWinCeLine(std::string_view line);
bool IsVxWorksLine(std::string_view line);

// Date columns of VMS (15-JAN-2003 10:30[:ss[.cc]]), VM (03/15/03 or 2003-03-15, 10:30[:ss])
// and DOS (01-15-03 10:30AM, 01-15-2003 14:05, 2003-01-15 14:05) lines, in the normal date
// text; "1/1/80 12:00" when the date cannot be read.
std::string VmsListDate(std::string_view date, std::string_view time);
std::string VmListDate(std::string_view date, std::string_view time);
std::string DosListDate(std::string_view date, std::string_view time);

// Numeric date columns of the other layouts (2019-07-04, 2019/07/04, 07-04-19, 07/04/2019,
// JUL-04-2019) with a time of hh:mm[:ss]; a missing time reads as midnight.
std::optional<std::string> NumericListDate(std::string_view date, std::string_view time);
// Whether three fields begin a date as Unix lines write it: month name, day, and a time
// or a year ("Oct 2 10:59", "Mar 03 2003"), or an ISO date ("2019-07-04").
bool StartsUnixDate(std::string_view first, std::string_view second, std::string_view third);
// Month name, day, time with seconds and year, as "ls" writes full times.
std::string FullListDate(std::string_view month, std::string_view day, std::string_view time,
                         std::string_view year);
// The normal date text of a calendar date and time of day (hour 0..23).
std::string CivilDateText(int year, int month, int day, int hour, int minute);
// "h:mm AM" / "h:mm PM": 0:15 is "12:15 AM", 12:30 is "12:30 PM".
std::string TwelveHourText(int hour, int minute);

} // namespace corvane::listparse
