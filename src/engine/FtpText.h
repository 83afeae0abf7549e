#pragma once
// Small text rules of the conversation, shared by the engine's steps.
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/ServerType.h"

namespace corvane {

// Blanks trimmed at both ends (control characters too, as the engine's trims do).
std::string Trim(std::string_view text);
// The reply's class by its first character: '1', '2', '3', ...
inline bool ReplyIs(std::string_view reply, char cls) { return !reply.empty() && reply[0] == cls; }
// The text between the first and second double quote, at most 999 characters.
std::string QuotedPath(std::string_view reply);
// The server kind named by a SYST reply.
TVeskServerType DetectServerType(std::string_view systReply);
// The number after a reply code (from the 5th character); -1 when it is not a number.
std::int64_t ReplyNumber(std::string_view reply);

} // namespace corvane
