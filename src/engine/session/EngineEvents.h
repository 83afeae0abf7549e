#pragma once
// EngineEvents: a session's Qt face. It takes one slot of each sink table of one
// TRemoteSession, FTP or SFTP (one error sink, one information sink, one sink per
// notification number) and re-emits every report as a signal, so Qt code can connect with a
// context object instead of holding slot numbers. It also says when an operation
// has settled: exactly one Settled per call that the engine answers at all.
//
// Settling, as the engine reports its operations:
//   - a refused call (not connected, busy) settles at once as failed;
//   - an operation that ends with the ready notification and a completion event
//     settles right after the completion event;
//   - a ready notification that no completion event follows (a skipped transfer, a
//     download with nothing to do, the end of the session) settles just after it;
//   - ChangeMode raises nothing on success: its 2xx reply settles it;
//   - OpenURL's QUIT before a new login ends one session on the way: that ready
//     belongs to the running OpenURL, which settles with its folder or file.
// Succeeded is false when an error was reported since the operation started, or when
// the session ended under it. Calls the engine ignores without a report (an empty
// name to delete, a rename to the same name) raise nothing and so never settle.
//
// Slots are released on destruction, by Unbind() and by Rebind(); an engine destroyed
// first is noticed and left alone.
#include <QObject>
#include <QPointer>

#include <array>
#include <string>

#include "engine/session/FtpCodes.h"

namespace corvane {

class TRemoteSession;

class EngineEvents final : public QObject {
    Q_OBJECT
public:
    explicit EngineEvents(TRemoteSession* engine, QObject* parent = nullptr);
    ~EngineEvents() override;
    EngineEvents(const EngineEvents&) = delete;
    EngineEvents& operator=(const EngineEvents&) = delete;

    // The one instance that Qt code shares for an engine (made on first use, a child
    // of the engine, so it goes with it); null for a null engine.
    static EngineEvents* Of(TRemoteSession* engine);

    // The bound engine, or null after Unbind() or once the engine is gone.
    TRemoteSession* Engine() const { return object_ ? engine_ : nullptr; }
    // Every slot was free and is now held (false when a table was full).
    bool IsComplete() const { return complete_; }
    void Unbind();
    // Lets go of the bound engine and binds `engine` (null: none), starting with nothing
    // pending, so the signals go on from another session. Meant for between sessions: an
    // operation still running on the old engine never settles here.
    void Rebind(TRemoteSession* engine);

Q_SIGNALS:
    void Info(corvane::FtpInfo code, const std::string& text);
    void Error(corvane::FtpError code, const std::string& text);
    // Every notification by number (1..16), then its own signal below.
    void Notified(int number);
    void DirectoryChanged();
    void DirectoryCreated();
    void DirectoryDeleted();
    void FileDeleted();
    void FileReceived();
    void FileRenamed();
    void FileStored();
    void FtpQuit();
    void FtpReady();
    void ListingDone();
    void LoggedIn();
    void FtpBusy();
    void Aborted();
    void IndexFileReceived();
    void ResolvedLinks();
    void FileTransferred();
    // After the last event of one call.
    void Settled(bool succeeded);

private:
    void OnInfo(FtpInfo code, const std::string& text);
    void OnError(FtpError code, const std::string& text);
    void OnNotification(int number);
    void WatchModeReply(const std::string& text);
    void SettlePendingReady();
    void Bind(TRemoteSession* engine);

    TRemoteSession* engine_ = nullptr;
    QPointer<QObject> object_; // the engine's, to notice its end
    bool complete_ = false;
    int errorSlot_ = -1;
    int infoSlot_ = -1;
    std::array<int, kNotificationCount> notifySlots_{};

    bool failed_ = false;       // an error since the running operation started
    bool sessionEnded_ = false; // the session ended since then
    bool readyPending_ = false; // a ready notification waits for its completion event
    bool pendingFailed_ = false;
    unsigned pendingToken_ = 0;
    bool reloginQuit_ = false;  // OpenURL sent QUIT to log in again
    bool swallowReady_ = false; // the ready of that QUIT's session end
    bool operationRunning_ = false;
    bool modeReplyOwed_ = false; // SITE CHMOD sent, its reply not yet seen
    std::string modeReplyLine_;
};

} // namespace corvane
