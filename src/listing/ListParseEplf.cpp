// EPLF lines: "+", facts each ended by a comma, a tab and the name.
//   +i8388621.48594,m825718503,r,s280,<TAB>djb.html
//   +/,<TAB>pub
// Unknown facts are skipped; the identifier fact travels in SymbolLink.
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"
#include "listing/TextPieces.h"

namespace corvane::listparse {

ParsedLine ParseEplfLine(std::string_view line) {
    ParsedLine entry;
    // These defaults let a line with no size or time fact still give an entry, with size "0" and
    // the unreadable date.
    entry.Size = "0";
    entry.DateTime = std::string(kUnreadableDate);
    // Skips the leading "+". Each fact ends at a comma, so what is left after the last comma is
    // the tab and the name.
    std::string_view rest = line.substr(1);
    for (std::size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        const std::string_view fact = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
        // Two commas in a row give an empty fact, which is skipped.
        if (fact.empty()) continue;
        const std::string_view value = fact.substr(1);
        switch (fact.front()) {
        // A later "/" or "r" fact overrides an earlier one.
        case '/':
            entry.folder = true;
            break;
        case 'r':
            entry.folder = false;
            break;
        case 's':
            if (AllDigits(value)) entry.Size = std::string(value);
            break;
        case 'm':
            // The m fact holds seconds since the epoch, as in "m825718503".
            if (AllDigits(value)) entry.DateTime = UnixTimeToText(value);
            break;
        case 'i':
            if (!value.empty()) entry.SymbolLink = std::string(value);
            break;
        default:
            break;
        }
    }
    entry.Name = std::string(pieces::TrimControl(rest));
    // A line whose name is empty after trimming is refused.
    entry.accepted = !entry.Name.empty();
    if (!entry.accepted) return {};
    return entry;
}

} // namespace corvane::listparse
