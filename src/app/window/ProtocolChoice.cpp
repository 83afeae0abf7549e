/*
 * Protocol combo box with FTP at row 0 and SFTP at row 1. While the bar is enabled, it keeps the
 * encryption box and anonymous checkbox enabled only for FTP. When the user switches rows, it
 * swaps the well-known ports in the port field. A history token holds either the SFTP token or an
 * encryption token, so one string restores both boxes.
 */
#include "app/window/ProtocolChoice.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/window/EncryptionChoice.h"

namespace corvane {
namespace {

const QString kPlainPort = QStringLiteral("21");
const QString kImplicitPort = QString::number(kImplicitTlsPort);
const QString kSftpPortText = QString::number(TProtocolChoice::kSftpPort);

} // namespace

TProtocolChoice::TProtocolChoice(QLineEdit* port, TEncryptionChoice* encryption, QCheckBox* anonymous,
                                 QWidget* parent)
    : QComboBox(parent), port_(port), encryption_(encryption), anonymous_(anonymous) {
    setObjectName(QStringLiteral("ProtocolBox"));
    addItem(QStringLiteral("FTP"));
    setItemData(0, QStringLiteral("FTP, encrypted as the box beside it says."), Qt::ToolTipRole);
    addItem(QStringLiteral("SFTP"));
    setItemData(1,
                QStringLiteral("SFTP over SSH: always encrypted, logs in as ssh does (~/.ssh/config, "
                               "the agent, key files)."),
                Qt::ToolTipRole);
    setToolTip(QStringLiteral("The protocol"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, &QComboBox::currentIndexChanged, this, &TProtocolChoice::Follow);
}

TSessionProtocol TProtocolChoice::Value() const {
    return currentIndex() == 1 ? TSessionProtocol::Sftp : TSessionProtocol::Ftp;
}

// quiet_ stops Follow from rewriting a port the program sets itself. UpdateFields is called here
// too, because setCurrentIndex emits nothing when the row stays the same.
void TProtocolChoice::SetValue(TSessionProtocol value) {
    quiet_ = true;
    setCurrentIndex(value == TSessionProtocol::Sftp ? 1 : 0);
    quiet_ = false;
    UpdateFields();
}

QString TProtocolChoice::Token() const {
    if (Value() == TSessionProtocol::Sftp) return SftpToken();
    return TEncryptionChoice::Token(encryption_ ? encryption_->Value() : TEncryptionChoice::kDefault);
}

void TProtocolChoice::SetFromToken(const QString& token) {
    // An SFTP token leaves the encryption box as it was. Otherwise encryption is set first;
    // neither step touches the port.
    if (IsSftpToken(token)) return SetValue(TSessionProtocol::Sftp);
    if (encryption_) encryption_->SetValue(TEncryptionChoice::FromToken(token));
    SetValue(TSessionProtocol::Ftp);
}

void TProtocolChoice::SetBarEnabled(bool enabled) {
    // Kept so that a later protocol switch cannot re-enable fields of a disabled bar.
    barEnabled_ = enabled;
    setEnabled(enabled);
    UpdateFields();
}

void TProtocolChoice::Follow(int index) {
    UpdateFields();
    if (quiet_ || !port_) return;
    const QString port = port_->text().trimmed();
    // Going to SFTP, "21" or the implicit-TLS port becomes kSftpPort, while any other port is
    // kept. Going back from kSftpPort gives the implicit port under Implicit TLS and "21"
    // otherwise, including when there is no encryption box.
    if (index == 1) {
        if (port == kPlainPort || port == kImplicitPort) port_->setText(kSftpPortText);
    } else if (port == kSftpPortText) {
        const bool implicit = encryption_ && encryption_->Value() == TVeskEncryption::encImplicit;
        port_->setText(implicit ? kImplicitPort : kPlainPort);
    }
}

void TProtocolChoice::UpdateFields() {
    const bool ftp = Value() == TSessionProtocol::Ftp;
    // Both widgets depend on the bar being enabled and FTP being chosen; SFTP has no encryption or
    // anonymous choice.
    if (encryption_) encryption_->setEnabled(barEnabled_ && ftp);
    if (anonymous_) anonymous_->setEnabled(barEnabled_ && ftp);
}

} // namespace corvane
