// Corvane: the splash, the main window and the event loop. An ftp://, ftps:// or sftp://
// address given as the one argument is opened at start.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "app/Latin1Text.h"
#include "app/window/Desktop.h"
#include "app/window/Logo.h"
#include "app/window/mainf.h"

namespace {

using corvane::Text;

// Installed beside the program, or in the source tree of a build that is not installed;
// where it is nowhere, the place it is installed to (for the log line that misses it).
QString Document(const QString& name) {
    const QStringList folders{Text(CORVANE_DOC_DIR),
                              QCoreApplication::applicationDirPath() + Text("/../share/doc/corvane"),
                              Text(CORVANE_SOURCE_DIR) + Text("/docs"), Text(CORVANE_SOURCE_DIR)};
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo::exists(path)) return QFileInfo(path).absoluteFilePath();
    }
    return QDir(folders.first()).filePath(name);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(Text("Corvane"));
    QApplication::setApplicationDisplayName(Text("Corvane"));
    QApplication::setDesktopFileName(Text("corvane"));
    corvane::ChooseIconTheme();

    {
        corvane::TLogoForm splash(corvane::TLogoForm::Role::Splash, Text(CORVANE_HOMEPAGE));
        splash.show();
        while (splash.Waiting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    corvane::TMainFormSetup setup;
    setup.helpFile = Document(Text("help.html"));
    setup.readmeFile = Document(Text("README.md"));
    setup.homepage = Text(CORVANE_HOMEPAGE);
    setup.supportMail = Text(CORVANE_SUPPORT_MAIL);
    corvane::TMainForm window(setup);
    window.show();

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty()) {
        const QString address = arguments.first();
        QTimer::singleShot(0, &window, [&window, address] { window.OpenAddress(address); });
    }
    const int result = QApplication::exec();
    // The passwords saved at close may still be on their way to the keyring (a locked one
    // asks its user first): they get a while to arrive.
    if (!window.SecretsSettled()) {
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (window.SecretsSettled()) wait.quit();
        });
        poll.start(50);
        QTimer::singleShot(30000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return result;
}
