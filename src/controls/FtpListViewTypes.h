#pragma once
// What the file list shows of an entry beyond its own texts: the type name and icon
// of a file name (asked of the platform once per extension, then remembered, so
// neither scrolling nor sorting by type goes back to the MIME database per row) and
// the size column's text.
#include <QIcon>
#include <QString>

#include <string>
#include <string_view>

#include "listing/ListText.h"

namespace corvane {

// The type name of a file name, remembered per extension (also as UTF-8 for sorting).
const QString& CachedTypeName(std::string_view fileName);
const std::string& CachedTypeNameBytes(std::string_view fileName);
// The icon of a file name, remembered per extension.
const QIcon& CachedTypeIcon(std::string_view fileName);
const QIcon& CachedFolderIcon();
// How often the platform was asked for a type name or an icon (once per extension each).
int TypeQueryCount();

// "0KB" for "0"; otherwise the size in whole kilobytes, rounded, with the locale's
// group separator, and "1KB" for anything that rounds to nothing or is not a number.
QString SizeText(std::string_view size, const QLocale& locale);

// Names and other server texts are bytes; the views show them as DisplayName writes them.
inline QString ShownName(std::string_view bytes) {
    const std::string shown = DisplayName(bytes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
inline QString ShownName(const QString& text) {
    return ShownName(text.toStdString());
}

} // namespace corvane
