#pragma once
// Per-user folders (XDG): created on first use; cache and temp are private (0700).
#include <QString>

namespace corvane::platform {

QString ConfigFolder(); // <config>/Corvane
QString CacheFolder();  // <cache>/Corvane            (0700)
QString DataFolder();   // <data>/Corvane
QString TempFolder();   // <tmp>/corvane-<uid>/temp   (0700)

// Creates a folder (and its parents) and, when isPrivate, sets mode 0700. False on failure.
bool EnsureFolder(const QString& path, bool isPrivate);

} // namespace corvane::platform
