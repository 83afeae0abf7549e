#pragma once
// TTlsContext: the client-side TLS settings one control connection shares with its data
// connections. Sharing one context is what lets a data connection resume the control
// connection's session, which many servers demand before they move any data.
//
// TLS 1.2 is the least accepted. The system's trusted authorities are loaded; more can be
// added (a company CA, or a test's). Certificate problems never abort a handshake here: the
// session records them and the engine asks the user (see TTlsSession::Certificate).
#include <string>

#include "engine/tls/TlsHandles.h"

namespace corvane {

class TTlsContext {
public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    bool Valid() const { return ctx_ != nullptr; }
    const std::string& Error() const { return error_; } // why the context could not be made

    // Trusts the PEM certificates in this file as authorities besides the system's ones.
    // False (and `error`, when given, says why) when the file cannot be read.
    bool AddAuthorityFile(const std::string& path, std::string* error = nullptr);

    SSL_CTX* Native() const { return ctx_.get(); }

private:
    tls::Ptr<SSL_CTX> ctx_;
    std::string error_;
};

} // namespace corvane
