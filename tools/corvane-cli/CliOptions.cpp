/*
 * Turns the command line into Options and a URL into an Address, and rejects bad values before
 * anything connects. ParseAddress only maps what SplitSiteAddress splits and reports, and
 * ParseFtpAddress adds one refusal on top of it. main calls ParseOptions first, then ParseAddress,
 * then SettleProtocol, and SettleEncryption for FTP addresses only. SettleEncryption runs last
 * because it rewrites the encryption and the port that the earlier steps filled in. FindNetrc,
 * ParseProxy, the two fingerprint checks and ParseMode depend on no state and can be called in any
 * order.
 */
#include "CliOptions.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include "listing/SiteAddress.h"

namespace corvane::cli {

const char* const kUsage =
    "usage: corvane-cli [options] COMMAND ARGS\n"
    "  ls URL              list a folder (parsed entries)\n"
    "  get URL [LOCAL]     download a file\n"
    "  put LOCAL URL       upload a file (URL ending in / keeps the local name)\n"
    "  mkdir URL | rm URL | rmdir URL\n"
    "  mv URL NEWPATH      rename or move on the server (NEWPATH: from the login folder,\n"
    "                      or absolute when it starts with /)\n"
    "  chmod MODE URL      change permission bits (octal, e.g. 644)\n"
    "options:\n"
    "  --resume            resume an existing target instead of overwriting it\n"
    "  -v                  the protocol log on standard error (passwords masked)\n"
    "  --trust FINGERPRINT accept the server with this fingerprint (repeatable): a\n"
    "                      certificate's as 64 hex digits (FTP over TLS), a host key's as\n"
    "                      SHA256:... as ssh-keygen -l prints it (SFTP)\n"
    "FTP only:\n"
    "  --active            active mode (PORT) instead of passive\n"
    "  --ascii             ASCII transfers instead of binary\n"
    "  --proxy TYPE:HOST:PORT   TYPE: host, hostuser, open, site, usersite\n"
    "  -4, -6              only the host's IPv4, or only its IPv6, addresses\n"
    "  --tls               FTP over TLS (AUTH TLS), or no session; data encrypted too\n"
    "  --tls-implicit      TLS from the first byte (port 990 unless the URL gives one)\n"
    "  --tls-if-available  AUTH TLS, plain FTP when the server does not offer it\n"
    "  --ca-file FILE      PEM authorities to trust besides the system's\n"
    "SFTP only:\n"
    "  -i KEYFILE          log in with this private key first (then the agent's and\n"
    "                      those ~/.ssh/config and ~/.ssh name)\n"
    "URL: ftp://[user[:password]@]host[:port]/path, an IPv6 host in brackets ([::1]);\n"
    "ftps:// is implicit TLS (port 990), sftp:// is SFTP over SSH (port 22). For every\n"
    "scheme the path is relative to the folder the server logs in to, and %2F at its\n"
    "start makes it absolute (ftp://host/%2Fetc/x and sftp://host/%2Fetc/x are /etc/x).\n"
    "A certificate that is neither verified nor given with --trust ends the session\n"
    "before the login, as does a host key that is neither in ~/.ssh/known_hosts nor given\n"
    "with --trust, or one that changed; the message shows the fingerprint.\n"
    "FTP credentials otherwise from ~/.netrc, then a prompt; no user means anonymous.\n"
    "SFTP: the user and port otherwise from ~/.ssh/config, or your login name; keys from\n"
    "-i, ssh-agent and ~/.ssh; passwords and passphrases asked on the terminal.\n";

// On failure each message names at most the refused scheme or port text, never the whole URL, so a
// password in it is not echoed.
std::optional<Address> ParseAddress(const std::string& url, std::string& error) {
    const TAddressSplit split = SplitSiteAddress(url);
    if (!split.address) {
        switch (split.error) {
        case TAddressError::noScheme:
            error = "not an ftp://, ftps:// or sftp:// address";
            break;
        case TAddressError::unknownScheme:
            error = "not an ftp://, ftps:// or sftp:// address: " + split.refused + "://...";
            break;
        case TAddressError::badHost:
            error = "bad host in the address";
            break;
        case TAddressError::noHost:
            error = "no host in the address";
            break;
        case TAddressError::badPort:
            error = "bad port in the address: " + split.refused;
            break;
        // The splitter gave no address yet no error code, so error keeps whatever text it held.
        case TAddressError::none:
            break;
        }
        return std::nullopt;
    }
    const TSiteAddress& parts = *split.address;
    Address address;
    address.user = parts.user.value_or(std::string());
    address.password = parts.password;
    address.host = parts.host;
    address.port = parts.port;
    address.portGiven = parts.portGiven;
    address.implicitTls = parts.scheme == TAddressScheme::ftps;
    address.sftp = parts.scheme == TAddressScheme::sftp;
    // The slash after the host only separates; what follows names a path from the
    // login folder, so an absolute path is written with %2F, whatever the scheme.
    address.path = parts.path.value_or(std::string());
    return address;
}

std::optional<FtpAddress> ParseFtpAddress(const std::string& url, std::string& error) {
    std::optional<Address> address = ParseAddress(url, error);
    if (address && address->sftp) {
        error = "not an ftp:// address: sftp://...";
        return std::nullopt;
    }
    return address;
}

// Reads whitespace-separated words. A "default" block fills the fallback, and the first "machine"
// naming host fills the match. For host b and "machine a login x machine b login y", x is dropped
// (no block takes it) and y becomes the match's login.
std::optional<NetrcEntry> FindNetrc(const std::string& netrcText, const std::string& host) {
    std::istringstream in(netrcText);
    std::string word;
    bool inMatch = false, inDefault = false;
    NetrcEntry match, fallback;
    bool haveMatch = false, haveDefault = false;
    while (in >> word) {
        if (word == "machine") {
            std::string name;
            in >> name;
            // The first matching machine wins, so the next "machine" keyword ends the scan.
            if (haveMatch) break;
            inMatch = name == host;
            haveMatch = inMatch;
            inDefault = false;
        } else if (word == "default") {
            inDefault = true;
            inMatch = false;
            haveDefault = true;
        } else if (word == "login" || word == "password" || word == "account") {
            std::string value;
            in >> value;
            // Words that come before any "machine" or "default", or inside a non-matching machine
            // block, are skipped.
            NetrcEntry* target = inMatch ? &match : inDefault ? &fallback : nullptr;
            if (!target) continue;
            if (word == "login") target->login = value;
            if (word == "password") target->password = value;
        } else if (word == "macdef") {
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line) && !line.empty()) {
            }
        }
    }
    if (haveMatch) return match;
    if (haveDefault) return fallback;
    return std::nullopt;
}

// Splits at the first and the last colon, so the host may hold colons: "host:::1:2121" gives host
// "::1" and port 2121.
std::optional<ProxySetting> ParseProxy(const std::string& text, std::string& error) {
    const auto first = text.find(':');
    const auto last = text.rfind(':');
    // At least two colons are needed; "host:x" has only one, so the first and last colon are the
    // same.
    if (first == std::string::npos || last == first) {
        error = "--proxy wants TYPE:HOST:PORT";
        return std::nullopt;
    }
    const std::string type = text.substr(0, first);
    ProxySetting proxy;
    static const std::pair<const char*, TVeskProxyType> kTypes[] = {
        {"host", TVeskProxyType::proxyHost},         {"hostuser", TVeskProxyType::proxyHostUser},
        {"open", TVeskProxyType::proxyOpen},         {"site", TVeskProxyType::proxySite},
        {"usersite", TVeskProxyType::proxyUserSite},
    };
    bool known = false;
    for (const auto& [name, value] : kTypes)
        if (type == name) {
            proxy.type = value;
            known = true;
        }
    if (!known) {
        error = "unknown proxy type " + type;
        return std::nullopt;
    }
    // An empty host, as in "site::21", is caught together with the port checks below.
    proxy.host = text.substr(first + 1, last - first - 1);
    const std::string digits = text.substr(last + 1);
    // The whole remainder must be decimal digits within 1..65535: "open:p:0" and "open:p:21x" are
    // refused.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), proxy.port);
    if (proxy.host.empty() || ec != std::errc() || end != digits.data() + digits.size() || proxy.port <= 0 ||
        proxy.port > 65535) {
        error = "--proxy wants TYPE:HOST:PORT";
        return std::nullopt;
    }
    return proxy;
}

// Any colon switches to the colon form: 32 hex pairs with 31 colons between them make 95
// characters, and the colons sit at indexes 2, 5, 8 and so on (i % 3 == 2). Without colons,
// exactly 64 hex digits are needed. A string mixing both forms fails.
bool IsFingerprint(const std::string& text) {
    const bool colons = text.find(':') != std::string::npos;
    if (text.size() != (colons ? 95 : 64)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colonHere = colons && i % 3 == 2;
        if (colonHere ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool IsHostKeyFingerprint(const std::string& text) {
    constexpr std::string_view kPrefix = "SHA256:";
    // "SHA256:" and 43 characters make 50 characters in all. '=' padding is not in the accepted
    // set, so a padded form is refused.
    if (text.size() != kPrefix.size() + 43 || text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    for (std::size_t i = kPrefix.size(); i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '/') return false;
    }
    return true;
}

// Options and positional words may come in any order, and the first positional word is the
// command. Parsing stops at the first error, so nothing after that word is checked.
std::optional<Options> ParseOptions(const std::vector<std::string>& argv, std::string& error) {
    Options options;
    std::vector<std::string> positional;
    // The value after an option; false (with the message) when there is none.
    auto value = [&](std::size_t i, const char* wanted) {
        if (i + 1 < argv.size()) return true;
        error = argv[i] + " wants " + wanted;
        return false;
    };
    std::string encryptionOption;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--tls" || a == "--tls-implicit" || a == "--tls-if-available") {
            // Repeating the same encryption option is accepted; two different ones are refused.
            if (!encryptionOption.empty() && a != encryptionOption) {
                error = a + " and " + encryptionOption + " exclude each other";
                return std::nullopt;
            }
            encryptionOption = a;
            options.encryption = a == "--tls"            ? TVeskEncryption::encExplicit
                                 : a == "--tls-implicit" ? TVeskEncryption::encImplicit
                                                         : TVeskEncryption::encExplicitIfAvailable;
        } else if (a == "--trust") {
            if (!value(i, "a SHA-256 fingerprint")) return std::nullopt;
            // Sorted only by its shape; SettleProtocol later checks that the kind fits the
            // address's scheme.
            const std::string& fingerprint = argv[++i];
            if (IsFingerprint(fingerprint)) {
                options.trustedFingerprints.push_back(fingerprint);
            } else if (IsHostKeyFingerprint(fingerprint)) {
                options.trustedHostKeys.push_back(fingerprint);
            } else {
                error = "--trust wants a SHA-256 fingerprint (a certificate's: 64 hex digits, colons "
                        "allowed; a host key's: SHA256:... as ssh-keygen -l prints it): " +
                        fingerprint;
                return std::nullopt;
            }
        } else if (a == "-i") {
            if (!value(i, "a private key file")) return std::nullopt;
            options.identityFile = argv[++i];
        } else if (a == "--ca-file") {
            if (!value(i, "a PEM file")) return std::nullopt;
            options.authorityFile = argv[++i];
        } else if (a == "--help" || a == "-h") {
            // An empty error together with nullopt tells main to print the usage on standard
            // output and exit 0.
            error.clear();
            return std::nullopt;
        } else if (a == "--active") {
            options.active = true;
        } else if (a == "--ascii") {
            options.ascii = true;
        } else if (a == "--resume") {
            options.resume = true;
        } else if (a == "-4" || a == "-6") {
            // When both -4 and -6 are given, the last one wins.
            options.family = a == "-4" ? TAddressFamily::IPv4Only : TAddressFamily::IPv6Only;
        } else if (a == "-v" || a == "--verbose") {
            options.verbose = true;
        } else if (a == "--proxy") {
            if (!value(i, "TYPE:HOST:PORT")) return std::nullopt;
            // ParseProxy writes its own message into error.
            options.proxy = ParseProxy(argv[++i], error);
            if (!options.proxy) return std::nullopt;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    options.command = positional.front();
    options.args.assign(positional.begin() + 1, positional.end());
    // Counts the words after the command: "get URL LOCAL" has 2 arguments, within get's range of
    // 1..2.
    struct Arity {
        const char* command;
        std::size_t min, max;
    };
    static const Arity kArity[] = {{"ls", 1, 1}, {"get", 1, 2},   {"put", 2, 2}, {"mkdir", 1, 1},
                                   {"rm", 1, 1}, {"rmdir", 1, 1}, {"mv", 2, 2},  {"chmod", 2, 2}};
    for (const Arity& arity : kArity)
        if (options.command == arity.command) {
            if (options.args.size() < arity.min || options.args.size() > arity.max) {
                error = "wrong number of arguments for " + options.command;
                return std::nullopt;
            }
            // The mode is checked here so that the run can use ParseMode's result without checking
            // it again.
            if (options.command == "chmod" && !ParseMode(options.args[0])) {
                error = "chmod wants an octal mode (such as 644 or 0755), not " + options.args[0];
                return std::nullopt;
            }
            return options;
        }
    error = "unknown command " + options.command;
    return std::nullopt;
}

std::string SettleEncryption(Options& options, FtpAddress& address) {
    if (address.implicitTls) {
        if (options.encryption != TVeskEncryption::encNone &&
            options.encryption != TVeskEncryption::encImplicit)
            return "ftps:// is implicit TLS: --tls and --tls-if-available go with ftp:// addresses";
        options.encryption = TVeskEncryption::encImplicit;
    }
    if (options.encryption == TVeskEncryption::encImplicit && !address.portGiven)
        address.port = kImplicitTlsPort;
    return {};
}

std::string SettleProtocol(const Options& options, const Address& address) {
    if (address.sftp) {
        const std::pair<bool, const char*> kFtpOnly[] = {
            {options.active, "--active"},
            {options.ascii, "--ascii"},
            {options.proxy.has_value(), "--proxy"},
            {options.family != TAddressFamily::Any, "-4/-6"},
            {options.encryption != TVeskEncryption::encNone, "--tls/--tls-implicit/--tls-if-available"},
            {!options.authorityFile.empty(), "--ca-file"},
        };
        // The first FTP-only option in the table's order is the one named. --resume and -v pass
        // for both protocols.
        for (const auto& [given, name] : kFtpOnly)
            if (given) return std::string(name) + " is for ftp:// addresses, not sftp://";
        if (!options.trustedFingerprints.empty())
            return "--trust " + options.trustedFingerprints.front() +
                   " is a certificate's fingerprint; an SSH host key's is SHA256:... as ssh-keygen -l "
                   "prints it";
        return {};
    }
    if (!options.identityFile.empty()) return "-i goes with sftp:// addresses";
    if (!options.trustedHostKeys.empty())
        return "--trust " + options.trustedHostKeys.front() +
               " is an SSH host key's fingerprint, for sftp:// addresses; a certificate's is 64 hex digits";
    return {};
}

// At most four octal digits, so the highest value is 07777. Because only 0..7 are accepted, stoi
// always parses the whole text: "644" gives 6·64 + 4·8 + 4 = 420.
std::optional<int> ParseMode(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text, nullptr, 8);
    return value;
}

} // namespace corvane::cli
