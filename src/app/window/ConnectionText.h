#pragma once
// The texts of the connection bar: what an address pasted from the clipboard fills in,
// how a typed address splits into server and start folder, and the online-time text.
#include <QString>
#include <optional>

namespace corvane {

// The connection-bar fields an ftp://, ftps:// or sftp:// address gives, pasted or typed
// with its scheme; text without a scheme is read as an ftp:// address. Login, password and
// folder are percent-decoded after the address is split, so an escaped "@", ":" or "/"
// stays part of its field.
struct TPastedAddress {
    QString address;          // host, then "/" and the folder when the address names one
    bool emptyFolder = false; // a "/" after the host, and nothing after it
    QString login;
    QString password;
    std::optional<QString> port; // only when the address carries one
    bool implicitTls = false;    // an ftps:// address
    bool sftp = false;           // an sftp:// address
    bool schemeGiven = false;    // the text began with "name://"
    // Why the address is not taken (another scheme, a bad port, no host, a control
    // character in a field once decoded); empty when it is.
    QString refusal;
};

// Empty text: every text field empty, no port, no refusal.
TPastedAddress ParsePastedAddress(const QString& text);

// A leading "ftp://", "ftps://" or "sftp://" in any letter case goes; nothing else is touched.
QString WithoutScheme(const QString& address);

// A typed address: the host before the first "/", the start folder after it (no
// leading "/"), nullopt as folder when there is no "/".
struct TTypedAddress {
    QString host;
    std::optional<QString> folder;
};
TTypedAddress SplitTypedAddress(const QString& address);

// "0 minutes 5 seconds", "2 minutes 0 seconds", "1 hour(s) 0 minutes".
QString FormatOnlineTime(qint64 seconds);

} // namespace corvane
