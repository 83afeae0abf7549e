// The settings store over a scratch settings file and an in-memory secret store:
// first run, the full round trip with the file's layout, the partial-failure rule,
// numbers out of range, guarded writes, and Clear of the history.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "FakeSecretStore.h"
#include "app/dialogs/settings.h"
#include "app/stores/SettingsStore.h"
#include "app/stores/Sounds.h"
#include "engine/ftp/Ftp.h"
#include "platform/Folders.h"

namespace corvane {
namespace {

// Each test builds one or more Session objects over the same scratch file in a fresh temporary
// directory, and one FakeSecretStore shared by the fixture, so a value saved by one session is
// read back by the next as a restart would. Passwords travel apart from the file: the store files
// them in the fake under account keys from HistoryAccount, and the tests inspect both the raw file
// text and the fake's maps. ReadSettings fills the form and a TWindowSettings, and SaveSettings
// writes them back and returns false on failure. Every problem either one meets goes to the
// session's log as a line, and several tests demand that log be empty.
QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// Each key prefix is the previous one with another path appended, so kK2 reads
// "Software/Corvane/Settings/Software/Corvane/Sounds/" and kK4 holds all four paths in turn, the
// nesting the expected file layout uses.
const QString kK1 = Latin("Software/Corvane/Settings/");
const QString kK2 = kK1 + Latin("Software/Corvane/Sounds/");
const QString kK3 = kK2 + Latin("Software/Corvane/Settings/");
const QString kK4 = kK3 + Latin("Software/Corvane/History/");

// Three history rows whose fields run host, date, login, port, anonymous flag, password and
// encryption; the round trip expects item1 to read back "ftp.two.example/pub" and Port2 "21", so
// the file numbers rows from zero. The empty encryption of the last row must still load and still
// give an account key.
const THistoryEntry kRows[] = {
    {Latin("ftp.one.example"), Latin("1/2/2026 10:00"), Latin("alice"), Latin("21"), Latin("false"),
     Latin("pw-alice"), Latin("implicit-tls")},
    {Latin("ftp.two.example/pub"), Latin("3/4/2026 11:00"), Latin("anonymous"), Latin("2121"), Latin("true"),
     Latin("guest@mail"), Latin("plain")},
    {Latin("10.0.0.3"),
     Latin("5/6/2026 12:00"),
     Latin("bob"),
     Latin("21"),
     Latin("false"),
     Latin("pw-bob"),
     {}}, // saved before the encryption choice
};

QString HistoryKey(int row) {
    return TSettingsStore::HistoryAccount(kRows[row], row).Key();
}
// The proxy account that FillNonDefaults sets up through its user, host and port fields, under
// which the proxy password is expected in the secret store.
const QString kProxyKey = QStringLiteral("ftp://gateuser@gate.example:3128");

// A form and its store over a settings file of its own.
struct Session {
    // Members are built in declaration order, so the engine and sounds exist before the form that
    // takes them, and the log before the store whose callback appends to it; the form is pointed
    // at the store only in the body, once every member exists.
    explicit Session(const QString& ini, testing::FakeSecretStore& secrets)
        : store(secrets, ini, [this](const QString& line) { log.append(line); }) {
        form.SetStore(&store);
    }
    TVesk engine;
    TSounds sounds;
    TSettingsForm form{engine, sounds};
    QStringList log;
    TSettingsStore store;
    TWindowSettings window;
};

class SettingsStoreTest : public ::testing::Test {
protected:
    // The fixture is constructed anew for each test, so each test gets its own temporary directory
    // and an ini path that does not exist yet.
    QString ini() const { return dir.filePath(Latin("Corvane.ini")); }
    // Opens a new QSettings on each call, so it sees what is on disk at that moment rather than a
    // session's view; an absent key gives an invalid QVariant.
    QVariant Stored(const QString& key) const { return QSettings(ini(), QSettings::IniFormat).value(key); }

    // Fills a form through its controls with values unlike every default.
    static void FillNonDefaults(Session& s) {
        s.form.EmailEdit->setText(Latin("me@example.org"));
        s.form.TransferType->setCurrentText(Latin("Ancii"));
        s.form.EnableAlive->setChecked(false);
        // 600 differs from the default of 30 checked on first run; with EnableAlive off, the
        // engine still ends with a NOOP interval of 0 in the round trip.
        s.form.AliveInterval->setValue(600);
        s.form.EnableLogin->setChecked(false);
        s.form.Loginfolder->setText(Latin("/var/tmp/logs"));
        // Row r gets "/snd/r.wav"; the file numbers sound keys from one, so row 1 is expected
        // under sound2.
        for (int row = 0; row < kEventRows; ++row)
            s.form.SetEventSoundFile(row, QStringLiteral("/snd/%1.wav").arg(row));
        s.form.ProxyType->setCurrentText(Latin("Host and user"));
        s.form.ProxyHost2->setText(Latin("gate.example"));
        s.form.ProxyPort->setValue(3128);
        s.form.ProxyUser->setText(Latin("gateuser"));
        s.form.proxypassword->setText(Latin("proxy-secret"));
        s.form.Enablesafehistory->setChecked(false);
        for (const THistoryEntry& row : kRows)
            s.form.AddHistoryEntry(row);
        // Set directly rather than through the list, and expected back in the file as the dword
        // currenthistoryitem.
        s.form.CurrentHistoryItem = 1;
        // Width 900 is expected in the file as dword:00000384, its hexadecimal form.
        s.window = {Latin("wsNormal"),  QRect(10, 20, 900, 640), Latin("vsList"),
                    Latin("Monospace"), Latin("clBlue"),         Latin("9")};
    }

    // The settings file and the secret store as a session with FillNonDefaults left them.
    void SaveNonDefaults() {
        Session s(ini(), secrets);
        FillNonDefaults(s);
        // The log is joined into the failure message so a failed save shows every line the store
        // reported.
        ASSERT_TRUE(s.store.SaveSettings(s.form, s.window)) << s.log.join(Latin("\n")).toStdString();
    }

    QTemporaryDir dir;
    testing::FakeSecretStore secrets;
};

TEST_F(SettingsStoreTest, FirstRunAppliesTheDefaultsAndWritesNothing) {
    Session s(ini(), secrets);
    // Reading a missing file must leave every control at its default and create no file, though it
    // does create the log folder checked below.
    s.store.ReadSettings(s.form, s.window);

    EXPECT_EQ(s.form.EmailEdit->text(), TSettingsStore::DefaultEmail());
    EXPECT_EQ(s.form.TransferType->currentText(), Latin("Auto"));
    EXPECT_TRUE(s.form.EnableAlive->isChecked());
    EXPECT_EQ(s.form.AliveInterval->value(), 30);
    EXPECT_TRUE(s.form.EnableLogin->isChecked());
    EXPECT_EQ(s.form.Loginfolder->text(), platform::DataFolder() + Latin("/Log/"));
    EXPECT_TRUE(QDir(s.form.Loginfolder->text()).exists());
    EXPECT_EQ(s.form.EventSoundFile(0), platform::DataFolder() + Latin("/sounds/connection.successful.wav"));
    EXPECT_EQ(s.form.EventSoundFile(4), platform::DataFolder() + Latin("/sounds/disconnected.wav"));
    EXPECT_EQ(s.form.ProxyType->currentText(), Latin("None"));
    // Host fields follow the proxy type: None disables them, and after the round trip with Host
    // and user the host field is enabled again.
    EXPECT_FALSE(s.form.ProxyHost2->isEnabled());
    EXPECT_TRUE(s.form.Enablesafehistory->isChecked());
    EXPECT_EQ(s.form.HistoryCount(), 0);
    EXPECT_TRUE(s.window.state.isEmpty());
    // Reading alone writes nothing; the file only appears with a save.
    EXPECT_FALSE(QFile::exists(ini()));
    EXPECT_TRUE(s.log.isEmpty()) << s.log.join(Latin("\n")).toStdString();
}

TEST_F(SettingsStoreTest, RoundTripKeepsPasswordsOutOfTheFile) {
    TSettingsValues saved;
    {
        Session s(ini(), secrets);
        FillNonDefaults(s);
        // Taken before the save so the comparison after reading covers every form value, not just
        // the keys listed in the layout table.
        saved = s.form.Values();
        ASSERT_TRUE(s.store.SaveSettings(s.form, s.window)) << s.log.join(Latin("\n")).toStdString();
    }

    // The file's layout: four nested keys, integers marked as dwords, no password.
    QFile file(ini());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Searched in the raw bytes, so a password would be caught under any key or group.
    for (const char* secret : {"pw-alice", "guest@mail", "pw-bob", "proxy-secret"})
        EXPECT_FALSE(content.contains(secret)) << secret;
    EXPECT_FALSE(content.contains("Password")) << content.constData();
    EXPECT_FALSE(content.contains("proxypassword")) << content.constData();
    // Some integers are written as dword hex (width, flags, counters) and others as plain text
    // (AliveInterval, proxyport); items holds the last row index, 2 for three rows, not the count.
    const struct {
        QString key;
        const char* value;
    } stored[] = {{kK1 + Latin("MainFormState"), "wsNormal"},
                  {kK1 + Latin("MainFormWidth"), "dword:00000384"},
                  {kK1 + Latin("Email"), "me@example.org"},
                  {kK1 + Latin("TransferType"), "Ancii"},
                  {kK1 + Latin("EnableAlive"), "dword:00000000"},
                  {kK1 + Latin("AliveInterval"), "600"},
                  {kK1 + Latin("view"), "vsList"},
                  {kK1 + Latin("MesColor"), "clBlue"},
                  {kK2 + Latin("sound2"), "/snd/1.wav"},
                  {kK3 + Latin("proxytype"), "proxyHostUser"},
                  {kK3 + Latin("proxyport"), "3128"},
                  {kK4 + Latin("items"), "dword:00000002"},
                  {kK4 + Latin("currenthistoryitem"), "dword:00000001"},
                  {kK4 + Latin("item1"), "ftp.two.example/pub"},
                  {kK4 + Latin("Anonemous1"), "true"},
                  {kK4 + Latin("Port2"), "21"}};
    for (const auto& value : stored)
        EXPECT_EQ(Stored(value.key).toString(), Latin(value.value)) << value.key.toStdString();
    EXPECT_EQ(secrets.secrets.value(kProxyKey), Latin("proxy-secret"));
    EXPECT_EQ(secrets.secrets.value(HistoryKey(2)), Latin("pw-bob"));

    Session again(ini(), secrets);
    again.store.ReadSettings(again.form, again.window);
    // Values includes the proxy password, so this equality shows it came back from the secret
    // store, since the file never held it.
    EXPECT_EQ(again.form.Values(), saved);
    ASSERT_EQ(again.form.HistoryCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(again.form.HistoryEntry(row), kRows[row]) << row;
    EXPECT_EQ(again.form.CurrentHistoryItem, 1);
    EXPECT_EQ(again.window.state, Latin("wsNormal"));
    EXPECT_EQ(again.window.geometry, QRect(10, 20, 900, 640));
    EXPECT_EQ(again.window.view, Latin("vsList"));
    EXPECT_TRUE(again.form.ProxyHost2->isEnabled());

    // At start-up the saved values reach the engine as OK hands them over.
    ASSERT_TRUE(again.form.ApplyToEngine());
    // Ancii in the box becomes ASCII mode, and EnableAlive off gives a NOOP interval of 0 even
    // though the stored interval is 600.
    EXPECT_EQ(again.engine.TransferMode, TVeskTransferType::AsciiTransfer);
    EXPECT_EQ(again.engine.NoopInterval(), 0);
    EXPECT_EQ(again.engine.ProxyType, TVeskProxyType::proxyHostUser);
    EXPECT_EQ(again.engine.ProxyServer, "gate.example");
    EXPECT_EQ(again.engine.ProxyPort, 3128);
    EXPECT_EQ(again.engine.ProxyPassword, "proxy-secret");
}

TEST_F(SettingsStoreTest, AFailedReadAppliesDefaultsOverWhatWasRead) {
    SaveNonDefaults();
    // Deleting one history key makes the next read fail partway, after the window and proxy values
    // were read.
    QSettings(ini(), QSettings::IniFormat).remove(kK4 + Latin("EnableHistory"));

    Session s(ini(), secrets);
    s.store.ReadSettings(s.form, s.window);
    // The missing key is the only error reported.
    ASSERT_EQ(s.log.size(), 1);
    EXPECT_TRUE(s.log.first().contains(Latin("Failed to get data for 'EnableHistory'")))
        << s.log.first().toStdString();
    // Read before the failure and not replaced by a default:
    EXPECT_EQ(s.window.geometry, QRect(10, 20, 900, 640));
    EXPECT_EQ(s.window.view, Latin("vsList"));
    EXPECT_EQ(s.form.ProxyHost2->text(), Latin("gate.example"));
    EXPECT_EQ(s.form.proxypassword->text(), Latin("proxy-secret"));
    // Back to the defaults, and no history row read:
    EXPECT_EQ(s.form.EmailEdit->text(), TSettingsStore::DefaultEmail());
    EXPECT_EQ(s.form.TransferType->currentText(), Latin("Auto"));
    EXPECT_TRUE(s.form.EnableAlive->isChecked());
    EXPECT_EQ(s.form.EventSoundFile(1), TSettingsStore::DefaultSoundFile(1));
    EXPECT_EQ(s.form.HistoryCount(), 0);
}

TEST_F(SettingsStoreTest, StoredValuesThatDoNotFitAreNotLoaded) {
    // 0 and 70000 lie outside the interval's range and "ten" is no number; 65536 and -21 do not
    // fit a port; proxy types must match a stored name exactly, case included.
    const struct {
        QString key;
        const char* text;
    } cases[] = {{kK1 + Latin("AliveInterval"), "70000"}, {kK1 + Latin("AliveInterval"), "0"},
                 {kK1 + Latin("AliveInterval"), "ten"},   {kK3 + Latin("proxyport"), "65536"},
                 {kK3 + Latin("proxyport"), "-21"},       {kK3 + Latin("proxytype"), "PROXYHOST"},
                 {kK3 + Latin("proxytype"), "Host"}}; // the box's words are not stored names
    // Each case starts from a freshly saved file whose values all fit, then rewrites one key, so
    // each read meets exactly one bad value.
    for (const auto& c : cases) {
        {
            Session s(ini(), secrets);
            s.form.AliveInterval->setValue(45);
            s.form.ProxyPort->setValue(2121);
            ASSERT_TRUE(s.store.SaveSettings(s.form, s.window));
        }
        QSettings(ini(), QSettings::IniFormat).setValue(c.key, Latin(c.text));
        Session s(ini(), secrets);
        // Presetting the same non-default values before reading tells a value left untouched apart
        // from one reset to a first-run default such as the interval's 30.
        s.form.AliveInterval->setValue(45);
        s.form.ProxyPort->setValue(2121);
        s.store.ReadSettings(s.form, s.window);
        EXPECT_EQ(s.form.AliveInterval->value(), 45) << c.text;
        EXPECT_EQ(s.form.ProxyPort->value(), 2121) << c.text;
        // The form's proxy type stays on None, whose stored name is proxyNone.
        EXPECT_EQ(s.form.ProxyType->currentData().toString(), Latin("proxyNone")) << c.text;
        ASSERT_EQ(s.log.size(), 1) << c.text;
        // The single log line quotes the rejected text.
        EXPECT_TRUE(s.log.first().contains(Latin(c.text))) << s.log.first().toStdString();
    }
}

TEST_F(SettingsStoreTest, AFailingWriteLosesNothingElse) {
    // A settings file below a plain file can never be written, not even by root.
    QFile blocker(dir.filePath(Latin("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The settings path runs through the blocker as if it were a folder.
    Session s(blocker.fileName() + Latin("/Corvane.ini"), secrets);
    FillNonDefaults(s);
    // The overall result is false, yet the save carries on past the first failure.
    EXPECT_FALSE(s.store.SaveSettings(s.form, s.window));
    // Every value was tried, the last as well as the first.
    EXPECT_TRUE(s.log.contains(Latin("Failed to set data for 'MainFormState'")));
    EXPECT_TRUE(s.log.contains(Latin("Failed to set data for 'Email'")));
    EXPECT_TRUE(s.log.contains(Latin("Failed to set data for 'Anonemous2'")));
    // The passwords went to their own store all the same.
    EXPECT_EQ(secrets.secrets.value(HistoryKey(2)), Latin("pw-bob"));
    EXPECT_EQ(secrets.secrets.value(kProxyKey), Latin("proxy-secret"));
}

TEST_F(SettingsStoreTest, ClearEmptiesTheHistoryAtOnce) {
    SaveNonDefaults();
    Session s(ini(), secrets);
    s.store.ReadSettings(s.form, s.window);
    ASSERT_EQ(s.form.HistoryCount(), 3);
    // The dialog is opened so the click reaches a visible button.
    s.form.open();
    QTest::mouseClick(s.form.HistoryClearbutton, Qt::LeftButton);

    EXPECT_EQ(s.form.HistoryCount(), 0);
    EXPECT_EQ(s.form.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(s.form.CurrentHistoryItem, 0);
    // Gone from the file before any save; the counters stay until the next save.
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(Stored(kK4 + Latin("item") + QString::number(row)).isValid()) << row;
        EXPECT_FALSE(Stored(kK4 + Latin("Login") + QString::number(row)).isValid()) << row;
        // Each row's password leaves the secret store at once as well, not only its item and Login
        // keys.
        EXPECT_FALSE(secrets.secrets.contains(HistoryKey(row))) << row;
    }
    EXPECT_EQ(Stored(kK4 + Latin("items")).toString(), Latin("dword:00000002"));
    // Clearing the history leaves the proxy password under its own key.
    EXPECT_EQ(secrets.secrets.value(kProxyKey), Latin("proxy-secret"));
    EXPECT_TRUE(s.log.isEmpty());
}

TEST_F(SettingsStoreTest, ClearWorksOnAFirstRun) {
    Session s(ini(), secrets);
    s.store.ReadSettings(s.form, s.window);
    s.form.AddHistoryEntry(kRows[0]); // a login of this first run
    // A password already filed under row 0's account on a run with no file must go too.
    secrets.secrets.insert(HistoryKey(0), Latin("left over"));
    s.form.open();
    QTest::mouseClick(s.form.HistoryClearbutton, Qt::LeftButton);
    EXPECT_EQ(s.form.HistoryCount(), 0);
    // An empty map shows Clear removed that password and that no proxy password was stored on a
    // run without a proxy.
    EXPECT_TRUE(secrets.secrets.isEmpty());
    EXPECT_TRUE(s.log.isEmpty());

    ASSERT_TRUE(s.store.SaveSettings(s.form, s.window));
    // With no rows, items is written as -1, which is ffffffff as a dword: the last index of an
    // empty list.
    EXPECT_EQ(Stored(kK4 + Latin("items")).toString(), Latin("dword:ffffffff"));
}

// Each password is the account's: the manager shows login, host and port, and the
// attributes are the ones network clients share (the folder of an address is no part).
TEST_F(SettingsStoreTest, PasswordsAreFiledUnderTheirAccounts) {
    const struct {
        int row;
        const char* key;
        const char* label;
    } cases[] = {
        {0, "ftps://alice@ftp.one.example:21", "Corvane: alice@ftp.one.example:21"},
        {1, "ftp://anonymous@ftp.two.example:2121", "Corvane: anonymous@ftp.two.example:2121"},
        {2, "ftp://bob@10.0.0.3:21", "Corvane: bob@10.0.0.3:21"},
    };
    // One save of the non-default rows files each password; the table shows the scheme following
    // the encryption: implicit-tls gives ftps, plain and the empty choice give ftp.
    SaveNonDefaults();
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryKey(c.row), Latin(c.key));
        EXPECT_EQ(secrets.secrets.value(Latin(c.key)), kRows[c.row].password) << c.key;
        EXPECT_EQ(secrets.labels.value(Latin(c.key)), Latin(c.label)) << c.key;
    }
    // The proxy label follows the same login@host:port form as the history rows.
    EXPECT_EQ(secrets.labels.value(kProxyKey), Latin("Corvane: gateuser@gate.example:3128"));
}

// Entries an older version keyed by row number are read, and moved on the next save.
TEST_F(SettingsStoreTest, PasswordsStoredByRowNumberMoveToTheirAccounts) {
    SaveNonDefaults();
    // Clearing the account-keyed map leaves only the legacy entries, so the passwords read must
    // come from them.
    secrets.secrets.clear();
    // Legacy names carry the group and a key, with the row number at the end of the history key.
    secrets.legacy.insert(Latin("History/Password0"), Latin("old-alice"));
    secrets.legacy.insert(Latin("Proxy/proxypassword"), Latin("old-proxy"));
    Session s(ini(), secrets);
    s.store.ReadSettings(s.form, s.window);
    EXPECT_EQ(s.form.HistoryEntry(0).password, Latin("old-alice"));
    EXPECT_EQ(s.form.proxypassword->text(), Latin("old-proxy"));
    ASSERT_TRUE(s.store.SaveSettings(s.form, s.window));
    // A save empties the legacy map and files each password under its account key.
    EXPECT_TRUE(secrets.legacy.isEmpty());
    EXPECT_EQ(secrets.secrets.value(HistoryKey(0)), Latin("old-alice"));
    EXPECT_EQ(secrets.secrets.value(kProxyKey), Latin("old-proxy"));
}

// A keyring that answers late (locked until its user unlocks it): the settings are read
// without the passwords, a save meanwhile loses none, and each answer fills its field
// unless the user typed one first.
TEST_F(SettingsStoreTest, PasswordsThatArriveLateAreNeitherLostNorForced) {
    SaveNonDefaults();
    // With holding set the fake keeps every request unanswered until AnswerHeld, as a locked
    // keyring would.
    secrets.holding = true;
    Session s(ini(), secrets);
    int arrived = 0;
    // Counts the secret answers; three rows and the proxy make four.
    s.store.SecretArrived = [&arrived] { ++arrived; };
    s.store.ReadSettings(s.form, s.window);
    ASSERT_EQ(s.form.HistoryCount(), 3);
    EXPECT_TRUE(s.form.HistoryEntry(2).password.isEmpty());
    EXPECT_TRUE(s.form.proxypassword->text().isEmpty());
    EXPECT_TRUE(s.store.SecretPending(TSettingsStore::HistoryAccount(kRows[2], 2)));

    THistoryEntry typed = s.form.HistoryEntry(1);
    typed.password = Latin("typed meanwhile");
    s.form.SetHistoryEntry(1, typed);
    // Saving while answers are outstanding must not overwrite the stored passwords with the empty
    // fields, as the checks on row 2 and the proxy show.
    ASSERT_TRUE(s.store.SaveSettings(s.form, s.window));
    EXPECT_EQ(secrets.secrets.value(HistoryKey(2)), Latin("pw-bob"));
    EXPECT_EQ(secrets.secrets.value(kProxyKey), Latin("proxy-secret"));

    // Releases every held answer; row 1 keeps what was typed, the other fields take the stored
    // passwords.
    secrets.AnswerHeld();
    EXPECT_EQ(s.form.HistoryEntry(0).password, Latin("pw-alice"));
    EXPECT_EQ(s.form.HistoryEntry(1).password, Latin("typed meanwhile"));
    EXPECT_EQ(s.form.HistoryEntry(2).password, Latin("pw-bob"));
    EXPECT_EQ(s.form.proxypassword->text(), Latin("proxy-secret"));
    // The callback fires for all four answers, row 1's included although its value was not used.
    EXPECT_EQ(arrived, 4);
    EXPECT_FALSE(s.store.SecretPending(TSettingsStore::HistoryAccount(kRows[2], 2)));
}

} // namespace
} // namespace corvane
