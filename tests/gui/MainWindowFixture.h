#pragma once
// A main window over a private settings file, secret store, log folder and listing
// cache, shown offscreen.
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/window/mainf.h"
#include "controls/FtpListView.h"
#include "engine/EngineSession.h"
#include "gui/FakeSecretStore.h"

namespace corvane::test {

struct MainWindowFixture {
    QTemporaryDir home;
    CacheFolderForTest cache;
    testing::FakeSecretStore secrets;
    std::unique_ptr<TMainForm> window;

    QString IniFile() const { return home.filePath(QStringLiteral("Corvane.ini")); }
    QString LogFolder() const { return home.filePath(QStringLiteral("Log")); }
    QString TrustFile() const { return home.filePath(QStringLiteral("trusted-certificates")); }
    QString HelpFile() const { return home.filePath(QStringLiteral("help.html")); }

    // A new window over the same settings file, shown, its settings read.
    TMainForm& Open() {
        window.reset();
        TMainFormSetup setup;
        setup.iniFile = IniFile();
        setup.secrets = &secrets;
        setup.trustFile = TrustFile();
        setup.helpFile = HelpFile();
        window = std::make_unique<TMainForm>(setup);
        window->show();
        window->SettingsForm().Loginfolder->setText(LogFolder());
        return *window;
    }

    static bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
        return QTest::qWaitFor(done, milliseconds);
    }
};

// The list's row of an entry, -1 when it shows none of that name.
inline int RowOf(TVeskListView& list, const char* name) {
    for (int row = 0; row < list.Model()->rowCount(); ++row)
        if (list.RowName(row) == name) return row;
    return -1;
}

// Selects exactly the named rows of the list.
inline void Select(TVeskListView& list, std::initializer_list<const char*> names) {
    list.SelectionModel()->clearSelection();
    for (const char* name : names)
        list.SelectionModel()->select(list.Model()->index(RowOf(list, name), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Writes the widget as a PNG when CORVANE_SCREENSHOTS names a folder (to look at it).
inline void Snapshot(QWidget* widget, const char* name) {
    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    if (!folder.isEmpty()) widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

// Answers the next modal dialog of type D as `answer` does, once it is up.
template <typename D> void WhenShown(std::function<void(D*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

} // namespace corvane::test
