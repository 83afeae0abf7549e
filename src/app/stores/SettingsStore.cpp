// Reading follows the stored order and stops at the first value that cannot be read
// (a missing or mistyped integer); then the option defaults are applied over what was
// read. Writing guards every value on its own, so one failure loses nothing else.
// Numbers that do not fit their range are not loaded (and the log says so) rather
// than cut to fit.
#include "app/stores/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <array>

#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/window/ConnectionText.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/ProtocolChoice.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

namespace corvane {
namespace {

using platform::Registry;
using platform::RegistryError;

// ReadSettings treats a file without this key as never saved and applies the defaults instead of
// reading it.
const QString kK0 = QStringLiteral("\\Software\\Corvane");
const QString kK1 = kK0 + QStringLiteral("\\Settings");
const QString kK2 = kK1 + QStringLiteral("\\Software\\Corvane\\Sounds");
const QString kK3 = kK2 + QStringLiteral("\\Software\\Corvane\\Settings");
const QString kK4 = kK3 + QStringLiteral("\\Software\\Corvane\\History");

// One file name per event row, in row order; DefaultSoundFile indexes it and puts the data
// folder's sounds directory in front.
const std::array<const char*, kEventRows> kDefaultSounds = {"connection.successful.wav", "error.wav",
                                                            "transfer.successful.wav", "file.exists.wav",
                                                            "disconnected.wav"};
// These are the only view names SaveSettings stores; any other window.view leaves the stored value
// in place.
const std::array<const char*, 4> kViews = {"vsIcon", "vsSmallIcon", "vsList", "vsReport"};
// These are the values each history row is stored under, with the row number appended (item0,
// param0, ...). The plain-text Password value is handled separately from them.
const std::array<const char*, 6> kRowValues = {"item", "param", "Login", "Port", "Anonemous", "Security"};

QString Name(const char* name) {
    return QString::fromLatin1(name);
}
QString RowName(const char* name, int row) {
    return Name(name) + QString::number(row);
}

// Any of the row's values still stored, the password included (files of older versions).
bool RowStored(const Registry& registry, int row) {
    // One surviving value is enough for the row to count as stored, even if the others are gone.
    for (const char* name : kRowValues)
        if (registry.ValueExists(RowName(name, row))) return true;
    return registry.ValueExists(RowName("Password", row));
}

// Guards each write so that one failure does not skip the rest.
class Writer {
public:
    // The log is held by reference, so the LogLine passed in must outlive the Writer, as the
    // store's member does.
    Writer(Registry& registry, const TSettingsStore::LogLine& log) : registry_(registry), log_(log) {}

    void Text(const QString& name, const QString& value) {
        Guard([&] { registry_.WriteString(name, value); });
    }
    void Integer(const QString& name, qint32 value) {
        Guard([&] { registry_.WriteInteger(name, value); });
    }
    void Bool(const QString& name, bool value) {
        Guard([&] { registry_.WriteBool(name, value); });
    }
    // A password in the settings file (older versions wrote them there) is removed.
    void DropPlainText(const QString& name) {
        if (registry_.ValueExists(name)) registry_.DeleteValue(name);
    }
    // The values reach the file here, all at once.
    void Flush() {
        Guard([&] { registry_.Sync(); });
    }
    bool ok() const { return ok_; }

private:
    // Only RegistryError is caught. The message is logged and ok_ stays false for the rest of this
    // Writer's life, while the remaining writes still run.
    template <typename F> void Guard(F write) {
        try {
            write();
        } catch (const RegistryError& error) {
            ok_ = false;
            if (log_) log_(error.message());
        }
    }

    Registry& registry_;
    const TSettingsStore::LogLine& log_;
    bool ok_ = true;
};

} // namespace

TSettingsStore::TSettingsStore(TSecretStore& secrets, QString iniFile, LogLine log)
    : secrets_(secrets),
      iniFile_(iniFile.isEmpty() ? platform::ConfigFolder() + QStringLiteral("/Corvane.ini")
                                 : std::move(iniFile)),
      log_(std::move(log)) {}

QString TSettingsStore::DefaultEmail() {
    return QStringLiteral("corvane@example.com");
}

QString TSettingsStore::DefaultLogFolder() {
    return platform::DataFolder() + QStringLiteral("/Log/");
}

QString TSettingsStore::DefaultSoundFile(int row) {
    // A row outside 0..kEventRows-1 gets an empty name rather than an index past the table.
    if (row < 0 || row >= kEventRows) return {};
    return platform::DataFolder() + QStringLiteral("/sounds/") + Name(kDefaultSounds[std::size_t(row)]);
}

// The protocol is "sftp" for an SFTP token, "ftps" for implicit encryption and otherwise the
// account's default. The host is taken after any scheme is stripped and the typed address is
// split. A port text of " 2121 " gives 2121; an empty or non-numeric one gives kSftpPort for SFTP
// and 21 otherwise. Only legacyKey depends on the row: row 3 gives "History/Password3".
TSecretAccount TSettingsStore::HistoryAccount(const THistoryEntry& entry, int row) {
    TSecretAccount account;
    const bool sftp = TProtocolChoice::IsSftpToken(entry.encryption);
    if (sftp)
        account.protocol = QStringLiteral("sftp");
    else if (TEncryptionChoice::FromToken(entry.encryption) == TVeskEncryption::encImplicit)
        account.protocol = QStringLiteral("ftps");
    account.user = entry.login;
    account.host = SplitTypedAddress(WithoutScheme(entry.host)).host;
    bool number = false;
    const int port = entry.port.trimmed().toInt(&number);
    account.port = number ? port : (sftp ? TProtocolChoice::kSftpPort : 21);
    account.legacyKey = RowName("History/Password", row);
    return account;
}

// The account keeps the default protocol and is built from the form's current fields, so those
// must be filled before it is asked for.
TSecretAccount TSettingsStore::ProxyAccount(const TSettingsForm& form) {
    TSecretAccount account;
    account.user = form.ProxyUser->text();
    account.host = form.ProxyHost2->text();
    account.port = form.ProxyPort->value();
    account.legacyKey = QStringLiteral("Proxy/proxypassword");
    return account;
}

// The key stays in pending_ until the store answers, and SaveSecret checks it. A nullopt answer
// only clears the key: the field keeps what it holds and SecretArrived is not called. The answer
// is tied to answers_, so the store drops it if that object is gone by then.
void TSettingsStore::AskSecret(const TSecretAccount& account, std::function<void(const QString&)> fill) {
    const QString key = account.Key();
    pending_.insert(key);
    secrets_.Read(account, answers_.get(),
                  [this, key, fill = std::move(fill)](std::optional<QString> secret) {
                      pending_.remove(key);
                      if (!secret) return;
                      fill(*secret);
                      if (SecretArrived) SecretArrived();
                  });
}

// An empty secret means removal, but not while a read of that account is still on its way. In that
// case the field may be empty only because the stored password has not arrived yet, and removing
// it would lose that password.
void TSettingsStore::SaveSecret(const TSecretAccount& account, const QString& secret) {
    if (!secret.isEmpty())
        secrets_.Write(account, secret);
    else if (!SecretPending(account))
        secrets_.Remove(account);
}

void TSettingsStore::Log(const QString& line) const {
    if (log_) log_(line);
}

// Only the general options, the log folder and the event sounds are reset; proxy fields and
// history rows keep what they hold.
void TSettingsStore::ApplyDefaults(TSettingsForm& form) {
    form.EmailEdit->setText(DefaultEmail());
    form.TransferType->setCurrentText(QStringLiteral("Auto"));
    form.SshKeyFile->clear();
    form.EnableAlive->setChecked(true);
    form.AliveInterval->setValue(30);
    form.EnableLogin->setChecked(true);
    const QString logFolder = DefaultLogFolder();
    platform::EnsureFolder(logFolder, false);
    form.Loginfolder->setText(logFolder);
    for (int row = 0; row < kEventRows; ++row)
        form.SetEventSoundFile(row, DefaultSoundFile(row));
}

void TSettingsStore::ReadSettings(TSettingsForm& form, TWindowSettings& window) {
    Registry registry(iniFile_);
    if (!registry.KeyExists(kK0)) {
        ApplyDefaults(form);
        return;
    }
    // A stored number that is not a whole number in the box's range is not loaded.
    const auto readNumber = [&](const QString& name, QSpinBox* box) {
        const QString text = registry.ReadString(name);
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok && value >= box->minimum() && value <= box->maximum())
            box->setValue(value);
        else
            Log(QStringLiteral("The stored %1 '%2' is not a number from %3 to %4; it was not loaded.")
                    .arg(name, text)
                    .arg(box->minimum())
                    .arg(box->maximum()));
    };
    try {
        registry.OpenKey(kK1, true);
        const QString state = registry.ReadString(QStringLiteral("MainFormState"));
        // Geometry is read only for wsNormal, and wsMaximized sets only the state. Any other
        // state, an empty one included, leaves window as the caller passed it.
        if (state == QStringLiteral("wsNormal")) {
            window.state = state;
            const int left = registry.ReadInteger(QStringLiteral("MainFormLeft"));
            const int top = registry.ReadInteger(QStringLiteral("MainFormTop"));
            const int width = registry.ReadInteger(QStringLiteral("MainFormWidth"));
            const int height = registry.ReadInteger(QStringLiteral("MainFormHeight"));
            window.geometry = QRect(left, top, width, height);
        } else if (state == QStringLiteral("wsMaximized")) {
            window.state = state;
        }
        form.EmailEdit->setText(registry.ReadString(QStringLiteral("Email")));
        form.TransferType->setCurrentText(registry.ReadString(QStringLiteral("TransferType")));
        form.SshKeyFile->setText(registry.ReadString(QStringLiteral("SshIdentityFile")));
        form.EnableAlive->setChecked(registry.ReadBool(QStringLiteral("EnableAlive")));
        readNumber(QStringLiteral("AliveInterval"), form.AliveInterval);
        form.EnableLogin->setChecked(registry.ReadBool(QStringLiteral("EnabledLog")));
        form.Loginfolder->setText(registry.ReadString(QStringLiteral("Loginfolder")));
        window.view = registry.ReadString(QStringLiteral("view"));

        registry.OpenKey(kK2, true);
        for (int row = 0; row < kEventRows; ++row)
            form.SetEventSoundFile(row, registry.ReadString(RowName("sound", row + 1)));

        registry.OpenKey(kK3, true);
        const QString proxyType = registry.ReadString(QStringLiteral("proxytype"));
        // Only a name that ProxyTypeNames lists is selected, found by the item data SaveSettings
        // writes. An unknown name is logged and an empty one is ignored; either way the current
        // choice stays.
        if (TSettingsForm::ProxyTypeNames().contains(proxyType))
            form.ProxyType->setCurrentIndex(form.ProxyType->findData(proxyType));
        else if (!proxyType.isEmpty())
            Log(QStringLiteral("The stored proxy type '%1' is unknown; it was not loaded.").arg(proxyType));
        form.ProxyHost2->setText(registry.ReadString(QStringLiteral("proxyhost")));
        readNumber(QStringLiteral("proxyport"), form.ProxyPort);
        form.ProxyUser->setText(registry.ReadString(QStringLiteral("proxyuser")));
        // This must come after host, port and user are set, because ProxyAccount reads them from
        // the form. The answer fills the field only if the field still exists and is still empty,
        // so a password typed meanwhile wins.
        AskSecret(ProxyAccount(form),
                  [field = QPointer<QLineEdit>(form.proxypassword)](const QString& secret) {
                      if (field && field->text().isEmpty()) field->setText(secret);
                  });

        registry.OpenKey(kK4, true);
        form.Enablesafehistory->setChecked(registry.ReadBool(QStringLiteral("EnableHistory")));
        // items holds the last row index, since SaveSettings writes rows - 1. Three rows give 2;
        // an empty history gives -1, and the loop then reads nothing.
        const int last = registry.ReadInteger(QStringLiteral("items"));
        form.CurrentHistoryItem = registry.ReadInteger(QStringLiteral("currenthistoryitem"));
        // A hand-edited count beyond the stored rows does not invent rows.
        for (int row = 0; row <= last && RowStored(registry, row); ++row) {
            THistoryEntry entry;
            entry.host = registry.ReadString(RowName("item", row));
            entry.lastConnect = registry.ReadString(RowName("param", row));
            entry.login = registry.ReadString(RowName("Login", row));
            entry.port = registry.ReadString(RowName("Port", row));
            entry.anonymous = registry.ReadString(RowName("Anonemous", row));
            entry.encryption = registry.ReadString(RowName("Security", row));
            // The callback uses the index the form returned, not the stored row number, because
            // that is where the entry now sits.
            const int added = form.AddHistoryEntry(entry);
            const TSecretAccount account = HistoryAccount(entry, row);
            AskSecret(account,
                      [form = QPointer<TSettingsForm>(&form), added, account](const QString& secret) {
                          // The row still belongs to that account and nobody typed a password since.
                          if (!form || added >= form->HistoryCount()) return;
                          THistoryEntry now = form->HistoryEntry(added);
                          // Key leaves out legacyKey, so only protocol, user, host and port are
                          // compared. A row edited to another account since the read was sent
                          // stays unfilled.
                          if (!now.password.isEmpty() || HistoryAccount(now, added).Key() != account.Key())
                              return;
                          now.password = secret;
                          form->SetHistoryEntry(added, now);
                      });
        }
    } catch (const RegistryError& error) {
        // The defaults overwrite only their own fields; values read before the failure stay in the
        // form.
        Log(QStringLiteral("Settings: %1; the defaults were applied.").arg(error.message()));
        ApplyDefaults(form);
    }
}

bool TSettingsStore::SaveSettings(const TSettingsForm& form, const TWindowSettings& window) {
    Registry registry(iniFile_);
    Writer write(registry, log_);

    registry.OpenKey(kK1, true);
    if (window.state == QStringLiteral("wsNormal")) {
        write.Text(QStringLiteral("MainFormState"), window.state);
        write.Integer(QStringLiteral("MainFormLeft"), window.geometry.left());
        write.Integer(QStringLiteral("MainFormTop"), window.geometry.top());
        write.Integer(QStringLiteral("MainFormWidth"), window.geometry.width());
        write.Integer(QStringLiteral("MainFormHeight"), window.geometry.height());
    } else if (window.state == QStringLiteral("wsMaximized")) {
        write.Text(QStringLiteral("MainFormState"), window.state);
    }
    write.Text(QStringLiteral("Email"), form.EmailEdit->text());
    write.Text(QStringLiteral("TransferType"), form.TransferType->currentText());
    write.Text(QStringLiteral("SshIdentityFile"), form.SshKeyFile->text());
    write.Bool(QStringLiteral("EnableAlive"), form.EnableAlive->isChecked());
    // Stored as text, which is what readNumber parses back; proxyport below works the same way.
    write.Text(QStringLiteral("AliveInterval"), QString::number(form.AliveInterval->value()));
    write.Bool(QStringLiteral("EnabledLog"), form.EnableLogin->isChecked());
    write.Text(QStringLiteral("Loginfolder"), form.Loginfolder->text());
    if (std::any_of(kViews.begin(), kViews.end(),
                    [&](const char* view) { return window.view == Name(view); }))
        write.Text(QStringLiteral("view"), window.view);
    write.Text(QStringLiteral("MesFont"), window.mesFont);
    write.Text(QStringLiteral("MesColor"), window.mesColor);
    write.Text(QStringLiteral("Messize"), window.mesSize);

    registry.OpenKey(kK2, true);
    for (int row = 0; row < kEventRows; ++row)
        write.Text(RowName("sound", row + 1), form.EventSoundFile(row));

    registry.OpenKey(kK3, true);
    write.Text(QStringLiteral("proxytype"), form.ProxyType->currentData().toString());
    write.Text(QStringLiteral("proxyhost"), form.ProxyHost2->text());
    write.Text(QStringLiteral("proxyport"), QString::number(form.ProxyPort->value()));
    write.Text(QStringLiteral("proxyuser"), form.ProxyUser->text());
    // A plain-text proxy password left by an older version is deleted from the file, and the
    // password then goes to the secret store.
    write.DropPlainText(QStringLiteral("proxypassword"));
    SaveSecret(ProxyAccount(form), form.proxypassword->text());

    registry.OpenKey(kK4, true);
    const int rows = form.HistoryCount();
    // The last index is written, so an empty history writes -1. Rows beyond it stay in the file,
    // but ReadSettings never reaches them.
    write.Integer(QStringLiteral("items"), rows - 1);
    write.Bool(QStringLiteral("EnableHistory"), form.Enablesafehistory->isChecked());
    write.Integer(QStringLiteral("currenthistoryitem"), form.CurrentHistoryItem);
    for (int row = 0; row < rows; ++row) {
        const THistoryEntry entry = form.HistoryEntry(row);
        write.Text(RowName("item", row), entry.host);
        write.Text(RowName("param", row), entry.lastConnect);
        write.Text(RowName("Login", row), entry.login);
        write.DropPlainText(RowName("Password", row));
        write.Text(RowName("Port", row), entry.port);
        write.Text(RowName("Anonemous", row), entry.anonymous);
        write.Text(RowName("Security", row), entry.encryption);
        // Both stores shown clear the entry under legacyKey when they write, so this also moves a
        // password still kept under History/PasswordN.
        SaveSecret(HistoryAccount(entry, row), entry.password);
    }
    // The values reach the file only here. The result is false if this or any earlier guarded
    // write failed.
    write.Flush();
    return write.ok();
}

// Secrets are removed first for the rows as shown, then for the rows as stored, because an edited
// row may name a different account than the saved one. With 2 rows shown and items = 4, rows 0 to
// 4 are cleared as long as each is still stored.
void TSettingsStore::ClearHistory(const TSettingsForm& form) {
    const int rowsShown = form.HistoryCount();
    for (int row = 0; row < rowsShown; ++row)
        secrets_.Remove(HistoryAccount(form.HistoryEntry(row), row));
    Registry registry(iniFile_);
    registry.OpenKey(kK4, true);
    int last = -1;
    try {
        last = registry.ReadInteger(QStringLiteral("items"));
    } catch (const RegistryError&) {
        // never saved: only the rows shown have anything to clear
    }
    const auto read = [&registry](const char* name, int row) {
        // Missing values read as empty, so a row stored only in part still yields an account to
        // remove.
        return registry.ValueExists(RowName(name, row)) ? registry.ReadString(RowName(name, row)) : QString();
    };
    for (int row = 0; row < rowsShown || (row <= last && RowStored(registry, row)); ++row) {
        if (RowStored(registry, row)) {
            THistoryEntry stored;
            stored.host = read("item", row);
            stored.login = read("Login", row);
            stored.port = read("Port", row);
            stored.encryption = read("Security", row);
            secrets_.Remove(HistoryAccount(stored, row));
        }
        for (const char* name : kRowValues)
            registry.DeleteValue(RowName(name, row));
        registry.DeleteValue(RowName("Password", row));
    }
}

} // namespace corvane
