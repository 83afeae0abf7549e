#pragma once
// TSessionPointer: a TRemoteSession pointer that turns null once its engine is destroyed,
// as QPointer does for a QObject (it guards the session's Object()).
#include <QObject>
#include <QPointer>

#include "engine/session/RemoteSession.h"

namespace corvane {

class TSessionPointer {
public:
    TSessionPointer() = default;
    TSessionPointer(TRemoteSession* session) // NOLINT(google-explicit-constructor): as QPointer
        : session_(session), object_(session ? session->Object() : nullptr) {}

    TRemoteSession* data() const { return object_ ? session_ : nullptr; }
    operator TRemoteSession*() const { return data(); } // NOLINT(google-explicit-constructor)
    TRemoteSession* operator->() const { return data(); }
    TRemoteSession& operator*() const { return *data(); }

private:
    TRemoteSession* session_ = nullptr;
    QPointer<QObject> object_;
};

} // namespace corvane
