// Each engine callback reads what it needs from its capture first: the receiver of a
// signal may destroy this object, which clears the very slot that is running.
#include "engine/session/EngineEvents.h"

#include <QMetaObject>

#include <cctype>

#include "engine/session/RemoteSession.h"

namespace corvane {

namespace {

using Signal = void (EngineEvents::*)();

// Notification number - 1 to its signal.
constexpr std::array<Signal, kNotificationCount> kSignals = {
    &EngineEvents::DirectoryChanged, &EngineEvents::DirectoryCreated,  &EngineEvents::DirectoryDeleted,
    &EngineEvents::FileDeleted,      &EngineEvents::FileReceived,      &EngineEvents::FileRenamed,
    &EngineEvents::FileStored,       &EngineEvents::FtpQuit,           &EngineEvents::FtpReady,
    &EngineEvents::ListingDone,      &EngineEvents::LoggedIn,          &EngineEvents::FtpBusy,
    &EngineEvents::Aborted,          &EngineEvents::IndexFileReceived, &EngineEvents::ResolvedLinks,
    &EngineEvents::FileTransferred,
};

// The events an operation's ready notification is followed by when it has a result.
bool IsCompletion(int number) {
    // Relies on the notifications from ntDirectoryChanged to ntFileStored being numbered one after
    // another.
    return (number >= ntDirectoryChanged && number <= ntFileStored) || number == ntListingDone ||
           number == ntLoggedIn || number == ntIndexFileReceived;
}

// An FTP reply ends on a line of three digits and a space: "200 OK" is final, "200-Text" is a
// continuation.
bool IsFinalReplyLine(const std::string& line) {
    return line.size() >= 4 && line[3] == ' ' && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

// Slots start at -1 so that Unbind, after a null engine or a failed registration, passes no stale
// slot numbers.
EngineEvents::EngineEvents(TRemoteSession* engine, QObject* parent) : QObject(parent) {
    notifySlots_.fill(-1);
    Bind(engine);
}

// complete_ becomes true only when the error sink, the info sink and every notification sink each
// got a positive slot.
void EngineEvents::Bind(TRemoteSession* engine) {
    engine_ = engine;
    object_ = engine ? engine->Object() : nullptr;
    complete_ = false;
    if (!engine) return;
    errorSlot_ = engine->AddErrorSink([this](FtpError code, const std::string& text) {
        EngineEvents* self = this;
        self->OnError(code, text);
    });
    infoSlot_ = engine->AddInfoSink([this](FtpInfo code, const std::string& text) {
        EngineEvents* self = this;
        self->OnInfo(code, text);
    });
    complete_ = errorSlot_ > 0 && infoSlot_ > 0;
    // One sink per notification number, stored at number - 1, the same index kSignals uses.
    for (int number = 1; number <= kNotificationCount; ++number) {
        const int slot = engine->AddNotifySink(number, [this](int notification) {
            EngineEvents* self = this;
            const int n = notification;
            self->OnNotification(n);
        });
        notifySlots_[static_cast<std::size_t>(number - 1)] = slot;
        complete_ = complete_ && slot > 0;
    }
}

EngineEvents::~EngineEvents() {
    Unbind();
}

// One shared instance per engine, found by name among the direct children of the engine's QObject
// and created as such a child, so it goes away with that object.
EngineEvents* EngineEvents::Of(TRemoteSession* engine) {
    if (!engine) return nullptr;
    QObject* object = engine->Object();
    const QString name = QStringLiteral("corvane-shared-engine-events");
    if (auto* shared = object->findChild<EngineEvents*>(name, Qt::FindDirectChildrenOnly)) return shared;
    auto* shared = new EngineEvents(engine, object);
    shared->setObjectName(name);
    return shared;
}

// The engine pointers are cleared before the sinks are removed, and the slots reset, so a second
// call finds no engine and removes nothing.
void EngineEvents::Unbind() {
    TRemoteSession* engine = Engine();
    engine_ = nullptr;
    object_.clear();
    if (engine) {
        engine->RemoveErrorSink(errorSlot_);
        engine->RemoveInfoSink(infoSlot_);
        for (int number = 1; number <= kNotificationCount; ++number)
            engine->RemoveNotifySink(number, notifySlots_[static_cast<std::size_t>(number - 1)]);
    }
    errorSlot_ = infoSlot_ = -1;
    notifySlots_.fill(-1);
}

void EngineEvents::Rebind(TRemoteSession* engine) {
    Unbind();
    // Per-operation state is reset so nothing from the old engine's operation settles or is
    // swallowed on the new one.
    failed_ = sessionEnded_ = readyPending_ = pendingFailed_ = false;
    ++pendingToken_; // a settle still queued belongs to the old engine
    reloginQuit_ = swallowReady_ = operationRunning_ = modeReplyOwed_ = false;
    modeReplyLine_.clear();
    Bind(engine);
}

void EngineEvents::OnInfo(FtpInfo code, const std::string& text) {
    QPointer<EngineEvents> alive(this);
    Q_EMIT Info(code, text);
    if (!alive) return;
    switch (code) {
    // A second operation was refused while one runs; it settles as failed at once.
    case FtpInfo::ftpAlreadyBusy:
        Q_EMIT Settled(false);
        break;
    case FtpInfo::ftpServerDisconnected:
        // The busy test's refusal; the session end says "Disconnected".
        if (text == kTextNotConnected) Q_EMIT Settled(false);
        break;
    case FtpInfo::ftpRetrying:
        failed_ = false; // a new attempt starts over
        break;
    case FtpInfo::ftpTraceOut:
        // A mode change was sent: its reply now has to be watched for, starting from an empty
        // buffer.
        if (text.rfind("SITE CHMOD ", 0) == 0) {
            modeReplyOwed_ = true;
            modeReplyLine_.clear();
        } else if (text == "QUIT\r\n" && operationRunning_) {
            reloginQuit_ = true;
        }
        break;
    case FtpInfo::ftpTraceIn:
        if (modeReplyOwed_) WatchModeReply(text);
        break;
    default:
        break;
    }
}

// ChangeMode has no ready on success: its reply is the only sign that it is over.
// A refusal (5xx) is reported and ends with a ready notification like the others.
void EngineEvents::WatchModeReply(const std::string& text) {
    // Trace chunks may split lines, so text is accumulated and only complete lines are examined.
    modeReplyLine_ += text;
    std::size_t start = 0;
    for (std::size_t lf; (lf = modeReplyLine_.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = modeReplyLine_.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Continuations and 1xx preliminary replies are skipped.
        if (!IsFinalReplyLine(line) || line[0] == '1') continue;
        modeReplyOwed_ = false;
        modeReplyLine_.clear();
        // A 2xx reply settles as success and a 3xx or 4xx as failure; a 5xx is left to the ready
        // that follows it.
        if (line[0] != '5') Q_EMIT Settled(line[0] == '2');
        return;
    }
    // Examined lines are dropped; only the unfinished tail is kept.
    modeReplyLine_.erase(0, start);
}

void EngineEvents::OnError(FtpError code, const std::string& text) {
    // Set before emitting so the ready that ends this operation settles as failed.
    failed_ = true;
    QPointer<EngineEvents> alive(this);
    Q_EMIT Error(code, text);
    // OpenURL refuses an address before it starts anything: no ready follows.
    if (alive && code == FtpError::ftpBadURL) {
        failed_ = false;
        Q_EMIT Settled(false);
    }
}

void EngineEvents::SettlePendingReady() {
    if (!readyPending_) return;
    // Cleared before emitting, so a re-entrant call settles at most once.
    readyPending_ = false;
    Q_EMIT Settled(!pendingFailed_);
}

void EngineEvents::OnNotification(int number) {
    QPointer<EngineEvents> alive(this);
    // Busy starts a new operation with a clean failure state.
    if (number == ntFtpBusy) {
        failed_ = false;
        sessionEnded_ = false;
        operationRunning_ = true;
    } else if (number == ntFtpQuit) {
        if (reloginQuit_) {
            reloginQuit_ = false;
            swallowReady_ = true;
        } else {
            sessionEnded_ = true;
        }
    }
    Q_EMIT Notified(number);
    if (!alive) return;
    // number must lie between 1 and kNotificationCount, the range Bind registered.
    Q_EMIT(this->*kSignals[static_cast<std::size_t>(number - 1)])();
    if (!alive) return;

    // A ready does not settle at once. Its outcome is fixed now and emitted when a completion
    // notification follows, or on the next event-loop turn. For example, an error during a listing
    // sets failed_, so pendingFailed_ becomes true.
    if (number == ntFtpReady) {
        if (swallowReady_) {
            swallowReady_ = false;
            return;
        }
        SettlePendingReady(); // a ready whose completion never came
        if (!alive) return;
        readyPending_ = true;
        pendingFailed_ = failed_ || sessionEnded_;
        operationRunning_ = false;
        failed_ = false;
        sessionEnded_ = false;
        // Every ready, and every Rebind, raises the token, so a queued settle whose token is
        // outdated does nothing.
        const unsigned token = ++pendingToken_;
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (token == pendingToken_) SettlePendingReady();
            },
            Qt::QueuedConnection);
    } else if (IsCompletion(number) && readyPending_) {
        SettlePendingReady();
    }
}

} // namespace corvane
