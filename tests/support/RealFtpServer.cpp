/*
 * Starts and tears down real FTP server processes for tests and fills their roots with files of
 * known content. Start checks its preconditions, makes a temporary base with root/ and conf/,
 * fetches a shared certificate when TLS is requested and reserves a port block: the control port
 * followed by the passive range. It then runs the start script, whose standard output must be
 * nothing but the server's pid. The destructor stops that pid with SIGTERM, then SIGKILL, releases
 * the port block and deletes the base. File bytes come from contentByte, a fixed function of the
 * offset, so a test can recompute the expected bytes for any range.
 */
#include "support/RealFtpServer.h"

#include "support/ServerPorts.h"
#include "support/TestCertificates.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::test {
namespace fs = std::filesystem;

namespace {

// Bounds both the start script and the openssl run below.
constexpr auto kScriptTimeoutMs = 20000; // the scripts give up after 10 s themselves
constexpr auto kStopTimeout = std::chrono::seconds(5);
// Nothing here is writable by group or others; the login can write only where makeWritableFolder
// changes the owner.
constexpr fs::perms kFilePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kFolderPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

// The pure-ftpd kind is named with a hyphen but its script is start-pureftpd; the other kinds use
// kindName directly, e.g. start-vsftpd.
std::string scriptPath(RealFtpServer::Kind kind) {
    return std::string(CORVANE_SOURCE_DIR) + "/scripts/ftp-servers/start-" +
           (kind == RealFtpServer::Kind::PureFtpd ? std::string("pureftpd")
                                                  : std::string(RealFtpServer::kindName(kind)));
}

std::string serverBinary(RealFtpServer::Kind kind) {
    switch (kind) {
    case RealFtpServer::Kind::Pyftpdlib:
        return "/usr/lib/python3/dist-packages/pyftpdlib/__init__.py";
    case RealFtpServer::Kind::Vsftpd:
        return "/usr/sbin/vsftpd";
    case RealFtpServer::Kind::PureFtpd:
        return "/usr/local/lib/corvane-test/pure-ftpd/usr/sbin/pure-ftpd";
    }
    return {};
}

// kill with signal 0 failing with ESRCH means no such process exists.
bool processGone(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG); // reaps it only if it happens to be our child
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    // A zombie still answers kill(); its sockets are closed, which is all we wait for.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, comm, state;
    // If the stat file cannot be read, the process is treated as gone.
    if (!(stat >> pidField)) {
        return true;
    }
    // The command name sits in parentheses and may contain blanks, so reading up to ')' puts the
    // next field on the state: "123 (vsftpd) S ..." gives "S".
    std::getline(stat, comm, ')');
    stat >> state;
    return state == "Z" || state == "X";
}

// Polls every 5 ms; false if the process still runs after the timeout.
bool waitGone(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Throws instead of returning an unusable uid; inside Start the catch turns this into the failure
// message.
uid_t uidOf(const char* name) {
    const passwd* entry = ::getpwnam(name);
    if (!entry) {
        throw std::runtime_error(std::string("no system user ") + name + " (run scripts/setup-tests)");
    }
    return entry->pw_uid;
}

// What openssl x509 prints, so the servers' fingerprints do not come from the code the
// tests check.
std::string opensslFingerprint(const std::string& certificateFile) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha256"), QStringLiteral("-in"),
                   QString::fromStdString(certificateFile)});
    // Succeeds only if openssl finished within the timeout, exited normally and returned code 0.
    if (!openssl.waitForFinished(kScriptTimeoutMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        throw std::runtime_error("openssl x509 -fingerprint failed (run scripts/setup-tests): " +
                                 openssl.readAllStandardError().toStdString());
    }
    const std::string out =
        openssl.readAllStandardOutput().trimmed().toStdString(); // "sha256 Fingerprint=AB:..."
    const auto equals = out.find('=');
    if (equals == std::string::npos) {
        throw std::runtime_error("no fingerprint in openssl's answer: " + out);
    }
    return out.substr(equals + 1);
}

struct ServerCertificate {
    std::string certificateFile; // the certificate alone
    std::string serverFile;      // key and certificate, as the servers want them
    std::string fingerprint;
};

// The servers' certificates, one per seed, made on first use (an RSA key takes a moment
// under the sanitizers) in a folder removed when the test process ends.
class ServerCertificates {
public:
    // Errors are swallowed so removing the folder at process exit can never throw.
    ~ServerCertificates() {
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    // The lock is held for the whole creation, so concurrent requests for one seed make a single
    // certificate. The returned reference stays valid because std::map never moves its nodes on
    // insertion.
    const ServerCertificate& get(int seed) {
        std::lock_guard lock(mutex_);
        if (const auto found = made_.find(seed); found != made_.end()) {
            return found->second;
        }
        // The temporary folder and the TestCertificates instance are made on the first request
        // only.
        if (!pki_) {
            std::string pattern = (fs::temp_directory_path() / "corvane-ftp-certs-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                throw std::runtime_error("mkdtemp failed for the certificates");
            }
            folder_ = pattern;
            pki_ = std::make_unique<TestCertificates>(folder_.string());
        }
        // vsftpd offers only RSA cipher suites below TLS 1.3.
        const TestCredential& leaf = pki_->Leaf("localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", nullptr,
                                                TestCertificates::KeyType::Rsa2048);
        // The combined file is named by the number of certificates already made, so seeds 0 and
        // then 5 get server0.pem and server1.pem.
        ServerCertificate made{leaf.certificateFile,
                               (folder_ / ("server" + std::to_string(made_.size()) + ".pem")).string(),
                               opensslFingerprint(leaf.certificateFile)};
        {
            std::ifstream key(leaf.keyFile, std::ios::binary);
            std::ifstream certificate(leaf.certificateFile, std::ios::binary);
            std::ofstream both(made.serverFile, std::ios::binary | std::ios::trunc);
            both << key.rdbuf() << certificate.rdbuf();
            // The stream states are checked after the copy, so a missing key, a missing
            // certificate or a failed flush each raise an error.
            if (!key || !certificate || !both.flush()) {
                throw std::runtime_error("cannot write " + made.serverFile);
            }
        }
        // The file holds the private key, so only its owner may read or write it.
        fs::permissions(made.serverFile, fs::perms::owner_read | fs::perms::owner_write);
        return made_.emplace(seed, std::move(made)).first->second;
    }

private:
    std::mutex mutex_;
    fs::path folder_;
    std::unique_ptr<TestCertificates> pki_;
    std::map<int, ServerCertificate> made_;
};

ServerCertificates& serverCertificates() {
    // Created on the first call and destroyed when the process exits, which is when its folder is
    // removed.
    static ServerCertificates certificates;
    return certificates;
}

// Null for None, so Start then adds no --tls arguments at all.
const char* tlsArgument(RealFtpServer::Tls tls) {
    switch (tls) {
    case RealFtpServer::Tls::None:
        break;
    case RealFtpServer::Tls::Optional:
        return "optional";
    case RealFtpServer::Tls::Required:
        return "required";
    case RealFtpServer::Tls::Implicit:
        return "implicit";
    }
    return nullptr;
}

void writeFile(const fs::path& path, std::uint64_t size, bool sparse) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot create " + path.string());
        }
        constexpr std::size_t chunk = 1 << 20;
        // Without sparse, the data is written in 1 MiB chunks taken at their offsets, so 2.5 MiB
        // becomes 1, 1 and 0.5 MiB and equals content(0, size). A sparse file instead skips the
        // loop and is extended to size by resize_file, so it reads back as zero bytes.
        for (std::uint64_t at = 0; !sparse && at < size; at += chunk) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
            out.write(RealFtpServer::content(at, length).data(), static_cast<std::streamsize>(length));
        }
        // The stream is flushed and closed by the end of this scope, before the resize and the
        // permission change.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    if (sparse) {
        fs::resize_file(path, size);
    }
    fs::permissions(path, kFilePerms);
}

} // namespace

bool RealFtpServer::runningAsRoot() {
    return ::geteuid() == 0;
}

// The checks run in order and the first failing one sets the reason; an empty reason means the
// server can run.
bool RealFtpServer::isAvailable(Kind kind, std::string* reason) {
    std::string why;
    if (!runningAsRoot()) {
        why = "real FTP servers need root (they log in system users and chroot)";
    } else if (::access(serverBinary(kind).c_str(), R_OK) != 0) {
        why = std::string(kindName(kind)) + " is not installed (" + serverBinary(kind) +
              "): run scripts/setup-tests";
    } else if (::access(std::string(kPasswordFile).c_str(), R_OK) != 0) {
        why = "no test account password in " + std::string(kPasswordFile) + ": run scripts/setup-tests";
    } else if (::access(scriptPath(kind).c_str(), X_OK) != 0) {
        why = "missing start script " + scriptPath(kind);
    }
    if (reason) {
        *reason = why;
    }
    return why.empty();
}

bool RealFtpServer::ipv6LoopbackAvailable() {
    return CanBindLoopback(0, AF_INET6);
}

std::string_view RealFtpServer::kindName(Kind kind) {
    switch (kind) {
    case Kind::Pyftpdlib:
        return "pyftpdlib";
    case Kind::Vsftpd:
        return "vsftpd";
    case Kind::PureFtpd:
        return "pure-ftpd";
    }
    return "?";
}

const std::vector<RealFtpServer::Kind>& RealFtpServer::allKinds() {
    static const std::vector<Kind> kinds{Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd};
    return kinds;
}

RealFtpServer::RealFtpServer(Kind kind, Options options) : kind_(kind), options_(options) {}

std::unique_ptr<RealFtpServer> RealFtpServer::Start(Kind kind, Options options, std::string* error) {
    // Prefixes the kind name to the message and always yields a null pointer.
    auto fail = [&](std::string message) {
        if (error) {
            *error = std::string(kindName(kind)) + ": " + message;
        }
        return std::unique_ptr<RealFtpServer>();
    };
    std::string why;
    if (!isAvailable(kind, &why)) {
        return fail(why);
    }
    // Accepts only 2 to 1000 passive ports.
    if (options.passivePorts < 2 || options.passivePorts > 1000) {
        return fail("passive range of " + std::to_string(options.passivePorts) + " ports");
    }
    if (!options.loginFolder.empty() && (kind != Kind::PureFtpd || options.anonymous)) {
        return fail("a login folder needs a named login on pure-ftpd");
    }
    if (options.address != "127.0.0.1" && (options.address != "::1" || !ipv6LoopbackAvailable())) {
        return fail("cannot listen on " + options.address);
    }
    if (options.tls == Tls::Implicit && !canDoImplicitTls(kind)) {
        return fail("cannot do implicit TLS");
    }
    // The constructor is private, hence new instead of make_unique. From here on, any failure
    // destroys this object, and its destructor removes whatever base and port block were already
    // set up.
    std::unique_ptr<RealFtpServer> server(new RealFtpServer(kind, options));
    std::string serverFile;
    try {
        std::string pattern = (fs::temp_directory_path() / "corvane-ftp-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            return fail("mkdtemp failed");
        }
        server->base_ = pattern;
        server->root_ = server->base_ / "root";
        server->confDir_ = server->base_ / "conf";
        fs::create_directories(server->root_);
        fs::create_directories(server->confDir_);
        for (const auto& folder : {server->base_, server->root_, server->confDir_}) {
            // mkdtemp makes owner-only folders; these permissions let other users, such as the
            // login, list and enter them.
            fs::permissions(folder, kFolderPerms);
        }
        server->makeWritableFolder("up");
        if (!options.loginFolder.empty()) {
            // Called only for its checks: it throws for an absolute path or one with "..".
            server->inRoot(options.loginFolder); // only a folder below the root
            server->makeFolder(options.loginFolder);
        }

        if (options.tls != Tls::None) {
            const ServerCertificate& certificate = serverCertificates().get(options.certificateSeed);
            serverFile = certificate.serverFile;
            server->certificateFile_ = certificate.certificateFile;
            server->certificateFingerprint_ = certificate.fingerprint;
        }

        // With block 40000 and 20 passive ports: control on 40000 and passive 40001 to 40020
        // (passiveHigh is 40001 + 20 - 1).
        const std::uint16_t block = ReservePortBlock(1 + options.passivePorts);
        server->port_ = block;
        server->passiveLow_ = static_cast<std::uint16_t>(block + 1);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // The script takes these positional arguments in this order: root, control port, passive low,
    // passive high and the conf folder.
    QStringList arguments{QString::fromStdString(server->root_.string()), QString::number(server->port_),
                          QString::number(server->passiveLow_), QString::number(server->passiveHigh()),
                          QString::fromStdString(server->confDir_.string())};
    if (options.anonymous) {
        arguments << QStringLiteral("--anonymous");
    }
    if (!options.loginFolder.empty()) {
        arguments << QStringLiteral("--login-folder") << QString::fromStdString(options.loginFolder);
    }
    arguments << QStringLiteral("--address") << QString::fromStdString(options.address);
    if (const char* tls = tlsArgument(options.tls)) {
        arguments << QStringLiteral("--tls") << QString::fromLatin1(tls) << QStringLiteral("--cert")
                  << QString::fromStdString(serverFile);
        if (!options.sslReuse) {
            arguments << QStringLiteral("--no-ssl-reuse");
        }
    }
    QProcess script;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_FTP_OWNER_PID"), QString::number(::getpid()));
    script.setProcessEnvironment(environment);
    script.start(QString::fromStdString(scriptPath(kind)), arguments);
    // On a time-out the script is killed and reaped so no child is left behind, and the server
    // logs are added to the message.
    if (!script.waitForFinished(kScriptTimeoutMs)) {
        script.kill();
        script.waitForFinished();
        return fail("start script did not finish: " + script.errorString().toStdString() + "\n" +
                    server->logTail());
    }
    const std::string out = script.readAllStandardOutput().trimmed().toStdString();
    const std::string err = script.readAllStandardError().toStdString();
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        return fail("start script failed (exit " + std::to_string(script.exitCode()) + "):\n" + err);
    }
    pid_t pid = 0;
    // The output must be exactly one decimal number; a pid of 1 or less is rejected, which is the
    // value stop() checks before sending any signal.
    const auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), pid);
    if (ec != std::errc() || end != out.data() + out.size() || pid <= 1) {
        return fail("start script printed no pid: '" + out + "'\n" + err);
    }
    server->pid_ = pid;
    return server;
}

// Stops the server first, so the process has ended before its ports are handed back and its
// folders removed.
RealFtpServer::~RealFtpServer() {
    stop();
    if (port_ != 0) {
        ReleasePortBlock(port_);
    }
    if (!base_.empty()) {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
}

// Waits up to 5 s after SIGTERM, then sends SIGKILL and waits another 5 s; pid_ is -1 afterwards,
// so a second call does nothing.
void RealFtpServer::stop() {
    if (pid_ <= 1) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!waitGone(pid_, kStopTimeout)) {
        ::kill(pid_, SIGKILL);
        waitGone(pid_, kStopTimeout);
    }
    pid_ = -1;
}

std::string RealFtpServer::user() const {
    return options_.anonymous ? std::string("anonymous") : std::string(kUser);
}

std::string RealFtpServer::password() const {
    if (options_.anonymous) {
        return "corvane@localhost";
    }
    // Only the first line of the file is the password; an empty first line throws.
    std::ifstream in{std::string(kPasswordFile)};
    std::string text;
    std::getline(in, text);
    if (text.empty()) {
        throw std::runtime_error("no test account password in " + std::string(kPasswordFile) +
                                 " (run scripts/setup-tests)");
    }
    return text;
}

std::string RealFtpServer::logTail(int lines) const {
    std::string text;
    std::error_code ec;
    // For each .log file in conf/, a deque keeps only the last `lines` lines. If conf/ cannot be
    // read, the error is swallowed and the result is empty.
    for (const auto& entry : fs::directory_iterator(confDir_, ec)) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(entry.path());
        std::deque<std::string> tail;
        for (std::string line; std::getline(in, line);) {
            tail.push_back(std::move(line));
            if (static_cast<int>(tail.size()) > lines) {
                tail.pop_front();
            }
        }
        text += "--- " + entry.path().filename().string() + " ---\n";
        for (const auto& line : tail) {
            text += line + "\n";
        }
    }
    return text;
}

// With "a/b/c.txt" this makes a and a/b and returns root/a/b/c.txt; a name directly in the root
// needs no folder.
fs::path RealFtpServer::inRoot(const fs::path& relative) const {
    if (relative.is_absolute()) {
        throw std::invalid_argument("not a path inside the root: " + relative.string());
    }
    for (const auto& part : relative) {
        if (part == "..") {
            throw std::invalid_argument("not a path inside the root: " + relative.string());
        }
    }
    const fs::path path = root_ / relative;
    if (path.has_parent_path() && path.parent_path() != root_) {
        makeFolder(relative.parent_path());
    }
    return path;
}

fs::path RealFtpServer::makeFolder(const fs::path& relative) const {
    fs::path path = root_;
    for (const auto& part : relative) {
        path /= part;
        // create_directory returns true only when it made the folder, so existing folders keep
        // their permissions.
        if (fs::create_directory(path)) {
            fs::permissions(path, kFolderPerms);
        }
    }
    return path;
}

fs::path RealFtpServer::makeWritableFolder(const fs::path& relative) const {
    const fs::path path = makeFolder(relative);
    // The owner becomes the test account, or "ftp" for anonymous logins; a group of -1 leaves the
    // group unchanged.
    const uid_t owner = uidOf(options_.anonymous ? "ftp" : std::string(kUser).c_str());
    if (::chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
    return path;
}

fs::path RealFtpServer::makeFile(const fs::path& relative, std::uint64_t size) const {
    const fs::path path = inRoot(relative);
    writeFile(path, size, false);
    return path;
}

fs::path RealFtpServer::makeSparseFile(const fs::path& relative, std::uint64_t size) const {
    const fs::path path = inRoot(relative);
    writeFile(path, size, true);
    return path;
}

std::vector<std::string> RealFtpServer::makeEmptyFiles(const fs::path& relative, int count) const {
    const fs::path folder = makeFolder(relative);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char name[16];
        // Six zero-padded digits: f000000, f000001, and so on, so the names sort in creation
        // order.
        std::snprintf(name, sizeof name, "f%06d", i);
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error("cannot create " + (folder / name).string());
        }
        ::close(fd);
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> RealFtpServer::makeMixedFolder(const fs::path& relative) const {
    const fs::path folder = makeFolder(relative);
    makeFile(relative / "small.txt", 100);
    makeFile(relative / "medium.bin", 70000);
    makeFile(relative / "empty", 0);
    makeFile(relative / "name with blanks.txt", 10);
    makeFile(relative / "sub" / "inner.txt", 5);
    // The link targets are relative and resolve inside this folder; creating a link that already
    // exists throws, so a second call on the same folder fails.
    fs::create_symlink("small.txt", folder / "link-to-file");
    fs::create_directory_symlink("sub", folder / "link-to-folder");
    return {"small.txt", "medium.bin",   "empty",         "name with blanks.txt",
            "sub",       "link-to-file", "link-to-folder"};
}

char RealFtpServer::contentByte(std::uint64_t offset) {
    // splitmix64 of the 8-byte word index
    std::uint64_t z = (offset >> 3) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<char>((z >> ((offset & 7) * 8)) & 0xff);
}

std::string RealFtpServer::content(std::uint64_t offset, std::size_t length) {
    // Built byte by byte from absolute offsets, so any slice equals the same range of a whole file
    // written by makeFile.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = contentByte(offset + i);
    }
    return bytes;
}

} // namespace corvane::test
