// The host key, checked right after the key exchange and before anything names the
// user. known_hosts is read by libssh (plain and hashed names); a key the user trusts
// for good is appended here, in the file's own style, since libssh only writes plain
// names. A changed key is refused without asking: the user cannot tell an attack from
// a reinstall, and OpenSSH refuses as well.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include "engine/sftp/SshTransportImpl.h"

namespace corvane {

// Port 22 gives the bare host, any other port gives "[host]:port", for example "[host]:2222".
std::string SshKnownHostsName(const std::string& host, std::uint16_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Builds OpenSSH's hashed form "|1|salt|mac": a 20-byte random salt (five 32-bit words) and the
// HMAC-SHA1 of the name keyed with it, both base64; a fresh salt each call makes every line
// different.
std::string SshHashedHostName(const std::string& name) {
    QByteArray salt(20, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 5);
    const QByteArray mac =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(name), salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64().toStdString() + "|" + mac.toBase64().toStdString();
}

// A SHA-256 digest is 32 bytes, so base64 without trailing "=" gives 43 characters after
// "SHA256:"; the result is empty when libssh cannot hash the key.
std::string SshFingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        return {};
    }
    const QByteArray digest(reinterpret_cast<const char*>(hash), static_cast<qsizetype>(length));
    ssh_clean_pubkey_hash(&hash);
    return "SHA256:" + digest.toBase64(QByteArray::OmitTrailingEquals).toStdString();
}

// Returns an empty string on success, else the error text; a missing directory is created for the
// owner alone.
std::string SshAppendKnownHost(const std::string& file, const std::string& name, const std::string& keyLine) {
    const QString path = QString::fromStdString(file);
    const QFileInfo info(path);
    if (!info.dir().exists()) {
        if (!QDir().mkpath(info.absolutePath())) {
            return "cannot create " + info.absolutePath().toStdString();
        }
        QFile::setPermissions(info.absolutePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QFile out(path);
    bool hashed = false;
    bool endsInNewline = true;
    // The existing file decides the entry's style: any line starting with "|1|" makes the new name
    // hashed, and a missing final newline is added before the entry.
    if (out.open(QIODevice::ReadOnly)) {
        const QByteArray text = out.readAll();
        endsInNewline = text.isEmpty() || text.endsWith('\n');
        for (const QByteArray& line : text.split('\n')) {
            if (line.trimmed().startsWith("|1|")) {
                hashed = true;
                break;
            }
        }
        out.close();
    }
    // Permissions are set only on a file this call creates, so an existing file keeps its mode.
    const bool existed = out.exists();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return out.errorString().toStdString();
    }
    if (!existed) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // For a plain-style file lacking a final newline the entry is "\nname type base64\n".
    const std::string entry =
        (endsInNewline ? "" : "\n") + (hashed ? SshHashedHostName(name) : name) + " " + keyLine + "\n";
    if (out.write(entry.data(), static_cast<qint64>(entry.size())) != static_cast<qint64>(entry.size()) ||
        !out.flush()) {
        return out.errorString().toStdString();
    }
    return {};
}

// The fingerprint known_hosts holds for `name`, preferring a key of the server's type.
static std::string KnownFingerprint(const std::string& file, const std::string& name,
                                    const std::string& type) {
    // Used only for the changed-key message: the fingerprint of the first entry for name with the
    // server's key type, else the first other entry as "type key SHA256:...", else "another key",
    // also when the file cannot be read.
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly)) {
        return "another key";
    }
    std::string found;
    for (const QByteArray& line : in.readAll().split('\n')) {
        ssh_knownhosts_entry* entry = nullptr;
        // Lines libssh does not turn into an entry for name are skipped.
        if (ssh_known_hosts_parse_line(name.c_str(), line.trimmed().constData(), &entry) != SSH_OK ||
            !entry) {
            ssh_knownhosts_entry_free(entry);
            continue;
        }
        const char* entryType =
            entry->publickey ? ssh_key_type_to_char(ssh_key_type(entry->publickey)) : nullptr;
        if (entryType) {
            const std::string fingerprint = SshFingerprint(entry->publickey);
            if (type == entryType) {
                ssh_knownhosts_entry_free(entry);
                return fingerprint;
            }
            if (found.empty()) {
                found = std::string(entryType) + " key " + fingerprint;
            }
        }
        ssh_knownhosts_entry_free(entry);
    }
    return found.empty() ? "another key" : found;
}

// Stores the key type and fingerprint for the accessors and messages, and builds the
// type-plus-base64 line that may go into known_hosts.
void SshConnection::CheckHostKey() {
    step = nullptr;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) {
        return Fail(FtpError::ftpProtocolError, host + " showed no host key");
    }
    // The type stays empty when libssh has no name for it.
    keyType = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "";
    fingerprint = SshFingerprint(key);
    char* base64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &base64);
    const std::string keyLine = keyType + " " + (base64 ? base64 : "");
    ssh_string_free_char(base64);
    ssh_key_free(key);

    SshHostKeyInfo info;
    info.host = hostEntry;
    info.port = port;
    info.keyType = keyType;
    info.fingerprint = fingerprint;
    const ssh_known_hosts_e state = ssh_session_is_known_server(session);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        return StartAuth();
    case SSH_KNOWN_HOSTS_CHANGED:
    // OTHER means known_hosts holds a key of another type for this host; it is refused just like a
    // changed key.
    case SSH_KNOWN_HOSTS_OTHER: {
        const std::string known = KnownFingerprint(settings.knownHostsFile, hostEntry, keyType);
        return Fail(FtpError::ftpCertificateRejected, "The host key of " + host +
                                                          " changed: " + settings.knownHostsFile + " holds " +
                                                          known + ", the server now shows " + fingerprint);
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
        return Fail(FtpError::ftpCertificateRejected,
                    "Could not check the host key of " + host + ": " + ssh_get_error(session));
    }

    // Exact string comparison: a trusted entry must carry "SHA256:" and unpadded base64 to match.
    for (const std::string& trusted : settings.trustedFingerprints) {
        if (trusted == fingerprint) {
            return StartAuth();
        }
    }
    // Starts as Reject, so a missing handler or one that leaves the answer untouched refuses the
    // key.
    SshHostKeyAnswer answer = SshHostKeyAnswer::Reject;
    if (q->OnHostKeyQuestion && !Call([&] { q->OnHostKeyQuestion(info, answer); })) {
        return;
    }
    if (answer == SshHostKeyAnswer::Reject) {
        return Fail(FtpError::ftpCertificateRejected,
                    "The host key of " + host + " (" + fingerprint + ") was not accepted");
    }
    // Any accepted answer other than AlwaysTrust trusts the key for this connection only and
    // stores nothing.
    if (answer == SshHostKeyAnswer::AlwaysTrust) {
        const std::string error = SshAppendKnownHost(settings.knownHostsFile, hostEntry, keyLine);
        const std::string note =
            error.empty() ? "Added " + hostEntry + " to " + settings.knownHostsFile
                          : "Could not add " + hostEntry + " to " + settings.knownHostsFile + ": " + error;
        // A failed write to known_hosts is only logged; the login still goes on, since the user
        // already accepted the key.
        if (OnInfoSafe(error.empty() ? FtpInfo::ftpStatus : FtpInfo::ftpDebug, note)) {
            return;
        }
    }
    StartAuth();
}

} // namespace corvane
