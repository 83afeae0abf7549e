#pragma once
// THostKeyDialog: the question an SSH server's unknown host key asks. It names the host,
// the key's type and its SHA-256 fingerprint as `ssh-keygen -l` prints it, to compare
// with the one the server's administrator published, and answers Always Trust (the key
// goes to known_hosts), Accept Once or Reject. Reject is the default and Escape, so a
// hurried Enter connects to nothing; nothing was sent to the server yet, and the dialog
// waits for the user however long that takes.
#include <QDialog>
#include <QString>

#include "engine/sftp/SshTypes.h"

class QPushButton;

namespace corvane {

class THostKeyDialog final : public QDialog {
    Q_OBJECT
public:
    THostKeyDialog(const SshHostKeyInfo& key, const QString& knownHostsFile, QWidget* parent);

    // After the dialog ended: Reject unless a trusting button was pressed.
    SshHostKeyAnswer Answer() const { return answer_; }

    // "127.0.0.1, port 2222"; port 22 is not named.
    static QString HostText(const SshHostKeyInfo& key);

    QPushButton* AlwaysTrust = nullptr;
    QPushButton* AcceptOnce = nullptr;
    QPushButton* RejectButton = nullptr;

private:
    SshHostKeyAnswer answer_ = SshHostKeyAnswer::Reject;
};

} // namespace corvane
