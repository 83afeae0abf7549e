// A FEAT reply: "211-" first, one feature per line each starting with a blank, "211 "
// last. Feature names are read without regard to case; their arguments as sent.
#include "engine/ftp/FtpFeatures.h"

#include <algorithm>

#include "listing/TextPieces.h"

namespace corvane {
namespace {

// Splits on ';' and drops empty pieces, so "type*;size*;UNIX.mode;" gives three facts and no empty
// one for the trailing ';'.
std::vector<std::string> SplitFacts(std::string_view text) {
    std::vector<std::string> facts;
    while (!text.empty()) {
        // When no ';' is left, npos is clamped to the size, so the last piece is taken whole.
        const std::size_t end = std::min(text.find(';'), text.size());
        if (end > 0) facts.emplace_back(text.substr(0, end));
        // Clamped so that the last piece, which has no ';' after it, empties the view instead of
        // running past it.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return facts;
}

// What Properties needs: the mode, and who owns the entry (by name where a server knows).
constexpr std::string_view kUnixFacts[] = {"UNIX.mode",  "UNIX.owner", "UNIX.ownername", "UNIX.uid",
                                           "UNIX.group", "UNIX.gid",   "UNIX.groupname"};

bool IsUnixFact(std::string_view fact) {
    for (std::string_view wanted : kUnixFacts)
        if (pieces::EqualIgnoringAsciiCase(fact, wanted)) return true;
    return false;
}

} // namespace

// Starred facts are asked for again so the defaults keep coming, and unstarred facts only when
// they are Unix facts. For "type*;size*;UNIX.mode;" the result is "type;size;UNIX.mode;". If every
// Unix fact is starred, adds stays false and the result is empty.
std::string MlstFactsToAsk(const FtpFeatures& features) {
    std::string asked;
    bool adds = false;
    for (std::string_view fact : features.MlstFacts) {
        const bool byDefault = !fact.empty() && fact.back() == '*';
        if (byDefault) fact.remove_suffix(1);
        if (fact.empty() || (!byDefault && !IsUnixFact(fact))) continue;
        adds = adds || !byDefault;
        asked.append(fact).append(";");
    }
    return adds ? asked : std::string();
}

// Only the lines between a first line starting "211-" and a last line starting "211" are read; any
// other reply leaves every flag false.
FtpFeatures ParseFeatures(const std::vector<std::string>& replyLines) {
    FtpFeatures features;
    if (replyLines.size() < 2 || replyLines.front().rfind("211-", 0) != 0 ||
        replyLines.back().rfind("211", 0) != 0)
        return features;
    for (std::size_t i = 1; i + 1 < replyLines.size(); ++i) {
        std::string_view line = replyLines[i];
        if (line.empty() || line.front() != ' ') continue; // not a feature line
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        features.Lines.emplace_back(line);
        const std::size_t blank = std::min(line.find(' '), line.size());
        const std::string name = pieces::UpperAscii(line.substr(0, blank));
        // The argument is upper-cased for the REST and AUTH tests, while the MLST facts are cut
        // from the line as sent, so their case is kept.
        const std::string argument = pieces::UpperAscii(line.substr(std::min(blank + 1, line.size())));
        if (name == "MLST") {
            features.Mlst = true;
            features.MlstFacts = SplitFacts(line.substr(std::min(blank + 1, line.size())));
        } else if (name == "UTF8") {
            features.Utf8 = true;
        } else if (name == "EPSV") {
            features.Epsv = true;
        } else if (name == "EPRT") {
            features.Eprt = true;
        } else if (name == "SIZE") {
            features.Size = true;
        } else if (name == "MDTM") {
            features.Mdtm = true;
        } else if (name == "REST") {
            features.RestStream = features.RestStream || argument.rfind("STREAM", 0) == 0;
        } else if (name == "AUTH") {
            // Schemes are split on ';' and TLS is a prefix test, so "TLS;SSL" sets both flags and
            // "TLS-C" counts as TLS.
            for (const std::string& scheme : SplitFacts(argument)) {
                features.AuthTls = features.AuthTls || scheme.rfind("TLS", 0) == 0;
                features.AuthSsl = features.AuthSsl || scheme == "SSL";
            }
        }
    }
    return features;
}

} // namespace corvane
