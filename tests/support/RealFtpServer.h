#pragma once
// A real FTP server (pyftpdlib, vsftpd or pure-ftpd) on 127.0.0.1 for one test.
//
// Start() makes a private temporary root, picks a free control port and passive range,
// runs scripts/ftp-servers/start-<server> and keeps the pid it prints; the destructor
// stops that pid, waits for it and removes the root. The root is owned by root and not
// writable by the login (vsftpd refuses such a chroot); "up" below it is writable by
// the login (the test account scripts/setup-tests made, or ftp for anonymous). Servers
// read the root live, so files may be added after the start. With TLS the server gets a
// self-signed RSA certificate for localhost, 127.0.0.1 and ::1, made once per test
// process and number (certificateSeed). It only starts servers: nothing in it uses the
// engine's FTP code.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

// Optional: AUTH TLS offered, plain FTP allowed. Required: control and data connections
// must be TLS. Implicit: TLS from the first byte on the control port (not pure-ftpd).
enum class RealFtpServerTls { None, Optional, Required, Implicit };

struct RealFtpServerOptions {
    bool anonymous = false;
    // pure-ftpd admits at most half this many clients at once.
    int passivePorts = 20;
    // Named logins on pure-ftpd only: the session starts in this folder below the root
    // (made at the start), the root staying the top of what the login sees.
    std::string loginFolder{};
    // "127.0.0.1" or "::1": the one address the server listens on.
    std::string address = "127.0.0.1";
    RealFtpServerTls tls = RealFtpServerTls::None;
    // vsftpd only (the others never ask for it): a data connection must resume the
    // control connection's TLS session.
    bool sslReuse = true;
    // Servers started with the same number share a certificate; another number gives a
    // different one with the same names (a server whose certificate changed).
    int certificateSeed = 0;
};

class RealFtpServer final {
public:
    enum class Kind { Pyftpdlib, Vsftpd, PureFtpd };
    using Options = RealFtpServerOptions;
    using Tls = RealFtpServerTls;

    static constexpr std::string_view kUser = "corvane-ftptest";
    // Where scripts/setup-tests keeps the account's random password (root only).
    static constexpr std::string_view kPasswordFile = "/usr/local/lib/corvane-test/ftptest-password";

    // False, with the reason, when this process cannot run the server: not root, or the
    // server or the test account is missing (scripts/setup-tests makes them).
    static bool isAvailable(Kind kind, std::string* reason = nullptr);
    static bool runningAsRoot();
    // Null on failure, with the script's message (log tail included) in *error.
    static std::unique_ptr<RealFtpServer> Start(Kind kind, Options options = {},
                                                std::string* error = nullptr);
    static std::string_view kindName(Kind kind);
    static const std::vector<Kind>& allKinds();
    static bool canDoImplicitTls(Kind kind) { return kind != Kind::PureFtpd; }

    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    Kind kind() const { return kind_; }
    std::string_view kindName() const { return kindName(kind_); }
    bool anonymous() const { return options_.anonymous; }
    const std::string& address() const { return options_.address; }
    // Whether ::1 can be bound here (containers may run without IPv6).
    static bool ipv6LoopbackAvailable();
    std::uint16_t port() const { return port_; }
    std::uint16_t passiveLow() const { return passiveLow_; }
    std::uint16_t passiveHigh() const {
        return static_cast<std::uint16_t>(passiveLow_ + options_.passivePorts - 1);
    }
    pid_t pid() const { return pid_; }
    Tls tls() const { return options_.tls; }
    // With TLS: the server's certificate alone (PEM), which a client may add as an
    // authority, and its SHA-256 fingerprint as "AB:01:..." (upper-case hex pairs, as
    // openssl x509 -fingerprint -sha256 prints it). Empty without TLS.
    const std::string& certificateFile() const { return certificateFile_; }
    const std::string& certificateFingerprint() const { return certificateFingerprint_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& confDir() const { return confDir_; }
    // What to log in with: the test account and its password, or anonymous with an
    // address as password.
    std::string user() const;
    std::string password() const;
    // The last lines of the server's log, for failure messages.
    std::string logTail(int lines = 30) const;

    // Populating the root. Paths are relative to root(); parents are created.
    // Files are world-readable, folders world-searchable, owned by root.
    std::filesystem::path makeFolder(const std::filesystem::path& relative) const;
    // A folder the login may write into.
    std::filesystem::path makeWritableFolder(const std::filesystem::path& relative) const;
    std::filesystem::path makeFile(const std::filesystem::path& relative, std::uint64_t size) const;
    std::filesystem::path makeSparseFile(const std::filesystem::path& relative, std::uint64_t size) const;
    // Names of `count` empty files created in `relative`: "f000000", "f000001", ...
    std::vector<std::string> makeEmptyFiles(const std::filesystem::path& relative, int count) const;
    // Files of several sizes, an empty file, a name with blanks, a subfolder with a file,
    // a symlink to a file and one to a folder. Returns the entry names it made.
    std::vector<std::string> makeMixedFolder(const std::filesystem::path& relative) const;

    // The content makeFile() writes: a fixed pseudo-random byte stream, so a resumed or
    // shifted transfer shows up in a comparison.
    static char contentByte(std::uint64_t offset);
    static std::string content(std::uint64_t offset, std::size_t length);

private:
    RealFtpServer(Kind kind, Options options);
    std::filesystem::path inRoot(const std::filesystem::path& relative) const;
    void stop();

    Kind kind_;
    Options options_;
    std::filesystem::path base_; // holds root/ and conf/
    std::filesystem::path root_;
    std::filesystem::path confDir_;
    std::uint16_t port_ = 0;
    std::uint16_t passiveLow_ = 0;
    pid_t pid_ = -1;
    std::string certificateFile_;
    std::string certificateFingerprint_;
};

} // namespace corvane::test

// In a test body: skips when not root (the servers need it), fails when root but a
// server is missing (scripts/setup-tests installs all three, so CI must have them).
#define CORVANE_REQUIRE_REAL_FTP_SERVER(kind)                                                                \
    do {                                                                                                     \
        std::string corvaneWhy_;                                                                             \
        if (!::corvane::test::RealFtpServer::isAvailable((kind), &corvaneWhy_)) {                            \
            if (::corvane::test::RealFtpServer::runningAsRoot()) {                                           \
                FAIL() << corvaneWhy_;                                                                       \
            }                                                                                                \
            GTEST_SKIP() << corvaneWhy_;                                                                     \
        }                                                                                                    \
    } while (false)
