/*
 * Builds the dialog that asks whether to trust an SSH server's unknown host key. A warning icon
 * sits beside a bold heading naming the host, advice on comparing fingerprints, and a form of
 * host, key type and fingerprint, above Always Trust, Accept Once and Reject buttons. Each
 * trusting button stores its answer and then accepts. Every way of rejecting leaves the answer at
 * Reject, which the caller reads through Answer after the dialog has ended.
 */
#include "app/dialogs/HostKeyDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "controls/FtpListViewTypes.h"
#include "controls/MonoFont.h"

namespace corvane {
namespace {

// One form value as plain text, so remote strings show literally, and selectable by mouse and
// keyboard, so the fingerprint can be copied.
QLabel* Value(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

QString THostKeyDialog::HostText(const SshHostKeyInfo& key) {
    // known_hosts writes "[host]:port" for other ports; the user named the host alone.
    QString host = ShownName(key.host);
    if (host.startsWith(QLatin1Char('[')) && host.contains(QStringLiteral("]:")))
        host = host.mid(1, host.indexOf(QStringLiteral("]:")) - 1);
    return key.port == 22 ? host : QStringLiteral("%1, port %2").arg(host).arg(key.port);
}

THostKeyDialog::THostKeyDialog(const SshHostKeyInfo& key, const QString& knownHostsFile, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("HostKeyDialog"));
    setWindowTitle(QStringLiteral("Unknown Host Key"));

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size));
    icon->setAlignment(Qt::AlignTop);

    auto* heading = new QLabel(
        QStringLiteral("The host key of %1 is not known on this computer.").arg(HostText(key)), this);
    heading->setObjectName(QStringLiteral("HostKeyHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* advice = new QLabel(
        QStringLiteral("Connect only if this is the key you expect: compare its fingerprint with the one the "
                       "server's administrator published (ssh-keygen -l prints it the same way). Nothing was "
                       "sent to the server yet, not even your login name."),
        this);
    advice->setObjectName(QStringLiteral("HostKeyAdvice"));
    advice->setWordWrap(true);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Host:"), Value(HostText(key), "HostKeyHost", this));
    form->addRow(QStringLiteral("Key type:"), Value(ShownName(key.keyType), "HostKeyType", this));
    // The fingerprint is shown exactly as ShownName gives it, since the user compares it with the
    // ssh-keygen output.
    QLabel* fingerprint = Value(ShownName(key.fingerprint), "HostKeyFingerprint", this);
    fingerprint->setFont(MonospacedFont());
    // The fingerprint is compared character by character: it keeps one line, with room.
    fingerprint->setMinimumWidth(fingerprint->fontMetrics().horizontalAdvance(fingerprint->text()) + 24);
    form->addRow(QStringLiteral("Fingerprint:"), fingerprint);

    auto* text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(advice);
    text->addSpacing(6);
    text->addLayout(form);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);

    auto* buttons = new QDialogButtonBox(this);
    // The trusting buttons get the accept role for their placement. The box's accepted signal is
    // never connected, so only their own clicked handlers below end the dialog.
    AlwaysTrust = buttons->addButton(QStringLiteral("&Always Trust"), QDialogButtonBox::AcceptRole);
    AlwaysTrust->setObjectName(QStringLiteral("AlwaysTrustKey"));
    AlwaysTrust->setToolTip(QStringLiteral("Adds the key to %1").arg(knownHostsFile));
    AcceptOnce = buttons->addButton(QStringLiteral("Accept &Once"), QDialogButtonBox::AcceptRole);
    AcceptOnce->setObjectName(QStringLiteral("AcceptKeyOnce"));
    RejectButton = buttons->addButton(QStringLiteral("&Reject"), QDialogButtonBox::RejectRole);
    RejectButton->setObjectName(QStringLiteral("RejectKey"));
    // Without auto-default, focus on a trusting button does not make Enter press it.
    for (QPushButton* button : {AlwaysTrust, AcceptOnce})
        button->setAutoDefault(false);
    RejectButton->setDefault(true);
    RejectButton->setFocus();
    // answer_ is set before accept(), so it already holds the choice when the dialog's accepted
    // signal and its caller see the result.
    connect(AlwaysTrust, &QPushButton::clicked, this, [this] {
        answer_ = SshHostKeyAnswer::AlwaysTrust;
        accept();
    });
    connect(AcceptOnce, &QPushButton::clicked, this, [this] {
        answer_ = SshHostKeyAnswer::AcceptOnce;
        accept();
    });
    // Reject goes straight to reject(). The rejected handler below then sets answer_, which also
    // covers Escape and the close box.
    connect(RejectButton, &QPushButton::clicked, this, &QDialog::reject);
    // Escape and the close box end here too: the answer stays Reject.
    connect(this, &QDialog::rejected, this, [this] { answer_ = SshHostKeyAnswer::Reject; });
    layout->addWidget(buttons);
}

} // namespace corvane
