#pragma once
// Small text rules of the conversation, shared by the engine's steps.
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/ServerType.h"
#include "listing/TextPieces.h"

namespace corvane {

using pieces::TrimControl;
// The reply's class by its first character: '1', '2', '3', ...
inline bool ReplyIs(std::string_view reply, char cls) {
    return !reply.empty() && reply[0] == cls;
}
// The text between the first and second double quote, at most 999 characters.
std::string QuotedPath(std::string_view reply);
// The server kind named by a SYST reply.
TVeskServerType DetectServerType(std::string_view systReply);
// The number after a reply code (from the 5th character); -1 when it is not a number.
std::int64_t ReplyNumber(std::string_view reply);
// The address and port of a passive reply: six numbers 0..255 "h1,h2,h3,h4,p1,p2" between
// the first "(" and the ")" after it, or without parentheses from the first digit after
// the code. False (outputs untouched) when they are not there or name port 0.
bool ParsePassiveReply(std::string_view reply, std::string& address, std::uint16_t& port);
// The port of an extended passive reply: "(|||port|)", any one printable delimiter
// repeated as there, no address. False (port untouched) when it is not there.
bool ParseExtendedPassiveReply(std::string_view reply, std::uint16_t& port);
// The error text of a failure reply to LIST, RETR or STOR.
std::string_view TransferFailureText(std::string_view reply);
// ASCII-mode line ends. Received text turns CR LF into LF; a CR that ends one block is
// held back (crHeld) until the next block shows whether an LF follows it.
void AsciiToLocal(std::string_view received, bool& crHeld, std::string& out);
// Text to send turns every LF into CR LF.
void LocalToAscii(std::string_view text, std::string& out);

} // namespace corvane
