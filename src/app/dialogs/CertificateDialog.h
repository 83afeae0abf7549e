#pragma once
// TCertificateDialog: a server's certificate shown to the user. As a question it comes up
// when the certificate is neither verified by an authority nor trusted before: it says
// why, shows what the certificate claims and its fingerprint (to compare with one the
// server's owner published), and answers reject, accept once or always trust. Cancel is
// the default button and Escape cancels, so a hurried Enter connects to nothing. As
// details it shows the certificate of the running session, with protocol and cipher.
#include <QDialog>
#include <QString>

#include <string>

#include "engine/session/FtpCodes.h"
#include "engine/tls/TlsCertificate.h"

class QCheckBox;
class QFormLayout;
class QLabel;

namespace corvane {

class TCertificateDialog final : public QDialog {
    Q_OBJECT
public:
    // server: the host and port as the user named them ("ftp.example.org, port 990").
    static TCertificateDialog* Question(const QString& server, const TlsCertificateInfo& certificate,
                                        QWidget* parent);
    static TCertificateDialog* Details(const QString& server, const TlsCertificateInfo& certificate,
                                       const QString& protocol, const QString& cipher, QWidget* parent);

    // After the dialog ended: Cancel or Escape reject; Connect accepts once, or always
    // with the box ticked.
    TVeskCertificateAnswer Answer() const;

    // The verification problems ("self-signed certificate; hostname mismatch") as sentences.
    static QString Reason(const std::string& verifyError);
    // "AB:01:..." in two lines of 16 pairs, so the dialog need not be wider than the texts.
    static QString FingerprintText(const std::string& fingerprint);
    static QString ServerText(const std::string& host, int port);

    QCheckBox* AlwaysTrust = nullptr; // null in the details

private:
    TCertificateDialog(const QString& server, const TlsCertificateInfo& certificate, bool question,
                       QWidget* parent);
    QLabel* AddRow(QFormLayout* form, const QString& caption, const QString& value, const char* name);
};

} // namespace corvane
