#pragma once
// OpenSSH's sshd on 127.0.0.1 for one test: a private instance that reads no system
// configuration (-f /dev/null) and serves SFTP only (internal-sftp, forced for every
// session), each session starting in one folder.
//
// Start() makes a host key and a user key (no passphrase) in a private temporary folder,
// takes a port from the blocks the FTP servers share (across test processes too), starts
// sshd as a child of the test and returns once the port accepts connections. Logins:
// root with the user key only (no root password), and the test account scripts/setup-tests
// made with its password, which sshd checks against /etc/shadow itself (UsePAM=no: the
// system's PAM set-up for sshd stays out of it); nobody else (AllowUsers). The account's
// shell is nologin, which internal-sftp does not need. sshd ends with the thread that
// started it, so a crashed test leaves none behind. The destructor stops sshd and its
// sessions and removes the temporary folder. Nothing in it uses the engine's SSH code:
// keys and fingerprints come from ssh-keygen.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::test {

struct SshdServerOptions {
    // Where every session starts. Empty: a folder made for this server and removed with
    // it, owned by the test account, so both logins may read and write there. A folder
    // given must be searchable by the test account for its logins (they start in its
    // home otherwise) and have no blank in its path (internal-sftp splits its arguments
    // at blanks).
    std::filesystem::path folder{};
    // ssh-keygen -t of the host key: "ed25519", "ecdsa" or "rsa".
    std::string hostKeyType = "ed25519";
};

class SshdServer final {
public:
    using Options = SshdServerOptions;
    enum class HostKey { Keep, Renew };

    static constexpr std::string_view kRootUser = "root";
    static constexpr std::string_view kSshd = "/usr/sbin/sshd";

    // False, with the reason, when this process cannot run sshd: not root, or sshd,
    // ssh-keygen or the test account is missing (scripts/setup-tests provides them).
    static bool isAvailable(std::string* reason = nullptr);
    static bool runningAsRoot();
    // Null on failure, with the reason (the log tail included) in *error.
    static std::unique_ptr<SshdServer> Start(Options options = {}, std::string* error = nullptr);

    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Stops sshd and every session it runs; the port stays reserved for restart().
    void stop();
    // Starts sshd again on the same port (stopping it first when it runs). Renew gives
    // it a new host key first: a server whose key changed.
    bool restart(HostKey hostKey, std::string* error = nullptr);
    bool running() const { return pid_ > 1; }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& folder() const { return folder_; }

    // "SHA256:..." as ssh-keygen -l -E sha256 prints it, the host key's type name as in
    // known_hosts ("ssh-ed25519"), the line that trusts this key at this address
    // ("[127.0.0.1]:PORT ssh-ed25519 AAAA...") and a known_hosts file holding that line
    // alone (rewritten when the key is renewed).
    const std::string& hostFingerprint() const { return hostFingerprint_; }
    const std::string& hostKeyAlgorithm() const { return hostKeyAlgorithm_; }
    std::string knownHostsLine() const;
    std::filesystem::path knownHostsFile() const { return base_ / "known_hosts"; }

    // The private key root logs in with (OpenSSH format, no passphrase) and its
    // fingerprint as ssh-keygen prints it.
    std::filesystem::path userKeyFile() const { return base_ / "userkey"; }
    const std::string& userKeyFingerprint() const { return userKeyFingerprint_; }

    // The password login: the test account and its password (root only may read it).
    static std::string passwordUser();
    static std::string password();

    // The last lines of sshd's log, for failure messages.
    std::string logTail(int lines = 30) const;

    // Populating the served folder: paths relative to folder(), parents created, all
    // owned by the test account. Files hold RealFtpServer::content().
    std::filesystem::path makeFolder(const std::filesystem::path& relative) const;
    std::filesystem::path makeFile(const std::filesystem::path& relative, std::uint64_t size) const;

private:
    explicit SshdServer(Options options);
    bool makeHostKey(std::string* error);
    bool launch(std::string* error);
    std::filesystem::path inFolder(const std::filesystem::path& relative) const;

    Options options_;
    std::filesystem::path base_;
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string hostKeyAlgorithm_;
    std::string hostKeyBlob_; // base64, as in the .pub file
    std::string hostFingerprint_;
    std::string userKeyFingerprint_;
};

} // namespace corvane::test

// In a test body: skips when not root (sshd needs it), fails when root but sshd or the
// test account is missing (scripts/setup-tests installs them, so CI must have them).
#define CORVANE_REQUIRE_SSHD()                                                                               \
    do {                                                                                                     \
        std::string corvaneWhy_;                                                                             \
        if (!::corvane::test::SshdServer::isAvailable(&corvaneWhy_)) {                                       \
            if (::corvane::test::SshdServer::runningAsRoot()) {                                              \
                FAIL() << corvaneWhy_;                                                                       \
            }                                                                                                \
            GTEST_SKIP() << corvaneWhy_;                                                                     \
        }                                                                                                    \
    } while (false)
