#pragma once
// Command line, ftp://, ftps:// and sftp:// addresses and ~/.netrc for corvane-cli.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ftp/SocketAddress.h"
#include "engine/session/FtpCodes.h"

namespace corvane::cli {

struct Address {
    std::string user; // empty: not given
    std::optional<std::string> password;
    std::string host;
    std::uint16_t port = 21; // 990 for ftps://, 22 for sftp://
    bool portGiven = false;
    bool implicitTls = false; // ftps://
    bool sftp = false;        // sftp://
    // Decoded, relative to the folder the server logs in to; it starts with "/" only
    // when the address asks for an absolute path (%2F after the host's slash). Empty:
    // the login folder itself.
    std::string path;
};

using FtpAddress = Address;

// Parses ftp://[user[:password]@]host[:port][/path] (or ftps://, implicit TLS, or sftp://;
// the scheme in any letter case); each part is %-decoded after the split, so an encoded
// "@", ":" or "/" stays inside its part. The path means the same for every scheme.
// nullopt with a message that does not repeat the address (it may hold a password).
std::optional<Address> ParseAddress(const std::string& url, std::string& error);
// The same for ftp:// and ftps:// only.
std::optional<FtpAddress> ParseFtpAddress(const std::string& url, std::string& error);

struct NetrcEntry {
    std::string login;
    std::string password;
};
// The entry for host in a .netrc text ("machine", "default", "login", "password", "account").
std::optional<NetrcEntry> FindNetrc(const std::string& netrcText, const std::string& host);

struct ProxySetting {
    TVeskProxyType type = TVeskProxyType::proxyNone;
    std::string host;
    int port = 21;
};
// TYPE:HOST:PORT with TYPE one of host, hostuser, open, site, usersite.
std::optional<ProxySetting> ParseProxy(const std::string& text, std::string& error);

struct Options {
    bool active = false;
    bool ascii = false;
    bool resume = false;
    bool verbose = false;
    TAddressFamily family = TAddressFamily::Any;
    TVeskEncryption encryption = TVeskEncryption::encNone;
    std::vector<std::string> trustedFingerprints; // TLS certificates: 64 hex digits, colons optional
    std::vector<std::string> trustedHostKeys;     // SSH host keys: "SHA256:" and base64
    std::string identityFile;                     // -i
    std::string authorityFile;
    std::optional<ProxySetting> proxy;
    std::string command;
    std::vector<std::string> args;
};
// nullopt with a message (or with an empty message for --help).
std::optional<Options> ParseOptions(const std::vector<std::string>& argv, std::string& error);

// ftps:// asks for implicit TLS; implicit TLS is on port 990 unless the address names
// one. Empty, or why the options and the address do not go together.
std::string SettleEncryption(Options& options, FtpAddress& address);

// Why options meant for one protocol come with an address of the other (--tls with
// sftp://, -i with ftp://, ...); empty when they go together.
std::string SettleProtocol(const Options& options, const Address& address);

// Whether text is a SHA-256 fingerprint: 32 hex pairs, colons between them or none, any case.
bool IsFingerprint(const std::string& text);
// Whether text is an SSH host key's SHA-256 fingerprint as ssh-keygen -l prints it:
// "SHA256:" and 43 characters of unpadded base64.
bool IsHostKeyFingerprint(const std::string& text);

// "644", "0755" or "4755" -> the mode bits, set-id and sticky included; nullopt when not octal 0..7777.
std::optional<int> ParseMode(const std::string& text);

extern const char* const kUsage;

} // namespace corvane::cli
