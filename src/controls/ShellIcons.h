#pragma once
// Icons by file name from the desktop's theme (no file is touched). Here rather than
// beside the type names in platform, so that what lies below the widgets needs no
// graphics library.
#include <QIcon>
#include <QString>

namespace corvane {

QIcon ShellIcon(const QString& fileName);
QIcon FolderIcon();

} // namespace corvane
