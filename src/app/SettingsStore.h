#pragma once
// The settings store: reads the stored settings into the settings dialog's controls at
// start and writes them back at close. Passwords go to the secret store, never into the
// settings file.
//
// Layout: four keys nested in each other below "Software\Corvane":
//   K1 Software\Corvane\Settings                    options, window, log font
//   K2 K1\Software\Corvane\Sounds                   sound1..sound5
//   K3 K2\Software\Corvane\Settings                 proxy
//   K4 K3\Software\Corvane\History                  items, EnableHistory, currenthistoryitem, rows
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

namespace corvane {

class TSecretStore;
class TSettingsForm;

// What the main window keeps in the store besides the dialog's controls.
struct TWindowSettings {
    QString state;   // "wsNormal" or "wsMaximized"; empty (minimised): nothing written
    QRect geometry;  // left, top, width, height in the normal state
    QString view;    // "vsIcon", "vsSmallIcon", "vsList", "vsReport"; anything else is not written
    QString mesFont; // the log pane's font: saved, not read back
    QString mesColor;
    QString mesSize;
};

class TSettingsStore {
public:
    using LogLine = std::function<void(const QString&)>;

    // iniFile empty: the per-user settings file.
    explicit TSettingsStore(TSecretStore& secrets, QString iniFile = {}, LogLine log = {});

    // A value that cannot be read ends the reading, and the option defaults are applied;
    // what was read before stays (window, view, proxy, history rows).
    void ReadSettings(TSettingsForm& form, TWindowSettings& window);
    // Every value is written even when another fails; false when any failed (each
    // failure is logged).
    bool SaveSettings(const TSettingsForm& form, const TWindowSettings& window);
    // Deletes the stored rows of the history (and their passwords) at once; works when
    // nothing was ever saved. rowsShown: the rows the dialog holds now.
    void ClearHistory(int rowsShown);

    void ApplyDefaults(TSettingsForm& form);

    static QString DefaultEmail();
    static QString DefaultLogFolder();
    static QString DefaultSoundFile(int row);
    static QString HistorySecretKey(int row);
    static QString ProxySecretKey();

    QString FileName() const { return iniFile_; }

private:
    void Log(const QString& line) const;

    TSecretStore& secrets_;
    QString iniFile_;
    LogLine log_;
};

} // namespace corvane
