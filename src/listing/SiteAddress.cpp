#include "listing/SiteAddress.h"

#include <charconv>

#include "listing/ListText.h"
#include "listing/TextPieces.h"

namespace corvane {

namespace {

constexpr std::string_view kSchemeEnd = "://";

bool IsSchemeName(std::string_view name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !letter(name.front())) return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

std::optional<TAddressScheme> KnownScheme(std::string_view name) {
    const std::string lower = pieces::LowerAscii(name);
    if (lower == "ftp") return TAddressScheme::ftp;
    if (lower == "ftps") return TAddressScheme::ftps;
    if (lower == "sftp") return TAddressScheme::sftp;
    return std::nullopt;
}

std::optional<std::uint16_t> PortNumber(std::string_view digits) {
    if (!pieces::AllDigits(digits)) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

TAddressSplit Refused(TAddressError error, std::string_view refused = {}) {
    return {std::nullopt, error, std::string(refused)};
}

} // namespace

std::uint16_t DefaultPort(TAddressScheme scheme) {
    switch (scheme) {
    case TAddressScheme::ftps:
        return 990;
    case TAddressScheme::sftp:
        return 22;
    case TAddressScheme::ftp:
        break;
    }
    return 21;
}

TAddressSplit SplitSiteAddress(std::string_view text) {
    const auto schemeEnd = text.find(kSchemeEnd);
    if (schemeEnd == std::string_view::npos || !IsSchemeName(text.substr(0, schemeEnd)))
        return Refused(TAddressError::noScheme);
    const std::string_view schemeName = text.substr(0, schemeEnd);
    const std::optional<TAddressScheme> scheme = KnownScheme(schemeName);
    if (!scheme) return Refused(TAddressError::unknownScheme, schemeName);

    TSiteAddress address;
    address.scheme = *scheme;
    address.port = DefaultPort(*scheme);
    std::string_view rest = text.substr(schemeEnd + kSchemeEnd.size());
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        address.path = DecodeUrlText(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
    }
    // The last "@": a password may hold an unescaped one.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = userInfo.find(':');
        address.user = DecodeUrlText(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) address.password = DecodeUrlText(userInfo.substr(colon + 1));
    }

    std::string_view host = rest;
    std::optional<std::string_view> port;
    if (!rest.empty() && rest.front() == '[') {
        // "[::1]:2121": the colons inside the brackets are the address's.
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return Refused(TAddressError::badHost);
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') return Refused(TAddressError::badHost);
        if (!after.empty()) port = after.substr(1);
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    address.host = DecodeUrlText(host);
    if (address.host.empty()) return Refused(TAddressError::noHost);
    if (port) {
        const std::optional<std::uint16_t> number = PortNumber(*port);
        if (!number) return Refused(TAddressError::badPort, *port);
        address.port = *number;
        address.portGiven = true;
    }
    return {std::move(address), TAddressError::none, {}};
}

std::string AddressHost(std::string_view host) {
    if (host.find(':') == std::string_view::npos) return std::string(host);
    return "[" + std::string(host) + "]";
}

} // namespace corvane
