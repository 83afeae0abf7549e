// The settings dialog driven as a user drives it: pages, OK handing values to the
// engine, Cancel putting back what the dialog opened with, number ranges, event rows.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/dialogs/settings.h"
#include "app/stores/Sounds.h"
#include "engine/ftp/Ftp.h"

namespace corvane {
namespace {

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// Each test gets a fresh engine, sounds store and dialog built over them.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Engine values that none of the dialog's defaults produce, to see what OK changes.
        engine.TransferMode = TVeskTransferType::AsciiTransfer;
        engine.SetNoopInterval(7);
        engine.ProxyType = TVeskProxyType::proxyOpen;
        engine.ProxyServer = "before";
        engine.ProxyPort = 99;
    }

    // open() does not block, so the test goes on while the dialog shows. Waiting for exposure lets
    // later clicks land on laid-out widgets.
    void Open() {
        form.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Clicks the centre of the item's rectangle, as a user would, instead of setting the current
    // item. It fails unless exactly one item has that caption.
    void ClickNavigation(const char* caption) {
        const QList<QTreeWidgetItem*> items = form.TeTreeView1->findItems(Latin(caption), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << caption;
        const QRect rect = form.TeTreeView1->visualItemRect(items.first());
        QTest::mouseClick(form.TeTreeView1->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Clicks the centre of a top-level row, so selection happens through the view as it does for a
    // user.
    void ClickRow(QTreeWidget* view, int row) {
        const QRect rect = view->visualItemRect(view->topLevelItem(row));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Replaces a field's text by typing, as a user would.
    static void Retype(QWidget* field, const QString& text) {
        field->setFocus();
        // Ctrl+A selects all the old text, so that Backspace clears it before the new text is
        // typed.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Picks an entry with the arrow keys.
    static void Choose(QComboBox* box, const char* text) {
        const int index = box->findText(Latin(text));
        ASSERT_GE(index, 0) << text;
        box->setFocus();
        // Home goes to the first entry, then Down is pressed once per index. The final check
        // catches an entry that the keys skipped.
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), Latin(text));
    }

    TVesk engine;
    TSounds sounds;
    // Declared after engine and sounds, so the dialog is built after them and destroyed before
    // them.
    TSettingsForm form{engine, sounds};
};

TEST_F(SettingsDialog, NavigationShowsEachPage) {
    Open();
    EXPECT_EQ(form.TePageControl1->currentWidget(), form.Connection);
    EXPECT_EQ(form.windowTitle(), Latin("Settings"));
    // Member pointers map each caption to its page. General comes last, so the loop also checks
    // the way back to the first page.
    const struct {
        const char* item;
        QWidget* TSettingsForm::*page;
    } cases[] = {{"Log", &TSettingsForm::Login},
                 {"History", &TSettingsForm::History},
                 {"Events", &TSettingsForm::Events},
                 {"Proxy", &TSettingsForm::Proxy},
                 {"General", &TSettingsForm::Connection}};
    for (const auto& c : cases) {
        ClickNavigation(c.item);
        EXPECT_EQ(form.TePageControl1->currentWidget(), form.*c.page) << c.item;
    }
}

TEST_F(SettingsDialog, TransferTypeAtOk) {
    const struct {
        const char* choice;
        TVeskTransferType expected;
    } cases[] = {{"Binary", TVeskTransferType::BinaryTransfer},
                 {"Ancii", TVeskTransferType::AsciiTransfer},
                 {"Auto", TVeskTransferType::BinaryTransfer}};
    // Each round sets the engine to the opposite of the expected mode, so OK must visibly change
    // it. "Auto" is expected to store BinaryTransfer.
    for (const auto& c : cases) {
        engine.TransferMode = c.expected == TVeskTransferType::AsciiTransfer
                                  ? TVeskTransferType::BinaryTransfer
                                  : TVeskTransferType::AsciiTransfer;
        Open();
        Choose(form.TransferType, c.choice);
        QTest::mouseClick(form.Ok, Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(engine.TransferMode, c.expected) << c.choice;
    }
}

TEST_F(SettingsDialog, OkHandsKeepAliveAndProxyToTheEngine) {
    Open();
    ClickNavigation("Proxy");
    // With no proxy type the host field is disabled; choosing a type enables the host and port.
    EXPECT_FALSE(form.ProxyHost2->isEnabled());
    Choose(form.ProxyType, "User at site");
    EXPECT_TRUE(form.ProxyHost2->isEnabled());
    EXPECT_TRUE(form.ProxyPort->isEnabled());
    Retype(form.ProxyHost2, Latin("proxy.example"));
    Retype(form.ProxyPort, Latin("8021"));
    Retype(form.ProxyUser, Latin("gate"));
    Retype(form.proxypassword, Latin("s3cret"));
    ClickNavigation("General");
    Retype(form.AliveInterval, Latin("45"));
    QTest::mouseClick(form.Ok, Qt::LeftButton);

    EXPECT_FALSE(form.isVisible());
    // The typed interval reaches the engine only through OK.
    EXPECT_EQ(engine.NoopInterval(), 45);
    EXPECT_EQ(engine.ProxyType, TVeskProxyType::proxyUserSite);
    EXPECT_EQ(engine.ProxyServer, "proxy.example");
    EXPECT_EQ(engine.ProxyPort, 8021);
    EXPECT_EQ(engine.ProxyUsername, "gate");
    EXPECT_EQ(engine.ProxyPassword, "s3cret");

    // Keep-alive off sends 0 whatever the interval says.
    Open();
    // The click turns keep-alive off, as the disabled interval shows.
    QTest::mouseClick(form.EnableAlive, Qt::LeftButton);
    EXPECT_FALSE(form.AliveInterval->isEnabled());
    QTest::mouseClick(form.Ok, Qt::LeftButton);
    EXPECT_EQ(engine.NoopInterval(), 0);
}

TEST_F(SettingsDialog, CancelRestoresWhatTheDialogOpenedWith) {
    // Set before Open, so these count as part of what the dialog opened with.
    form.EmailEdit->setText(Latin("me@example.org"));
    form.SetEventSoundFile(1, Latin("/sounds/error.wav"));
    Open();
    // Snapshot of every value at opening; Cancel must bring back exactly this.
    const TSettingsValues opened = form.Values();

    Retype(form.EmailEdit, Latin("other@example.org"));
    Choose(form.TransferType, "Ancii");
    QTest::mouseClick(form.EnableAlive, Qt::LeftButton);
    ClickNavigation("Events");
    ClickRow(form.EventsList, 1);
    Retype(form.EventsEdit, Latin("/elsewhere/beep.wav"));
    ClickNavigation("Proxy");
    Choose(form.ProxyType, "Site");
    Retype(form.ProxyHost2, Latin("gateway"));
    ClickNavigation("Log");
    QTest::mouseClick(form.EnableLogin, Qt::LeftButton);
    // Makes sure the edits really changed something, or the equality after Cancel would prove
    // nothing.
    ASSERT_NE(form.Values(), opened);

    QTest::mouseClick(form.Cansel, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Values(), opened);
    EXPECT_FALSE(form.ProxyHost2->isEnabled()); // proxy type back to none
    // The engine stays as SetUp left it: Cancel hands nothing over.
    EXPECT_EQ(engine.ProxyServer, "before");
    EXPECT_EQ(engine.TransferMode, TVeskTransferType::AsciiTransfer);
    EXPECT_EQ(engine.NoopInterval(), 7);

    // Escape is a Cancel too.
    Open();
    Retype(form.EmailEdit, Latin("third@example.org"));
    // Escape rejects the dialog, which restores the email typed before opening.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.EmailEdit->text(), Latin("me@example.org"));
}

TEST_F(SettingsDialog, NumbersStayInTheirRange) {
    Open();
    ClickNavigation("Proxy");
    // A proxy type is chosen so that the port box is enabled for typing.
    Choose(form.ProxyType, "Host");
    // A keystroke that would leave the range is refused, not wrapped or cut to 16 bits.
    const struct {
        const char* typed;
        int value;
    } cases[] = {{"65535", 65535}, {"70000", 7000}, {"65536", 6553}, {"1", 1}, {"-5", 5}};
    for (const auto& c : cases) {
        Retype(form.ProxyPort, Latin(c.typed));
        QTest::keyClick(form.ProxyPort, Qt::Key_Tab);
        EXPECT_EQ(form.ProxyPort->value(), c.value) << c.typed;
        EXPECT_EQ(form.ProxyPort->text(), QString::number(c.value)) << c.typed;
    }
    // 0 is no port: leaving the box puts back the last valid value.
    Retype(form.ProxyPort, Latin("0"));
    QTest::keyClick(form.ProxyPort, Qt::Key_Tab);
    // "5" is the value left by the last case.
    EXPECT_EQ(form.ProxyPort->text(), Latin("5"));

    // OK with a text that is no number keeps the dialog open and hands nothing over.
    Retype(form.ProxyPort, QString());
    form.Ok->click(); // a press that leaves the focus in the box
    EXPECT_TRUE(form.isVisible());
    // The Proxy page and its navigation item stay current, so the faulty box remains in view.
    EXPECT_EQ(form.TePageControl1->currentWidget(), form.Proxy);
    EXPECT_EQ(form.TeTreeView1->currentItem()->text(0), Latin("Proxy"));
    EXPECT_EQ(engine.ProxyServer, "before");
    // The warning is looked up as a child of the form, and its text names the allowed range.
    auto* message = form.findChild<QMessageBox*>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(Latin("1 to 65535")));
    // Accepting closes the warning so that it does not outlive the test.
    message->accept();
}

TEST_F(SettingsDialog, EventRowsFollowTheEdit) {
    // Every row gets a distinct path, so a write to the wrong row shows up.
    for (int row = 0; row < kEventRows; ++row)
        form.SetEventSoundFile(row, QStringLiteral("/s/%1.wav").arg(row));
    Open();
    ClickNavigation("Events");
    ASSERT_EQ(form.EventsList->topLevelItemCount(), kEventRows);
    EXPECT_EQ(form.EventsList->topLevelItem(2)->text(0), Latin("Files Transferred"));

    // No row selected: typing changes no row.
    Retype(form.EventsEdit, Latin("/nowhere.wav"));
    for (int row = 0; row < kEventRows; ++row)
        EXPECT_EQ(form.EventSoundFile(row), QStringLiteral("/s/%1.wav").arg(row));

    ClickRow(form.EventsList, 1);
    EXPECT_EQ(form.EventsEdit->text(), Latin("/s/1.wav"));
    // Typing writes through to the selected row at once, before any OK.
    Retype(form.EventsEdit, Latin("/my/error.wav"));
    EXPECT_EQ(form.EventSoundFile(1), Latin("/my/error.wav"));
    // Selecting another row loads that row's path and leaves row 1's new path stored.
    ClickRow(form.EventsList, 3);
    EXPECT_EQ(form.EventsEdit->text(), Latin("/s/3.wav"));
    EXPECT_EQ(form.EventSoundFile(1), Latin("/my/error.wav"));

    QTest::mouseClick(form.EventPlay, Qt::LeftButton); // no sound server here: must be harmless
    QTest::mouseClick(form.Ok, Qt::LeftButton);
    EXPECT_EQ(form.EventSoundFile(1), Latin("/my/error.wav"));
}

// Writes each page as a PNG when CORVANE_SCREENSHOTS names a folder (to look at them).
TEST_F(SettingsDialog, PagesRender) {
    form.AddHistoryEntry({Latin("ftp.example.org"), Latin("12/13/2026 12:00"), Latin("alice"), Latin("21"),
                          Latin("false"), Latin("pw"), Latin("tls")});
    for (int row = 0; row < kEventRows; ++row)
        form.SetEventSoundFile(row, QStringLiteral("/usr/share/sounds/%1.wav").arg(row));
    // Set directly before opening, so the proxy page renders with a chosen type.
    form.ProxyType->setCurrentText(Latin("Site"));
    Open();
    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    for (const char* item : {"General", "Log", "History", "Events", "Proxy"}) {
        ClickNavigation(item);
        // grab renders the dialog into a pixmap. A null pixmap fails the test even when no folder
        // is named.
        const QPixmap picture = form.grab();
        ASSERT_FALSE(picture.isNull()) << item;
        if (!folder.isEmpty()) picture.save(QDir(folder).filePath(Latin(item) + Latin(".png")));
    }
    // Closes the dialog without handing values to the engine.
    form.reject();
}

} // namespace
} // namespace corvane
