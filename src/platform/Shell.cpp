// Type names by file name from the shared MIME database (matched by name
// only: no file is opened), and the locale's date and time separators.
#include "platform/Shell.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace corvane::platform {
namespace {

constexpr qsizetype kTypeNameLimit = 80;

QMimeType MimeTypeOf(const QString& fileName) {
    static const QMimeDatabase database;
    return database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

QString Limited(QString text) {
    if (text.size() <= kTypeNameLimit) return text;
    qsizetype length = kTypeNameLimit;
    if (text.at(length - 1).isHighSurrogate()) --length;
    text.truncate(length);
    return text;
}

// The first separator between two fields of a date or time format, skipping quoted literals.
QString FormatSeparator(const QString& format, const QString& fallback) {
    bool seenField = false;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c.isLetter()) {
            seenField = true;
        } else if (seenField && !c.isSpace()) {
            return QString(c);
        }
    }
    return fallback;
}

} // namespace

QString ShellTypeName(const QString& fileName) {
    const QMimeType type = MimeTypeOf(fileName);
    if (!type.isDefault()) return Limited(type.comment());
    // Unknown types are named after their suffix, as desktops show them.
    const QString suffix = QFileInfo(fileName).suffix();
    return Limited(suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File"));
}

std::string ShellTypeName(std::string_view fileNameBytes) {
    const QString name =
        QString::fromUtf8(fileNameBytes.data(), static_cast<qsizetype>(fileNameBytes.size()));
    return ShellTypeName(name).toStdString();
}

QString LocaleDateSeparator() {
    return FormatSeparator(QLocale().dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
}

QString LocaleTimeSeparator() {
    return FormatSeparator(QLocale().timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

} // namespace corvane::platform
