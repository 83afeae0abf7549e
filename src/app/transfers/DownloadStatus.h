#pragma once
// TDownloadDialog: the transfer window. It builds a queue from a download or upload
// request, hands the top job to the engine whenever the engine is idle (on each tick
// of its queue timer and at once when a file ends), and shows the progress of the file
// and of the queue. At the end it returns the session to the folder the request was
// made in, once the engine is idle, and plays the "Files Transfered" sound.
//
// It hears the engine through EngineEvents only. The main window calls StartDownload
// or StartUpload, keeps the commands that would interleave with a queue disabled while
// Running() holds, and answers the file-exists question with the job accessors below.
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/transfers/Jobs.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/FtpCodes.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace corvane {

class EngineEvents;
class TfrmConfirm;
class TJobBuilder;
class Tproc;
class TSettingsForm;
class TSounds;

// The events list row whose sound ends a queue.
inline constexpr int kFilesTransferedRow = 2;

class TDownloadDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQueueTickMs = 700;
    static constexpr int kRelistMs = 1000;
    // A speed, and a remaining time from it, only over this much of the transfer's time:
    // over its first milliseconds the bytes the system had buffered make any rate absurd.
    static constexpr std::int64_t kRateMinMs = 1000;

    // Settings and sounds may be null (no sound then); `log` writes error lines. On the
    // window's session, whichever engine it is:
    TDownloadDialog(TActiveSession& session, TSettingsForm* settings, TSounds* sounds, LogLine log,
                    QWidget* parent = nullptr);
    // On one engine only.
    TDownloadDialog(TRemoteSession& engine, TSettingsForm* settings, TSounds* sounds, LogLine log,
                    QWidget* parent = nullptr);
    ~TDownloadDialog() override;

    // Downloads the named entries of the engine's current folder (folders with all they
    // hold) into localFolder. Lets the event loop run while the list is built, behind the
    // wait window. True when a queue started; false when one is running already, nothing
    // was named, or the build was cancelled or lost its connection.
    bool StartDownload(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                       const QString& localFolder);
    // Uploads local files, and every file below local folders, into the engine's current
    // folder. True when a queue started.
    bool StartUpload(const QStringList& localPaths);
    // The same into another folder of the server; a drop keeps the folders as a tree.
    bool StartUpload(const QStringList& localPaths, const std::string& remoteFolder,
                     TUploadLayout layout = TUploadLayout::Flat);

    // A list is being built, a queue runs, or its end waits to return to its folder.
    bool Running() const { return building_ || queueRunning_ || returnPending_; }
    bool Building() const { return building_; }

    // The error with which the engine ends a transfer that Skip or Cancel aborted: the
    // server's refusal of the cut-off command, which is no failure of the file.
    bool AbortedByUser(FtpError code) const;
    static inline const QString kCancelledText = QStringLiteral("Transfer cancelled");

    // The buttons.
    void SkipButtonClick();
    void CancelButtonClick();
    void tefxButton1Click(); // Minimize

    // For the file-exists question, which runs inside the engine's call.
    const TJob* TopJob() const { return jobs_.Top(); }
    const std::string& CurrentJobName() const { return state_.CurrentJobName; }
    void RemoveTopJob() { jobs_.RemoveTop(); }
    void ClearJobs() { jobs_.Clear(); }
    void EndTransferSession() { state_.TransferSession = false; }
    void StartNextJob();
    // While the file-exists question is up this window, always on top, is hidden so the
    // question is seen; it comes back after the answer when jobs are left.
    void StepAside(bool asking);
    // An Execute request waits for the queue's end: then OpenPendingFile() is emitted
    // instead of the sound. Cancel and a lost connection withdraw it.
    bool ExecutePending = false;
    // Closed and reset at the end of every queue.
    void SetConfirmDialog(TfrmConfirm* dialog);

    const TJobList& Jobs() const { return jobs_; }
    const TQueueState& State() const { return state_; }
    Tproc& WaitWindow() const { return *proc_; }
    // The queue timer's interval; tests shorten it.
    void SetTickInterval(int milliseconds);
    // The least time between two listings of the folder while a queue uploads; 0 lists
    // after every upload.
    void SetRelistInterval(int milliseconds) { relistMs_ = milliseconds; }
    // True once, for the folder change that ends a queue which left the folder as the
    // views last listed it (it only downloaded, or its uploads were listed already): the
    // views keep what they hold instead of listing the folder again.
    bool TakeQuietReturn(const std::string& folder);
    // How many entries a download list may grow by before the user is asked whether to
    // go on, and how the question is answered (a message box unless set).
    void SetEntriesPerQuestion(std::int64_t entries);
    std::function<bool(std::int64_t entries)> AskGoOnHook;
    // True for the first error of a build and its queue, which sounds; later ones do not.
    bool TakeErrorSound();

Q_SIGNALS:
    void RunningChanged(bool running);
    // The queue is over and its return to its folder is under way (or impossible).
    // `completed`: it was worked off, not cancelled, stopped or cut by a lost connection.
    void QueueEnded(bool completed);
    void OpenPendingFile();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TDownloadDialog(TCurrentSession engine, EngineEvents* events, TSettingsForm* settings, TSounds* sounds,
                    LogLine log, QWidget* parent);
    // What the engine's counters say about the job in progress; zero until its data
    // connection opened, so a previous transfer's numbers never count for it. The engine
    // times the last block that arrived; while more may come, the transfer's time goes
    // on by the window's own clock, so a pause never freezes a rate taken over a burst.
    struct JobMeter {
        bool live = false;    // handed to the engine and not ended
        bool fresh = false;   // the counters no longer hold the previous transfer's numbers
        bool started = false; // the engine took the job on
        bool ended = false;   // its data connection closed: the engine's time is final
        QString error;        // the last error reported while it ran
        std::int64_t staleBytes = 0;
        std::int64_t staleMilliseconds = 0;
        std::int64_t offset = 0; // where a resumed file started: not moved by this transfer
        std::int64_t bytes = 0;
        std::int64_t milliseconds = 0;
        QElapsedTimer clock; // since the counters turned fresh
        std::int64_t clockBase = 0;
        std::int64_t Progress() const { return offset + bytes; }
    };

    void BuildLayout();
    void Animate(bool on);
    void SetRunning(bool building, bool queueRunning);
    void BeginBuild();
    bool EndBuild();
    void BeginQueue(bool modal);
    void StopBuild();
    bool AskGoOn(std::int64_t entries);
    void Timer1Timer();
    void ReadMeter();
    void EndJob();
    void NoteUnstarted();
    void Vesk1FileReceived();
    void Vesk1FileStored();
    void Vesk1DirectoryCreated();
    void Vesk1FtpReady();
    void Relist();
    void Settled();
    void ConnectionLost();
    void FinishQueue();
    void TryReturn();
    void AnnounceEnd();
    void ShowProgress();
    void ShowTitle();
    void RestoreTitle();
    void ClearTexts();
    void CloseWindow();

    TCurrentSession engine_;
    QPointer<EngineEvents> events_;
    TSettingsForm* settings_;
    TSounds* sounds_;
    LogLine log_;
    QPointer<TfrmConfirm> confirm_;
    Tproc* proc_;
    std::unique_ptr<TJobBuilder> builder_;

    TJobList jobs_;
    TQueueState state_;
    JobMeter meter_;
    std::int64_t movedDone_ = 0; // bytes the finished jobs moved (DoneBytes counts their offsets too)
    std::int64_t curFileMax_ = 0;
    bool building_ = false;
    bool queueRunning_ = false;
    bool returnPending_ = false;
    bool nextWhenIdle_ = false; // an upload's listing refresh holds the next job back
    bool unlisted_ = false;     // the server changed since the queue last listed the folder
    bool quietReturn_ = false;
    int relistMs_ = kRelistMs;
    QElapsedTimer lastRelist_;
    bool completed_ = false;
    bool errorSounded_ = false;
    bool closingInternally_ = false;
    bool steppedAside_ = false;
    bool abortAsked_ = false; // until the aborted transfer has settled
    QString savedTitle_;
    bool titleChanged_ = false;

    QProgressBar* Animate1;
    QPushButton* tefxButton1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QProgressBar* CurFileBar;
    QProgressBar* AllFileBar;
    QPushButton* SkipButton;
    QPushButton* CancelButton;
    QTimer* Timer1;
    QTimer* returnTimer_;
};

} // namespace corvane
