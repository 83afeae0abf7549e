// The settings dialog's handlers, its values as one record (what Cancel puts back) and
// the connection history rows.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeWidget>

#include "app/dialogs/settings.h"
#include "app/stores/SettingsStore.h"
#include "app/stores/Sounds.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/ProtocolChoice.h"
#include "engine/ftp/Ftp.h"

namespace corvane {
namespace {

// Column order of a HistoryList row. AddHistoryEntry passes the first five texts in exactly this
// order, so a new column must be added in both places; the encryption column is always filled by
// SetEncryptionCell instead.
enum HistoryColumn { colHost, colLastConnect, colLogin, colPort, colAnonymous, colEncryption };

// Converts through QString::toStdString, which yields UTF-8 bytes for the engine's std::string
// fields.
std::string Bytes(const QString& text) {
    return text.toStdString();
}

// The column shows the choice in words and keeps the token behind them.
void SetEncryptionCell(QTreeWidgetItem* item, const QString& token) {
    // An SFTP token shows as "SFTP"; any other token, empty included, is shown as the caption of
    // the choice FromToken makes of it.
    item->setText(colEncryption, TProtocolChoice::IsSftpToken(token)
                                     ? QStringLiteral("SFTP")
                                     : TEncryptionChoice::Caption(TEncryptionChoice::FromToken(token)));
    // The raw token goes under Qt::UserRole so HistoryEntry reads back the token, not the caption
    // in words.
    item->setData(colEncryption, Qt::UserRole, token);
}

} // namespace

// Both checks run before any engine field is written, so a failed check leaves the engine as it
// was. The interval is checked only while keep-alive is on, and the port only when a proxy type
// past index 0 is chosen.
bool TSettingsForm::ApplyToEngine() {
    if (EnableAlive->isChecked() && !CheckRange(AliveInterval, QStringLiteral("The keep-alive interval")))
        return false;
    if (ProxyType->currentIndex() > 0 && !CheckRange(ProxyPort, QStringLiteral("The proxy port")))
        return false;

    // "Auto" means binary: ASCII mode rewrites line ends and corrupts binary files.
    engine_.TransferMode = TransferType->currentText() == QStringLiteral("Ancii")
                               ? TVeskTransferType::AsciiTransfer
                               : TVeskTransferType::BinaryTransfer;
    // Keep-alive off hands over an interval of 0; when on, the value has already passed CheckRange
    // before the cast to 16 bits.
    engine_.SetNoopInterval(EnableAlive->isChecked() ? static_cast<std::uint16_t>(AliveInterval->value())
                                                     : 0);
    // The index is -1 when the box has no current item (SetValues with a name findData does not
    // know). The engine then keeps its proxy type, but server, port and credentials below are
    // still written.
    if (ProxyType->currentIndex() >= 0)
        engine_.ProxyType = static_cast<TVeskProxyType>(ProxyType->currentIndex());
    engine_.ProxyServer = Bytes(ProxyHost2->text());
    engine_.ProxyPort = ProxyPort->value();
    engine_.ProxyUsername = Bytes(ProxyUser->text());
    engine_.ProxyPassword = Bytes(proxypassword->text());
    return true;
}

// hasAcceptableInput is false when the typed text is not a whole number inside minimum..maximum.
bool TSettingsForm::CheckRange(QSpinBox* box, const QString& what) {
    if (box->hasAcceptableInput()) return true;
    // Select the page in the tree too, so tree and page agree.
    const int page = TePageControl1->indexOf(box == ProxyPort ? Proxy : Connection);
    for (int i = 0; i < TeTreeView1->topLevelItemCount(); ++i)
        if (TeTreeView1->topLevelItem(i)->data(0, Qt::UserRole).toInt() == page)
            TeTreeView1->setCurrentItem(TeTreeView1->topLevelItem(i));
    // open() shows the box window-modal and returns at once, so false is returned before the user
    // has read it. WA_DeleteOnClose frees the box, and its finished signal puts focus back on the
    // spin box with its text selected.
    auto* message = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                    QStringLiteral("%1 must be a whole number from %2 to %3.")
                                        .arg(what)
                                        .arg(box->minimum())
                                        .arg(box->maximum()),
                                    QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    connect(message, &QMessageBox::finished, box, [box] {
        box->setFocus();
        box->selectAll();
    });
    message->open();
    return false;
}

// On a failed check the dialog stays open, so the user can correct the value.
void TSettingsForm::OkClick() {
    if (ApplyToEngine()) accept();
}

void TSettingsForm::reject() {
    // opened_ is the snapshot showEvent took, so Cancel undoes every edit made since the dialog
    // was last shown.
    if (isVisible()) SetValues(opened_); // a hidden dialog has nothing to put back
    QDialog::reject();
}

void TSettingsForm::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system (for example a restore after
    // minimising); skipping them keeps the snapshot from the moment the program showed the dialog.
    if (!event->spontaneous()) opened_ = Values();
    QDialog::showEvent(event);
}

void TSettingsForm::SetAsciiOffered(bool offered) {
    // The item is found by its shown text. QComboBox's default model is a QStandardItemModel,
    // whose items can be disabled one by one. If the box uses another model or has no such item,
    // only the tooltip changes. The current choice is never changed here.
    const int ascii = TransferType->findText(QStringLiteral("Ancii"));
    if (auto* items = qobject_cast<QStandardItemModel*>(TransferType->model()); items && ascii >= 0)
        items->item(ascii)->setEnabled(offered);
    TransferType->setToolTip(offered ? QString()
                                     : QStringLiteral("SFTP transfers every file as it is (binary)."));
}

// transferType is the text shown in the box, while proxyType is the stored name kept as item data,
// not the caption in words.
TSettingsValues TSettingsForm::Values() const {
    TSettingsValues values;
    values.email = EmailEdit->text();
    values.transferType = TransferType->currentText();
    values.sshKeyFile = SshKeyFile->text();
    values.enableAlive = EnableAlive->isChecked();
    values.aliveInterval = AliveInterval->value();
    values.enableHistory = Enablesafehistory->isChecked();
    for (int row = 0; row < kEventRows; ++row)
        values.sounds[std::size_t(row)] = EventSoundFile(row);
    values.proxyType = ProxyType->currentData().toString();
    values.proxyHost = ProxyHost2->text();
    values.proxyPort = ProxyPort->value();
    values.proxyUser = ProxyUser->text();
    values.proxyPassword = proxypassword->text();
    values.enableLogging = EnableLogin->isChecked();
    values.logFolder = Loginfolder->text();
    return values;
}

void TSettingsForm::SetValues(const TSettingsValues& values) {
    EmailEdit->setText(values.email);
    // On a non-editable combo box, a text that matches no item leaves the current choice as it
    // was.
    TransferType->setCurrentText(values.transferType);
    SshKeyFile->setText(values.sshKeyFile);
    EnableAlive->setChecked(values.enableAlive);
    AliveInterval->setValue(values.aliveInterval);
    Enablesafehistory->setChecked(values.enableHistory);
    for (int row = 0; row < kEventRows; ++row)
        SetEventSoundFile(row, values.sounds[std::size_t(row)]);
    // An unknown name makes findData return -1, which leaves the box with no current item.
    ProxyType->setCurrentIndex(ProxyType->findData(values.proxyType));
    ProxyHost2->setText(values.proxyHost);
    ProxyPort->setValue(values.proxyPort);
    ProxyUser->setText(values.proxyUser);
    proxypassword->setText(values.proxyPassword);
    EnableLogin->setChecked(values.enableLogging);
    Loginfolder->setText(values.logFolder);
    // Sound files are written straight into the rows, so the edit box is refreshed from the
    // selected row to keep it from showing the old file.
    if (QTreeWidgetItem* row = EventsList->currentItem(); row && row->isSelected())
        EventsEdit->setText(row->text(1));
}

// Each top-level tree item keeps in Qt::UserRole the index of its page in TePageControl1.
void TSettingsForm::TeTreeView1Click() {
    if (const QTreeWidgetItem* item = TeTreeView1->currentItem())
        TePageControl1->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
}

void TSettingsForm::ProxyTypeChange() {
    // Index 0 is the first proxy type; any other enables the four fields.
    const bool on = ProxyType->currentIndex() > 0;
    for (QWidget* field : {static_cast<QWidget*>(ProxyHost2), static_cast<QWidget*>(ProxyUser),
                           static_cast<QWidget*>(proxypassword), static_cast<QWidget*>(ProxyPort)})
        field->setEnabled(on);
}

void TSettingsForm::HistoryClearbuttonClick() {
    CurrentHistoryItem = 0;
    // The store is called while the rows still exist; the lists are emptied afterwards whether or
    // not a store is set.
    if (store_) store_->ClearHistory(*this);
    ClearHistoryRows();
}

void TSettingsForm::EventsListClick() {
    const QList<QTreeWidgetItem*> selected = EventsList->selectedItems();
    if (selected.isEmpty()) return;
    // Column 1 of an event row holds its sound file.
    EventsEdit->setText(selected.first()->text(1));
}

// Writes the edit text back into the selected row, so both typing and the browse button change
// that event's file. With no row selected, the edit changes nothing.
void TSettingsForm::EventsEditChange() {
    const QList<QTreeWidgetItem*> selected = EventsList->selectedItems();
    if (selected.isEmpty()) return;
    selected.first()->setText(1, EventsEdit->text());
}

void TSettingsForm::EventsEditButtonClick() {
    // The dialog starts at the current file. Cancel returns an empty string, which leaves the edit
    // unchanged.
    const QString file = QFileDialog::getOpenFileName(this, QString(), EventsEdit->text(),
                                                      QStringLiteral("SoundFile (*.wav)"));
    if (!file.isEmpty()) EventsEdit->setText(file);
}

void TSettingsForm::EventPlayClick() {
    sounds_.Play(EventsEdit->text());
}

void TSettingsForm::LoginfolderButtonClick() {
    QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"), Loginfolder->text());
    if (folder.isEmpty()) return;
    // Trailing slashes are trimmed but a lone root slash is kept: "/home/u/logs/" becomes
    // "/home/u/logs", and "/" stays "/".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    Loginfolder->setText(folder);
}

QString TSettingsForm::EventSoundFile(int row) const {
    // A row outside 0..kEventRows-1 gives an empty string, and SetEventSoundFile ignores it.
    const QTreeWidgetItem* item = EventsList->topLevelItem(row);
    return item ? item->text(1) : QString();
}

void TSettingsForm::SetEventSoundFile(int row, const QString& fileName) {
    if (QTreeWidgetItem* item = EventsList->topLevelItem(row)) item->setText(1, fileName);
}

int TSettingsForm::HistoryCount() const {
    return HistoryList->topLevelItemCount();
}

// An out-of-range row yields an entry whose fields are all empty. The password comes from the same
// row of ListView1, which Add, Set and Clear keep paired with HistoryList.
THistoryEntry TSettingsForm::HistoryEntry(int row) const {
    THistoryEntry entry;
    if (const QTreeWidgetItem* item = HistoryList->topLevelItem(row)) {
        entry.host = item->text(colHost);
        entry.lastConnect = item->text(colLastConnect);
        entry.login = item->text(colLogin);
        entry.port = item->text(colPort);
        entry.anonymous = item->text(colAnonymous);
        entry.encryption = item->data(colEncryption, Qt::UserRole).toString();
    }
    if (const QTreeWidgetItem* secret = ListView1->topLevelItem(row)) entry.password = secret->text(0);
    return entry;
}

void TSettingsForm::SetHistoryEntry(int row, const THistoryEntry& entry) {
    QTreeWidgetItem* item = HistoryList->topLevelItem(row);
    QTreeWidgetItem* secret = ListView1->topLevelItem(row);
    // Nothing is written unless both lists have the row.
    if (!item || !secret) return;
    item->setText(colHost, entry.host);
    item->setText(colLastConnect, entry.lastConnect);
    item->setText(colLogin, entry.login);
    item->setText(colPort, entry.port);
    item->setText(colAnonymous, entry.anonymous);
    SetEncryptionCell(item, entry.encryption);
    secret->setText(0, entry.password);
}

int TSettingsForm::AddHistoryEntry(const THistoryEntry& entry) {
    auto* item = new QTreeWidgetItem(
        HistoryList, QStringList{entry.host, entry.lastConnect, entry.login, entry.port, entry.anonymous});
    SetEncryptionCell(item, entry.encryption);
    new QTreeWidgetItem(ListView1, QStringList{entry.password});
    // Rows are appended at the end, so the new row's index is the count minus one: with three rows
    // already present, it returns 3.
    return HistoryCount() - 1;
}

// Both lists are emptied together so that row i of each still belongs to the same entry.
void TSettingsForm::ClearHistoryRows() {
    HistoryList->clear();
    ListView1->clear();
}

} // namespace corvane
