/*
 * Builds the certificate dialog in two forms from one private constructor: Question, for a
 * certificate that failed verification, and Details, for the running session's certificate, which
 * adds protocol and cipher rows afterwards. The constructor puts an icon beside a bold heading, an
 * explanation and a form of the certificate's fields. The explanation comes from Reason, which
 * splits the library's verify error at "; " and maps each known problem to a sentence through a
 * fixed table. Only the question form creates the AlwaysTrust box, and Answer reads that box
 * together with the dialog's result once the dialog has closed.
 */
#include "app/dialogs/CertificateDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <array>

#include "controls/FtpListViewTypes.h"
#include "controls/MonoFont.h"

namespace corvane {
namespace {

// The library's texts of the usual problems, and what they mean to the user.
struct Explanation {
    const char* problem; // lower case, as the library words it (older versions: "self signed")
    const char* sentence;
};
// Several entries share one sentence, and Reason drops repeated sentences. So "self-signed
// certificate; self signed certificate" yields "It is self-signed: ..." only once.
constexpr std::array<Explanation, 10> kExplanations = {{
    {"self-signed certificate in certificate chain",
     "It was issued by an authority this computer does not know (a self-made root)."},
    {"self signed certificate in certificate chain",
     "It was issued by an authority this computer does not know (a self-made root)."},
    {"self-signed certificate", "It is self-signed: no authority known to this computer vouches for it."},
    {"self signed certificate", "It is self-signed: no authority known to this computer vouches for it."},
    {"unable to get local issuer certificate", "It was issued by an authority this computer does not know."},
    {"unable to verify the first certificate", "It was issued by an authority this computer does not know."},
    {"certificate has expired", "It has expired."},
    {"certificate is not yet valid", "It is not valid yet (or this computer's clock is wrong)."},
    {"hostname mismatch", "It was made for another server name than the one you connect to."},
    {"ip address mismatch", "It was made for another server address than the one you connect to."},
}};

// Turns one problem into a sentence. An exact match in the table, after trimming and lower-casing,
// gives the table's sentence. Any other text is kept as the library wrote it, trimmed, with its
// first letter raised and a full stop added if it has none: " unknown ca " becomes "Unknown ca.".
QString Sentence(const QString& problem) {
    const QString lower = problem.trimmed().toLower();
    for (const Explanation& e : kExplanations)
        if (lower == QLatin1String(e.problem)) return QString::fromLatin1(e.sentence);
    QString text = problem.trimmed();
    // A blank problem stays empty here, and this return also keeps text[0] below from indexing an
    // empty string.
    if (text.isEmpty()) return text;
    text[0] = text[0].toUpper();
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

} // namespace

// Splits at "; " exactly, so "a;b" without the space stays one problem, and empty parts are
// dropped. The sentences are joined with single spaces. "hostname mismatch; certificate has
// expired" gives "It was made for another server name than the one you connect to. It has
// expired." An empty error gives an empty string.
QString TCertificateDialog::Reason(const std::string& verifyError) {
    QStringList sentences;
    for (const QString& problem : ShownName(verifyError).split(QStringLiteral("; "), Qt::SkipEmptyParts))
        if (const QString sentence = Sentence(problem); !sentences.contains(sentence)) sentences << sentence;
    return sentences.join(QLatin1Char(' '));
}

// Breaks a colon-separated fingerprint after its sixteenth pair. A 32-pair SHA-256 fingerprint
// becomes two lines of 16 pairs, the first ending in ":" before the line break. Any pairs beyond
// 32 all go on the second line. With 16 pairs or fewer, including an empty string (one empty
// part), the text comes back unchanged.
QString TCertificateDialog::FingerprintText(const std::string& fingerprint) {
    const QStringList pairs = ShownName(fingerprint).split(QLatin1Char(':'));
    if (pairs.size() <= 16) return ShownName(fingerprint);
    return pairs.mid(0, 16).join(QLatin1Char(':')) + QStringLiteral(":\n") +
           pairs.mid(16).join(QLatin1Char(':'));
}

// Always names the port, for example "host, port 21". THostKeyDialog::HostText, by contrast,
// leaves out port 22.
QString TCertificateDialog::ServerText(const std::string& host, int port) {
    return QStringLiteral("%1, port %2").arg(ShownName(host)).arg(port);
}

// A new dialog created with parent as its Qt parent. The caller shows it and calls Answer after it
// ends.
TCertificateDialog* TCertificateDialog::Question(const QString& server, const TlsCertificateInfo& certificate,
                                                 QWidget* parent) {
    return new TCertificateDialog(server, certificate, true, parent);
}

// The constructor's rows come first, and Protocol and Cipher are appended below them. The form is
// found by the object name the constructor set, so renaming "CertificateRows" there would leave
// form null here.
TCertificateDialog* TCertificateDialog::Details(const QString& server, const TlsCertificateInfo& certificate,
                                                const QString& protocol, const QString& cipher,
                                                QWidget* parent) {
    auto* dialog = new TCertificateDialog(server, certificate, false, parent);
    auto* form = dialog->findChild<QFormLayout*>(QStringLiteral("CertificateRows"));
    dialog->AddRow(form, QStringLiteral("Protocol:"), protocol, "CertificateProtocol");
    dialog->AddRow(form, QStringLiteral("Cipher:"), cipher, "CertificateCipher");
    return dialog;
}

// question selects the warning icon, the title, the heading, the advice text, the trust box and
// the Connect/Cancel pair. Without it the dialog gets the information icon and a single Close
// button.
TCertificateDialog::TCertificateDialog(const QString& server, const TlsCertificateInfo& certificate,
                                       bool question, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(question ? QStringLiteral("Certificate not verified")
                            : QStringLiteral("Server certificate"));

    auto* icon = new QLabel(this);
    // The icon is drawn at the style's message-box icon size, so it matches the platform's own
    // message boxes.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(
        style()
            ->standardIcon(question ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation,
                           nullptr, this)
            .pixmap(size));
    icon->setAlignment(Qt::AlignTop);

    auto* heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("CertificateHeading"));
    // Plain text keeps a server name that contains markup characters from being rendered as
    // markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* why = new QLabel(this);
    why->setObjectName(QStringLiteral("CertificateWhy"));
    why->setTextFormat(Qt::PlainText);
    why->setWordWrap(true);
    // In the question, the why text is only the reasons. In the details, when Trusted() is false,
    // the reasons follow a sentence saying the user accepted the certificate.
    if (question) {
        heading->setText(QStringLiteral("The identity of %1 could not be verified.").arg(server));
        why->setText(Reason(certificate.VerifyError));
    } else {
        heading->setText(QStringLiteral("The connection to %1 is encrypted.").arg(server));
        why->setText(
            certificate.Trusted()
                ? QStringLiteral("The certificate was verified by an authority known to this computer.")
                : QStringLiteral("No authority verified the certificate; you chose to accept it. ") +
                      Reason(certificate.VerifyError));
    }

    // Details looks this layout up by this name to append its rows.
    auto* form = new QFormLayout;
    form->setObjectName(QStringLiteral("CertificateRows"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    AddRow(form, QStringLiteral("Server:"), server, "CertificateServer");
    AddRow(form, QStringLiteral("Issued to:"), ShownName(certificate.Subject), "CertificateSubject");
    AddRow(form, QStringLiteral("Issued by:"), ShownName(certificate.Issuer), "CertificateIssuer");
    AddRow(form, QStringLiteral("Valid from:"), ShownName(certificate.NotBefore), "CertificateValidFrom");
    AddRow(form, QStringLiteral("Valid until:"), ShownName(certificate.NotAfter), "CertificateValidUntil");
    // Word wrap is turned off so the break FingerprintText puts in is the only one. Keyboard
    // selection is added so the fingerprint can be copied for comparison.
    QLabel* fingerprint = AddRow(form, QStringLiteral("SHA-256 fingerprint:"),
                                 FingerprintText(certificate.Fingerprint), "CertificateFingerprint");
    fingerprint->setFont(MonospacedFont());
    fingerprint->setWordWrap(false);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(why);
    if (question) {
        auto* advice =
            new QLabel(QStringLiteral("Connect only if you expected this certificate: compare its "
                                      "fingerprint with the one the server's administrator published. "
                                      "Nothing was sent to the server yet, not even your login name."),
                       this);
        advice->setObjectName(QStringLiteral("CertificateAdvice"));
        advice->setWordWrap(true);
        text->addSpacing(4);
        text->addWidget(advice);
    }
    text->addSpacing(6);
    text->addLayout(form);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);

    auto* buttons = new QDialogButtonBox(this);
    if (question) {
        // Created only in the question form, so a null AlwaysTrust is how Answer recognises the
        // details form.
        AlwaysTrust = new QCheckBox(QStringLiteral("&Always trust this certificate for this server"), this);
        AlwaysTrust->setObjectName(QStringLiteral("AlwaysTrust"));
        layout->addWidget(AlwaysTrust);
        QPushButton* connectButton =
            buttons->addButton(QStringLiteral("C&onnect"), QDialogButtonBox::AcceptRole);
        connectButton->setObjectName(QStringLiteral("ConnectAnyway"));
        // Without auto-default, focus on Connect never makes it the Enter button. Enter stays on
        // Cancel, which is the default and holds focus.
        connectButton->setAutoDefault(false);
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("CancelConnect"));
        cancel->setDefault(true);
        cancel->setFocus();
    } else {
        QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
        close->setObjectName(QStringLiteral("CloseDetails"));
        close->setDefault(true);
    }
    // Connect has the accept role. Cancel, Close and Escape all end in reject.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Every value is a plain-text, mouse-selectable, wrapping label with an object name. The label is
// returned so a caller can adjust one row, as the constructor does for the fingerprint.
QLabel* TCertificateDialog::AddRow(QFormLayout* form, const QString& caption, const QString& value,
                                   const char* name) {
    auto* label = new QLabel(value, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    form->addRow(caption, label);
    return label;
}

// Any result other than Accepted gives reject. The details form also always gives reject, because
// its Close button rejects and it has no AlwaysTrust box. An accepted question gives always trust
// when the box is ticked, and accept once otherwise.
TVeskCertificateAnswer TCertificateDialog::Answer() const {
    if (result() != QDialog::Accepted || !AlwaysTrust) return TVeskCertificateAnswer::caReject;
    return AlwaysTrust->isChecked() ? TVeskCertificateAnswer::caAlwaysTrust
                                    : TVeskCertificateAnswer::caAcceptOnce;
}

} // namespace corvane
