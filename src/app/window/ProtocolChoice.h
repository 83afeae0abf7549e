#pragma once
// TProtocolChoice: the connection bar's choice of FTP or SFTP. SFTP has its port and its
// own encryption: choosing it while the port field holds 21 or 990 turns the field to 22,
// and leaving it while the field holds 22 turns it back to 21 (990 with implicit TLS);
// a port the user typed is kept. Under SFTP the encryption box and the Anonymous box
// are off (their states kept for FTP). The history keeps SFTP as a token of the
// encryption column, so rows saved before SFTP read as they always did.
#include <QComboBox>
#include <QPointer>
#include <QString>

#include "engine/session/RemoteSession.h"

class QCheckBox;
class QLineEdit;

namespace corvane {

class TEncryptionChoice;

class TProtocolChoice final : public QComboBox {
    Q_OBJECT
public:
    static constexpr std::uint16_t kSftpPort = 22;
    // The encryption column's token of an SFTP row.
    static QString SftpToken() { return QStringLiteral("sftp"); }

    TProtocolChoice(QLineEdit* port, TEncryptionChoice* encryption, QCheckBox* anonymous,
                    QWidget* parent = nullptr);

    TSessionProtocol Value() const;
    void SetValue(TSessionProtocol value);

    // The encryption column of a history row: SFTP's token, or the encryption box's.
    QString Token() const;
    // Sets both choices from a row's token (the port is the row's to set).
    void SetFromToken(const QString& token);
    static bool IsSftpToken(const QString& token) { return token == SftpToken(); }

    // The boxes SFTP turns off follow the bar's own enabled state.
    void SetBarEnabled(bool enabled);

private:
    void Follow(int index);
    void UpdateFields();

    QPointer<QLineEdit> port_;
    QPointer<TEncryptionChoice> encryption_;
    QPointer<QCheckBox> anonymous_;
    bool barEnabled_ = true;
    bool quiet_ = false; // set by the program, which sets the port itself
};

} // namespace corvane
