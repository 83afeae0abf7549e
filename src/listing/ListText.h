#pragma once
// Text, URL and date helpers shared by the listing code, the engine and the views.
// They take any bytes and never fail: bad input gives a fixed fallback text.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// What a date that cannot be read becomes.
inline constexpr std::string_view kUnreadableDate = "1/1/80 12:00";

std::string DecodeUrlText(std::string_view text);
std::string SiteUrl(std::string_view server, std::uint16_t port, std::string_view user,
                    std::string_view password);
std::string StripDrivePrefix(std::string_view path);
std::string UnixTimeToText(std::string_view seconds);
std::string NormaliseListDate(std::string_view text);
std::string DosDateTime(std::string_view date, std::string_view time);
std::string SafeFileName(std::string_view text, char replacement);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// A name from a server as the user sees it, in a view, a dialog or a log line: control
// characters, bidi controls, line and paragraph separators and the other invisible
// format characters are written as escapes ("\x0a", "\u202e"), and bytes that are not
// UTF-8 as a replacement mark, so that no name can reverse the text around it, pass
// for another name or start a line of its own. The result is UTF-8; what goes back to
// the server is always the name's own bytes.
std::string DisplayName(std::string_view bytes);
// The same for server text of several lines (replies, messages): tab, CR and LF stay.
std::string DisplayLines(std::string_view bytes);

// Start-up values, read once by InitListingStartup() before any window opens.
// WindowsDirectory() is the per-user folder that holds the listing cache.
void InitListingStartup();
const std::string& CurrentYearText();
const std::string& WindowsDirectory();
// Tests pin the start-up values instead of depending on the real clock and home.
void SetStartupValuesForTesting(std::string yearText, std::string windowsDirectory);

} // namespace corvane
