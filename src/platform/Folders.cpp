// Per-user folders under the XDG locations. The temp folder lives in the shared
// temp location, so its per-user parent is only trusted when it is a real folder
// owned by this user; otherwise the private cache folder takes its place.
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

QString AppFolder(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Corvane");
}

// mkdir 0700 or accept an existing folder that is ours and no link; then 0700.
bool EnsurePrivateOwnedFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    return (info.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

} // namespace

bool EnsureFolder(const QString& path, bool isPrivate) {
    if (path.isEmpty() || !QDir().mkpath(path)) return false;
    if (!isPrivate) return true;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

QString ConfigFolder() {
    const QString path = AppFolder(QStandardPaths::GenericConfigLocation);
    EnsureFolder(path, false);
    return path;
}

QString CacheFolder() {
    const QString path = AppFolder(QStandardPaths::GenericCacheLocation);
    EnsureFolder(path, true);
    return path;
}

QString DataFolder() {
    const QString path = AppFolder(QStandardPaths::GenericDataLocation);
    EnsureFolder(path, false);
    return path;
}

QString TempFolder() {
    const QString parent = QDir::tempPath() + QStringLiteral("/corvane-") + QString::number(::getuid());
    const QString path = parent + QStringLiteral("/temp");
    if (EnsurePrivateOwnedFolder(parent) && EnsurePrivateOwnedFolder(path)) return path;
    const QString fallback = CacheFolder() + QStringLiteral("/temp");
    EnsureFolder(fallback, true);
    return fallback;
}

} // namespace corvane::platform
