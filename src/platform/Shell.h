#pragma once
// Shell type names by file name (no file is touched), and locale separators.
#include <QString>
#include <string>
#include <string_view>

namespace corvane::platform {

QString ShellTypeName(const QString& fileName);
std::string ShellTypeName(std::string_view fileNameBytes); // UTF-8 in and out

// The user's locale date and time separators ("/" and ":" in C).
QString LocaleDateSeparator();
QString LocaleTimeSeparator();

} // namespace corvane::platform
