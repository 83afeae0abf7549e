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

// Start-up values, read once by InitListingStartup() before any window opens.
// WindowsDirectory() is the per-user folder that holds the listing cache.
void InitListingStartup();
const std::string& CurrentYearText();
const std::string& WindowsDirectory();
// Tests pin the start-up values instead of depending on the real clock and home.
void SetStartupValuesForTesting(std::string yearText, std::string windowsDirectory);

} // namespace corvane
