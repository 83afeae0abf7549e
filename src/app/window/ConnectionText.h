#pragma once
// The texts of the connection bar: what an address pasted from the clipboard fills in,
// how a typed address splits into server and start folder, and the online-time text.
#include <QString>
#include <optional>

namespace corvane {

// The connection-bar fields a pasted ftp:// address gives. Login, password and folder
// are percent-decoded after the address is split, so an escaped "@", ":" or "/" stays
// part of its field.
struct TPastedAddress {
    QString address; // host, then "/" and the folder when the address names one
    QString login;
    QString password;
    std::optional<QString> port; // only when the address carries one
    bool implicitTls = false;    // an ftps:// address
};

// Empty clipboard text: every text field empty, no port.
TPastedAddress ParsePastedAddress(const QString& clipboardText);
// A field holds a control character once decoded (CR, LF, NUL, ...): such an address
// would put them into the fields and the commands.
bool HoldsControlCharacters(const TPastedAddress& address);

// A leading "ftp://" or "ftps://" in any letter case goes; nothing else is touched.
QString WithoutScheme(const QString& address);
// "ftps://" (any letter case) leads: the address asks for implicit TLS.
bool NamesImplicitTls(const QString& address);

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
