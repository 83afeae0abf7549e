#pragma once
// What an SSH connection asks the user, and what it tells about itself.
#include <cstdint>
#include <string>

namespace corvane {

// The server's host key as the connection met it.
struct SshHostKeyInfo {
    enum class State : std::uint8_t {
        Unknown, // not in known_hosts (or no known_hosts): ask
        Changed, // known_hosts holds another key for this host: refused, never asked
    };
    State state = State::Unknown;
    std::string host; // as known_hosts names it: "host" or "[host]:port"
    std::uint16_t port = 22;
    std::string keyType;          // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
    std::string fingerprint;      // "SHA256:base64-without-padding", as ssh-keygen -l prints it
    std::string knownFingerprint; // Changed: the fingerprint known_hosts holds
};

// The user's answer to an unknown host key.
enum class SshHostKeyAnswer : std::uint8_t {
    Reject,      // end the connection; nothing was sent
    AcceptOnce,  // this connection only
    AlwaysTrust, // added to known_hosts (hashed when the file hashes its names)
};

// A question the login asks: a key's passphrase, a password, or one prompt of
// keyboard-interactive authentication, shown as the server sent it.
struct SshPrompt {
    enum class Kind : std::uint8_t { Passphrase, Password, KeyboardInteractive };
    Kind kind = Kind::Password;
    std::string name;        // keyboard-interactive: the request's name; passphrase: the key file
    std::string instruction; // keyboard-interactive: the request's instruction
    std::string prompt;      // the text to show before the answer
    bool echo = false;       // the answer may be shown as typed
};

} // namespace corvane
