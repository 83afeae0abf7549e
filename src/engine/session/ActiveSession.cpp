/*
 * Tracks which session a window works with and moves its single EngineEvents to the new session on
 * a switch.
 */
#include "engine/session/ActiveSession.h"

#include "engine/session/EngineEvents.h"

namespace corvane {

TActiveSession::TActiveSession(TRemoteSession& session, QObject* parent)
    : QObject(parent), session_(&session), object_(session.Object()),
      events_(new EngineEvents(&session, this)) {}

TActiveSession::~TActiveSession() = default;

bool TActiveSession::Switch(TRemoteSession& next) {
    if (&next == session_) return true;
    // Session() is null once the engine's object is gone, so a destroyed engine never blocks a
    // switch.
    if (TRemoteSession* current = Session(); current && (current->Busy || current->Connected)) return false;
    session_ = &next;
    object_ = next.Object();
    // Rebinding before Switched means receivers already hear the new engine.
    events_->Rebind(&next);
    Q_EMIT Switched();
    return true;
}

} // namespace corvane
