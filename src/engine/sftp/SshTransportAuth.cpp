// Login, in OpenSSH's order over the methods the server offers: the agent, the key
// files (a key whose .pub the server refuses is never unlocked, so its passphrase is
// not asked for in vain), keyboard-interactive, then the password. Every libssh call
// is retried from the notifiers while it answers SSH_AUTH_AGAIN.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/sftp/SshTransportImpl.h"

namespace corvane {

namespace {

// libssh asks for a passphrase through this; refusing tells that the key is encrypted.
int NotePassphraseWanted(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    // A negative return makes libssh's import fail at once without a passphrase; LoadPrivateKey
    // then reads the flag to decide whether asking through OnPrompt makes sense.
    return -1;
}

} // namespace

// Joins the offered method bits in table order for the access-denied message: publickey and
// password bits set give "publickey, password", and zero gives "no method".
std::string SshConnection::MethodsText() const {
    static const struct {
        int bit;
        const char* name;
    } kMethods[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    };
    std::string text;
    for (const auto& method : kMethods) {
        if (offeredMethods & method.bit) {
            text += (text.empty() ? "" : ", ") + std::string(method.name);
        }
    }
    return text.empty() ? "no method" : text;
}

// Resets all per-login state, so a login starts again from the agent and the first key file; a
// true result from OnInfoSafe ends the step here, as at every call of it in this file.
void SshConnection::StartAuth() {
    if (OnInfoSafe(FtpInfo::ftpStatus, "Logging in as " + user)) {
        return;
    }
    // The timeout covers each step of the login; AuthResult re-arms it after every answer the
    // server gives.
    Arm(settings.timeOutSeconds);
    offeredMethods = 0;
    nextKey = 0;
    keyPhase = KeyPhase::Start;
    triedAgent = triedKbdint = triedPassword = false;
    // step holds the attempt in progress, so the socket notifiers can run it again after
    // SSH_AUTH_AGAIN.
    step = [this] { AuthNone(); };
    step();
}

void SshConnection::AuthNone() {
    // The "none" request fills in the server's method list; its refusal is the normal way into
    // NextMethod, while a server needing no login succeeds here directly.
    AuthResult(ssh_userauth_none(session, nullptr), [this] { NextMethod(); });
}

// Every libssh login answer goes through here: AGAIN leaves step to be retried, SUCCESS opens the
// channel, ERROR on a closed session means the connection was lost, and any other answer refreshes
// the method list and moves on through next.
void SshConnection::AuthResult(int rc, const std::function<void()>& next) {
    switch (rc) {
    case SSH_AUTH_AGAIN:
        return WatchSocket();
    case SSH_AUTH_SUCCESS:
        if (OnInfoSafe(FtpInfo::ftpLoggedIn, "Logged in as " + user)) {
            return;
        }
        return OpenChannel();
    case SSH_AUTH_ERROR:
        if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
            return Lost();
        }
        break;
    default:
        break;
    }
    // The list comes with the server's last refusal and can shrink or change after a partial
    // success, so it is read again each time.
    offeredMethods = ssh_userauth_list(session, nullptr);
    Arm(settings.timeOutSeconds);
    next();
}

// Picks the next untried method in a fixed order; the tried flags allow each method once per
// login, key files advance through nextKey, and with nothing left the login fails naming what the
// server offered.
void SshConnection::NextMethod() {
    step = nullptr;
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    // The agent is tried only when SSH_AUTH_SOCK names a non-empty path.
    if ((offeredMethods & SSH_AUTH_METHOD_PUBLICKEY) && settings.useAgent && agent && *agent && !triedAgent) {
        triedAgent = true;
        step = [this] { AuthAgent(); };
        return step();
    }
    if ((offeredMethods & SSH_AUTH_METHOD_PUBLICKEY) && nextKey < keyFiles.size()) {
        // Each key file starts from Start, so it first looks for its .pub.
        keyPhase = KeyPhase::Start;
        step = [this] { AuthKeyFile(); };
        return step();
    }
    if ((offeredMethods & SSH_AUTH_METHOD_INTERACTIVE) && q->OnPrompt && !triedKbdint) {
        triedKbdint = true;
        step = [this] { AuthKbdint(); };
        return step();
    }
    if ((offeredMethods & SSH_AUTH_METHOD_PASSWORD) && !triedPassword &&
        (!settings.password.empty() || q->OnPrompt)) {
        triedPassword = true;
        password = settings.password;
        if (password.empty()) {
            SshPrompt prompt;
            prompt.kind = SshPrompt::Kind::Password;
            prompt.prompt = user + "@" + host + "'s password:";
            bool given = false;
            // A false result from Call ends here without touching the connection again.
            if (!Call([&] { given = q->OnPrompt(prompt, password); })) {
                return;
            }
            if (!given) {
                return Fail(FtpError::ftpCanceled, "The login as " + user + " on " + host + " was cancelled");
            }
        }
        step = [this] { AuthPassword(); };
        return step();
    }
    Fail(FtpError::ftpAccessDenied,
         "The server refused the login as " + user + ": it accepts " + MethodsText());
}

void SshConnection::AuthAgent() {
    AuthResult(ssh_userauth_agent(session, nullptr), [this] { NextMethod(); });
}

// keyPhase survives SSH_AUTH_AGAIN retries, so re-entry resumes the same phase; skip frees the
// held key and moves to the next key file.
void SshConnection::AuthKeyFile() {
    const std::string& file = keyFiles[nextKey];
    auto skip = [this] {
        if (pendingKey) {
            ssh_key_free(pendingKey);
            pendingKey = nullptr;
        }
        ++nextKey;
        NextMethod();
    };
    if (keyPhase == KeyPhase::Start) {
        const std::string pub = file + ".pub";
        if (::access(pub.c_str(), R_OK) == 0 &&
            ssh_pki_import_pubkey_file(pub.c_str(), &pendingKey) == SSH_OK) {
            keyPhase = KeyPhase::Offer;
        } else if (!LoadPrivateKey(file)) {
            return;
        } else if (!pendingKey) {
            return skip();
        } else {
            keyPhase = KeyPhase::Sign;
        }
    }
    if (keyPhase == KeyPhase::Offer) {
        const int rc = ssh_userauth_try_publickey(session, nullptr, pendingKey);
        if (rc == SSH_AUTH_AGAIN) {
            return WatchSocket();
        }
        // Freed first because LoadPrivateKey reuses pendingKey for the private key.
        ssh_key_free(pendingKey);
        pendingKey = nullptr;
        if (rc != SSH_AUTH_SUCCESS) {
            // A refusal still passes through AuthResult, so a closed session is reported as lost,
            // not skipped.
            return AuthResult(rc, skip);
        }
        if (!LoadPrivateKey(file)) {
            return;
        }
        if (!pendingKey) {
            return skip();
        }
        keyPhase = KeyPhase::Sign;
    }
    AuthResult(ssh_userauth_publickey(session, nullptr, pendingKey), skip);
}

// Returns true to go on, with the key in pendingKey or null for skip, and false once the login has
// ended; the first import tries no passphrase, and only a flagged encrypted key leads to a prompt.
bool SshConnection::LoadPrivateKey(const std::string& file) {
    bool encrypted = false;
    if (ssh_pki_import_privkey_file(file.c_str(), nullptr, NotePassphraseWanted, &encrypted, &pendingKey) ==
        SSH_OK) {
        return true;
    }
    pendingKey = nullptr;
    if (!encrypted || !q->OnPrompt) {
        return OnInfoSafe(FtpInfo::ftpDebug, "Could not read the key " + file) ? false : true;
    }
    SshPrompt prompt;
    prompt.kind = SshPrompt::Kind::Passphrase;
    prompt.name = file;
    prompt.prompt = "Enter passphrase for key '" + file + "':";
    std::string passphrase;
    bool given = false;
    if (!Call([&] { given = q->OnPrompt(prompt, passphrase); })) {
        return false;
    }
    if (!given) {
        Fail(FtpError::ftpCanceled, "The login as " + user + " on " + host + " was cancelled");
        return false;
    }
    const int rc =
        ssh_pki_import_privkey_file(file.c_str(), passphrase.c_str(), nullptr, nullptr, &pendingKey);
    // The passphrase is overwritten before the string is freed, so it does not stay in memory.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (rc != SSH_OK) {
        pendingKey = nullptr;
        // One passphrase attempt per key; after a wrong one the key is skipped.
        return !OnInfoSafe(FtpInfo::ftpStatus, "Wrong passphrase for " + file);
    }
    return true;
}

// The server may send several rounds of questions: each round answers every prompt, then
// ssh_userauth_kbdint is called again and returns INFO for another round or a final answer.
void SshConnection::AuthKbdint() {
    for (;;) {
        const int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
        if (rc != SSH_AUTH_INFO) {
            return AuthResult(rc, [this] { NextMethod(); });
        }
        const int count = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < count; ++i) {
            SshPrompt prompt;
            prompt.kind = SshPrompt::Kind::KeyboardInteractive;
            const char* name = ssh_userauth_kbdint_getname(session);
            const char* instruction = ssh_userauth_kbdint_getinstruction(session);
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            prompt.name = name ? name : "";
            prompt.instruction = instruction ? instruction : "";
            prompt.prompt = text ? text : "";
            prompt.echo = echo != 0;
            std::string answer;
            bool given = false;
            if (!Call([&] { given = q->OnPrompt(prompt, answer); })) {
                return;
            }
            if (!given) {
                return Fail(FtpError::ftpCanceled, "The login as " + user + " on " + host + " was cancelled");
            }
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), answer.c_str());
            std::fill(answer.begin(), answer.end(), '\0');
        }
        // Re-armed after the answers, so the time the user spent typing does not count against the
        // step.
        Arm(settings.timeOutSeconds);
    }
}

// The password is wiped only after a final answer; on AGAIN it stays, because the retry sends it
// again.
void SshConnection::AuthPassword() {
    const int rc = ssh_userauth_password(session, nullptr, password.c_str());
    if (rc != SSH_AUTH_AGAIN) {
        std::fill(password.begin(), password.end(), '\0');
        password.clear();
    }
    AuthResult(rc, [this] { NextMethod(); });
}

} // namespace corvane
