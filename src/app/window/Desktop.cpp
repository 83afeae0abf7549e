/*
 * Prepares icon lookup before the first window: every system "icons" data folder joins Qt's theme
 * search path once, and Adwaita is set as the fallback theme.
 */
#include "app/window/Desktop.h"

#include <QIcon>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace corvane {

void ChooseIconTheme() {
    // Without a desktop platform theme Qt searches its resources only.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QString::fromLatin1("icons"),
                                   QStandardPaths::LocateDirectory))
        if (!paths.contains(folder)) paths.append(folder);
    QIcon::setThemeSearchPaths(paths);

    const QString adwaita = QString::fromLatin1("Adwaita");
    QIcon::setFallbackThemeName(adwaita);
    // "go-previous" serves as a probe. A theme that is set but cannot resolve it is replaced by
    // Adwaita as well.
    if (QIcon::themeName().isEmpty() || QIcon::fromTheme(QString::fromLatin1("go-previous")).isNull())
        QIcon::setThemeName(adwaita);
}

} // namespace corvane
