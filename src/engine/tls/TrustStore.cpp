// Written through QSaveFile, so a crash or a full disk while saving leaves the previous
// file whole; its permissions are set to 0600 before any byte is written, so the list of
// servers the user visits is never readable by others, not even for a moment.
#include "engine/tls/TrustStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/Folders.h"

namespace corvane {
namespace {

// Written as the first line of every saved file; Load skips it like any other line starting with
// '#'.
constexpr char kHeader[] = "# Corvane: server certificates trusted by the user (fingerprint port host)\n";

// Any mix of hex digits and colons in either case passes, e.g. "AB:cd:01"; blanks never pass, so a
// fingerprint cannot take in the field separator.
bool IsFingerprint(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':';
    });
}

// Host names never hold blanks or line ends (the socket refuses them); anything else here
// would break the line format.
bool IsStorableHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        // Refuses space, tab, the other control bytes and DEL; bytes above 0x7f pass, so non-ASCII
        // host bytes are stored as they come.
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
    });
}

} // namespace

QString TTrustStore::DefaultFileName() {
    return platform::ConfigFolder() + QStringLiteral("/trusted-certificates");
}

TTrustStore::TTrustStore(QString fileName) : fileName_(std::move(fileName)) {
    // A constructor cannot return Load's result: a file that exists but cannot be read leaves the
    // store empty, with the reason in Error().
    Load();
}

// Each byte goes through std::tolower, so "Example.COM" and "example.com" on the same port share
// one entry, while other ports of that host stay separate.
TTrustStore::Key TTrustStore::key(const std::string& host, std::uint16_t port) {
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {std::move(lower), port};
}

bool TTrustStore::Load() {
    fingerprints_.clear();
    error_.clear();
    QFile file(fileName_);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = file.errorString();
        return false;
    }
    while (!file.atEnd()) {
        const std::string line = file.readLine().trimmed().toStdString();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first = line.find(' ');
        // When there is no first blank, second stays npos, so a line with fewer than two blanks is
        // skipped.
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        const std::string fingerprint = line.substr(0, first);
        const std::string host = line.substr(second + 1);
        unsigned port = 0;
        const char* portEnd = line.data() + second;
        // The port is the text between the two blanks and must be digits only, in 1..65535: "443"
        // passes, while an empty field, "+443", "0" and "70000" skip the line.
        const auto parsed = std::from_chars(line.data() + first + 1, portEnd, port);
        if (parsed.ec != std::errc() || parsed.ptr != portEnd || port == 0 || port > 65535) continue;
        if (!IsFingerprint(fingerprint) || !IsStorableHost(host)) continue;
        // A later line for the same lower-cased host and port overwrites an earlier one.
        fingerprints_[key(host, static_cast<std::uint16_t>(port))] = fingerprint;
    }
    return true;
}

TrustAnswer TTrustStore::Lookup(const std::string& host, std::uint16_t port,
                                const std::string& fingerprint) const {
    const auto found = fingerprints_.find(key(host, port));
    if (found == fingerprints_.end()) return TrustAnswer::Unknown;
    // Fingerprints are compared byte for byte, so "AB:CD" stored and "ab:cd" asked gives Changed.
    return found->second == fingerprint ? TrustAnswer::Trusted : TrustAnswer::Changed;
}

bool TTrustStore::Trust(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
    if (!IsStorableHost(host) || !IsFingerprint(fingerprint) || port == 0) {
        error_ = QStringLiteral("Not a server and certificate that can be stored");
        return false;
    }
    const Key k = key(host, port);
    const auto previous = fingerprints_.find(k);
    // Stored fingerprints are never empty (Load and this method both check), so an empty old means
    // the server had no entry before.
    const std::string old = previous == fingerprints_.end() ? std::string() : previous->second;
    fingerprints_[k] = fingerprint;
    if (save()) return true;
    // Memory and file keep telling the same: the failed answer is not remembered either.
    if (old.empty())
        fingerprints_.erase(k);
    else
        fingerprints_[k] = old;
    return false;
}

bool TTrustStore::Forget(const std::string& host, std::uint16_t port) {
    const auto found = fingerprints_.find(key(host, port));
    // Forgetting a server that is not stored succeeds without touching the file.
    if (found == fingerprints_.end()) return true;
    const std::string old = found->second;
    fingerprints_.erase(found);
    if (save()) return true;
    fingerprints_[key(host, port)] = old;
    return false;
}

bool TTrustStore::save() {
    error_.clear();
    platform::EnsureFolder(QFileInfo(fileName_).absolutePath(), false);
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error_ = file.errorString();
        return false;
    }
    // The file is rebuilt whole from the map, whose key order writes the lines sorted by host and
    // then by port.
    std::string text = kHeader;
    for (const auto& [server, fingerprint] : fingerprints_)
        text += fingerprint + ' ' + std::to_string(server.second) + ' ' + server.first + '\n';
    file.write(text.data(), static_cast<qint64>(text.size()));
    // The text is in QSaveFile's temporary file until commit; a failed commit leaves the old file
    // in place, and the caller then rolls memory back.
    if (!file.commit()) {
        error_ = file.errorString();
        return false;
    }
    return true;
}

} // namespace corvane
