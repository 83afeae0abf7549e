// corvane-cli: the engines on the command line, for scripts and for diagnosing servers.
// It logs in (FTP or SFTP, as the address says), runs one command, says goodbye (QUIT,
// or the end of the SSH channel), and exits 0 on success or 1 with the failure in words.
// The commands talk to the session seam; only the set-up and the FTP reply analysis
// know which engine runs.
#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "engine/sftp/SftpSession.h"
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

// nullopt when there is no terminal to ask on.
std::optional<std::string> Prompt(const std::string& question, bool secret) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return std::nullopt;
    std::fputs(question.c_str(), tty);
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

// Names go into FTP commands whole: one that would end or cut the command line is
// refused before anything is sent (SFTP sends names as counted strings). The password
// is not shown.
std::string UnsendableArgument(const Options& options, const Address& address) {
    if (address.sftp) return {};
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
    Run(Options options, Address address) : options_(std::move(options)), address_(std::move(address)) {
        if (address_.sftp) {
            sftp_ = std::make_unique<TSftpSession>();
            session_ = sftp_.get();
        } else {
            ftp_ = std::make_unique<TVesk>();
            session_ = ftp_.get();
        }
    }

    void Start() {
        session_->Retries = 0;
        session_->Cache = false;
        session_->SetNoopInterval(0);
        session_->SetHostName(address_.host);
        if (ftp_)
            SetUpFtp();
        else
            SetUpSftp();
        Wire();
        session_->Login();
    }

    int exitCode = 0;

private:
    void SetUpFtp() {
        ftp_->Passive = !options_.active;
        ftp_->Family = options_.family;
        ftp_->TransferMode =
            options_.ascii ? TVeskTransferType::AsciiTransfer : TVeskTransferType::BinaryTransfer;
        ftp_->Port = address_.port;
        ftp_->Encryption = options_.encryption;
        ftp_->TrustedFingerprints = options_.trustedFingerprints;
        ftp_->AuthorityFile = options_.authorityFile;
        Credentials();
        if (options_.proxy) {
            ftp_->ProxyType = options_.proxy->type;
            ftp_->ProxyServer = options_.proxy->host;
            ftp_->ProxyPort = options_.proxy->port;
        }
        // A question wants its answer back at once, which a signal cannot carry.
        ftp_->OnFtpNeedInfo = [this](TVesk*, TVeskInfoNeeded need, std::string& value) {
            switch (need) {
            case TVeskInfoNeeded::niOverwrite:
                value = options_.resume ? "Resume" : "Overwrite";
                break;
            case TVeskInfoNeeded::niPassword:
                value = Prompt("Password: ", true).value_or(std::string());
                break;
            case TVeskInfoNeeded::niUser:
                value = Prompt("User: ", false).value_or(std::string());
                break;
            case TVeskInfoNeeded::niAccount:
                value = Prompt("Account: ", false).value_or(std::string());
                break;
            default:
                break;
            }
        };
    }

    void Credentials() {
        std::optional<NetrcEntry> netrc = FindNetrc(ReadNetrc(), address_.host);
        if (address_.user.empty() && netrc && !netrc->login.empty()) {
            ftp_->Username = netrc->login;
            ftp_->Password = netrc->password;
            return;
        }
        if (address_.user.empty()) return; // anonymous, the engine's defaults
        ftp_->Username = address_.user;
        if (address_.password) {
            ftp_->Password = *address_.password;
        } else if (netrc && netrc->login == address_.user && !netrc->password.empty()) {
            ftp_->Password = netrc->password;
        } else {
            ftp_->Password.clear(); // asked for when the server wants one
        }
    }

    // What the address leaves out comes from ~/.ssh/config (port 0, no user) as ssh
    // takes it; known_hosts, the agent and the keys in ~/.ssh are the engine's to use.
    void SetUpSftp() {
        sftp_->SetHostPort(address_.portGiven ? address_.port : 0);
        sftp_->Username = address_.user;
        sftp_->Password = address_.password.value_or(std::string());
        sftp_->IdentityFile = options_.identityFile;
        sftp_->TrustedFingerprints = options_.trustedHostKeys;
        // Nobody is asked: the key is refused, and the message tells how to accept it.
        sftp_->OnHostKeyQuestion = [this](const SshHostKeyInfo& key, SshHostKeyAnswer& answer) {
            unknownKey_ = key;
            answer = SshHostKeyAnswer::Reject;
        };
        sftp_->OnPrompt = [this](const SshPrompt& prompt, std::string& answer) {
            return Ask(prompt, answer);
        };
        sftp_->OnNeedInfo = [this](TVeskInfoNeeded need, std::string& value) {
            if (need == TVeskInfoNeeded::niOverwrite) value = options_.resume ? "resume" : "overwrite";
        };
    }

    // A password in the address also answers the first hidden keyboard-interactive
    // question, which is how servers without password authentication ask for it.
    bool Ask(const SshPrompt& prompt, std::string& answer) {
        if (prompt.kind == SshPrompt::Kind::KeyboardInteractive && !prompt.echo && address_.password &&
            !addressPasswordUsed_) {
            addressPasswordUsed_ = true;
            answer = *address_.password;
            return true;
        }
        std::string question;
        if (prompt.kind == SshPrompt::Kind::KeyboardInteractive) {
            for (const std::string* line : {&prompt.name, &prompt.instruction})
                if (!line->empty()) question += *line + "\n";
        }
        question += prompt.prompt;
        if (!question.empty() && question.back() != ' ') question += ' ';
        std::optional<std::string> typed = Prompt(question, !prompt.echo);
        if (!typed) {
            promptFailure_ = "cannot ask \"" + std::string(pieces::WithoutLineEnd(prompt.prompt)) +
                             "\": no terminal to answer on; " +
                             (prompt.kind == SshPrompt::Kind::Passphrase
                                  ? "give a key without a passphrase, or load the key into ssh-agent"
                                  : "give the password in the address, or log in with a key (-i)");
            return false;
        }
        answer = std::move(*typed);
        return true;
    }

    // Every call's end is its Settled: the login's starts the command, the command's
    // ends the run (an "ls" of a path settles twice, the folder change and the listing).
    void Wire() {
        EngineEvents* events = EngineEvents::Of(session_);
        QObject::connect(events, &EngineEvents::Info, &wiring_,
                         [this](FtpInfo code, const std::string& text) { Info(code, text); });
        QObject::connect(events, &EngineEvents::Error, &wiring_,
                         [this](FtpError code, const std::string& text) { Error(code, text); });
        quitWire_ = QObject::connect(events, &EngineEvents::FtpQuit, &wiring_, [this] { Closed(); });
        QObject::connect(events, &EngineEvents::LoggedIn, &wiring_, [this] { loggedIn_ = true; });
        QObject::connect(events, &EngineEvents::ListingDone, &wiring_, [this] { listed_ = true; });
        QObject::connect(events, &EngineEvents::Settled, &wiring_,
                         [this](bool succeeded) { Settled(succeeded); });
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
            if (succeeded && !failed_) return session_->Refresh();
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
        if (sftp_) return SftpInfo(code, text);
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
                const TlsCertificateInfo& certificate = ftp_->ServerCertificate();
                std::cerr << "* TLS: " << ftp_->TlsProtocol() << ", " << ftp_->TlsCipher() << "; certificate "
                          << certificate.Subject << ", SHA-256 " << certificate.Fingerprint << "\n";
            }
            break;
        default:
            if (!options_.verbose) break;
            if (const std::string line = InfoLine(code, text); !line.empty())
                std::cerr << "* " << line << "\n";
        }
    }

    // The SFTP engine's reports are whole lines already: requests and answers as the
    // trace, the rest in the SSH layer's words.
    void SftpInfo(FtpInfo code, const std::string& text) {
        if (!options_.verbose) return;
        switch (code) {
        case FtpInfo::ftpTraceOut:
            std::cerr << "> " << text << "\n";
            break;
        case FtpInfo::ftpTraceIn:
            std::cerr << "< " << text << "\n";
            break;
        case FtpInfo::ftpDataTrace:
        case FtpInfo::ftpListingParsed:
        case FtpInfo::ftpRetrying:
        case FtpInfo::ftpRetryFinished:
            break;
        case FtpInfo::ftpServerConnected:
            std::cerr << "* Connected to " << text << "\n";
            break;
        default:
            if (!text.empty()) std::cerr << "* " << text << "\n";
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
        if (!ftp_) return {};
        const std::string& reply = ftp_->LastReply();
        if (!replySinceCommand_ || reply.empty() || (reply[0] != '4' && reply[0] != '5')) return {};
        return talk_.Reason(reply);
    }

    // The last reply, whatever its code, if nothing was sent after it.
    std::string Answer() const {
        return replySinceCommand_ && ftp_ ? talk_.Reason(ftp_->LastReply()) : std::string();
    }

    std::string Where() const {
        if (ftp_) return ftp_->Server() + " port " + std::to_string(ftp_->Port);
        return address_.host + " port " + std::to_string(address_.port);
    }

    void Error(FtpError code, const std::string& text) {
        failed_ = true;
        exitCode = 1;
        if (message_.empty()) message_ = Message(code, text);
        // Refused connects and failed lookups leave nothing that would end the run.
        if (!session_->Connected) QTimer::singleShot(0, [this] { Finish(1); });
    }

    std::string Message(FtpError code, const std::string& text) const {
        if (sftp_) return SftpMessage(code, text);
        if (IsConnectionFault(code)) {
            if (!ftp_->Connected)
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
        const std::string& fingerprint = ftp_->ServerCertificate().Fingerprint;
        if (code == FtpError::ftpCertificateRejected && !fingerprint.empty())
            return words + "\nIf that is the server's certificate, accept it with --trust " + fingerprint +
                   " (or its authority with --ca-file).";
        return Described(words, IsLocalFault(code) ? std::string() : Refusal());
    }

    // The SFTP engine words its failures itself, with the path or host they are about;
    // what it leaves out is a host key nobody was asked about, or a question nobody could
    // answer.
    std::string SftpMessage(FtpError code, const std::string& text) const {
        if (code == FtpError::ftpCertificateRejected && unknownKey_)
            return "the host key of " + unknownKey_->host + " is not known (" + unknownKey_->keyType + " " +
                   unknownKey_->fingerprint + ").\nIf it is the server's, accept it with --trust " +
                   unknownKey_->fingerprint;
        if (code == FtpError::ftpCanceled && !promptFailure_.empty()) return promptFailure_;
        if (!text.empty()) return text;
        if (IsConnectionFault(code))
            return (sftp_->Connected ? "connection to " + Where() + " lost: "
                                     : "cannot connect to " + Where() + ": ") +
                   std::string(ErrorSentence(code));
        if (code == FtpError::ftpfileOperational)
            code = options_.command == "put" ? FtpError::ftpTransferPut : FtpError::ftpTransferGet;
        return std::string(ErrorSentence(code));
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
                session_->Refresh();
            else
                session_->ChangeDirectory(path);
        } else if (cmd == "get") {
            localFile_ = options_.args.size() > 1 ? options_.args[1] : BaseName(path);
            StartProgress(BaseName(path));
            session_->GetFile(path, localFile_);
        } else if (cmd == "put") {
            localFile_ = options_.args[0];
            const std::string remote =
                path.empty() || path.back() == '/' ? path + BaseName(localFile_) : path;
            StartProgress(BaseName(localFile_));
            session_->PutFile(localFile_, remote);
        } else if (cmd == "mkdir") {
            session_->MakeDirectory(path);
        } else if (cmd == "rm") {
            session_->DeleteFile(path);
        } else if (cmd == "rmdir") {
            session_->RemoveDirectory(path);
        } else if (cmd == "mv") {
            session_->Rename(path, options_.args[1]);
        } else if (cmd == "chmod") {
            const std::optional<int> mode = ParseMode(options_.args[0]); // checked before the run
            // The whole number, so set-id and sticky bits reach the server too.
            session_->ChangeModeNumber(path, static_cast<unsigned>(*mode));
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
        print(session_->Folders, 'd');
        print(session_->Files, '-');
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
        const double done = static_cast<double>(session_->TransferStartOffset() + session_->TransferBytes);
        const double seconds = static_cast<double>(session_->TransferMilliseconds) / 1000.0;
        const double rate =
            seconds > 0 ? static_cast<double>(session_->TransferBytes) / seconds / 1048576.0 : 0;
        std::fprintf(stderr, "\r%s  %.0f", progressName_.c_str(), done);
        // The SFTP engine announces the whole file; a resumed FTP download, what is left.
        const long long whole = sftp_ ? total_ : total_ + session_->TransferStartOffset();
        if (total_ > 0)
            std::fprintf(stderr, "/%lld bytes  %3.0f%%", whole, 100.0 * done / static_cast<double>(whole));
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
            session_->Quit(kQuitWaitMs, [this, code] {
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
    std::unique_ptr<TVesk> ftp_;         // ftp:// and ftps://: its own settings
    std::unique_ptr<TSftpSession> sftp_; // sftp://
    TRemoteSession* session_ = nullptr;  // the one of them: what the commands talk to
    std::optional<SshHostKeyInfo> unknownKey_;
    std::string promptFailure_; // why an SSH login question went unanswered
    bool addressPasswordUsed_ = false;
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
    std::optional<Address> address = ParseAddress(url, error);
    if (address) error = SettleProtocol(*options, *address);
    if (address && error.empty() && !address->sftp) error = SettleEncryption(*options, *address);
    if (!address || !error.empty()) {
        std::cerr << "corvane-cli: " << error << "\n";
        return 2;
    }
    // ssh would only warn and go on to a password prompt, which hides the typo.
    if (!options->identityFile.empty() && ::access(options->identityFile.c_str(), R_OK) != 0) {
        std::cerr << "corvane-cli: cannot read the key file " << options->identityFile << ": "
                  << std::strerror(errno) << "\n";
        return 2;
    }
    if (error = UnsendableArgument(*options, *address); !error.empty()) {
        std::cerr << "corvane-cli: " << error << "\n";
        return 2;
    }
    if (address->path.empty() && options->command != "ls" && options->command != "put") {
        std::cerr << "corvane-cli: no path in the address of " << options->command << "\n";
        return 2;
    }
    if (options->command == "get" && options->args.size() == 1 && BaseName(address->path).empty()) {
        std::cerr << "corvane-cli: no file name in the address of get (give LOCAL)\n";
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
