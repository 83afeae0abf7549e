// corvane-cli: the engine on the command line, for scripts and for diagnosing servers.
// It logs in, runs one command, says goodbye (QUIT), and exits 0 on success or 1 with
// the failure in words.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "CliMessages.h"
#include "CliOptions.h"
#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpFraming.h"
#include "engine/ftp/FtpText.h"
#include "engine/session/EngineEvents.h"
#include "listing/TextPieces.h"

using namespace corvane;
using namespace corvane::cli;

namespace {

// How long the end of the run waits for the answer to QUIT.
constexpr int kQuitWaitMs = 3000;

bool OneOf(const std::string& verb, std::initializer_list<std::string_view> verbs) {
    for (std::string_view v : verbs)
        if (verb == v) return true;
    return false;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Prompt(const char* question, bool secret) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return {};
    std::fputs(question, tty);
    std::fflush(tty);
    termios saved{};
    const bool hide = secret && tcgetattr(fileno(tty), &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(fileno(tty), TCSANOW, &quiet);
    }
    char line[1024] = {};
    std::string answer;
    if (std::fgets(line, sizeof line, tty)) answer = line;
    if (hide) {
        tcsetattr(fileno(tty), TCSANOW, &saved);
        std::fputs("\n", tty);
    }
    std::fclose(tty);
    return std::string(pieces::WithoutLineEnd(answer));
}

std::string ReadNetrc() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    std::ifstream in(std::string(home) + "/.netrc");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names go into commands whole: one that would end or cut the command line is refused
// before anything is sent. The password is not shown.
std::string UnsendableArgument(const Options& options, const FtpAddress& address) {
    if (address.password && !FitsOneLine(*address.password)) return "Invalid character in the password";
    std::vector<std::pair<std::string, const char*>> names{{address.user, "user name"},
                                                           {address.path, "name"}};
    if (options.command == "mv") names.emplace_back(options.args[1], "name");
    if (options.command == "put") names.emplace_back(BaseName(options.args[0]), "name");
    for (const auto& [name, what] : names)
        if (std::string why = UnsendableName(name, what); !why.empty()) return why;
    return {};
}

class Run {
public:
    Run(Options options, FtpAddress address) : options_(std::move(options)), address_(std::move(address)) {}

    void Start() {
        engine_.Retries = 0;
        engine_.Cache = false;
        engine_.SetNoopInterval(0);
        engine_.Passive = !options_.active;
        engine_.Family = options_.family;
        engine_.TransferMode =
            options_.ascii ? TVeskTransferType::AsciiTransfer : TVeskTransferType::BinaryTransfer;
        engine_.SetServer(address_.host);
        engine_.Port = address_.port;
        engine_.Encryption = options_.encryption;
        engine_.TrustedFingerprints = options_.trustedFingerprints;
        engine_.AuthorityFile = options_.authorityFile;
        Credentials();
        if (options_.proxy) {
            engine_.ProxyType = options_.proxy->type;
            engine_.ProxyServer = options_.proxy->host;
            engine_.ProxyPort = options_.proxy->port;
        }
        Wire();
        engine_.Login();
    }

    int exitCode = 0;

private:
    void Credentials() {
        std::optional<NetrcEntry> netrc = FindNetrc(ReadNetrc(), address_.host);
        if (address_.user.empty() && netrc && !netrc->login.empty()) {
            engine_.Username = netrc->login;
            engine_.Password = netrc->password;
            return;
        }
        if (address_.user.empty()) return; // anonymous, the engine's defaults
        engine_.Username = address_.user;
        if (address_.password) {
            engine_.Password = *address_.password;
        } else if (netrc && netrc->login == address_.user && !netrc->password.empty()) {
            engine_.Password = netrc->password;
        } else {
            engine_.Password.clear(); // asked for when the server wants one
        }
    }

    // Every call's end is its Settled: the login's starts the command, the command's
    // ends the run (an "ls" of a path settles twice, the folder change and the listing).
    void Wire() {
        EngineEvents* events = EngineEvents::Of(&engine_);
        QObject::connect(events, &EngineEvents::Info, &wiring_,
                         [this](FtpInfo code, const std::string& text) { Info(code, text); });
        QObject::connect(events, &EngineEvents::Error, &wiring_,
                         [this](FtpError code, const std::string& text) { Error(code, text); });
        quitWire_ = QObject::connect(events, &EngineEvents::FtpQuit, &wiring_, [this] { Closed(); });
        QObject::connect(events, &EngineEvents::LoggedIn, &wiring_, [this] { loggedIn_ = true; });
        QObject::connect(events, &EngineEvents::ListingDone, &wiring_, [this] { listed_ = true; });
        QObject::connect(events, &EngineEvents::Settled, &wiring_,
                         [this](bool succeeded) { Settled(succeeded); });
        // A question wants its answer back at once, which a signal cannot carry.
        engine_.OnFtpNeedInfo = [this](TVesk*, TVeskInfoNeeded need, std::string& value) {
            switch (need) {
            case TVeskInfoNeeded::niOverwrite:
                value = options_.resume ? "Resume" : "Overwrite";
                break;
            case TVeskInfoNeeded::niPassword:
                value = Prompt("Password: ", true);
                break;
            case TVeskInfoNeeded::niUser:
                value = Prompt("User: ", false);
                break;
            case TVeskInfoNeeded::niAccount:
                value = Prompt("Account: ", false);
                break;
            default:
                break;
            }
        };
    }

    void Settled(bool succeeded) {
        if (finished_ || commandDone_) return;
        if (!commandStarted_) {
            // A failed login has reported why, or ends with the session.
            if (loggedIn_) Command();
            return;
        }
        if (changingFolder_) {
            changingFolder_ = false;
            if (succeeded && !failed_) return engine_.Refresh();
            return Done();
        }
        // A refused SITE CHMOD is reported as an error; any other answer but a 2xx is not.
        if (!succeeded && !failed_ && options_.command == "chmod")
            return Fail("The server did not change the permissions", Refusal());
        if (listed_) PrintListing();
        Done();
    }

    void Info(FtpInfo code, const std::string& text) {
        if (code == FtpInfo::ftpFileSize) total_ = std::strtoll(text.c_str(), nullptr, 10);
        switch (code) {
        case FtpInfo::ftpTraceOut:
            replySinceCommand_ = false;
            sentForCommand_ = commandStarted_;
            talk_.Sent(text);
            if (options_.verbose) std::cerr << "> " << pieces::WithoutLineEnd(text) << "\n";
            break;
        case FtpInfo::ftpTraceIn:
            for (const ReceivedLine& line : received_.Feed(text))
                Received(line);
            break;
        case FtpInfo::ftpDataTrace:
        case FtpInfo::ftpListingParsed:
            break;
        case FtpInfo::ftpTlsEstablished:
            if (options_.verbose) {
                const TlsCertificateInfo& certificate = engine_.ServerCertificate();
                std::cerr << "* TLS: " << engine_.TlsProtocol() << ", " << engine_.TlsCipher()
                          << "; certificate " << certificate.Subject << ", SHA-256 "
                          << certificate.Fingerprint << "\n";
            }
            break;
        default:
            if (!options_.verbose) break;
            if (const std::string line = InfoLine(code, text); !line.empty())
                std::cerr << "* " << line << "\n";
        }
    }

    // The trace comes in chunks as they arrive; each line is logged and judged whole.
    void Received(const ReceivedLine& line) {
        if (options_.verbose) std::cerr << "< " << line.text << "\n";
        talk_.Received(line);
        if (!line.endsReply) return;
        replySinceCommand_ = true;
    }

    // The reply that refused the running step: the last one, if nothing was sent after
    // it and it is a 4xx or 5xx reply, told by the line that carries its reason. Empty
    // otherwise.
    std::string Refusal() const {
        const std::string& reply = engine_.LastReply();
        if (!replySinceCommand_ || reply.empty() || (reply[0] != '4' && reply[0] != '5')) return {};
        return talk_.Reason(reply);
    }

    // The last reply, whatever its code, if nothing was sent after it.
    std::string Answer() const {
        return replySinceCommand_ ? talk_.Reason(engine_.LastReply()) : std::string();
    }

    std::string Where() const { return engine_.Server() + " port " + std::to_string(engine_.Port); }

    void Error(FtpError code, const std::string& text) {
        failed_ = true;
        exitCode = 1;
        if (message_.empty()) message_ = Message(code, text);
        // Refused connects and failed lookups leave nothing that would end the run.
        if (!engine_.Connected) QTimer::singleShot(0, [this] { Finish(1); });
    }

    std::string Message(FtpError code, const std::string& text) const {
        if (IsConnectionFault(code)) {
            if (!engine_.Connected)
                return "cannot connect to " + Where() + ": " + std::string(ErrorSentence(code));
            return "connection to " + Where() +
                   " lost: " + (text.empty() ? std::string(ErrorSentence(code)) : text);
        }
        // Every transfer failure comes with this code; one before any command went out
        // was the local file's.
        const bool transferFault = code == FtpError::ftpfileOperational && text.empty();
        if (transferFault && !sentForCommand_)
            return std::string(ErrorSentence(FtpError::ftpFileOpen)) + " " + localFile_;
        if (!talk_.ExtraReply().empty() && !IsLocalFault(code))
            return Described("The server sent a reply that no command asked for, so its replies no longer "
                             "match the commands",
                             talk_.ExtraReply());
        if (const std::string cause = Cause(code, text); !cause.empty()) return cause;
        if (transferFault)
            code = options_.command == "put" ? FtpError::ftpTransferPut : FtpError::ftpTransferGet;
        const std::string words = text.empty() ? std::string(ErrorSentence(code)) : text;
        const std::string& fingerprint = engine_.ServerCertificate().Fingerprint;
        if (code == FtpError::ftpCertificateRejected && !fingerprint.empty())
            return words + "\nIf that is the server's certificate, accept it with --trust " + fingerprint +
                   " (or its authority with --ca-file).";
        return Described(words, IsLocalFault(code) ? std::string() : Refusal());
    }

    // What the engine's catch-all codes stand for, told from the command that was
    // answered and its reply; empty where the engine's own words say it.
    std::string Cause(FtpError code, const std::string& text) const {
        const std::string& verb = talk_.LastVerb();
        const std::string reply = Answer();
        const bool success = !reply.empty() && reply[0] == '2';
        if (code == FtpError::ftpAccessDenied && text.empty() && OneOf(verb, {"USER", "PASS", "ACCT"}) &&
            !reply.empty() && reply[0] != '4' && reply[0] != '5')
            return Described("The server answered the login with an unexpected reply", reply);
        if (text == kTextAccessDenied && OneOf(verb, {"MKD", "RMD"}))
            return Described(verb == "MKD" ? "The server refused to create the folder"
                                           : "The server refused to remove the folder",
                             Refusal());
        const bool catchAll =
            text.empty() && (code == FtpError::ftpfileOperational || code == FtpError::ftpProtocolError ||
                             code == FtpError::ftpDataError);
        if (!catchAll || reply.empty()) return {};
        if (OneOf(verb, {"PASV", "EPSV"})) {
            std::string address;
            std::uint16_t port = 0;
            const bool understood = verb == "PASV" ? ParsePassiveReply(reply, address, port)
                                                   : ParseExtendedPassiveReply(reply, port);
            if (!success) return Described("The server refused passive mode (" + verb + ")", reply);
            if (reply.compare(0, 3, verb == "PASV" ? "227" : "229") != 0)
                return Described(
                    "The server answered " + verb + " with a reply that is not a passive-mode reply", reply);
            if (!understood)
                return Described("The server's reply to " + verb + " names no data port that can be used",
                                 reply);
            return Described("The data connection to the port the server named could not be opened", reply);
        }
        if (OneOf(verb, {"PORT", "EPRT"}) && !success)
            return Described("The server refused active mode (" + verb + ")", reply);
        if (verb == "TYPE" && !success)
            return Described(std::string(ErrorSentence(FtpError::ftpTransferType)), reply);
        if (OneOf(verb, {"RETR", "STOR", "LIST", "NLST", "MLSD"}))
            return Described(
                success ? "The data connection failed, though the server reported the transfer complete"
                        : "The data connection failed",
                reply);
        if (code == FtpError::ftpProtocolError)
            return Described("The server answered " + verb + " with a reply that does not fit it", reply);
        return {};
    }

    // The reply quoted after the words, unless the words quote it already.
    static std::string Described(const std::string& words, const std::string& reply) {
        if (reply.empty() || words.find(reply) != std::string::npos) return words;
        return words + " (server: " + reply + ")";
    }

    void Fail(const std::string& text, const std::string& reply = {}) {
        failed_ = true;
        exitCode = 1;
        if (message_.empty()) message_ = Described(text, reply);
        Done();
    }

    // The session ended with nothing reported: the server hung up.
    void Closed() {
        if (message_.empty() && (exitCode != 0 || !commandDone_))
            message_ = Described("the server at " + Where() + " closed the connection", Refusal());
        Finish(exitCode != 0 || !commandDone_ ? 1 : 0);
    }

    // Paths go to the server as the address gives them: a relative one is taken from
    // the login folder, where the session still is.
    void Command() {
        commandStarted_ = true;
        replySinceCommand_ = false;
        const std::string& cmd = options_.command;
        const std::string& path = address_.path;
        if (cmd == "mv" && path == options_.args[1]) {
            Done(); // the engine has nothing to send for a rename onto itself
        } else if (cmd == "ls") {
            changingFolder_ = !path.empty();
            if (path.empty())
                engine_.Refresh();
            else
                engine_.ChangeDirectory(path);
        } else if (cmd == "get") {
            localFile_ = options_.args.size() > 1 ? options_.args[1] : BaseName(path);
            StartProgress(BaseName(path));
            engine_.GetFile(path, localFile_);
        } else if (cmd == "put") {
            localFile_ = options_.args[0];
            const std::string remote =
                path.empty() || path.back() == '/' ? path + BaseName(localFile_) : path;
            StartProgress(BaseName(localFile_));
            engine_.PutFile(localFile_, remote);
        } else if (cmd == "mkdir") {
            engine_.MakeDirectory(path);
        } else if (cmd == "rm") {
            engine_.DeleteFile(path);
        } else if (cmd == "rmdir") {
            engine_.RemoveDirectory(path);
        } else if (cmd == "mv") {
            engine_.Rename(path, options_.args[1]);
        } else if (cmd == "chmod") {
            const std::optional<int> mode = ParseMode(options_.args[0]); // checked before the run
            // The whole number, so set-id and sticky bits reach the server too.
            engine_.ChangeModeNumber(path, static_cast<unsigned>(*mode));
        }
    }

    void PrintListing() {
        if (failed_) return;
        // Buffered by hand and written in large pieces: a folder can hold hundreds of
        // thousands of entries, and stream insertion per field costs more than the listing.
        constexpr std::size_t kChunk = 256 * 1024;
        std::string out;
        out.reserve(kChunk + 4096);
        auto flush = [&out] {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        };
        auto print = [&](const TVeskFileInfoList& list, char kind) {
            for (int i = 0; i < list.Count; ++i) {
                const std::string& link = list.Text(i, colSymbolLink);
                out += kind;
                out += '\t';
                out += list.Text(i, colSize);
                out += '\t';
                out += list.Text(i, colDateTime);
                out += '\t';
                out += list.Name(i);
                if (!link.empty()) {
                    out += ' ';
                    out += link;
                }
                out += '\n';
                if (out.size() >= kChunk) flush();
            }
        };
        print(engine_.Folders, 'd');
        print(engine_.Files, '-');
        flush();
        std::fflush(stdout);
    }

    void StartProgress(std::string name) {
        if (!isatty(STDERR_FILENO)) return;
        progressName_ = std::move(name);
        QObject::connect(&progress_, &QTimer::timeout, &progress_, [this] { ShowProgress(); });
        progress_.start(250);
    }

    void ShowProgress() {
        const double done = static_cast<double>(engine_.TransferStartOffset() + engine_.TransferBytes);
        const double seconds = static_cast<double>(engine_.TransferMilliseconds) / 1000.0;
        const double rate =
            seconds > 0 ? static_cast<double>(engine_.TransferBytes) / seconds / 1048576.0 : 0;
        std::fprintf(stderr, "\r%s  %.0f", progressName_.c_str(), done);
        if (total_ > 0)
            std::fprintf(stderr, "/%lld bytes  %3.0f%%",
                         static_cast<long long>(total_ + engine_.TransferStartOffset()),
                         100.0 * done / static_cast<double>(total_ + engine_.TransferStartOffset()));
        else
            std::fprintf(stderr, " bytes");
        std::fprintf(stderr, "  %.1f MiB/s   ", rate);
        std::fflush(stderr);
    }

    void Done() {
        if (commandDone_) return;
        commandDone_ = true;
        if (progress_.isActive()) {
            ShowProgress();
            std::fputs("\n", stderr);
            progress_.stop();
        }
        Finish(failed_ ? 1 : 0);
    }

    // Says goodbye first (QUIT; a connection already lost ends at once), from the event
    // loop, so that a reply being handled is done with; then the failure, the last words.
    void Finish(int code) {
        if (finished_) return;
        finished_ = true;
        exitCode = code;
        QObject::disconnect(quitWire_);
        QTimer::singleShot(0, [this, code] {
            engine_.Quit(kQuitWaitMs, [this, code] {
                if (options_.verbose) {
                    if (const std::string rest = received_.TakePartial(); !rest.empty())
                        std::cerr << "< " << rest << "\n";
                }
                if (code != 0)
                    std::cerr << "corvane-cli: " << (message_.empty() ? "failed" : message_) << "\n";
                QCoreApplication::exit(code);
            });
        });
    }

    Options options_;
    FtpAddress address_;
    TVesk engine_;
    QTimer progress_;
    std::string progressName_;
    std::string message_;
    long long total_ = 0;
    bool commandStarted_ = false;
    bool commandDone_ = false;
    bool failed_ = false;
    bool changingFolder_ = false; // an "ls" of a path: the folder change runs first
    bool loggedIn_ = false;
    bool listed_ = false;
    bool finished_ = false;
    ReplyLines received_;
    Conversation talk_;
    bool replySinceCommand_ = false; // a whole reply arrived after the last command sent
    bool sentForCommand_ = false;    // the command has sent something to the server
    std::string localFile_;
    QObject wiring_; // the context of every connection to the engine, gone before it
    QMetaObject::Connection quitWire_;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    std::optional<Options> options = ParseOptions(args, error);
    if (!options) {
        if (error.empty()) {
            std::cout << kUsage;
            return 0;
        }
        std::cerr << "corvane-cli: " << error << "\n" << kUsage;
        return 2;
    }
    const bool urlSecond = options->command == "put" || options->command == "chmod";
    const std::string& url = options->args[urlSecond ? 1 : 0];
    std::optional<FtpAddress> address = ParseFtpAddress(url, error);
    if (address) error = SettleEncryption(*options, *address);
    if (!address || !error.empty()) {
        std::cerr << "corvane-cli: " << error << "\n";
        return 2;
    }
    if (error = UnsendableArgument(*options, *address); !error.empty()) {
        std::cerr << "corvane-cli: " << error << "\n";
        return 2;
    }
    if (address->path.empty() && options->command != "ls" && options->command != "put") {
        std::cerr << "corvane-cli: no path in the ftp:// address of " << options->command << "\n";
        return 2;
    }
    if (options->command == "get" && options->args.size() == 1 && BaseName(address->path).empty()) {
        std::cerr << "corvane-cli: no file name in the ftp:// address of get (give LOCAL)\n";
        return 2;
    }
    // A listing of 100,000 entries is millions of small blocks and column vectors that
    // grow by doubling. Memory freed on the way is kept for reuse instead of going back
    // to the system and being faulted in again; transfers use fixed buffers either way.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    Run run(*options, *address);
    QTimer::singleShot(0, [&run] { run.Start(); });
    const int code = QCoreApplication::exec();
    return code;
}
