// The engine's surface: properties, the listener registry and the one path every
// report takes (published event first, then listener slots 1 to 4). Handlers are
// outside code: an exception from one is dropped so that the engine's own state
// machine always finishes the step it was in.
#include "engine/ftp/Ftp.h"
#include "engine/tls/TlsContext.h"

#include <QTimer>

#include <algorithm>

#include "engine/session/SinkTable.h"
#include "platform/EventLoop.h"

namespace corvane {

namespace {

using sinks::AddToTable;
using sinks::ClearSlot;

// Gives the stock text for the few info codes that have one. Any other code yields an empty view,
// so its empty text is passed on unchanged.
std::string_view DefaultInfoText(FtpInfo code) {
    switch (code) {
    case FtpInfo::ftpServerDisconnected:
        return kTextNotConnected;
    case FtpInfo::ftpAlreadyBusy:
        return kTextBusy;
    case FtpInfo::ftpLoggedIn:
        return kTextLoggedIn;
    case FtpInfo::ftpNotSupportResume:
        return kTextCannotResume;
    case FtpInfo::ftpSearchStopped:
        return kTextSearchStopped;
    default:
        return {};
    }
}

} // namespace

// Routes the inherited control socket's events to the control handlers and starts a 30-second
// keep-alive. The idle timer is only connected here; it stays stopped until something starts it.
// The data buffer is sized once, to 256 KiB.
TVesk::TVesk(QObject* parent)
    : TMSocket(parent), data_(std::make_unique<TMSocket>()), listener_(std::make_unique<TMSocket>()),
      keepAlive_(std::make_unique<QTimer>()) {
    OnRead = [this](TMSocket* s) { ControlRead(s); };
    OnTimeout = [this](TMSocket* s) { ControlTimedOut(s); };
    OnConnect = [this](TMSocket* s) { ControlConnected(s); };
    OnDisconnect = [this](TMSocket* s) { ControlDisconnected(s); };
    keepAlive_->setInterval(30 * 1000);
    QObject::connect(keepAlive_.get(), &QTimer::timeout, this, [this] { KeepAliveTick(); });
    // The interval is already set above, so this call really starts the timer. It also marks
    // keep-alive as enabled, so that SetNoopInterval restarts it later.
    StartKeepAlive();
    idleTimer_ = std::make_unique<QTimer>();
    QObject::connect(idleTimer_.get(), &QTimer::timeout, this, [this] { IdleTick(); });
    dataBuffer_.resize(256 * 1024);
}

// Each dispatch loop holds its own copy of the shared alive flag. Setting that flag false lets a
// loop still on the stack stop before it touches members that are gone.
TVesk::~TVesk() {
    cut_.Wait(); // it posts to this object when done
    *alive_ = false;
    keepAlive_->stop();
    idleTimer_->stop();
    // A session dropped with its engine still ends its TLS cleanly: a peer that sees
    // the stream end without close_notify must assume an attack cut it.
    SendCloseNotify();
    // Sockets close without events: clear the handlers before they go.
    for (TMSocket* s : {data_.get(), listener_.get(), static_cast<TMSocket*>(this)}) {
        s->OnRead = s->OnWrite = s->OnDisconnect = s->OnConnect = s->OnAccept = s->OnTimeout = nullptr;
    }
}

// Converts the timer's milliseconds back to seconds. The integer division truncates, and the
// divisor is kept at least 1.
std::uint16_t TVesk::NoopInterval() const {
    return static_cast<std::uint16_t>(keepAlive_->interval() / std::max(SecondMs, 1));
}

// A timer with interval 0 is enabled but never ticks; giving it an interval again
// lets it run, as the keep-alive of an idle session must.
void TVesk::StartKeepAlive() {
    keepAliveEnabled_ = true;
    if (keepAlive_->interval() > 0) keepAlive_->start();
}

void TVesk::StopKeepAlive() {
    keepAliveEnabled_ = false;
    keepAlive_->stop();
}

// The interval is stored even when it is 0, so NoopInterval then reports 0. The timer restarts
// only while keep-alive is enabled, and BusyTest turns that off for the length of an operation.
void TVesk::SetNoopInterval(std::uint16_t seconds) {
    keepAlive_->setInterval(static_cast<int>(seconds) * SecondMs);
    if (keepAliveEnabled_ && seconds > 0)
        keepAlive_->start();
    else
        keepAlive_->stop();
}

// Ignored while an operation runs, because WaitWhileBusyIfSynchronous decides whether to wait by
// reading this flag.
void TVesk::SetAsynchronous(bool value) {
    if (!Busy) asynchronous_ = value;
}

int TVesk::AddErrorListener(ErrorEvent handler) {
    return AddToTable(errorListeners_, std::move(handler));
}
int TVesk::AddInfoListener(InfoEvent handler) {
    return AddToTable(infoListeners_, std::move(handler));
}

// Notification numbers are 1-based. Anything outside 1..kNotificationCount is refused with -1
// before any table is indexed.
int TVesk::AddInfoHandler(int notification, NotifyEvent handler) {
    if (notification < 1 || notification > kNotificationCount) return -1;
    return AddToTable(notifyHandlers_[static_cast<std::size_t>(notification - 1)], std::move(handler));
}

// An empty sink is refused with -1. The wrapper drops the engine pointer. The slot it returns is
// an error-listener slot, which is why RemoveErrorSink clears it through RemoveErrorListener.
int TVesk::AddErrorSink(ErrorSink sink) {
    if (!sink) return -1;
    return AddErrorListener(
        [sink = std::move(sink)](TVesk*, FtpError code, const std::string& text) { sink(code, text); });
}

int TVesk::AddInfoSink(InfoSink sink) {
    if (!sink) return -1;
    return AddInfoListener(
        [sink = std::move(sink)](TVesk*, FtpInfo code, const std::string& text) { sink(code, text); });
}

// The notification number is captured, so a single sink can tell which notification fired.
int TVesk::AddNotifySink(int notification, NotifySink sink) {
    if (!sink) return -1;
    return AddInfoHandler(notification,
                          [sink = std::move(sink), notification](TVesk*) { sink(notification); });
}

void TVesk::RemoveInfoHandler(int notification, int slot) {
    if (notification < 1 || notification > kNotificationCount) return;
    ClearSlot(notifyHandlers_[static_cast<std::size_t>(notification - 1)], slot);
}

void TVesk::RemoveListener(int slot) {
    ClearSlot(infoListeners_, slot);
}
void TVesk::RemoveErrorListener(int slot) {
    ClearSlot(errorListeners_, slot);
}

// Called per data block and per listing line: the text is passed on as it is, without copies.
void TVesk::ReportInfo(FtpInfo code, const std::string& text) {
    if (text.empty()) {
        if (const std::string_view fallback = DefaultInfoText(code); !fallback.empty())
            return DispatchInfo(code, std::string(fallback));
    }
    // The prefix test (rfind at position 0) catches the traced PASS command. Its text is replaced
    // before any handler sees it, so the password never reaches listeners.
    if (code == FtpInfo::ftpTraceOut && text.rfind("PASS ", 0) == 0)
        return DispatchInfo(code, std::string(kTextPasswordTrace));
    DispatchInfo(code, text);
}

void TVesk::DispatchInfo(FtpInfo code, const std::string& text) {
    // A handler may destroy the engine. The local copy of the flag outlives it, so the loop ends
    // without reading freed listener tables.
    auto alive = alive_;
    sinks::CallSafely(OnFtpInfo, this, code, text);
    for (const auto& listener : infoListeners_) {
        if (!*alive) return;
        sinks::CallSafely(listener, this, code, text);
    }
}

void TVesk::ReportError(FtpError code) {
    // During a download or upload, every error is reported as ftpfileOperational. lastError_ keeps
    // that mapped code.
    if (operation_ == Operation::Get || operation_ == Operation::Put) code = FtpError::ftpfileOperational;
    success_ = false;
    lastError_ = code;
    // The text is moved out, then the member is cleared, because a moved-from string's contents
    // are unspecified. The next error therefore carries no stale text.
    const std::string text = std::move(pendingErrorText_);
    pendingErrorText_.clear();
    auto alive = alive_;
    sinks::CallSafely(OnFtpError, this, code, text);
    for (const auto& listener : errorListeners_) {
        if (!*alive) return;
        sinks::CallSafely(listener, this, code, text);
    }
}

void TVesk::ReportErrorText(FtpError code, std::string_view text) {
    pendingErrorText_ = text;
    ReportError(code);
}

// The error is reported first, while the sockets are still open. After that the data, listening
// and control connections close in that order.
void TVesk::FatalError(FtpError code) {
    lastError_ = code;
    ReportError(code);
    if (data_->IsConnected()) data_->Disconnect();
    if (listener_->IsConnected()) listener_->Disconnect();
    if (IsConnected()) TMSocket::Disconnect();
}

// Returns true only when SocketError maps to an error. The mapped text is staged so that the
// ReportError inside FatalError carries it.
bool TVesk::CheckSocketError() {
    const SocketErrorInfo info = MapSocketError(SocketError);
    if (!info.isError) {
        lastError_ = FtpError::ftpNone;
        return false;
    }
    lastError_ = info.code;
    pendingErrorText_ = info.text;
    FatalError(info.code);
    return true;
}

// The published event always fires. An out-of-range number skips only the registered handlers.
void TVesk::Raise(const NotifyEvent& event, int notification) {
    auto alive = alive_;
    sinks::CallSafely(event, this);
    if (notification < 1 || notification > kNotificationCount) return;
    for (const auto& handler : notifyHandlers_[static_cast<std::size_t>(notification - 1)]) {
        if (!*alive) return;
        sinks::CallSafely(handler, this);
    }
}

// The value is copied in, edited by the handler through its reference, and returned. OnFtpNeedInfo
// takes precedence over the seam's OnNeedInfo.
std::string TVesk::NeedInfo(TVeskInfoNeeded need, std::string value) {
    if (OnFtpNeedInfo)
        sinks::CallSafely(OnFtpNeedInfo, this, need, value);
    else
        sinks::CallSafely(OnNeedInfo, need, value);
    return value;
}

// Busy is set before OnFtpBusy is raised, so a handler that starts another operation is refused.
// The keep-alive stops so that no NOOP is sent in the middle of an operation.
bool TVesk::BusyTest() {
    if (!Connected) {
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
    Raise(OnFtpBusy, ntFtpBusy);
    success_ = true;
    StopKeepAlive();
    lastError_ = FtpError::ftpNone;
    return true;
}

void TVesk::WaitWhileBusyIfSynchronous() {
    if (asynchronous_) return;
    auto alive = alive_;
    // The predicate reads alive first, so the wait ends cleanly if the engine is destroyed while
    // the event loop is being pumped.
    platform::PumpUntil([this, alive] { return !*alive || !Busy; });
}

// Only downloads and uploads have a start offset; every other operation reports 0.
std::int64_t TVesk::TransferStartOffset() const {
    return (operation_ == Operation::Get || operation_ == Operation::Put) ? transfer_.startOffset : 0;
}

} // namespace corvane
