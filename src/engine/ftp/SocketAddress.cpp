/*
 * Holds one IPv4 or IPv6 socket address in a sockaddr_storage and converts it to and from address
 * text and raw socket structures. Parse and From are the two ways to fill it. Parse writes the
 * storage only after the text is accepted, so a rejected text keeps the previous address. From
 * returns the default address for input it rejects. Family picks the view, sockaddr_in or
 * sockaddr_in6, that Length, Text, Port and SetPort read and write through.
 */
#include "engine/ftp/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>

namespace corvane {

// storage_ is already zeroed by its member initializer, so only family and address need setting
// and the port stays 0.
SocketAddress::SocketAddress() {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage_);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_NONE);
}

// Both brackets must be present: "[::1" and "::1]" come back unchanged.
std::string_view WithoutBrackets(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
}

bool SocketAddress::Parse(std::string_view text) {
    text = WithoutBrackets(text);
    // The limit leaves room for the longest IPv6 text plus a '%' and an interface name; longer
    // text is refused before it is copied.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN + IF_NAMESIZE) return false;
    const std::string owned(text);
    in_addr v4{};
    if (owned.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, owned.c_str(), &v4) != 1) return false;
        storage_ = {};
        auto* out = reinterpret_cast<sockaddr_in*>(&storage_);
        out->sin_family = AF_INET;
        out->sin_addr = v4;
        return true;
    }
    // Without '%' the position is npos and substr keeps the whole text.
    const auto percent = owned.find('%');
    const std::string address = owned.substr(0, percent);
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    unsigned scope = 0;
    if (percent != std::string::npos) {
        const std::string zone = owned.substr(percent + 1);
        // The zone is tried as an interface name first; failing that, an all-digit zone under 10
        // digits is taken as the index itself, so "fe80::1%2" gives scope 2, and nine digits
        // always fit an unsigned. An empty zone or "0" ends with scope 0 and is refused.
        scope = if_nametoindex(zone.c_str());
        if (scope == 0 && !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos &&
            zone.size() < 10)
            scope = static_cast<unsigned>(std::stoul(zone));
        if (scope == 0) return false;
    }
    // Zeroing first also clears the port and flow info, so a port must be set after Parse, not
    // before.
    storage_ = {};
    auto* out = reinterpret_cast<sockaddr_in6*>(&storage_);
    out->sin6_family = AF_INET6;
    out->sin6_addr = v6;
    out->sin6_scope_id = scope;
    return true;
}

// Copies only a known family whose length fits the storage; any other input yields the default
// address. Bytes beyond `length` stay zero.
SocketAddress SocketAddress::From(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    if (address && length > 0 && static_cast<std::size_t>(length) <= sizeof result.storage_ &&
        (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        result.storage_ = {};
        std::memcpy(&result.storage_, address, static_cast<std::size_t>(length));
    }
    return result;
}

// The length follows the family, not the length From was given.
socklen_t SocketAddress::Length() const {
    return IsIPv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::string SocketAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsIPv6()) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
        // An IPv4 peer seen through an IPv6 socket is shown, and compared, as IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
            return inet_ntop(AF_INET, &v4, text, sizeof text) ? std::string(text) : std::string();
        }
        return inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) ? std::string(text) : std::string();
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage_);
    return inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

// Ports are stored in network byte order; this converts to host order, and SetPort converts back.
std::uint16_t SocketAddress::Port() const {
    return ntohs(IsIPv6() ? reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port
                          : reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

void SocketAddress::SetPort(std::uint16_t port) {
    if (IsIPv6())
        reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
}

// A throwaway object, so only Parse's verdict matters.
bool IsAddressLiteral(std::string_view text) {
    SocketAddress probe;
    return probe.Parse(text);
}

} // namespace corvane
