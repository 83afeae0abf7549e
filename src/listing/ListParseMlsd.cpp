// MLSD lines: facts, each "name=value;", then one blank and the name.
//   type=file;size=1234;modify=20190704120000;perm=adfrw;UNIX.mode=0644;UNIX.owner=ftp;UNIX.group=ftp;
//   notes.txt type=dir;sizd=4096;modify=20190704120000;perm=flcdmpe;UNIX.uid=0;UNIX.gid=0; pub
//   type=OS.unix=slink:libc.so.6;size=9;modify=20190704120000; libc.so
//   modify=20190704120000;perm=r;size=3;type=file;unix.mode=0o644;unix.uid=0; a.txt  (pyftpdlib)
//   type=cdir;modify=20190704120000; .                    (the listed folder: not an entry)
// Fact names and type values are read without regard to case; facts not known here are
// skipped. The name is everything after the first "; ", so blanks and ";" in it stay.
#include <algorithm>
#include <ctime>
#include <optional>

#include "listing/ListParse.h"
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"
#include "listing/TextPieces.h"

namespace corvane {
namespace {

using listparse::AllDigits;
using pieces::EqualIgnoringAsciiCase;

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The characters are not checked: the only caller passes text already known to be fourteen digits.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// YYYYMMDDHHMMSS[.sss] in UTC, written in local time.
std::string ModifyText(std::string_view value) {
    // Fractional seconds after "." are dropped: "20190704120000.5" reads as 2019-07-04 12:00:00
    // UTC.
    const std::string_view whole = value.substr(0, value.find('.'));
    if (whole.size() != 14 || !AllDigits(whole)) return std::string(kUnreadableDate);
    std::tm utc{};
    utc.tm_year = Digits(whole, 0, 4) - 1900;
    utc.tm_mon = Digits(whole, 4, 2) - 1;
    utc.tm_mday = Digits(whole, 6, 2);
    utc.tm_hour = Digits(whole, 8, 2);
    utc.tm_min = Digits(whole, 10, 2);
    utc.tm_sec = Digits(whole, 12, 2);
    // The day is held only to 1..31; seconds may reach 60 to allow a leap second.
    if (utc.tm_mon < 0 || utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60)
        return std::string(kUnreadableDate);
    // timegm reads the fields as UTC, and localtime_r then gives the local wall time that the
    // entry shows.
    const std::time_t seconds = ::timegm(&utc);
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return std::string(kUnreadableDate);
    return listparse::CivilDateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                    local.tm_min);
}

// Views into the text given to ReadFacts, so they must not outlive that line. An empty view means
// the fact was absent.
struct Facts {
    std::string_view type;
    std::string_view size;
    std::string_view modify;
    std::string_view perm;
    std::string_view mode;
    std::string_view owner;
    std::string_view uid;
    std::string_view group;
    std::string_view gid;
};

// Every fact is name=value; nullopt when one is not.
std::optional<Facts> ReadFacts(std::string_view text) {
    Facts facts;
    while (!text.empty()) {
        // The last fact need not end with ";". A trailing ";" leaves text empty and ends the loop.
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view fact = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = fact.find('=');
        // The split is at the first "=", so a value may itself hold "=", as
        // "type=OS.unix=slink:libc.so.6" does.
        if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        // "sizd", and the name and number forms of owner and group, fill shared fields. When both
        // forms appear, the later one in the line wins.
        const struct {
            std::string_view name;
            std::string_view Facts::*field;
        } kFacts[] = {
            {"type", &Facts::type},
            {"size", &Facts::size},
            {"sizd", &Facts::size},
            {"modify", &Facts::modify},
            {"perm", &Facts::perm},
            {"UNIX.mode", &Facts::mode},
            {"UNIX.owner", &Facts::owner},
            {"UNIX.ownername", &Facts::owner},
            {"UNIX.uid", &Facts::uid},
            {"UNIX.group", &Facts::group},
            {"UNIX.groupname", &Facts::group},
            {"UNIX.gid", &Facts::gid},
        };
        // Unknown names are skipped, but they still had to be name=value to get this far.
        for (const auto& known : kFacts)
            if (EqualIgnoringAsciiCase(name, known.name)) facts.*known.field = value;
    }
    return facts;
}

} // namespace

std::string ModeText(std::string_view octal, char kind) {
    // pyftpdlib writes the mode as Python spells octal numbers ("0o644").
    if (octal.size() > 2 && octal[0] == '0' && (octal[1] == 'o' || octal[1] == 'O')) octal.remove_prefix(2);
    // Up to seven digits are read; bits above 07777 are not shown.
    if (octal.empty() || octal.size() > 7) return {};
    unsigned bits = 0;
    for (char c : octal) {
        if (c < '0' || c > '7') return {};
        bits = bits * 8 + static_cast<unsigned>(c - '0');
    }
    std::string text(10, '-');
    text[0] = kind;
    static constexpr char kMarks[] = {'r', 'w', 'x'};
    // Bit 8 - i lands in place 1 + i. For 0644, bits 0400 and 0200 give "rw", and the result is
    // "-rw-r--r--".
    for (int i = 0; i < 9; ++i)
        if (bits & (1u << (8 - i))) text[static_cast<std::size_t>(1 + i)] = kMarks[i % 3];
    // set-user-id, set-group-id and sticky show in the execute places
    const struct {
        unsigned bit;
        std::size_t place;
        char withExecute;
        char withoutExecute;
    } kSpecial[] = {{04000, 3, 's', 'S'}, {02000, 6, 's', 'S'}, {01000, 9, 't', 'T'}};
    for (const auto& special : kSpecial)
        if (bits & special.bit)
            text[special.place] = text[special.place] == 'x' ? special.withExecute : special.withoutExecute;
    return text;
}

ParsedLine ParseMlsdLine(std::string_view line) {
    line = listparse::WithoutLineEnd(line);
    std::string_view factText;
    std::string_view name;
    // A line that starts with a blank has no facts; the name is the rest of the line.
    if (!line.empty() && line.front() == ' ') {
        name = line.substr(1);
    } else {
        // The first "; " ends the facts, so a name holding "; " stays whole. The ";" is kept in
        // factText.
        const std::size_t end = line.find("; ");
        if (end == std::string_view::npos) return {};
        factText = line.substr(0, end + 1);
        name = line.substr(end + 2);
    }
    if (name.empty()) return {};
    const auto read = ReadFacts(factText);
    if (!read) return {};
    const Facts& facts = *read;
    ParsedLine entry;
    char kind = '-';
    const std::string_view type = facts.type;
    // The listed folder and its parent are not entries.
    if (EqualIgnoringAsciiCase(type, "cdir") || EqualIgnoringAsciiCase(type, "pdir")) return {};
    if (EqualIgnoringAsciiCase(type, "dir")) {
        entry.folder = true;
        kind = 'd';
    } else if (StartsWithIgnoringCase(type, "OS.unix=slink") ||
               StartsWithIgnoringCase(type, "OS.unix=symlink")) {
        kind = 'l';
        const std::size_t colon = type.find(':');
        entry.SymbolLink = "->";
        // "slink:libc.so.6" gives "-> libc.so.6"; with no ":" the link text is just "->".
        if (colon != std::string_view::npos) entry.SymbolLink.append(" ").append(type.substr(colon + 1));
        entry.folder = listparse::LinkTextIsFolder(entry.SymbolLink);
    }
    entry.Name = std::string(name);
    // A size that is not all digits becomes "0".
    entry.Size = AllDigits(facts.size) ? std::string(facts.size) : std::string("0");
    entry.DateTime = facts.modify.empty() ? std::string(kUnreadableDate) : ModifyText(facts.modify);
    entry.Attrib = ModeText(facts.mode, kind);
    // When the mode fact is missing or not octal, the raw perm letters (such as "adfrw") stand in.
    if (entry.Attrib.empty()) entry.Attrib = std::string(facts.perm);
    // An owner or group name is preferred over its number.
    entry.Owner = std::string(facts.owner.empty() ? facts.uid : facts.owner);
    entry.Group = std::string(facts.group.empty() ? facts.gid : facts.group);
    entry.accepted = true;
    return entry;
}

namespace listparse {

bool IsMlsdLine(std::string_view line) {
    // The facts run up to the first blank and end with ";"; each one is name=value.
    const std::size_t blank = line.find(' ');
    // The text up to the first blank must end with ";" and be at least three characters long. A
    // line starting with a blank is not recognised here, though ParseMlsdLine reads it.
    if (blank == std::string_view::npos || blank < 3 || line[blank - 1] != ';') return false;
    std::string_view facts = line.substr(0, blank - 1);
    while (!facts.empty()) {
        const std::size_t end = std::min(facts.find(';'), facts.size());
        // Each piece must have a name before "=", as ReadFacts requires; values are not checked.
        const std::size_t equals = facts.substr(0, end).find('=');
        if (equals == std::string_view::npos || equals == 0) return false;
        facts.remove_prefix(std::min(end + 1, facts.size()));
    }
    return true;
}

} // namespace listparse
} // namespace corvane
