/*
 * Finds theme icons from a file name's extension alone. Each lookup falls back from the specific
 * MIME icon to its generic one, then to Qt's plain file or folder icon.
 */
#include "controls/ShellIcons.h"

#include <QAbstractFileIconProvider>
#include <QMimeDatabase>

namespace corvane {

QIcon ShellIcon(const QString& fileName) {
    // The MIME database is built on the first call and reused afterwards.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QAbstractFileIconProvider().icon(QAbstractFileIconProvider::File);
    return icon;
}

QIcon FolderIcon() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("folder"));
    if (icon.isNull()) icon = QAbstractFileIconProvider().icon(QAbstractFileIconProvider::Folder);
    return icon;
}

} // namespace corvane
