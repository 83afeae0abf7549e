#pragma once
// Site addresses taken apart: scheme, user, password, host, port and path. The address is
// split first and each part percent-decoded after, so an escaped "@", ":" or "/" stays in
// its part. What the path means (from the login folder, from the root, a start folder)
// and which schemes are taken is left to the caller.
//
//   ftp://bob:s%40cret@ftp.example.org:2121/pub/a%20b.txt
//   ftps://[2001:db8::7]/incoming/
//   sftp://alice@host
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class TAddressScheme { ftp, ftps, sftp };

// 21, 990 and 22.
std::uint16_t DefaultPort(TAddressScheme scheme);

struct TSiteAddress {
    TAddressScheme scheme = TAddressScheme::ftp;
    std::optional<std::string> user;     // nullopt: no "@"
    std::optional<std::string> password; // nullopt: no ":" before the "@"
    std::string host;                    // never empty; an IPv6 literal without its brackets
    std::uint16_t port = 21;             // the scheme's own unless the address names one
    bool portGiven = false;
    // The text after the "/" that ends the host; nullopt when there is no such "/".
    std::optional<std::string> path;
};

enum class TAddressError {
    none,
    noScheme,      // no "name://" in front
    unknownScheme, // a scheme other than ftp, ftps and sftp
    badHost,       // "[" without "]", or text after "]" that is not ":" and a port
    noHost,
    badPort, // not a decimal number from 1 to 65535
};

struct TAddressSplit {
    std::optional<TSiteAddress> address; // nullopt: `error` says why
    TAddressError error = TAddressError::none;
    // The scheme (as written) or port text that was refused; never a user or a password.
    std::string refused;
};

// The scheme in any letter case; the host's first ":" (after "]" for a bracketed one)
// starts the port, and the last "@" before the host ends the user part.
TAddressSplit SplitSiteAddress(std::string_view text);

// The host as an address writes it: an IPv6 literal in brackets.
std::string AddressHost(std::string_view host);

} // namespace corvane
