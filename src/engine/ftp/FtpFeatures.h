#pragma once
// What a server offers in its FEAT reply, read once per connection after the login.
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// How Refresh and ScanDirectory ask for a listing.
enum class TVeskListCommand {
    lcAutomatic, // MLSD when the server offers MLST, LIST otherwise (and for a FileMask)
    lcList,      // always LIST
};

struct FtpFeatures {
    std::vector<std::string> Lines; // the feature lines as sent, without the leading blank
    bool Mlst = false;
    std::vector<std::string> MlstFacts; // as offered, "*" marking the facts sent by default
    bool Utf8 = false;
    bool Epsv = false;
    bool Eprt = false;
    bool Size = false;
    bool Mdtm = false;
    bool RestStream = false;
    bool AuthTls = false;
    bool AuthSsl = false;
};

// The lines of a multi-line 211 reply, first to final; anything else offers nothing.
FtpFeatures ParseFeatures(const std::vector<std::string>& replyLines);

// The argument of "OPTS MLST" that adds the offered Unix mode, owner and group facts to
// those the server sends by default ("type;size;modify;perm;UNIX.mode;UNIX.owner;"), or
// empty when the server offers none of them or sends them all already.
std::string MlstFactsToAsk(const FtpFeatures& features);

} // namespace corvane
