// corvane-screenshots OUTFOLDER [ADDRESS]: renders the main window in a few states to
// PNG files (offline; logged in to ADDRESS with its listing; the settings dialog).
// Meant for QT_QPA_PLATFORM=offscreen; scripts/screenshots runs it against the demo
// server.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

#include "app/Latin1Text.h"
#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/window/Desktop.h"
#include "app/window/mainf.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"

namespace {

using corvane::Text;

// Runs the event loop, waiting up to 50 ms at a time, until done is true or the time is up. done
// is asked once more at the end, so a condition met during the last wait still counts.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

bool Save(QWidget& widget, const QString& folder, const char* name) {
    // Pending layout and paint events run first, so the grab shows the widget's current state.
    QCoreApplication::processEvents();
    const QString file = QDir(folder).filePath(Text(name));
    // Each written path is printed to stdout; a failure goes to stderr and is reported as false.
    if (!widget.grab().save(file)) {
        std::fprintf(stderr, "corvane-screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    corvane::ChooseIconTheme();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // A missing OUTFOLDER exits with status 2.
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: corvane-screenshots OUTFOLDER [ftp://ADDRESS/]\n");
        return 2;
    }
    const QString out = arguments.at(0);
    QDir().mkpath(out);
    // The ini file and log folder live in a temporary folder that is removed at exit, and
    // passwords stay in memory.
    QTemporaryDir home;
    corvane::TMemorySecretStore secrets;
    corvane::TMainFormSetup setup;
    setup.iniFile = home.filePath(Text("Corvane.ini"));
    setup.secrets = &secrets;
    corvane::TMainForm window(setup);
    window.resize(1100, 720);
    window.show();
    window.SettingsForm().Loginfolder->setText(home.filePath(Text("Log")));
    bool ok = Save(window, out, "main-offline.png");

    if (arguments.size() > 1) {
        bool listed = false;
        // The handler is connected before OpenAddress so that a ListingDone arriving early is not
        // missed.
        QObject::connect(corvane::EngineEvents::Of(&window.Engine()), &corvane::EngineEvents::ListingDone,
                         &window, [&listed] { listed = true; });
        window.OpenAddress(arguments.at(1));
        // Success needs both a finished listing and an idle engine within 15 seconds; on failure
        // the message log is printed to help find the cause.
        if (!WaitFor([&] { return listed && !window.Engine().Busy; }, 15000)) {
            std::fprintf(stderr, "corvane-screenshots: no listing from %s; the log:\n%s\n",
                         qPrintable(arguments.at(1)), qPrintable(window.VeskMessenger1->toPlainText()));
            return 1;
        }
        // Selects the whole second row (row 1) of the listing, so the picture shows a selection.
        window.VeskListView1->SelectionModel()->select(window.VeskListView1->Model()->index(1, 0),
                                                       QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        // Each save runs even after an earlier failure; any failure makes the exit status 1.
        ok = Save(window, out, "main-online.png") && ok;
    }

    corvane::TSettingsForm& settings = window.SettingsForm();
    settings.show();
    ok = Save(settings, out, "settings.png") && ok;
    // The History page is chosen by the exact caption of its tree item; without one, the second
    // picture shows the page already open.
    const auto pages = settings.TeTreeView1->findItems(QStringLiteral("History"), Qt::MatchExactly);
    if (!pages.isEmpty()) settings.TeTreeView1->setCurrentItem(pages.first());
    ok = Save(settings, out, "settings-history.png") && ok;
    settings.hide();
    return ok ? 0 : 1;
}
