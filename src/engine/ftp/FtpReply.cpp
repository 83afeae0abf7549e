// The reply engine. The control reader feeds the stream to the reply framer (bounded,
// NUL-safe, Telnet commands removed, codes checked), ReplyLine publishes what a
// multi-line reply held, and the installed step sees final lines only. Steps are
// installed through Install(), the one place that knows which step waits for which
// command. Ready() posts the ready notification, so completion events never run
// inside the step that finished; the session end is posted the same way and, being
// queued first, comes before it.
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpText.h"
#include "platform/EventLoop.h"

namespace corvane {

namespace {
constexpr std::string_view kTextReplyTooLong = "Reply too long";
constexpr std::string_view kTextBadReply = "Invalid reply from the server";
constexpr std::string_view kTextStoppedAnswering = "The server stopped answering";
constexpr int kAbortGraceMs = 1500; // at 1000 SecondMs

// Off unless asked for (QT_LOGGING_RULES="corvane.engine.steps.debug=true"): one line per
// step change would drown the protocol log the user reads.
Q_LOGGING_CATEGORY(lcSteps, "corvane.engine.steps", QtInfoMsg)

const char* StepName(const char* name) {
    return *name ? name : "none";
}
} // namespace

// `after` names what the step follows: the command sent, or the event that moved on.
void TVesk::Install(StepRef next, std::string_view after) {
    if (lcSteps().isDebugEnabled()) {
        const std::string_view shown = after.rfind("PASS ", 0) == 0 ? std::string_view("PASS") : after;
        qCDebug(lcSteps, "%s -> %s after %.*s", StepName(handler_.name), StepName(next.name),
                static_cast<int>(shown.size()), shown.data());
    }
    handler_ = next;
}

void TVesk::InvalidCommand() {
    // A name with CR, LF or NUL would smuggle a second command onto the wire.
    pendingErrorText_ = kTextInvalidName;
    if (!LoggedIn) {
        FatalError(FtpError::ftpProtocolError);
        return;
    }
    ReportError(FtpError::ftpProtocolError);
    CloseDataSockets();
    CloseLocalFile();
    stepDone_ = true;
    listingDone_ = true;
    Ready();
}

void TVesk::SendCommand(const std::string& command, StepRef next) {
    if (!FitsOneLine(command)) {
        InvalidCommand();
        return;
    }
    // The trace shows the command; the wire carries it Telnet-escaped.
    ReportInfo(FtpInfo::ftpTraceOut, command + "\r\n");
    const std::string wire = TelnetEscaped(command) + "\r\n";
    auto alive = alive_;
    std::size_t sent = 0;
    while (sent < wire.size()) {
        platform::PumpOnce();
        if (!*alive) return;
        if (!IsConnected()) {
            stepDone_ = true;
            return;
        }
        sent += static_cast<std::size_t>(Send(wire.data() + sent, static_cast<int>(wire.size() - sent)));
        if (CheckSocketError() || !IsConnected()) {
            stepDone_ = true;
            return;
        }
    }
    Install(next, command);
    replyOwed_ = true;
    NoteActivity();
}

bool TVesk::SendRaw(TMSocket& socket, const char* bytes, int length, bool urgent) {
    int sent = 0;
    while (sent < length) {
        sent += urgent ? socket.SendUrgent(bytes + sent, length - sent)
                       : socket.Send(bytes + sent, length - sent);
        if (&socket == this ? CheckSocketError() : socket.SocketError != 0) return false;
        if (!socket.IsConnected()) return false;
    }
    return true;
}

void TVesk::ControlRead(TMSocket*) {
    auto alive = alive_;
    platform::PumpOnce();
    // While the user is asked about the certificate, what came stays unread.
    if (!*alive || lineDispatch_ || secure_.asking) return;
    const std::uint64_t generation = attemptGeneration_;
    char buffer[4096];
    for (;;) {
        const int n = Receive(buffer, static_cast<int>(sizeof buffer));
        if (CheckSocketError() || n <= 0) return;
        NoteActivity();
        const std::string text = framer_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (!text.empty()) ReportInfo(FtpInfo::ftpTraceIn, text);
        if (!*alive || generation != attemptGeneration_) return;
        FramedReply reply;
        while (framer_.Next(reply)) {
            if (reply.kind != FramedReply::Kind::Reply) {
                pendingErrorText_ =
                    reply.kind == FramedReply::Kind::TooLong ? kTextReplyTooLong : kTextBadReply;
                FatalError(FtpError::ftpProtocolError);
                return;
            }
            lineDispatch_ = true;
            ReplyLine(reply);
            if (!*alive) return;
            lineDispatch_ = false;
            if (generation != attemptGeneration_ || !IsConnected()) return;
        }
    }
}

void TVesk::ReplyLine(const FramedReply& reply) {
    if (!reply.lines.empty()) {
        BannerLines = reply.lines;
        ReportInfo(FtpInfo::ftpBannerAvailable);
    }
    replyLines_ = reply.lines;
    const std::string& line = reply.line;
    lastReply_ = line;
    if (abort_.aborReplyOwed && !ReplyIs(line, '1') && SwallowAborReply(line)) return;
    if (!ReplyIs(line, '1')) replyOwed_ = false;
    if (handler_.step) (this->*handler_.step)(line);
}

void TVesk::NoteActivity() {
    lastActivity_ = platform::TickMs();
}

// Owed: the final reply to a command (or the greeting), or the data of a running
// transfer or listing. An idle session owes nothing, however long it stays idle.
bool TVesk::AnswerOwed() const {
    if (replyOwed_) return true;
    const bool transfer = operation_ == Operation::Get || operation_ == Operation::Put ||
                          operation_ == Operation::List || operation_ == Operation::Scan;
    return transfer && !dataFinished_ && data_->IsConnected();
}

// A server that stopped in the middle leaves the conversation out of step: a late
// reply would be taken for the next command's. The session ends as if the connection
// had dropped, and a new login starts clean.
void TVesk::IdleTick() {
    if (!IsConnected()) {
        idleTimer_->stop();
        return;
    }
    if (IdleTimeout <= 0 || !AnswerOwed()) return;
    if (platform::TickMs() - lastActivity_ < static_cast<std::uint64_t>(IdleTimeout) * SecondMs) return;
    pendingErrorText_ = kTextStoppedAnswering;
    FatalError(FtpError::ftpTimeOut);
}

void TVesk::StartIdleWatch() {
    NoteActivity();
    idleTimer_->start(std::max(std::clamp(IdleTimeout, 1, 4) * SecondMs / 4, 1));
}

// After ABOR the server owes two final replies: the interrupted command's (which its
// step takes) and the ABOR's own, which may come after the next command was sent and
// must not be taken for that command's reply.
bool TVesk::SwallowAborReply(const std::string& line) {
    if (abort_.transferReplyOwed) {
        abort_.transferReplyOwed = false;
        return false;
    }
    abort_.aborReplyOwed = false;
    static constexpr std::string_view kAborCodes[] = {"225", "226", "500", "501", "502"};
    for (std::string_view code : kAborCodes)
        if (line.compare(0, 3, code) == 0) return true;
    return false;
}

void TVesk::Ready() {
    Install({}, "the operation ended");
    replyOwed_ = false;
    ++readyCount_;
    ++readyQueued_;
    QMetaObject::invokeMethod(
        this,
        [this, epoch = readyEpoch_] {
            --readyQueued_;
            if (epoch == readyEpoch_) OnReadyNotification();
        },
        Qt::QueuedConnection);
}

// Each operation's completion lives next to its steps.
TVesk::Action TVesk::CompletionOf(Operation operation) {
    switch (operation) {
    case Operation::Login:
        return &TVesk::CompleteLogin;
    case Operation::ChangeDir:
    case Operation::Parent:
    case Operation::MakeDir:
    case Operation::RemoveDir:
    case Operation::Delete:
        return &TVesk::CompleteDirectoryCommand;
    case Operation::Rename:
    case Operation::BatchRename:
        return &TVesk::CompleteRename;
    case Operation::List:
        return &TVesk::CompleteListing;
    case Operation::Get:
    case Operation::Put:
        return &TVesk::CompleteTransfer;
    default:
        return nullptr; // the scan and the keep-alive have none
    }
}

void TVesk::OnReadyNotification() {
    auto alive = alive_;
    if (reportCompletion_) {
        Busy = false;
        StartKeepAlive();
        if (abortedBatch_) {
            abortedBatch_ = false;
            Raise(OnAborted, ntAborted);
            if (!*alive) return;
        }
        Raise(OnFtpReady, ntFtpReady);
        if (!*alive) return;
    } else {
        batchItem_ = false;
    }
    if (abort_.inProgress) {
        data_->Disconnect();
        listener_->Disconnect();
        abort_.inProgress = false;
    }
    if (const Action complete = CompletionOf(operation_)) (this->*complete)();
}

void TVesk::ControlTimedOut(TMSocket*) {
    pendingErrorText_ = kTextTimedOut;
    FatalError(FtpError::ftpConnectTimeOut);
}

void TVesk::ControlDisconnected(TMSocket*) {
    if (retrying_) return;
    auto alive = alive_;
    if (quitDone_) {
        stopRetrying_ = true; // the end that Quit asked for, no failure to retry
    } else if (retriesLeft_ < 0) {
        ReportInfo(FtpInfo::ftpRetryFinished, std::string(kTextRetryFinished));
        stopRetrying_ = true;
    } else if (LoggedIn || lastError_ == FtpError::ftpNone || lastError_ == FtpError::ftpTlsFailed ||
               lastError_ == FtpError::ftpCertificateRejected) {
        // A refused TLS or certificate would be refused again: no retries.
        stopRetrying_ = true;
    } else {
        ReportInfo(FtpInfo::ftpRetrying, std::string(kTextRetrying));
        if (!*alive) return;
        retrying_ = true;
        stopRetrying_ = false;
        if (RetryInterval > 0) {
            const std::uint64_t until =
                platform::TickMs() + static_cast<std::uint64_t>(RetryInterval) * SecondMs;
            platform::PumpUntil([&] { return !*alive || stopRetrying_ || platform::TickMs() >= until; });
            if (!*alive) return;
        }
        if (!stopRetrying_) ConnectionAttempt();
    }
    if (!*alive || !stopRetrying_) return;
    retrying_ = false;
    Connected = false;
    ReportInfo(FtpInfo::ftpServerDisconnected, std::string(kTextDisconnected));
    if (!*alive) return;
    QMetaObject::invokeMethod(
        this, [this] { OnSessionEndNotification(); }, Qt::QueuedConnection);
    operation_ = Operation::None;
    listingDone_ = true;
    // A fatal error closes the data connection before the control connection, and a
    // transfer whose final reply was in has already ended on that close. The session
    // end takes the place of that ready notification: the operation ends once, after
    // OnFtpQuit, as at every session end.
    if (readyQueued_ > 0) ++readyEpoch_;
    Ready();
    EndQuit();
}

void TVesk::OnSessionEndNotification() {
    Busy = false;
    StopKeepAlive();
    LoggedIn = false;
    auto alive = alive_;
    Raise(OnFtpQuit, ntFtpQuit);
    if (!*alive) return;
    if (relogin_ == Relogin::AfterQuit) Login();
}

void TVesk::KeepAliveTick() {
    if (Busy || !LoggedIn || !conn_.noopSupported) return;
    Busy = true;
    operation_ = Operation::Noop;
    SendCommand("NOOP", {&TVesk::StepNoop, "StepNoop"});
    replyOwed_ = false; // the keep-alive is not timed: an idle session may stay idle
}

void TVesk::StepNoop(const std::string& reply) {
    if (reply.rfind("50", 0) == 0) conn_.noopSupported = false;
    Install({}, "the keep-alive reply");
    operation_ = Operation::None;
    Busy = false;
}

void TVesk::SetType(char letter, StepRef next, Action typeIsSet) {
    if (conn_.typeSent == letter) {
        (this->*typeIsSet)();
        return;
    }
    conn_.typeSent = letter;
    SendCommand(std::string("TYPE ") + letter, next);
}

void TVesk::CloseDataSockets() {
    data_->Disconnect();
    listener_->Disconnect();
}

void TVesk::Abort() {
    switch (operation_) {
    case Operation::None:
    case Operation::Login:
        if (LoggedIn) return;
        retriesLeft_ = -1;
        stopRetrying_ = true;
        {
            auto alive = alive_;
            TMSocket::Disconnect();
            if (!*alive) return;
        }
        Raise(OnAborted, ntAborted);
        break;
    case Operation::Get:
    case Operation::Put:
    case Operation::List:
        TransferAbortSequence();
        break;
    case Operation::BatchRename:
        reportCompletion_ = true;
        abortedBatch_ = true;
        break;
    case Operation::Scan:
        scanAborted_ = true;
        success_ = false;
        // A scan aside waits for the reply it is owed, so that reply is not left to the next command.
        if (scanAside_) break;
        stepDone_ = true;
        listingDone_ = true;
        break;
    default:
        break;
    }
}

// IAC IP, then IAC DM as urgent data (the Telnet synch), then ABOR. No IAC DM follows
// ABOR: servers that do not strip Telnet commands would read it as the start of the
// next command and refuse that.
void TVesk::TransferAbortSequence() {
    if (abort_.inProgress) return;
    abort_.inProgress = true;
    static constexpr char kInterruptProcess[] = {'\xff', '\xf4'};
    static constexpr char kDataMark[] = {'\xff', '\xf2'};
    // TLS has no urgent data, and servers read ABOR from the decrypted stream: no Telnet
    // signal goes with it there.
    if (!Tls()) {
        if (!SendRaw(*this, kInterruptProcess, 2, false)) return;
        if (!SendRaw(*this, kDataMark, 2, true)) return;
    }
    const std::uint64_t readyBefore = readyCount_;
    // Between commands (a data connection opening) the server owes only the ABOR's reply.
    const bool commandAnswerOwed = replyOwed_;
    SendCommand("ABOR", handler_);
    if (!IsConnected()) return;
    abort_.aborReplyOwed = true;
    abort_.transferReplyOwed = !finalReply_ && commandAnswerOwed;
    // The server may answer the urgent data before ABOR is out, ending the transfer
    // while we were still sending: its step must not come back for the ABOR's reply.
    if (readyCount_ != readyBefore) {
        Install({}, "the transfer ended before ABOR was out");
        abort_.transferReplyOwed = false;
        return;
    }
    // A server that reads ABOR only after the transfer would send the whole file:
    // when it has not stopped after a grace time, the data connection is closed.
    QTimer::singleShot(kAbortGraceMs * SecondMs / 1000, this, [this, readyBefore] {
        if (abort_.inProgress && readyCount_ == readyBefore) CutAbortedTransfer();
    });
}

void TVesk::CutAbortedTransfer() {
    CloseDataSockets();
    // No data connection was there to close (none came, or a stranger's was refused):
    // no data will come, so a transfer whose final reply is in ends here.
    if (dataFinished_) return;
    dataFinished_ = true;
    if (!finalReply_) return;
    if (operation_ == Operation::Get || operation_ == Operation::Put) {
        FinishTransfer();
    } else {
        EndRefused(FtpError::ftpPermissionDenied, kTextAccessDenied);
    }
}

} // namespace corvane
