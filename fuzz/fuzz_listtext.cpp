// Feeds arbitrary bytes to the text, URL and date helpers and checks what must hold
// for any input: no crash or overread, dates never begin with "/", lengths kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listing/ListText.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::SetStartupValuesForTesting("2024", "/nonexistent");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The two-argument helpers get the input split at its first NUL (or halved).
    std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) cut = input.size() / 2;
    const std::string_view first = input.substr(0, cut);
    const std::string_view second = input.substr(cut == input.size() ? cut : cut + 1);

    const std::string decoded = corvane::DecodeUrlText(input);
    Require(decoded.size() <= input.size());

    const std::string date = corvane::NormaliseListDate(input);
    Require(!date.empty() && date.front() != '/');

    Require(!corvane::UnixTimeToText(input).empty());
    Require(corvane::StripDrivePrefix(input).size() <= input.size());
    (void)corvane::DosDateTime(first, second);
    (void)corvane::SiteUrl(first, static_cast<std::uint16_t>(size), second, first);

    const std::string safe = corvane::SafeFileName(input, '~');
    Require(safe.size() == input.size() && safe.find_first_of("\"*:?/\\") == std::string::npos);

    const bool matched = corvane::WildcardMatch(first, second);
    if (!HasWildcard(first)) Require(matched == (first == second));
    Require(corvane::WildcardMatch("*", input));
    if (!HasWildcard(input)) Require(corvane::WildcardMatch(input, input));
    return 0;
}
