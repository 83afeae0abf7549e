#include "app/window/ConnectionText.h"

#include <QUrl>

#include <algorithm>

namespace corvane {

namespace {

const QString kScheme = QStringLiteral("ftp://");
const QString kSecureScheme = QStringLiteral("ftps://");

QString Decoded(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

QString WithoutScheme(const QString& address) {
    if (address.startsWith(kScheme, Qt::CaseInsensitive)) return address.mid(kScheme.size());
    if (NamesImplicitTls(address)) return address.mid(kSecureScheme.size());
    return address;
}

bool NamesImplicitTls(const QString& address) {
    return address.startsWith(kSecureScheme, Qt::CaseInsensitive);
}

TPastedAddress ParsePastedAddress(const QString& clipboardText) {
    TPastedAddress result;
    // A copied address often brings its line end along.
    result.implicitTls = NamesImplicitTls(clipboardText.trimmed());
    const QString text = WithoutScheme(clipboardText.trimmed());
    if (text.isEmpty()) return result;

    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? text : text.left(slash);
    const QString folder = slash < 0 ? QString() : text.mid(slash + 1);

    // The last "@" ends the login part: a password may hold an unescaped "@".
    QString hostPort = authority;
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        result.login = Decoded(colon < 0 ? userInfo : userInfo.left(colon));
        if (colon >= 0) result.password = Decoded(userInfo.mid(colon + 1));
    }

    QString host = hostPort;
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    // "[::1]:21": the colons of a bracketed address are not the port's.
    if (colon >= 0 && hostPort.indexOf(QLatin1Char(']'), colon) < 0) {
        host = hostPort.left(colon);
        const QString port = hostPort.mid(colon + 1);
        if (!port.isEmpty()) result.port = port;
    }
    result.address = Decoded(host);
    const QString decodedFolder = Decoded(folder);
    if (!decodedFolder.isEmpty()) result.address += QLatin1Char('/') + decodedFolder;
    return result;
}

bool HoldsControlCharacters(const TPastedAddress& address) {
    const auto control = [](const QString& text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.category() == QChar::Other_Control; });
    };
    return control(address.address) || control(address.login) || control(address.password) ||
           control(address.port.value_or(QString()));
}

TTypedAddress SplitTypedAddress(const QString& address) {
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    if (slash < 0) return {address, std::nullopt};
    QString folder = address.mid(slash + 1);
    if (folder.startsWith(QLatin1Char('/'))) folder.remove(0, 1);
    return {address.left(slash), folder};
}

QString FormatOnlineTime(qint64 seconds) {
    if (seconds < 60) return QStringLiteral("0 minutes %1 seconds").arg(seconds);
    if (seconds <= 3600) return QStringLiteral("%1 minutes %2 seconds").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 hour(s) %2 minutes").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

} // namespace corvane
