/*
 * Routes file: URLs handed to QDesktopServices to this object's Open slot while it lives, and
 * removes that handler on destruction.
 */
#include "gui/OpenRecorder.h"

#include <QDesktopServices>

namespace corvane::test {

OpenRecorder::OpenRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open");
}

OpenRecorder::~OpenRecorder() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

} // namespace corvane::test
