#pragma once
// SocketAddress: one IPv4 or IPv6 address with its port, as the socket calls take it,
// and the address texts of the conversation ("192.0.2.7", "2001:db8::1").
#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace corvane {

// Which address families a host name may resolve to.
enum class TAddressFamily { Any, IPv4Only, IPv6Only };

class SocketAddress {
public:
    SocketAddress(); // 255.255.255.255, port 0: an address nothing answers on

    // An IPv4 dotted address or an IPv6 literal, with or without brackets; a scope
    // ("fe80::1%eth0") is taken too. False, and the address left alone, for anything else.
    bool Parse(std::string_view text);
    static SocketAddress From(const sockaddr* address, socklen_t length);

    int Family() const { return storage_.ss_family; }
    bool IsIPv6() const { return Family() == AF_INET6; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t Length() const;
    std::string Text() const; // without brackets or port
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);

private:
    sockaddr_storage storage_{};
};

// Whether the text is an address literal (Parse would take it).
bool IsAddressLiteral(std::string_view text);
// The text without the brackets of an IPv6 literal ("[::1]" gives "::1").
std::string_view WithoutBrackets(std::string_view text);

} // namespace corvane
