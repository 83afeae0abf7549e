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
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/stores/SecretStore.h"

namespace corvane {

class TSettingsForm;
struct THistoryEntry;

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
    // what was read before stays (window, view, proxy, history rows). The passwords come
    // from the secret store when it answers, which may be later: each fills its field
    // then, unless one was typed meanwhile, and SecretArrived runs.
    void ReadSettings(TSettingsForm& form, TWindowSettings& window);
    std::function<void()> SecretArrived;
    // The secret store has not answered for this account yet.
    bool SecretPending(const TSecretAccount& account) const { return pending_.contains(account.Key()); }
    // Every value is written even when another fails; false when any failed (each
    // failure is logged).
    bool SaveSettings(const TSettingsForm& form, const TWindowSettings& window);
    // Deletes the stored rows of the history (and their passwords) at once; works when
    // nothing was ever saved; the passwords of the rows the dialog shows go too.
    void ClearHistory(const TSettingsForm& form);

    void ApplyDefaults(TSettingsForm& form);

    static QString DefaultEmail();
    static QString DefaultLogFolder();
    static QString DefaultSoundFile(int row);
    // Whose the passwords are; row: the row's place in the settings file, which older
    // versions keyed its password by.
    static TSecretAccount HistoryAccount(const THistoryEntry& entry, int row);
    static TSecretAccount ProxyAccount(const TSettingsForm& form);

    QString FileName() const { return iniFile_; }
    // Where the passwords go; the window keeps a key's passphrase there too.
    TSecretStore& Secrets() const { return secrets_; }

private:
    void Log(const QString& line) const;

    void AskSecret(const TSecretAccount& account, std::function<void(const QString&)> fill);
    // A password left empty is removed, unless it was never known: the store has not
    // answered yet, so the stored one is kept.
    void SaveSecret(const TSecretAccount& account, const QString& secret);

    TSecretStore& secrets_;
    QString iniFile_;
    LogLine log_;
    QSet<QString> pending_;
    // The answers come through this: none reaches a store that is gone.
    std::unique_ptr<QObject> answers_ = std::make_unique<QObject>();
};

} // namespace corvane
