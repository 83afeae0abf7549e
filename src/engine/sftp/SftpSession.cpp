// The session's surface and its request layer. Every request is one packet with a fresh
// id, and the continuation stored under that id takes the reply; a reply nobody owes
// (an aborted transfer's late answer) is dropped. Writes queue whole packets and go out
// as fast as the stream takes them; reads take whole packets and stop after a few
// milliseconds, coming back from the event loop, so a fast transfer never starves the
// windows. Reports follow the FTP engine's order: errors, then the posted ready, then
// the completion event; the session end is posted first, like there.
#include "engine/sftp/SftpSession.h"

#include <QTimer>

#include "engine/session/SinkTable.h"
#include "engine/sftp/SftpStream.h"
#include "engine/sftp/SshTransport.h"
#include "listing/ListCache.h"
#include "listing/ListText.h"
#include "platform/EventLoop.h"

namespace corvane {

using namespace sftp;

namespace {

using sinks::AddToTable;
using sinks::ClearSlot;

// Time slice for one StreamReadable pass: once 4 ms have gone by since the pass began, the rest of
// the stream's data waits for a posted call.
constexpr std::uint64_t kReadBudgetMs = 4;
// Size of the scratch buffer each Read fills. TakePackets also uses it as the point past which it
// erases the consumed front of inbox_.
constexpr std::size_t kReadChunk = 256 * 1024;

// Names a request type for the outgoing trace; any type without a name of its own traces as
// "REQUEST".
const char* RequestName(PacketType type) {
    switch (type) {
    case kOpen:
        return "OPEN";
    case kClose:
        return "CLOSE";
    case kLstat:
        return "LSTAT";
    case kSetstat:
        return "SETSTAT";
    case kOpendir:
        return "OPENDIR";
    case kReaddir:
        return "READDIR";
    case kRemove:
        return "REMOVE";
    case kMkdir:
        return "MKDIR";
    case kRmdir:
        return "RMDIR";
    case kRealpath:
        return "REALPATH";
    case kStat:
        return "STAT";
    case kRename:
        return "RENAME";
    case kReadlink:
        return "READLINK";
    case kExtended:
        return "EXTENDED";
    default:
        return "REQUEST";
    }
}

// Maps an SFTP status code to the engine's error. Any code not listed, kFailure among them, gives
// the caller's fallback, so ReportStatus with its default turns a plain failure into
// ftpAccessDenied.
FtpError ErrorOfStatus(std::uint32_t code, FtpError fallback) {
    switch (code) {
    case kNoSuchFile:
        return FtpError::ftpFileNotFound;
    case kPermissionDenied:
        return FtpError::ftpPermissionDenied;
    case kOpUnsupported:
    case kBadMessage:
        return FtpError::ftpProtocolError;
    case kNoConnection:
    case kConnectionLost:
        return FtpError::ftpConnReset;
    default:
        return fallback;
    }
}

} // namespace

// The idle timer ticks every 1000 ms once StreamOpened starts it, and EndSession stops it;
// IdleTick runs the timeout and keep-alive checks on each tick.
TSftpSession::TSftpSession(QObject* parent) : QObject(parent), idleTimer_(std::make_unique<QTimer>()) {
    idleTimer_->setInterval(1000);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, this, [this] { IdleTick(); });
}

// Clears the shared alive flag first, so every sink loop or continuation holding a copy of alive_
// stops. The stream's callbacks are cleared before Close, so nothing reaches this object through
// them.
TSftpSession::~TSftpSession() {
    *alive_ = false;
    if (stream_) {
        stream_->OnReadable = stream_->OnWritable = stream_->OnClosed = nullptr;
        stream_->Close();
    }
    // ssh_ is destroyed with the session, so its signal connections to this object are cut first.
    if (ssh_) ssh_->disconnect(this);
}

void TSftpSession::UseStreamForTests(std::unique_ptr<TSftpStream> stream) {
    testStream_ = std::move(stream);
}

// Without an SSH transport, as with a test stream or before Login, these details are empty
// strings.
std::string TSftpSession::HostKeyType() const {
    return ssh_ ? ssh_->HostKeyType() : std::string();
}
std::string TSftpSession::HostFingerprint() const {
    return ssh_ ? ssh_->HostFingerprint() : std::string();
}
std::string TSftpSession::Cipher() const {
    return ssh_ ? ssh_->Cipher() : std::string();
}

// A test stream has no ssh_, so it never counts as secure.
bool TSftpSession::Secure() const {
    return Connected && ssh_ && ssh_->IsOpen();
}

std::string TSftpSession::SecurityText() const {
    if (!Secure()) return {};
    return HostKeyType() + ", " + Cipher();
}

// Outside a download or upload the start offset is 0, whatever transfer_ still holds.
std::int64_t TSftpSession::TransferStartOffset() const {
    return (operation_ == opGet || operation_ == opPut) ? transfer_.startOffset : 0;
}

// --- Sinks and reports ---

int TSftpSession::AddErrorSink(ErrorSink sink) {
    return AddToTable(errorSinks_, std::move(sink));
}
int TSftpSession::AddInfoSink(InfoSink sink) {
    return AddToTable(infoSinks_, std::move(sink));
}
// Notifications are numbered from 1 and the tables from 0, so notification 1 uses notifySinks_[0].
// An out-of-range number gets -1, and no sink is added.
int TSftpSession::AddNotifySink(int notification, NotifySink sink) {
    if (notification < 1 || notification > kNotificationCount) return -1;
    return AddToTable(notifySinks_[static_cast<std::size_t>(notification - 1)], std::move(sink));
}
void TSftpSession::RemoveErrorSink(int slot) {
    ClearSlot(errorSinks_, slot);
}
void TSftpSession::RemoveInfoSink(int slot) {
    ClearSlot(infoSinks_, slot);
}
void TSftpSession::RemoveNotifySink(int notification, int slot) {
    if (notification < 1 || notification > kNotificationCount) return;
    ClearSlot(notifySinks_[static_cast<std::size_t>(notification - 1)], slot);
}

// Empty text for the busy and logged-in codes is replaced by the standard texts; every other code
// passes its text as given.
void TSftpSession::ReportInfo(FtpInfo code, const std::string& text) {
    std::string shown = text;
    if (shown.empty()) {
        if (code == FtpInfo::ftpAlreadyBusy) shown = kTextBusy;
        if (code == FtpInfo::ftpLoggedIn) shown = kTextLoggedIn;
    }
    // alive is a copy of the shared flag. A sink may destroy the session, and the loop then stops
    // before touching more members.
    auto alive = alive_;
    for (const auto& sink : infoSinks_) {
        if (!*alive) return;
        sinks::CallSafely(sink, code, shown);
    }
}

// As in the FTP engine, a transfer's faults are its own whatever their cause: the code
// says the transfer failed, the text says why.
void TSftpSession::ReportError(FtpError code, const std::string& text) {
    if (operation_ == opGet || operation_ == opPut) code = FtpError::ftpfileOperational;
    // Every error marks the operation unsuccessful and is stored as LastError before any sink sees
    // it.
    success_ = false;
    lastError_ = code;
    auto alive = alive_;
    for (const auto& sink : errorSinks_) {
        if (!*alive) return;
        sinks::CallSafely(sink, code, text);
    }
}

// "No such file or folder: /a/b" from a STATUS reply (or a reply of the wrong kind).
void TSftpSession::ReportStatus(Reply& reply, const std::string& path, FtpError fallback) {
    // Only a STATUS reply has a code to read. Any other reply type is reported as a bad message,
    // which maps to ftpProtocolError.
    std::uint32_t code = kFailure;
    if (reply.type == kStatus)
        code = reply.body.U32();
    else
        code = kBadMessage;
    // This text is kept as LastReply and passed to the error sinks; with no path it is the status
    // text alone.
    const std::string text = StatusText(code) + (path.empty() ? std::string() : ": " + DisplayName(path));
    lastReply_ = text;
    ReportError(ErrorOfStatus(code, fallback), text);
}

// Uses the same numbering as AddNotifySink; unknown numbers are ignored.
void TSftpSession::Raise(int notification) {
    if (notification < 1 || notification > kNotificationCount) return;
    auto alive = alive_;
    for (const auto& sink : notifySinks_[static_cast<std::size_t>(notification - 1)]) {
        if (!*alive) return;
        sinks::CallSafely(sink, notification);
    }
}

// Claims the session for a new operation. It refuses with an info report when the session is not
// logged in or is already busy. Otherwise it marks the session busy, resets the outcome and raises
// ntFtpBusy. It also returns false when a busy sink ended the session's life.
bool TSftpSession::BusyTest() {
    if (!Connected || !LoggedIn) {
        success_ = false;
        ReportInfo(FtpInfo::ftpServerDisconnected, std::string(kTextNotConnected));
        return false;
    }
    if (Busy) {
        success_ = false;
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return false;
    }
    Busy = true;
    success_ = true;
    lastError_ = FtpError::ftpNone;
    auto alive = alive_;
    Raise(ntFtpBusy);
    return *alive;
}

// Posts the ready step instead of running it, so it runs after the current call chain and its
// error reports. The epoch captured now lets Login or EndSession cancel readies queued before
// them; readyQueued_ counts those still pending.
void TSftpSession::Ready() {
    ++readyQueued_;
    QMetaObject::invokeMethod(
        this,
        [this, epoch = readyEpoch_] {
            --readyQueued_;
            if (epoch == readyEpoch_) OnReadyNotification();
        },
        Qt::QueuedConnection);
}

// Operations without a completion step (opMode, opScan, opNone) get nullptr.
TSftpSession::Action TSftpSession::CompletionOf(int operation) {
    switch (operation) {
    case opLogin:
        return &TSftpSession::CompleteLogin;
    case opChangeDir:
    case opMakeDir:
    case opRemoveDir:
    case opDelete:
        return &TSftpSession::CompleteDirectoryCommand;
    case opRename:
    case opBatchRename:
        return &TSftpSession::CompleteRename;
    case opList:
        return &TSftpSession::CompleteListing;
    case opGet:
    case opPut:
        return &TSftpSession::CompleteTransfer;
    default:
        return nullptr;
    }
}

// With reportCompletion_ set, the session stops being busy and raises ntFtpReady before the
// completion event, and a sink that destroys the session stops it there. Without it, only the
// completion step runs.
void TSftpSession::OnReadyNotification() {
    auto alive = alive_;
    if (reportCompletion_) {
        Busy = false;
        Raise(ntFtpReady);
        if (!*alive) return;
    }
    // An operation that has no completion step is simply ended when completion is reported.
    if (const Action complete = CompletionOf(operation_))
        (this->*complete)();
    else if (reportCompletion_)
        operation_ = opNone;
}

// --- Requests ---

void TSftpSession::Call(PacketType type, const std::function<void(PacketWriter&)>& fill, Continuation next,
                        bool trace) {
    // Ids only grow, so each continuation has its own key in owed_ until its reply comes or the
    // session ends.
    const std::uint32_t id = nextId_++;
    PacketWriter writer(type, id);
    fill(writer);
    std::string packet = writer.Take();
    std::string shown;
    if (trace) {
        // The first string of every traced request is the path it is about.
        shown = RequestName(type);
        // Skips the packet's first 9 bytes (the length, type and request id of an SFTP header) so
        // Str reads the first field. CLOSE and READDIR carry a handle there, not a path, so only
        // their name is traced.
        PacketReader fields(std::string_view(packet).substr(9));
        if (type != kClose && type != kReaddir) shown += " " + DisplayName(fields.Str());
    }
    // A keep-alive still owed does not time what is asked now.
    if (owed_.size() == (owed_.count(keepAliveId_) != 0 ? 1u : 0u)) lastActivity_ = platform::TickMs();
    // Stored before the packet goes out; Dispatch finds the reply's continuation here by its id.
    owed_[id] = std::move(next);
    outboxBytes_ += packet.size();
    outbox_.push_back(std::move(packet));
    Flush();
    // Last: a sink may end the session.
    if (trace) ReportInfo(FtpInfo::ftpTraceOut, shown);
}

// Writes queued packets in order until the stream takes no more. outboxFirstSent_ records how much
// of the front packet went out, so a partial write resumes mid-packet.
void TSftpSession::Flush() {
    while (stream_ && !outbox_.empty()) {
        std::string& front = outbox_.front();
        const std::int64_t taken =
            stream_->Write(front.data() + outboxFirstSent_, front.size() - outboxFirstSent_);
        if (taken < 0) {
            // Posted rather than called: ConnectionLost ends the session, and Flush runs inside
            // Call and inside stream callbacks that go on after it returns.
            QMetaObject::invokeMethod(
                this, [this] { ConnectionLost({}); }, Qt::QueuedConnection);
            return;
        }
        if (taken == 0) return; // OnWritable brings us back
        outboxFirstSent_ += static_cast<std::size_t>(taken);
        outboxBytes_ -= static_cast<std::size_t>(taken);
        // A packet leaves the queue only once all of its bytes are taken.
        if (outboxFirstSent_ == front.size()) {
            outbox_.pop_front();
            outboxFirstSent_ = 0;
        }
    }
}

// The stream's callbacks route reads to StreamReadable, writability to Flush (and, during an
// upload, to PumpWrites for more WRITE requests), and a close to ConnectionLost.
void TSftpSession::AttachStream(TSftpStream* stream) {
    stream_ = stream;
    stream_->OnReadable = [this] { StreamReadable(); };
    stream_->OnWritable = [this] {
        Flush();
        if (operation_ == opPut) PumpWrites();
    };
    stream_->OnClosed = [this] { ConnectionLost({}); };
}

void TSftpSession::StreamReadable() {
    // Cleared first, so a pass that runs out of budget can schedule the next one.
    readScheduled_ = false;
    if (!stream_) return;
    auto alive = alive_;
    const std::uint64_t start = platform::TickMs();
    // The buffer is allocated on the first read and reused after that.
    if (readBuffer_.empty()) readBuffer_.resize(kReadChunk);
    for (;;) {
        const std::int64_t n = stream_->Read(readBuffer_.data(), readBuffer_.size());
        if (n < 0) {
            ConnectionLost({});
            return;
        }
        inbox_.append(readBuffer_.data(), static_cast<std::size_t>(n));
        // A read of 0 bytes means nothing more is waiting now; the next OnReadable call resumes
        // reading.
        if (n == 0) break;
        lastActivity_ = platform::TickMs();
        // Packets are parsed after each read rather than after the loop, so replies are handled
        // while more data still arrives. A packet that ends the session stops the loop.
        if (!TakePackets() || !*alive || !stream_) return;
        if (platform::TickMs() - start >= kReadBudgetMs) {
            // More may wait: the rest comes after the event loop had its turn.
            if (!readScheduled_) {
                readScheduled_ = true;
                // A zero-delay single shot returns to the event loop first, so timers and other
                // sockets get a turn; readScheduled_ keeps this to one pending call.
                QTimer::singleShot(0, this, [this] { StreamReadable(); });
            }
            return;
        }
    }
}

// False when the session ended on the way.
bool TSftpSession::TakePackets() {
    // Parses as many whole packets as inbox_ holds from inboxRead_ on; a partial packet stays for
    // the next read.
    auto alive = alive_;
    for (;;) {
        bool tooLarge = false;
        const std::string_view rest = std::string_view(inbox_).substr(inboxRead_);
        const auto packet = NextPacket(rest, tooLarge);
        // A packet that NextPacket flags as too large ends the session with a protocol error.
        if (tooLarge) {
            ReportError(FtpError::ftpProtocolError, "The server sent a packet that is not SFTP");
            if (*alive) ConnectionLost("The server does not speak SFTP");
            return false;
        }
        if (!packet) break;
        inboxRead_ += packet->consumed;
        Dispatch(packet->body);
        if (!*alive || !stream_) return false;
    }
    // Fully consumed input is simply cleared. Otherwise the consumed prefix is erased only once it
    // passes kReadChunk bytes, so a trailing partial packet does not cost a copy on every pass.
    if (inboxRead_ == inbox_.size()) {
        inbox_.clear();
        inboxRead_ = 0;
    } else if (inboxRead_ > kReadChunk) {
        inbox_.erase(0, inboxRead_);
        inboxRead_ = 0;
    }
    return true;
}

// VERSION carries no request id and is handled once. Every other packet is matched by id to its
// continuation in owed_, which is removed before it runs.
void TSftpSession::Dispatch(std::string_view body) {
    auto alive = alive_;
    PacketReader reader(body);
    const std::uint8_t type = reader.U8();
    if (type == kVersion) {
        // A second VERSION is ignored.
        if (versionSeen_) return;
        versionSeen_ = true;
        const std::uint32_t version = reader.U32();
        // The extensions come as name and data string pairs; only two names are recognised, and
        // only with data "1".
        while (reader.Ok() && !reader.AtEnd()) {
            const std::string_view name = reader.Str();
            const std::string_view data = reader.Str();
            if (name == "posix-rename@openssh.com" && data == "1") posixRename_ = true;
            if (name == "limits@openssh.com" && data == "1") limitsOffered_ = true;
        }
        ReportInfo(FtpInfo::ftpTraceIn, "VERSION " + std::to_string(version));
        if (!*alive) return;
        // Versions below 3 end the session. Higher versions are accepted, and the session goes on
        // as version 3.
        if (version < 3) {
            ReportError(FtpError::ftpProtocolError,
                        "The server speaks SFTP version " + std::to_string(version) + ", not 3");
            if (*alive) ConnectionLost("The server does not speak SFTP version 3");
            return;
        }
        ReportInfo(FtpInfo::ftpStatus,
                   posixRename_ ? "SFTP version 3; renames replace existing files" : "SFTP version 3");
        if (!*alive) return;
        // Login continues by resolving the start folder, or "." (the home folder) when none is
        // set; only a start folder that was set may fall back.
        LoginDirectory(InitialDirectory.empty() ? std::string(".") : InitialDirectory,
                       !InitialDirectory.empty());
        return;
    }
    const std::uint32_t id = reader.U32();
    const auto owed = owed_.find(id);
    if (!reader.Ok() || owed == owed_.end()) return;
    Continuation next = std::move(owed->second);
    owed_.erase(owed);
    // The keep-alive's answer clears keepAliveId_, so IdleTick may send the next one.
    if (id == keepAliveId_) keepAliveId_ = 0;
    Reply reply{type, reader};
    if (type == kStatus) {
        // The status code is read from a copy for the trace, which leaves reply.body at the code
        // for the continuation. Only codes other than OK and EOF are traced.
        PacketReader peek = reader;
        const std::uint32_t code = peek.U32();
        if (code != kOk && code != kEof) ReportInfo(FtpInfo::ftpTraceIn, StatusText(code));
        if (!*alive) return;
    }
    next(reply);
}

// --- Login and the session end ---

void TSftpSession::Login() {
    // A Login while busy is refused with an info report only.
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return;
    }
    // A session still open is replaced: its end is no event of this login.
    if (stream_) {
        stream_->OnReadable = stream_->OnWritable = stream_->OnClosed = nullptr;
        stream_->Close();
        stream_ = nullptr;
    }
    // Readies queued by a previous session now carry a stale epoch and are dropped when they run.
    ++readyEpoch_;
    Busy = true;
    LoggedIn = false;
    Connected = false;
    operation_ = opLogin;
    success_ = true;
    lastError_ = FtpError::ftpNone;
    CurrentDirectory.clear();
    // The request, queue and protocol state of the previous session is reset so none of it carries
    // into the new channel.
    owed_.clear();
    outbox_.clear();
    outboxFirstSent_ = outboxBytes_ = 0;
    inbox_.clear();
    inboxRead_ = 0;
    versionSeen_ = posixRename_ = limitsOffered_ = limitsAsked_ = false;
    readLength_ = writeLength_ = 0;
    keepAliveId_ = 0;
    fileLinks_.clear();
    listing_.reset();
    // With a test stream, SSH is skipped and SFTP starts at once.
    if (testStream_) {
        AttachStream(testStream_.get());
        StreamOpened();
        return;
    }
    ssh_ = std::make_unique<TSshTransport>();
    // The host key and prompt handlers are copied into the transport at Login, so a later change
    // to them affects only the next login.
    ssh_->OnHostKeyQuestion = OnHostKeyQuestion;
    ssh_->OnPrompt = OnPrompt;
    ssh_->OnInfo = [this](FtpInfo code, const std::string& text) { ReportInfo(code, text); };
    connect(ssh_.get(), &TSshTransport::Opened, this, [this] {
        // An SSH connection that has no SFTP stream fails the login.
        if (!ssh_->Stream()) return LoginFailed(FtpError::ftpProtocolError, "The server offers no SFTP");
        AttachStream(ssh_->Stream());
        StreamOpened();
    });
    connect(ssh_.get(), &TSshTransport::Failed, this,
            [this](FtpError code, const std::string& text) { LoginFailed(code, text); });
    connect(ssh_.get(), &TSshTransport::Closed, this,
            [this](const std::string& text) { ConnectionLost(text); });
    SshSettings settings;
    settings.host = host_;
    settings.port = port_;
    // "anonymous" becomes an empty user, which the header says leaves the user to ~/.ssh/config or
    // the defaults. The anonymous password is likewise sent as empty.
    settings.user = Username == "anonymous" ? std::string() : Username;
    settings.password = Password == kAnonymousPassword ? std::string() : Password;
    settings.identityFile = IdentityFile;
    settings.configFile = ConfigFile;
    settings.knownHostsFile = KnownHostsFile;
    settings.trustedFingerprints = TrustedFingerprints;
    settings.useAgent = UseAgent;
    settings.timeOutSeconds = TimeOut;
    ssh_->Open(settings);
}

void TSftpSession::StreamOpened() {
    // Connected turns true now; LoggedIn turns true only when CompleteLogin runs after the login
    // folder is listed.
    Connected = true;
    auto alive = alive_;
    // Over SSH the transport said whom it connected to; what secures the channel is
    // known only now.
    if (testStream_)
        ReportInfo(FtpInfo::ftpServerConnected, HostText());
    else
        ReportInfo(FtpInfo::ftpStatus,
                   "SSH: " + HostKeyType() + ", " + Cipher() + "; host key " + HostFingerprint());
    if (!*alive) return;
    // From here on, IdleTick watches for replies owed too long and for quiet time.
    idleTimer_->start();
    SendInit();
}

void TSftpSession::SendInit() {
    // INIT has no request id, so it bypasses Call and owed_; its VERSION answer is handled
    // directly in Dispatch.
    PacketWriter init(kInit, std::nullopt);
    init.U32(3);
    std::string packet = init.Take();
    outboxBytes_ += packet.size();
    outbox_.push_back(std::move(packet));
    lastActivity_ = platform::TickMs();
    Flush();
    ReportInfo(FtpInfo::ftpTraceOut, "INIT 3");
}

// The login folder as the server names it; a start folder it refuses falls back to
// the home folder, as the FTP login does after a refused CWD.
void TSftpSession::LoginDirectory(const std::string& path, bool fallBack) {
    // path is captured by reference, which holds because Call runs fill at once, before
    // LoginDirectory returns.
    Call(
        kRealpath, [&](PacketWriter& w) { w.Str(path); },
        [this, fallBack](Reply& reply) {
            auto alive = alive_;
            // A NAME reply with at least one entry names the folder, and its first string is the
            // resolved path. Anything else falls back once to "."; with no fallback left, the
            // session ends.
            if (reply.type != kName || reply.body.U32() < 1) {
                if (fallBack) return LoginDirectory(".", false);
                ReportStatus(reply, ".");
                if (*alive) ConnectionLost("The server names no home folder");
                return;
            }
            CurrentDirectory = std::string(reply.body.Str());
            ReportInfo(FtpInfo::ftpTraceIn, "NAME " + DisplayName(CurrentDirectory));
            if (!*alive) return;
            // Marks the listing as the login's own while ListFolder runs; the flag is cleared when
            // its callback starts.
            listingFromLogin_ = true;
            ListFolder(CurrentDirectory, [this, alive] {
                listingFromLogin_ = false;
                // A folder that cannot be listed is still the login folder: the views say why.
                if (listing_ && !listing_->failed) {
                    // A listed login folder fills Files and Folders. With Cache on, both are also
                    // written to cache files keyed by host, user, folder and port (22 when no port
                    // is set).
                    TakeListing(Files, Folders);
                    FromCache = false;
                    if (Cache) {
                        WriteCacheFile(CacheFileName(host_, Username, CurrentDirectory, true, CachePort()),
                                       Folders);
                        WriteCacheFile(CacheFileName(host_, Username, CurrentDirectory, false, CachePort()),
                                       Files);
                    }
                }
                listing_.reset();
                // The login succeeds whether or not the folder could be listed; Ready then leads
                // to CompleteLogin.
                success_ = true;
                lastError_ = FtpError::ftpNone;
                ReportInfo(FtpInfo::ftpLoggedIn);
                if (*alive) Ready();
            });
        });
}

// Runs from OnReadyNotification, after ntFtpReady; this is the only place LoggedIn turns true.
void TSftpSession::CompleteLogin() {
    operation_ = opNone;
    LoggedIn = true;
    Raise(ntLoggedIn);
}

// The text becomes LastReply, and then the session ends, which posts the ready and the quit event.
void TSftpSession::LoginFailed(FtpError code, const std::string& text) {
    lastReply_ = text;
    auto alive = alive_;
    ReportError(code, text);
    if (*alive) EndSession();
}

void TSftpSession::ConnectionLost(const std::string& text) {
    // Both the stream's close and a posted call can arrive after EndSession already ran; with
    // neither a stream nor a connection there is nothing left to end.
    if (!stream_ && !Connected) return;
    // A keep-alive alone is no operation that failed: its loss is the session's end only.
    const bool owed = owed_.size() > owed_.count(keepAliveId_) || (Busy && operation_ != opNone);
    auto alive = alive_;
    // No error is reported while quitDone_ is set, that is, while Quit is ending the session.
    if (owed && !quitDone_)
        ReportError(FtpError::ftpConnReset,
                    text.empty() ? "The connection to " + HostText() + " was lost" : text);
    if (*alive) EndSession();
}

// The session end as the FTP engine has it: "Disconnected", the posted OnFtpQuit, then
// a ready that ends whatever ran. Replies still owed will not come.
void TSftpSession::EndSession() {
    auto alive = alive_;
    // Callbacks are cleared before Close so the stream cannot call back into the ending session.
    if (stream_) {
        stream_->OnReadable = stream_->OnWritable = stream_->OnClosed = nullptr;
        stream_->Close();
        stream_ = nullptr;
    }
    if (ssh_) {
        ssh_->disconnect(this);
        ssh_->Close();
        // The transport is deleted later rather than now, since EndSession may run inside one of
        // its own signals (Failed or Closed).
        ssh_.release()->deleteLater();
    }
    idleTimer_->stop();
    owed_.clear();
    keepAliveId_ = 0;
    outbox_.clear();
    outboxFirstSent_ = outboxBytes_ = 0;
    inbox_.clear();
    inboxRead_ = 0;
    localFile_.Close();
    // Bumps the transfer generation, so a generation number taken before the end no longer
    // matches.
    ++transferGeneration_;
    Connected = false;
    ReportInfo(FtpInfo::ftpServerDisconnected, std::string(kTextDisconnected));
    if (!*alive) return;
    // Queued before the ready, so OnSessionEnd (ntFtpQuit) runs first and the ready second. Any
    // earlier queued ready is dropped by the epoch bump below.
    QMetaObject::invokeMethod(
        this, [this] { OnSessionEnd(); }, Qt::QueuedConnection);
    operation_ = opNone;
    if (readyQueued_ > 0) ++readyEpoch_;
    // The ready posted at the end always reports completion, which clears Busy.
    reportCompletion_ = true;
    Ready();
    // The quit callback is posted last, so it runs after both the quit event and the ready;
    // std::exchange leaves quitDone_ empty.
    if (quitDone_)
        QMetaObject::invokeMethod(
            this, [done = std::exchange(quitDone_, {})] { done(); }, Qt::QueuedConnection);
}

void TSftpSession::OnSessionEnd() {
    Busy = false;
    LoggedIn = false;
    Raise(ntFtpQuit);
}

// SFTP has no goodbye: closing the channel is the polite end.
void TSftpSession::Quit(int, std::function<void()> done) {
    // With no channel, done is still called, though posted, so the caller always gets it
    // asynchronously.
    if (!stream_) {
        if (done)
            QMetaObject::invokeMethod(
                this, [done = std::move(done)] { done(); }, Qt::QueuedConnection);
        return;
    }
    // An empty done becomes a no-op, so quitDone_ is set while EndSession runs and ConnectionLost
    // sees a quit in progress.
    quitDone_ = done ? std::move(done) : [] {};
    EndSession();
}

void TSftpSession::Disconnect() {
    if (stream_) EndSession();
}

// Once a second: an owed answer that does not come ends the session; a session that
// said nothing for NoopInterval seconds asks something cheap, so that NAT tables and
// firewalls on the way keep it. The keep-alive is not timed, as the FTP engine's NOOP.
void TSftpSession::IdleTick() {
    // Milliseconds since the last data was read or a request restarted the clock.
    const std::uint64_t quiet = platform::TickMs() - lastActivity_;
    // A keep-alive that is the only thing owed does not count as a waiting request.
    const bool keepAliveOnly = owed_.size() == 1 && keepAliveId_ != 0;
    if (!owed_.empty() && !keepAliveOnly) {
        // An IdleTimeout of 0 or below never times out. With 60, a request still unanswered after
        // 60000 quiet ms ends the session with ftpTimeOut.
        if (IdleTimeout <= 0 || quiet < static_cast<std::uint64_t>(IdleTimeout) * 1000) return;
        auto alive = alive_;
        ReportError(FtpError::ftpTimeOut, "The server stopped answering");
        if (*alive) EndSession();
        return;
    }
    // Keep-alives go out only when enabled, when none is already owed, and when a logged-in
    // session is idle.
    if (noopInterval_ == 0 || keepAliveId_ != 0 || Busy || !LoggedIn || !stream_) return;
    if (quiet < static_cast<std::uint64_t>(noopInterval_) * 1000) return;
    // Set before Call, which takes nextId_ as the new request's id, so keepAliveId_ names this
    // STAT, whose reply is ignored. Example: a noopInterval_ of 30 sends it after 30000 quiet ms.
    keepAliveId_ = nextId_;
    Call(
        kStat, [](PacketWriter& w) { w.Str("."); }, [](Reply&) {});
}

// JoinPath joins the name to CurrentDirectory.
std::string TSftpSession::Resolve(const std::string& name) const {
    return JoinPath(CurrentDirectory, name);
}

std::string TSftpSession::HostText() const {
    // A test stream without a host name shows a fixed phrase instead of an empty string.
    if (testStream_) return host_.empty() ? std::string("the local SFTP server") : host_;
    return host_;
}

} // namespace corvane
