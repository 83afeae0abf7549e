// The permissions dialog: marks and mode text follow each other, set-id and sticky bits
// survive, only a Unix mode text can be edited, and only a confirmed change is handed on.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/dialogs/atribut.h"
#include "listing/FileInfoList.h"

using namespace corvane;

namespace {

// Members are initialised in declaration order, so the dialog exists before the spies attach to it
// and before the mode text is looked up. Each test gets a fresh dialog, and the spies record every
// signal from its construction on.
struct AtribFixture : ::testing::Test {
    TAtrib dialog;
    QSignalSpy sent{&dialog, &TAtrib::ChangeModeRequested};
    QSignalSpy finished{&dialog, &QDialog::finished};
    QLineEdit* modeText = dialog.findChild<QLineEdit*>(QStringLiteral("ModeText"));

    // Marks are numbered 1 to 9 in owner, group, public order, with read, write and execute in
    // each triple. So mark 1 is owner read, mark 3 is owner execute, mark 8 is public write and
    // mark 9 is public execute.
    QCheckBox* Mark(int number) {
        return dialog.findChild<QCheckBox*>(QStringLiteral("TeEffectCheckBox%1").arg(number));
    }
    // The nine marks as "rwxrwxrwx" with "-" for a clear one.
    std::string Marks() {
        std::string marks;
        for (int i = 0; i < 9; ++i)
            marks += Mark(i + 1)->isChecked() ? "rwx"[i % 3] : '-';
        return marks;
    }
    // Only the attributes and the name vary between calls. Calling it again on the same dialog
    // refills and reshows it, which the looping tests rely on to start each case over.
    void Show(const std::string& attrib, const std::string& name = "notes.txt") {
        VeskFileInfo entry;
        entry.Name = name;
        entry.Attrib = attrib;
        entry.Size = "1234";
        entry.DateTime = "3/15/24 10:30";
        entry.Owner = "alice";
        entry.Group = "staff";
        dialog.Fill(entry, QStringLiteral("Text File"), QStringLiteral("127.0.0.1"), "/home/alice");
        dialog.show();
    }
    void TypeMode(const char* text) {
        // Selecting first makes the typed digits replace the current mode text instead of being
        // appended to it.
        modeText->selectAll();
        QTest::keyClicks(modeText, QString::fromLatin1(text));
    }
    QPushButton* Button(const char* name) {
        return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The second argument of the i-th ChangeModeRequested emission is the mode; the first is the
    // file name.
    int SentMode(int i = 0) { return sent.at(i).at(1).toInt(); }
};

// A lower-case s or t in an execute place adds the set-id or sticky bit and keeps execute:
// "-rwsr-xr-x" gives 04000 | 0755 = 04755. A capital letter adds the bit without execute:
// "-rwSr--r--" gives 04644. Exactly ten characters are needed, plus an optional trailing '+' or
// '.'.
TEST(AtribMode, UnixModeTexts) {
    const struct {
        const char* attrib;
        int mode; // -1: no Unix mode
    } kCases[] = {
        {"-rw-r--r--", 0644},
        {"drwxr-xr-x", 0755},
        {"-rwsr-xr-x", 04755},
        {"drwxrwsr-x", 02775},
        {"drwxrwxrwt", 01777},
        {"-rwSr--r--", 04644},
        {"drwxr-xr-T", 01754},
        {"-rwxr-Sr-x", 02745},
        {"----------", 0},
        {"lrwxrwxrwx", 0777},
        {"crw-rw----", 0660},
        {"-rw-r--r--+", 0644},
        {"drwxr-xr-x.", 0755},
        {"<DIR>", -1},
        {"", -1},
        {"-rw-r--r-", -1},
        {"-rw-r--r--x", -1},
        {"-rwxr-xr-q", -1},
        {"-wrxr-xr-x", -1},
        {"xrw-r--r--", -1},
        {"-rw-r--r-s", -1}, // "s" belongs to owner and group, "t" to public
    };
    for (const auto& c : kCases) {
        const std::optional<int> mode = ModeFromAttributes(c.attrib);
        EXPECT_EQ(mode.value_or(-1), c.mode) << c.attrib;
    }

    const struct {
        int mode;
        const char* octal;
    } kNumbers[] = {{0644, "0644"}, {04755, "4755"}, {0, "0000"}, {07, "0007"}};
    // The text is always four zero-padded digits, for example 07 gives "0007". Parsing rejects
    // empty text, the digit 8, five digits, letters and a sign.
    for (const auto& c : kNumbers) {
        EXPECT_EQ(OctalModeText(c.mode), QString::fromLatin1(c.octal));
        EXPECT_EQ(ModeFromOctalText(QString::fromLatin1(c.octal)), c.mode);
    }
    for (const char* bad : {"", "8", "12345", "7a", "-1"})
        EXPECT_FALSE(ModeFromOctalText(QString::fromLatin1(bad))) << bad;
}

TEST_F(AtribFixture, FillShowsTheEntryAndItsMode) {
    Show("-rwsr-x---");
    const struct {
        const char* label;
        const char* text;
    } kFields[] = {{"Filename", "notes.txt"},   {"FileType", "Text File"},
                   {"Fileserver", "127.0.0.1"}, {"FileLocation", "/home/alice"},
                   {"FileSize", "1234 bytes"},  {"FileModifed", "3/15/24 10:30"},
                   {"FileUser", "alice"},       {"FileGroup", "staff"}};
    for (const auto& f : kFields) {
        EXPECT_EQ(dialog.findChild<QLabel*>(QString::fromLatin1(f.label))->text(),
                  QString::fromLatin1(f.text));
    }
    // The marks show only rwx. The set-uid bit from 's' lives only in the text: 04000 | 0750 =
    // 4750.
    EXPECT_EQ(Marks(), "rwxr-x---");
    EXPECT_EQ(modeText->text(), QStringLiteral("4750"));
    EXPECT_FALSE(dialog.PermissionsChanged());

    // Nothing changed: OK hands nothing on.
    QTest::mouseClick(Button("tefxButton1"), Qt::LeftButton);
    // OK with nothing changed closes the dialog without emitting.
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(dialog.isVisible());
}

// Shorter typed text is read as octal and shown padded, so "640" becomes 0640 (rw-r-----). The
// marks follow while typing, and the text is normalised only when editing ends.
TEST_F(AtribFixture, ModeTextAndMarksFollowEachOther) {
    const struct {
        const char* typed;
        const char* marks;
        const char* shown; // after editing ends
    } kCases[] = {
        {"4755", "rwxr-xr-x", "4755"}, {"2775", "rwxrwxr-x", "2775"}, {"1777", "rwxrwxrwx", "1777"},
        {"0644", "rw-r--r--", "0644"}, {"640", "rw-r-----", "0640"},  {"7", "------rwx", "0007"},
    };
    for (const auto& c : kCases) {
        Show("-rw-r--r--");
        TypeMode(c.typed);
        EXPECT_EQ(Marks(), c.marks) << c.typed;
        EXPECT_TRUE(dialog.PermissionsChanged());
        QTest::keyClick(modeText, Qt::Key_Return); // ends the edit and confirms
        EXPECT_EQ(modeText->text(), QString::fromLatin1(c.shown)) << c.typed;
        ASSERT_EQ(sent.size(), 1) << c.typed;
        EXPECT_EQ(OctalModeText(SentMode()), QString::fromLatin1(c.shown)) << c.typed;
        // Clearing keeps the next case's count at exactly its own emission.
        sent.clear();
    }

    // A click on a mark rewrites the text and keeps the special bits.
    Show("drwxrwsr-x");
    // Public write adds 02 to 02775, giving 02777. The set-gid bit taken from the 's' stays.
    QTest::mouseClick(Mark(8), Qt::LeftButton); // public write
    EXPECT_EQ(modeText->text(), QStringLiteral("2777"));
    QTest::mouseClick(Mark(1), Qt::LeftButton); // owner read off
    // Removing owner read takes 0400 away: 02777 becomes 02377.
    EXPECT_EQ(modeText->text(), QStringLiteral("2377"));
    // Return on the dialog itself confirms, just as Return in the text does.
    QTest::keyClick(&dialog, Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(SentMode(), 02377);
}

// The close box hands the change on like OK, while Cancel and Escape drop it. In every case the
// changed state is cleared once the dialog closes.
TEST_F(AtribFixture, OnlyAConfirmedChangeIsHandedOn) {
    const struct {
        const char* what;
        int mark;          // 0: none
        bool twice;        // on and off again
        const char* close; // "ok", "cancel", "escape", "closebox"
        int mode;          // -1: nothing sent
    } kCases[] = {
        {"public write, OK", 8, false, "ok", 0646},
        {"owner execute, OK", 3, false, "ok", 0744},
        {"on and off, OK", 8, true, "ok", 0644},
        {"public write, Cancel", 8, false, "cancel", -1},
        {"public write, Escape", 8, false, "escape", -1},
        {"public write, close box", 8, false, "closebox", 0646},
        {"no change, close box", 0, false, "closebox", -1},
    };
    for (const auto& c : kCases) {
        Show("-rw-r--r--", "my file.txt");
        if (c.mark) QTest::mouseClick(Mark(c.mark), Qt::LeftButton);
        if (c.twice) QTest::mouseClick(Mark(c.mark), Qt::LeftButton);
        const std::string close = c.close;
        if (close == "ok") QTest::mouseClick(Button("tefxButton1"), Qt::LeftButton);
        if (close == "cancel") QTest::mouseClick(Button("tefxButton2"), Qt::LeftButton);
        if (close == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
        if (close == "closebox") dialog.close();
        EXPECT_FALSE(dialog.isVisible()) << c.what;
        ASSERT_EQ(sent.size(), c.mode < 0 ? 0 : 1) << c.what;
        if (c.mode >= 0) {
            // The name is handed on as given, space included.
            EXPECT_EQ(sent.at(0).at(0).value<std::string>(), "my file.txt") << c.what;
            EXPECT_EQ(SentMode(), c.mode) << c.what;
        }
        EXPECT_FALSE(dialog.PermissionsChanged()) << c.what;
        sent.clear();
    }
}

// Any attribute text that does not parse as a Unix mode leaves the dialog unable to edit. This
// includes nine letters without a type character and an eleventh character other than '+' or '.'.
// The marks are hidden, disabled and cleared, the text is empty and the note is shown.
TEST_F(AtribFixture, NonUnixTextLeavesTheMarksAloneAndSaysSo) {
    auto* note = dialog.findChild<QLabel*>(QStringLiteral("NoModeNote"));
    ASSERT_NE(note, nullptr);
    for (const char* attrib : {"<DIR>", "", "-rw-r--r-", "drwxr-xr-xx", "ACL", "rwxr-xr-x", "radfwMT"}) {
        Show(attrib);
        EXPECT_FALSE(dialog.ModeEditable()) << attrib;
        EXPECT_TRUE(note->isVisible()) << attrib;
        EXPECT_FALSE(Mark(1)->isVisible()) << attrib;
        for (int i = 1; i <= 9; ++i)
            EXPECT_FALSE(Mark(i)->isEnabled()) << attrib << " mark " << i;
        EXPECT_FALSE(modeText->isEnabled()) << attrib;
        EXPECT_TRUE(modeText->text().isEmpty()) << attrib;
        EXPECT_EQ(Marks(), "---------") << attrib;
        // A click on a disabled mark followed by OK must still send nothing.
        QTest::mouseClick(Mark(1), Qt::LeftButton);
        QTest::mouseClick(Button("tefxButton1"), Qt::LeftButton);
        EXPECT_TRUE(sent.isEmpty()) << attrib;
    }
    // The next Unix entry makes them editable again.
    Show("-rw-------");
    EXPECT_TRUE(dialog.ModeEditable());
    EXPECT_TRUE(Mark(9)->isEnabled());
    EXPECT_TRUE(Mark(9)->isVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(modeText->text(), QStringLiteral("0600"));
}

} // namespace
