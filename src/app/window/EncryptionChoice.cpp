/*
 * Fills the combo box from kModes, one row per encryption mode with its hint as tooltip. It maps
 * between row, TVeskEncryption value, history token and caption. FollowPort, connected to index
 * changes, compares the implicit-TLS state of the previous row (kept in shown_) with the new one.
 * It rewrites the port field only when that state flips.
 */
#include "app/window/EncryptionChoice.h"

#include <QLineEdit>

#include <array>

namespace corvane {
namespace {

// token is what the history stores, caption is the row text, and hint is the row's tooltip.
struct Mode {
    TVeskEncryption value;
    const char* token;
    const char* caption;
    const char* hint;
};

// In the order of the combo box.
constexpr std::array<Mode, 4> kModes = {{
    {TVeskEncryption::encNone, "plain", "Plain FTP",
     "No encryption: the password and the files cross the network readable."},
    {TVeskEncryption::encExplicitIfAvailable, "tls-if-available", "TLS if available",
     "Encrypted when the server offers TLS, otherwise unencrypted."},
    {TVeskEncryption::encExplicit, "tls", "Require TLS",
     "Encrypted, or no connection at all (TLS asked for on the usual port, 21)."},
    {TVeskEncryption::encImplicit, "implicit-tls", "Implicit TLS",
     "Encrypted from the first byte, on a port of its own (usually 990)."},
}};

const QString kPlainPort = QStringLiteral("21");
const QString kImplicitPort = QString::number(kImplicitTlsPort);

// An unlisted value maps to row 1, kDefault's row, so Token and Caption of such a value give the
// default's.
int IndexOf(TVeskEncryption value) {
    for (std::size_t i = 0; i < kModes.size(); ++i)
        if (kModes[i].value == value) return static_cast<int>(i);
    return 1;
}

} // namespace

TEncryptionChoice::TEncryptionChoice(QLineEdit* port, QWidget* parent) : QComboBox(parent), port_(port) {
    setObjectName(QStringLiteral("EncryptionBox"));
    for (const Mode& mode : kModes) {
        addItem(QString::fromLatin1(mode.caption));
        setItemData(count() - 1, QString::fromLatin1(mode.hint), Qt::ToolTipRole);
    }
    setToolTip(QStringLiteral("How the connection is encrypted"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Rows are added and the default chosen before the connect, so filling the box never triggers
    // FollowPort on the port field.
    SetValue(kDefault);
    connect(this, &QComboBox::currentIndexChanged, this, &TEncryptionChoice::FollowPort);
}

TVeskEncryption TEncryptionChoice::Value() const {
    const int index = currentIndex();
    // An empty box (index -1) reads as kDefault.
    return index >= 0 && index < static_cast<int>(kModes.size()) ? kModes[std::size_t(index)].value
                                                                 : kDefault;
}

// Set by the program (history, an ftps:// address), which sets the port itself.
void TEncryptionChoice::SetValue(TVeskEncryption value) {
    // shown_ is set before the index changes, so FollowPort sees no implicit-TLS flip and leaves
    // the port alone.
    shown_ = IndexOf(value);
    setCurrentIndex(shown_);
}

void TEncryptionChoice::FollowPort(int index) {
    const auto implicitAt = [](int i) { return i == IndexOf(TVeskEncryption::encImplicit); };
    const bool was = implicitAt(shown_);
    shown_ = index;
    // Switching between plain, TLS-if-available and Require TLS never flips the state, so the port
    // is untouched.
    if (!port_ || was == implicitAt(index)) return;
    const QString port = port_->text().trimmed();
    // Only the exact default ports are swapped; a typed "2121" survives both directions.
    if (!was && port == kPlainPort) port_->setText(kImplicitPort);
    if (was && port == kImplicitPort) port_->setText(kPlainPort);
}

QString TEncryptionChoice::Token(TVeskEncryption value) {
    return QString::fromLatin1(kModes[std::size_t(IndexOf(value))].token);
}

// The match is exact and case-sensitive.
TVeskEncryption TEncryptionChoice::FromToken(const QString& token) {
    for (const Mode& mode : kModes)
        if (token == QLatin1String(mode.token)) return mode.value;
    return kDefault;
}

QString TEncryptionChoice::Caption(TVeskEncryption value) {
    return QString::fromLatin1(kModes[std::size_t(IndexOf(value))].caption);
}

} // namespace corvane
