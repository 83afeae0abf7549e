#pragma once
// TActiveSession: the session a window works with, FTP or SFTP. The window's parts hold
// this instead of an engine, and connect to its one EngineEvents, which follows the
// session across a switch: a part made before the switch hears the new engine.
#include <QObject>
#include <QPointer>

#include "engine/session/RemoteSession.h"
#include "engine/session/SessionPointer.h"

namespace corvane {

class EngineEvents;

class TActiveSession final : public QObject {
    Q_OBJECT
public:
    explicit TActiveSession(TRemoteSession& session, QObject* parent = nullptr);
    ~TActiveSession() override;
    TActiveSession(const TActiveSession&) = delete;
    TActiveSession& operator=(const TActiveSession&) = delete;

    // The current session; null once its engine is gone.
    TRemoteSession* Session() const { return object_ ? session_ : nullptr; }
    TRemoteSession* operator->() const { return session_; }
    TRemoteSession& operator*() const { return *session_; }
    // The current session's events, whichever session that is.
    EngineEvents& Events() const { return *events_; }

    // Makes `next` the current session. Refused (false) while the current one is busy or
    // connected: a switch goes between sessions, never under one.
    bool Switch(TRemoteSession& next);

Q_SIGNALS:
    // After a switch: the events are bound to the new session already.
    void Switched();

private:
    TRemoteSession* session_;
    QPointer<QObject> object_;
    EngineEvents* events_;
};

// What a window's part holds: the window's current session through its TActiveSession,
// or one engine of its own (a part made on its own, as in tests). Null once the holder
// or the engine is gone.
class TCurrentSession {
public:
    TCurrentSession() = default;
    TCurrentSession(TActiveSession& active) : active_(&active) {} // NOLINT(google-explicit-constructor)
    TCurrentSession(TRemoteSession* engine) : fixed_(engine) {}   // NOLINT(google-explicit-constructor)

    TRemoteSession* data() const { return active_ ? active_->Session() : fixed_.data(); }
    operator TRemoteSession*() const { return data(); } // NOLINT(google-explicit-constructor)
    TRemoteSession* operator->() const { return data(); }
    TRemoteSession& operator*() const { return *data(); }
    // The holder, when the part follows a window's session.
    TActiveSession* Active() const { return active_.data(); }

private:
    QPointer<TActiveSession> active_;
    TSessionPointer fixed_;
};

} // namespace corvane
