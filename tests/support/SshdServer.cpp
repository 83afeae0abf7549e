#include "support/SshdServer.h"

#include "support/Loopback.h"
#include "support/RealFtpServer.h"
#include "support/ServerPorts.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::test {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Bound on each ssh-keygen run; after it the tool is killed and the run counts as failed.
constexpr int kToolTimeoutMs = 20000;
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
// rwxr-xr-x: the test account is not the owner but can still enter and list these folders,
// including the mkdtemp base, which starts as 0700.
constexpr fs::perms kFolderPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

// Result of a helper program; ok holds only for a normal exit with code 0, and err carries stderr
// or a note about the timeout.
struct ToolRun {
    bool ok = false;
    std::string out;
    std::string err;
};

// A program that cannot start also ends up in the first branch, because waitForFinished then
// returns false.
ToolRun runTool(const char* program, const QStringList& arguments) {
    QProcess tool;
    tool.start(QString::fromLatin1(program), arguments);
    ToolRun run;
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        run.err = std::string(program) + " did not finish: " + tool.errorString().toStdString();
        return run;
    }
    run.out = tool.readAllStandardOutput().toStdString();
    run.err = tool.readAllStandardError().toStdString();
    run.ok = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return run;
}

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// ssh-keygen -q -t TYPE -N '' -f FILE, replacing an older key of that name.
void makeKey(const fs::path& file, const std::string& type, const char* comment) {
    // Any older key pair is removed first, because ssh-keygen asks before overwriting, and that
    // question would stall the run until the timeout.
    fs::remove(file);
    fs::remove(fs::path(file.string() + ".pub"));
    // The empty argument after -N gives an empty passphrase, so the key is used without a prompt.
    const ToolRun run =
        runTool(kKeygen, {QStringLiteral("-q"), QStringLiteral("-t"), QString::fromStdString(type),
                          QStringLiteral("-N"), QString(), QStringLiteral("-C"), QString::fromLatin1(comment),
                          QStringLiteral("-f"), qPath(file)});
    if (!run.ok) {
        throw std::runtime_error("ssh-keygen -t " + type + " failed: " + run.err);
    }
}

// The second field of "256 SHA256:... comment (ED25519)".
std::string fingerprintOf(const fs::path& publicKey) {
    const ToolRun run = runTool(kKeygen, {QStringLiteral("-l"), QStringLiteral("-E"),
                                          QStringLiteral("sha256"), QStringLiteral("-f"), qPath(publicKey)});
    std::istringstream fields(run.out);
    std::string bits, fingerprint;
    // For "256 SHA256:abc corvane-test-user (ED25519)", bits is "256" and fingerprint is
    // "SHA256:abc". Any other shape throws.
    if (!run.ok || !(fields >> bits >> fingerprint) || !fingerprint.starts_with("SHA256:")) {
        throw std::runtime_error("ssh-keygen -l failed on " + publicKey.string() + ": " + run.out + run.err);
    }
    return fingerprint;
}

// The struct is copied out of getpwnam's static storage, but its string members still point into
// that storage. Callers use only the numeric ids.
passwd accountOf(std::string_view user) {
    const passwd* entry = ::getpwnam(std::string(user).c_str());
    if (!entry) {
        throw std::runtime_error("no system user " + std::string(user) + " (run scripts/setup-tests)");
    }
    return *entry;
}

// Hands the path to the test account so its password sessions can write there; chown to another
// user needs the root rights that Start checks.
void giveToTestAccount(const fs::path& path) {
    const passwd account = accountOf(RealFtpServer::kUser);
    if (::chown(path.c_str(), account.pw_uid, account.pw_gid) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
}

// Reads the ppid from /proc/PID/stat, "pid (comm) state ppid ...", splitting after the last ')'.
// "12 (a) b) S 7" gives 7. A process that has vanished yields 0.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')'); // the command name may hold anything
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Every process below pid: its sessions leave its process group (setsid), so they are
// found through their parents, before the listener's end hands them to init.
std::vector<pid_t> descendantsOf(pid_t pid) {
    // A parent-to-children map built from one snapshot of /proc.
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        pid_t child = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), child);
        // Only names made wholly of digits are processes; "self" fails to parse and "12x" fails
        // the end check.
        if (ec == std::errc() && end == name.data() + name.size()) {
            children.emplace(parentOf(child), child);
        }
    }
    std::vector<pid_t> found;
    // Breadth-first walk: each child found is queued so its own children are collected too.
    std::deque<pid_t> pending{pid};
    while (!pending.empty()) {
        const auto [first, last] = children.equal_range(pending.front());
        pending.pop_front();
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

bool processGone(pid_t pid) {
    // Signal 0 only tests existence; ESRCH means the pid is already reaped or never existed.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    // The character two past the last ')' is the state, as in "42 (sshd) Z 1". An unreadable file
    // counts as 'X', gone.
    const char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 'X';
    return state == 'Z' || state == 'X'; // a zombie has closed its sockets
}

// Polls every 5 ms; true once every pid is gone, false if the deadline passes first.
bool waitAllGone(const std::vector<pid_t>& pids, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!std::all_of(pids.begin(), pids.end(), processGone)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// internal-sftp expands %d, %u and %% in its -d folder and splits its arguments at
// blanks, without quoting.
std::string forcedCommand(const fs::path& folder) {
    // "/tmp/a%b" becomes "-d /tmp/a%%b". Blanks stay as they are, which is why Start rejects
    // folders that contain them. -u 022 makes files created by sessions readable by group and
    // others.
    std::string escaped;
    for (const char c : folder.string()) {
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return "internal-sftp -u 022 -d " + escaped;
}

} // namespace

bool SshdServer::runningAsRoot() {
    return ::geteuid() == 0;
}

// Checks are made in order and only the first failure is reported; an empty reason means sshd can
// run.
bool SshdServer::isAvailable(std::string* reason) {
    std::string why;
    if (!runningAsRoot()) {
        why = "sshd needs root (it logs in system users)";
    } else if (::access(std::string(kSshd).c_str(), X_OK) != 0 || ::access(kKeygen, X_OK) != 0) {
        why = "OpenSSH's sshd or ssh-keygen is not installed: run scripts/setup-tests";
    } else if (!::getpwnam(std::string(RealFtpServer::kUser).c_str()) ||
               ::access(std::string(RealFtpServer::kPasswordFile).c_str(), R_OK) != 0) {
        why = "no test account " + std::string(RealFtpServer::kUser) + " with a password in " +
              std::string(RealFtpServer::kPasswordFile) + ": run scripts/setup-tests";
    }
    if (reason) {
        *reason = why;
    }
    return why.empty();
}

SshdServer::SshdServer(Options options) : options_(std::move(options)) {}

// fail returns an empty pointer with the message prefixed "sshd: ". Any server already built is
// then destroyed, so its destructor removes the base folder and releases the port if these were
// set.
std::unique_ptr<SshdServer> SshdServer::Start(Options options, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = "sshd: " + message;
        }
        return std::unique_ptr<SshdServer>();
    };
    std::string why;
    if (!isAvailable(&why)) {
        return fail(why);
    }
    const std::string& given = options.folder.string();
    // An empty folder means a served folder of its own inside the base. A given folder must be
    // absolute, existing and blank-free, because ForceCommand splits at blanks.
    if (!options.folder.empty() && (!options.folder.is_absolute() || !fs::is_directory(options.folder) ||
                                    given.find_first_of(" \t\n") != std::string::npos)) {
        return fail("not an absolute folder without blanks: " + given);
    }
    if (options.hostKeyType != "ed25519" && options.hostKeyType != "ecdsa" && options.hostKeyType != "rsa") {
        return fail("unknown host key type " + options.hostKeyType);
    }
    std::unique_ptr<SshdServer> server(new SshdServer(std::move(options)));
    try {
        std::string pattern = (fs::temp_directory_path() / "corvane-sshd-XXXXXX").string();
        // mkdtemp replaces XXXXXX in place, so pattern then holds the created path.
        if (!::mkdtemp(pattern.data())) {
            return fail("mkdtemp failed");
        }
        server->base_ = pattern;
        // The test account's sessions pass through it to their folder.
        fs::permissions(server->base_, kFolderPerms);
        if (server->options_.folder.empty()) {
            server->folder_ = server->base_ / "folder";
            fs::create_directory(server->folder_);
            fs::permissions(server->folder_, kFolderPerms);
            giveToTestAccount(server->folder_);
        } else {
            server->folder_ = server->options_.folder;
        }
        // AuthorizedKeysFile names the file by user: a key for root and for no one else.
        fs::create_directory(server->base_ / "authorized");
        fs::permissions(server->base_ / "authorized", fs::perms::owner_all);
        makeKey(server->userKeyFile(), "ed25519", "corvane-test-user");
        // The file is named after the user, matching AuthorizedKeysFile=.../%u, so only that user
        // can log in with this key.
        fs::copy_file(server->base_ / "userkey.pub", server->base_ / "authorized" / kRootUser);
        server->userKeyFingerprint_ = fingerprintOf(server->base_ / "userkey.pub");
        if (std::string keyError; !server->makeHostKey(&keyError)) {
            return fail(keyError);
        }
        // The privilege separation folder, which sshd wants and /run loses at every boot.
        fs::create_directories("/run/sshd");
        fs::permissions("/run/sshd", kFolderPerms);
        // A block of one port, the listen port itself.
        server->port_ = ReservePortBlock(1);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // launch sits outside the try because it reports its failures through launchError instead of
    // throwing.
    if (std::string launchError; !server->launch(&launchError)) {
        return fail(launchError);
    }
    return server;
}

// Stopping before the release keeps the port from being handed out again while sshd still holds
// it.
SshdServer::~SshdServer() {
    stop();
    if (port_ != 0) {
        ReleasePortBlock(port_);
    }
    if (!base_.empty()) {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
}

bool SshdServer::makeHostKey(std::string* error) {
    try {
        const fs::path key = base_ / "hostkey";
        makeKey(key, options_.hostKeyType, "corvane-test-host");
        std::ifstream publicKey(key.string() + ".pub");
        // Takes the first two fields of the .pub line, as in "ssh-ed25519 AAAA...
        // corvane-test-host".
        if (!(publicKey >> hostKeyAlgorithm_ >> hostKeyBlob_)) {
            throw std::runtime_error("unreadable " + key.string() + ".pub");
        }
        hostFingerprint_ = fingerprintOf(key.string() + ".pub");
    } catch (const std::exception& e) {
        if (error) {
            *error = e.what();
        }
        return false;
    }
    return true;
}

std::string SshdServer::knownHostsLine() const {
    // The bracketed [host]:port form is how known_hosts names a host on a port other than 22.
    return "[127.0.0.1]:" + std::to_string(port_) + " " + hostKeyAlgorithm_ + " " + hostKeyBlob_;
}

bool SshdServer::launch(std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = message + "\n" + logTail();
        }
        return false;
    };
    {
        // Rewritten at each launch, so after a restart that renews the host key, clients see the
        // new key.
        std::ofstream knownHosts(knownHostsFile(), std::ios::trunc);
        knownHosts << knownHostsLine() << "\n";
        if (!knownHosts.flush()) {
            return fail("cannot write " + knownHostsFile().string());
        }
    }
    // "-f /dev/null" keeps the system sshd_config out. -D keeps sshd in the foreground so pid_ is
    // the listener. -e sends the log to stderr, which becomes sshd.log.
    const std::vector<std::string> arguments{
        std::string(kSshd),
        "-D",
        "-e",
        "-f",
        "/dev/null",
        "-h",
        (base_ / "hostkey").string(),
        "-o",
        "ListenAddress=127.0.0.1",
        "-o",
        "Port=" + std::to_string(port_),
        "-o",
        "AuthorizedKeysFile=" + (base_ / "authorized").string() + "/%u",
        "-o",
        "StrictModes=no", // the key files are not in the users' homes
        "-o",
        "PermitRootLogin=prohibit-password",
        "-o",
        "AllowUsers=" + std::string(kRootUser) + " " + std::string(RealFtpServer::kUser),
        "-o",
        "PubkeyAuthentication=yes",
        "-o",
        "PasswordAuthentication=yes",
        "-o",
        "KbdInteractiveAuthentication=no", // offered but never answerable without PAM
        "-o",
        "UsePAM=no",
        "-o",
        "Subsystem=sftp internal-sftp",
        "-o",
        "ForceCommand=" + forcedCommand(folder_),
        "-o",
        "PidFile=none",
        "-o",
        "MaxStartups=100", // tests open many connections at once
        "-o",
        "LogLevel=VERBOSE",
    };
    // Built before fork, so the child only passes pointers to execv and allocates nothing.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const fs::path logFile = base_ / "sshd.log";
    // O_APPEND lets each relaunch add to one log, which logTail then reads.
    const int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0) {
            ::close(logFd);
        }
        if (nullFd >= 0) {
            ::close(nullFd);
        }
        return fail("cannot open " + logFile.string());
    }
    // Taken before fork so the child can tell whether this process died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the test process has threads.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only deaths after prctl; a changed parent means that moment has
        // passed, so the child quits.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    // Both descriptors are closed in the parent on every path. The child had them copied onto 0 to
    // 2, and dup2 clears O_CLOEXEC on those copies.
    if (pid < 0) {
        return fail("fork failed");
    }
    pid_ = pid;

    const auto deadline = Clock::now() + kReadyTimeout;
    // Pauses double from 1 ms up to a 50 ms cap, so a fast start is seen quickly without busy
    // polling.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // Only an exit of sshd makes waitpid return its pid here, for example a bad option or a
        // port already taken. That exit is reaped now, so pid_ is cleared.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("sshd ended before accepting on 127.0.0.1 port " + std::to_string(port_) +
                        " (status " + std::to_string(status) + ")");
        }
        // A successful ConnectLoopback on the port ends the wait.
        if (ConnectLoopback(port_)) {
            return true;
        }
        if (Clock::now() > deadline) {
            stop();
            return fail("sshd does not accept on 127.0.0.1 port " + std::to_string(port_));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void SshdServer::stop() {
    // -1 means not running. Signalling 0 or -1 would reach the process group or every process, and
    // 1 is init.
    if (pid_ <= 1) {
        return;
    }
    // Descendants are gathered while the listener still lives; once it ends, its sessions are
    // reparented and can no longer be traced to it.
    std::vector<pid_t> all = descendantsOf(pid_);
    all.insert(all.begin(), pid_); // the listener first: it accepts no more sessions
    for (const pid_t pid : all) {
        ::kill(pid, SIGTERM);
    }
    if (!waitAllGone(all, kStopTimeout)) {
        for (const pid_t pid : all) {
            ::kill(pid, SIGKILL);
        }
        waitAllGone(all, kStopTimeout);
    }
    int status = 0;
    ::waitpid(pid_, &status, processGone(pid_) ? 0 : WNOHANG);
    pid_ = -1;
}

// Keeps port_, base_ and the user key. Keep leaves the host key and known_hosts line unchanged,
// while Renew makes a new key before launch.
bool SshdServer::restart(HostKey hostKey, std::string* error) {
    stop();
    if (hostKey == HostKey::Renew && !makeHostKey(error)) {
        return false;
    }
    return launch(error);
}

std::string SshdServer::passwordUser() {
    return std::string(RealFtpServer::kUser);
}

std::string SshdServer::password() {
    // The password is the first line of the file; a missing or empty file throws.
    std::ifstream in{std::string(RealFtpServer::kPasswordFile)};
    std::string text;
    std::getline(in, text);
    if (text.empty()) {
        throw std::runtime_error("no test account password in " + std::string(RealFtpServer::kPasswordFile) +
                                 " (run scripts/setup-tests)");
    }
    return text;
}

// A sliding window of the last lines entries of the log, under a header line.
std::string SshdServer::logTail(int lines) const {
    std::ifstream in(base_ / "sshd.log");
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
        tail.push_back(std::move(line));
        if (static_cast<int>(tail.size()) > lines) {
            tail.pop_front();
        }
    }
    std::string text = "--- sshd.log ---\n";
    for (const auto& line : tail) {
        text += line + "\n";
    }
    return text;
}

fs::path SshdServer::inFolder(const fs::path& relative) const {
    // Rejects empty, absolute and any ".." part, so the result stays under folder_ by its
    // components.
    if (relative.empty() || relative.is_absolute() ||
        std::find(relative.begin(), relative.end(), "..") != relative.end()) {
        throw std::invalid_argument("not a path inside the served folder: " + relative.string());
    }
    return folder_ / relative;
}

// Creates each missing level in turn. Only levels created here get the folder mode and the test
// account; existing ones are left as they are.
fs::path SshdServer::makeFolder(const fs::path& relative) const {
    inFolder(relative);
    fs::path path = folder_;
    for (const auto& part : relative) {
        path /= part;
        if (fs::create_directory(path)) {
            fs::permissions(path, kFolderPerms);
            giveToTestAccount(path);
        }
    }
    return path;
}

// Written in 1 MiB chunks from RealFtpServer::content(at, length), so the bytes depend on the
// offset. 2.5 MiB is written as 1, 1 and 0.5 MiB at offsets 0, 1 MiB and 2 MiB.
fs::path SshdServer::makeFile(const fs::path& relative, std::uint64_t size) const {
    const fs::path path = inFolder(relative);
    if (relative.has_parent_path()) {
        makeFolder(relative.parent_path());
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        constexpr std::size_t chunk = 1 << 20;
        for (std::uint64_t at = 0; at < size; at += chunk) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
            out.write(RealFtpServer::content(at, length).data(), static_cast<std::streamsize>(length));
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    // 0644, owned by the test account, so both login users can read the file.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    giveToTestAccount(path);
    return path;
}

} // namespace corvane::test
