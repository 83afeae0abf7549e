#include "app/window/ConnectionText.h"

#include <algorithm>

#include "app/Latin1Text.h"
#include "listing/SiteAddress.h"

namespace corvane {

namespace {

const QString kScheme = QStringLiteral("ftp://");
const QString kSecureScheme = QStringLiteral("ftps://");
const QString kSftpScheme = QStringLiteral("sftp://");

// The split parts come back as UTF-8 bytes.
QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The address field already holds host and folder together. The port is a number, so it is not
// checked.
bool HoldsControlCharacters(const TPastedAddress& address) {
    const auto control = [](const QString& text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.category() == QChar::Other_Control; });
    };
    return control(address.address) || control(address.login) || control(address.password);
}

// none, noScheme and unknownScheme all fall through to the unsupported-protocol message.
QString Refusal(TAddressError error) {
    switch (error) {
    case TAddressError::badHost:
        return Text("The host of the address is not written as a name or an address (an IPv6 address "
                    "goes in brackets: [::1]). It was not taken.");
    case TAddressError::noHost:
        return Text("The address names no host. It was not taken.");
    case TAddressError::badPort:
        return Text("The port of the address is not a number from 1 to 65535. It was not taken.");
    case TAddressError::none:
    case TAddressError::noScheme:
    case TAddressError::unknownScheme:
        break;
    }
    return Text("The protocol is not supported: only ftp://, ftps:// and sftp:// addresses are taken.");
}

} // namespace

QString WithoutScheme(const QString& address) {
    if (address.startsWith(kScheme, Qt::CaseInsensitive)) return address.mid(kScheme.size());
    if (address.startsWith(kSecureScheme, Qt::CaseInsensitive)) return address.mid(kSecureScheme.size());
    if (address.startsWith(kSftpScheme, Qt::CaseInsensitive)) return address.mid(kSftpScheme.size());
    return address;
}

TPastedAddress ParsePastedAddress(const QString& text) {
    TPastedAddress result;
    // A copied address often brings its line end along.
    const std::string bytes = text.trimmed().toStdString();
    if (bytes.empty()) return result;
    TAddressSplit split = SplitSiteAddress(bytes);
    result.schemeGiven = split.error != TAddressError::noScheme;
    if (!result.schemeGiven) split = SplitSiteAddress(kScheme.toStdString() + bytes);
    // On failure only refusal and schemeGiven are set; every field stays empty.
    if (!split.address) {
        result.refusal = Refusal(split.error);
        return result;
    }
    const TSiteAddress& address = *split.address;
    result.implicitTls = address.scheme == TAddressScheme::ftps;
    result.sftp = address.scheme == TAddressScheme::sftp;
    result.login = FromBytes(address.user.value_or(std::string()));
    result.password = FromBytes(address.password.value_or(std::string()));
    if (address.portGiven) result.port = QString::number(address.port);
    result.address = FromBytes(AddressHost(address.host));
    result.emptyFolder = address.path && address.path->empty();
    if (address.path && !address.path->empty()) result.address += QLatin1Char('/') + FromBytes(*address.path);
    // Such a field would carry its CR, LF or NUL into the commands.
    if (HoldsControlCharacters(result))
        result.refusal = Text("The address holds a control character (a line break, for example) in its "
                              "host, login, password or folder once decoded. It was not taken.");
    return result;
}

// Only one extra leading slash goes: "host//pub/x" gives host "host" and folder "pub/x". "host/"
// gives an empty folder rather than nullopt.
TTypedAddress SplitTypedAddress(const QString& address) {
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    if (slash < 0) return {address, std::nullopt};
    QString folder = address.mid(slash + 1);
    if (folder.startsWith(QLatin1Char('/'))) folder.remove(0, 1);
    return {address.left(slash), folder};
}

// Seconds are dropped past an hour: 59 gives "0 minutes 59 seconds", 3600 gives "60 minutes 0
// seconds", and 3661 gives "1 hour(s) 1 minutes". Negative values take the first branch.
QString FormatOnlineTime(qint64 seconds) {
    if (seconds < 60) return QStringLiteral("0 minutes %1 seconds").arg(seconds);
    if (seconds <= 3600) return QStringLiteral("%1 minutes %2 seconds").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 hour(s) %2 minutes").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

} // namespace corvane
