#pragma once
// TSshPromptDialog: what an SSH login asks the user. A key's passphrase (with the choice
// to keep it in the keyring), a password, or one prompt of keyboard-interactive
// authentication shown as the server sent it: its name as the title, its instruction,
// the prompt, and the answer shown as typed only when the server allows it. Cancel
// cancels the login.
#include <QDialog>
#include <QString>

#include "engine/sftp/SshTypes.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace corvane {

class TSshPromptDialog final : public QDialog {
    Q_OBJECT
public:
    // host: where the login goes ("127.0.0.1, port 2222").
    TSshPromptDialog(const SshPrompt& prompt, const QString& host, QWidget* parent);

    QString AnswerText() const;
    // A passphrase to keep: the box was there and ticked.
    bool RememberAnswer() const;

    QLabel* Instruction = nullptr;
    QLabel* PromptLabel = nullptr;
    QLineEdit* AnswerEdit = nullptr;
    QCheckBox* Remember = nullptr; // passphrases only
};

} // namespace corvane
