#pragma once
// TEncryptionChoice: the connection bar's choice of plain FTP or one of the TLS modes.
// Implicit TLS has a port of its own: choosing it while the port field holds 21 turns the
// field to 990, and leaving it while the field holds 990 turns it back to 21; any other
// port the user typed is kept. The history keeps the choice as a token.
#include <QComboBox>
#include <QPointer>
#include <QString>

#include "engine/session/FtpCodes.h"

class QLineEdit;

namespace corvane {

class TEncryptionChoice final : public QComboBox {
    Q_OBJECT
public:
    // What a new connection, and a history row saved before the choice existed, use: it
    // cannot break a plain server, as the session goes on unencrypted when TLS is refused.
    static constexpr TVeskEncryption kDefault = TVeskEncryption::encExplicitIfAvailable;

    explicit TEncryptionChoice(QLineEdit* port, QWidget* parent = nullptr);

    TVeskEncryption Value() const;
    void SetValue(TVeskEncryption value);

    // "plain", "tls-if-available", "tls", "implicit-tls"; anything else reads as kDefault.
    static QString Token(TVeskEncryption value);
    static TVeskEncryption FromToken(const QString& token);
    static QString Caption(TVeskEncryption value);

private:
    void FollowPort(int index);

    QPointer<QLineEdit> port_;
    int shown_ = -1; // the index before the change being handled
};

} // namespace corvane
