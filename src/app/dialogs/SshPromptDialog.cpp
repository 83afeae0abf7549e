/*
 * Builds the dialog for one SSH login prompt. The window title follows the prompt's kind, the
 * host, instruction and prompt are shown as plain text, and the answer field hides typing unless
 * the prompt allows echo. Only a passphrase prompt gets the Remember box. The caller reads
 * AnswerText and RememberAnswer after the dialog ends.
 */
#include "app/dialogs/SshPromptDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/FtpListViewTypes.h"

namespace corvane {
namespace {

// Passphrase and password prompts get fixed titles. A keyboard-interactive prompt breaks out of
// the switch and uses the server's name for it, or "Login" when that name is empty.
QString Title(const SshPrompt& prompt) {
    switch (prompt.kind) {
    case SshPrompt::Kind::Passphrase:
        return QStringLiteral("Key Passphrase");
    case SshPrompt::Kind::Password:
        return QStringLiteral("Password");
    case SshPrompt::Kind::KeyboardInteractive:
        break;
    }
    return prompt.name.empty() ? QStringLiteral("Login") : ShownName(prompt.name);
}

} // namespace

TSshPromptDialog::TSshPromptDialog(const SshPrompt& prompt, const QString& host, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("SshPromptDialog"));
    setWindowTitle(Title(prompt));
    auto* layout = new QVBoxLayout(this);

    // host is inserted as given and shown as plain text, so it is never read as markup.
    auto* where = new QLabel(QStringLiteral("Logging in to %1").arg(host), this);
    where->setObjectName(QStringLiteral("SshPromptHost"));
    where->setTextFormat(Qt::PlainText);
    layout->addWidget(where);

    Instruction = new QLabel(ShownName(prompt.instruction).trimmed(), this);
    Instruction->setObjectName(QStringLiteral("SshPromptInstruction"));
    Instruction->setTextFormat(Qt::PlainText);
    Instruction->setWordWrap(true);
    // An instruction that is empty after trimming hides its label rather than leaving a blank gap.
    Instruction->setVisible(!Instruction->text().isEmpty());
    layout->addWidget(Instruction);

    PromptLabel = new QLabel(ShownName(prompt.prompt), this);
    PromptLabel->setObjectName(QStringLiteral("SshPromptText"));
    PromptLabel->setTextFormat(Qt::PlainText);
    PromptLabel->setWordWrap(true);
    layout->addWidget(PromptLabel);

    AnswerEdit = new QLineEdit(this);
    AnswerEdit->setObjectName(QStringLiteral("SshPromptAnswer"));
    // The answer is shown as typed only when the prompt's echo flag is set; otherwise it is
    // masked.
    AnswerEdit->setEchoMode(prompt.echo ? QLineEdit::Normal : QLineEdit::Password);
    PromptLabel->setBuddy(AnswerEdit);
    layout->addWidget(AnswerEdit);

    if (prompt.kind == SshPrompt::Kind::Passphrase) {
        Remember = new QCheckBox(QStringLiteral("Remember the passphrase in the keyring"), this);
        Remember->setObjectName(QStringLiteral("RememberPassphrase"));
        layout->addWidget(Remember);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("SshPromptOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("SshPromptCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Focus starts in the answer field so the user can type at once.
    AnswerEdit->setFocus();
    setMinimumWidth(360);
}

QString TSshPromptDialog::AnswerText() const {
    return AnswerEdit->text();
}

// False for every prompt except a passphrase, because Remember is null for them; for a passphrase
// it is the box's state.
bool TSshPromptDialog::RememberAnswer() const {
    return Remember && Remember->isChecked();
}

} // namespace corvane
