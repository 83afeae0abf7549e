#pragma once
// TTrustStore: the server certificates the user chose to always trust, one fingerprint
// per host and port, kept in a file only the user can read (mode 0600). A lookup tells
// the engine whether to connect silently, to ask, or to warn that the certificate
// changed since it was trusted (which is what an interception looks like).
//
// File: one "<fingerprint> <port> <host>" line per server; lines starting with '#' and
// lines that do not parse are skipped. The host goes last so that IPv6 literals, with
// their colons, need no quoting; host names are kept in lower case.
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace corvane {

enum class TrustAnswer {
    Trusted, // this fingerprint was trusted for this server
    Unknown, // nothing stored for this server
    Changed, // another fingerprint is stored for this server
};

class TTrustStore {
public:
    static QString DefaultFileName(); // <config>/Corvane/trusted-certificates

    explicit TTrustStore(QString fileName = DefaultFileName());

    // Reads the file again. False (and Error()) when it exists but cannot be read; a
    // missing file is an empty store.
    bool Load();
    TrustAnswer Lookup(const std::string& host, std::uint16_t port, const std::string& fingerprint) const;
    // Both save at once, replacing the file whole; false (and Error()) when that failed,
    // in which case the old file is left as it was.
    bool Trust(const std::string& host, std::uint16_t port, const std::string& fingerprint);
    bool Forget(const std::string& host, std::uint16_t port);

    const QString& FileName() const { return fileName_; }
    const QString& Error() const { return error_; }

private:
    using Key = std::pair<std::string, std::uint16_t>;
    static Key key(const std::string& host, std::uint16_t port);
    bool save();

    QString fileName_;
    QString error_;
    std::map<Key, std::string> fingerprints_;
};

} // namespace corvane
