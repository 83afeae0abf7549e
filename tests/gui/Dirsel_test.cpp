// The folder picker: making a folder through its name question, choosing it in the tree,
// and OK, Cancel and Escape.
#include <QDir>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/dialogs/DirSelect.h"

using namespace corvane;

namespace {

// Upper bound for waiting on the picker's finished signal when it was not already emitted during
// the key click.
constexpr int kWaitMs = 5000;

// Members are built in declaration order: temp exists before root reads its path, and picker
// exists before the spy and the tree lookup use it.
struct DirselFixture : ::testing::Test {
    QTemporaryDir temp;
    // canonicalPath resolves symlinks in the temporary path, so comparisons with the picker's
    // paths use one form.
    QString root = QDir(temp.path()).canonicalPath();
    TDirsel picker;
    // Records each close of the picker with its result code; the last test counts four of them.
    QSignalSpy finished{&picker, &QDialog::finished};
    QTreeView* tree = picker.findChild<QTreeView*>(QStringLiteral("ShellTreeView1"));

    QPushButton* Button(const char* name) {
        return picker.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Dereferences the lookup unchecked, so the picker must have a line edit named TeEdit1.
    QString EditText() { return picker.findChild<QLineEdit*>(QStringLiteral("TeEdit1"))->text(); }

    // Make New Folder, then the name question answered with `name` (Escape when null).
    void MakeNewFolder(const char* name) {
        // tefxButton3 opens the name question as a child dialog of the picker, which is why
        // findChild on the picker finds it.
        QTest::mouseClick(Button("tefxButton3"), Qt::LeftButton);
        auto* input = picker.findChild<QInputDialog*>(QStringLiteral("suiInputDialog1"));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), QStringLiteral("Folder name"));
        EXPECT_EQ(input->labelText(), QStringLiteral("What is your folder name?"));
        QSignalSpy answered(input, &QDialog::finished);
        auto* edit = input->findChild<QLineEdit*>();
        // Either branch must close the question exactly once and hide it, as the checks after it
        // require.
        if (name) {
            QTest::keyClicks(edit, QString::fromUtf8(name));
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::keyClick(edit, Qt::Key_Escape);
        }
        EXPECT_EQ(answered.size(), 1);
        EXPECT_FALSE(input->isVisible());
    }
};

TEST_F(DirselFixture, MakesAFolderAndChoosesIt) {
    ASSERT_TRUE(temp.isValid());
    picker.open();
    picker.SetSelectedPath(root);
    EXPECT_EQ(EditText(), root);
    EXPECT_TRUE(Button("tefxButton2")->isEnabled());
    EXPECT_TRUE(Button("tefxButton3")->isEnabled());

    MakeNewFolder("downloads");
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/downloads")).isDir());
    EXPECT_EQ(picker.SelectedPath(), root + QStringLiteral("/downloads")); // the new folder is chosen
    EXPECT_EQ(EditText(), root + QStringLiteral("/downloads"));
    // The key goes to the tree, yet the dialog accepts because OK is the default button.
    QTest::keyClick(tree, Qt::Key_Return); // OK is the default button
    // The signal may already have fired during the key click; only otherwise does this wait up to
    // kWaitMs.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(kWaitMs));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    EXPECT_TRUE(picker.FolderChosen());
    EXPECT_EQ(picker.SelectedPath(), root + QStringLiteral("/downloads"));
    EXPECT_FALSE(picker.isVisible());
}

TEST_F(DirselFixture, RefusedNamesCreateNothing) {
    ASSERT_TRUE(temp.isValid());
    QDir(root).mkdir(QStringLiteral("taken"));
    picker.open();
    picker.SetSelectedPath(root);
    MakeNewFolder(nullptr); // Cancel in the name question
    // Empty, dot, slash, parent-escaping and existing names; the check below then expects only
    // "taken" in root.
    for (const char* name : {"", ".", "..", "a/b", "../escaped", "taken"})
        MakeNewFolder(name);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("taken")});
    // "../escaped" would land in root's parent, so that location is checked as well.
    EXPECT_FALSE(QFileInfo(QFileInfo(root).absolutePath() + QStringLiteral("/escaped")).exists());
    EXPECT_TRUE(picker.isVisible());
}

TEST_F(DirselFixture, CancelAndEscapeChooseNothing) {
    ASSERT_TRUE(temp.isValid());
    picker.open();
    picker.SetSelectedPath(root);
    // The first use is accepted, so the cancel that follows clears an earlier choice.
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_TRUE(picker.FolderChosen());

    picker.open();
    QTest::mouseClick(Button("tefxButton1"), Qt::LeftButton);
    EXPECT_FALSE(picker.FolderChosen());
    EXPECT_EQ(picker.SelectedPath(), root); // kept for the next use

    picker.open();
    QTest::keyClick(tree, Qt::Key_Return);
    picker.open();
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(picker.FolderChosen());
    // One close each for accept, tefxButton1, accept and Escape.
    EXPECT_EQ(finished.size(), 4);
}

} // namespace
