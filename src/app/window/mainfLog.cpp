// The log pane's menu, the log file of a session, event sounds, the settings dialog and
// the Help menu's documents.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QUrl>

#include "app/Latin1Text.h"
#include "app/dialogs/settings.h"
#include "app/stores/RtfWriter.h"
#include "app/stores/Sounds.h"
#include "app/window/Logo.h"
#include "app/window/mainf.h"
#include "controls/FtpMsg.h"

namespace corvane {

namespace {

QIcon ThemeIcon(const char* name) {
    return QIcon::fromTheme(Text(name));
}

} // namespace

void TMainForm::BuildLogMenu() {
    LogMenu = new QMenu(this);
    LogMenu->setObjectName(Text("LogMenu"));
    Clear1 = LogMenu->addAction(ThemeIcon("edit-clear"), Text("Clear"));
    LogMenu->addSeparator();
    Copy1 = LogMenu->addAction(ThemeIcon("edit-copy"), Text("Copy"));
    Safeas1 = LogMenu->addAction(ThemeIcon("document-save-as"), Text("Save as..."));
    LogMenu->addSeparator();
    Selectall1 = LogMenu->addAction(Text("Select All"));
    LogMenu->addSeparator();
    SetFont1 = LogMenu->addAction(ThemeIcon("preferences-desktop-font"), Text("Set Font"));
    Copy1->setEnabled(false);

    connect(LogMenu, &QMenu::aboutToShow, this, &TMainForm::LogMenuPopup);
    connect(Clear1, &QAction::triggered, VeskMessenger1, &TVeskMessenger::clear);
    // The control with the keyboard focus copies (the log pane after a selection in it).
    connect(Copy1, &QAction::triggered, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(focus))
            edit->copy();
        else if (auto* line = qobject_cast<QLineEdit*>(focus))
            line->copy();
        else
            VeskMessenger1->copy();
    });
    connect(Safeas1, &QAction::triggered, this, &TMainForm::Safeas1Click);
    connect(Selectall1, &QAction::triggered, VeskMessenger1, &QPlainTextEdit::selectAll);
    connect(SetFont1, &QAction::triggered, this, &TMainForm::SetFont1Click);

    VeskMessenger1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(VeskMessenger1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { LogMenu->popup(VeskMessenger1->viewport()->mapToGlobal(pos)); });
}

void TMainForm::LogMenuPopup() {
    Copy1->setEnabled(VeskMessenger1->textCursor().hasSelection());
}

void TMainForm::SetFont1Click() {
    QPointer<TMainForm> self(this);
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, VeskMessenger1->font(), this, Text("Set Font"));
    if (!self || !ok) return;
    VeskMessenger1->setFont(font);
    VeskMessenger1->document()->setDefaultFont(font);
    // Lines already written carry their own format; they take the new font as well.
    QTextCursor all(VeskMessenger1->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(font);
    all.mergeCharFormat(format);
}

// Saves the pane as rich text where the user chooses, in the same form as the log file.
void TMainForm::Safeas1Click() {
    QPointer<TMainForm> self(this);
    const QString folder = SettingsForm().Loginfolder->text();
    const QString name = QFileDialog::getSaveFileName(
        this, Text("Save the log"), folder.isEmpty() ? QDir::homePath() : folder, Text("Rich text (*.rtf)"));
    if (!self || name.isEmpty()) return;
    const TLogSaveResult result = SaveRtf(*VeskMessenger1->document(), name, VeskMessenger1->textColor());
    if (!result.ok) LogLine(result.message);
}

void TMainForm::AddDateLine() {
    VeskMessenger1->AddLine(NowText());
}

// At a session end with logging on: a date line, then the whole pane into a new file in
// the log folder. A failure is told in the pane, never in a box.
void TMainForm::WriteLogFile() {
    AddDateLine();
    const QString folder = SettingsForm().Loginfolder->text();
    if (!folder.isEmpty()) QDir().mkpath(folder);
    const TLogSaveResult result =
        SaveLogFile(*VeskMessenger1->document(), folder, VeskMessenger1->textColor());
    if (!result.ok) LogLine(result.message);
    Q_EMIT LogFileWritten(result.ok ? result.fileName : QString());
}

void TMainForm::PlayEventSound(int row) {
    sounds_->Play(SettingsForm().EventSoundFile(row));
}

void TMainForm::LogLine(const QString& line) {
    if (VeskMessenger1) VeskMessenger1->ShowLine(line, TMessageType::msgError);
}

void TMainForm::SettingButtonClick() {
    QPointer<TMainForm> self(this);
    QPointer<TSettingsForm> form(settingsForm_);
    if (!form) return;
    form->exec();
    if (!self) return;
}

// Where the desktop cannot show the document, the log says so and names it, so the
// user can open it by hand.
void TMainForm::OpenDocument(const QString& file, const QString& what) {
    if (file.isEmpty()) return LogLine(Text("No %1 is installed.").arg(what));
    const bool local = QFileInfo(file).isAbsolute();
    if (local && !QFileInfo::exists(file)) return LogLine(Text("The %1 %2 was not found.").arg(what, file));
    if (!QDesktopServices::openUrl(local ? QUrl::fromLocalFile(file) : QUrl::fromUserInput(file)))
        LogLine(Text("No program is registered to show the %1 %2.").arg(what, file));
}

void TMainForm::Reportbug1Click() {
    const QUrl mail(Text("mailto:") + setup_.supportMail + Text("?subject=Bug&body=%0d"));
    if (!QDesktopServices::openUrl(mail))
        QMessageBox::information(this, Text("Corvane"), Text("Auto method failed."));
}

void TMainForm::About1Click() {
    if (!about_) return;
    about_->TeScrollBox1->setVisible(true);
    about_->exec();
}

} // namespace corvane
