// The queue of the transfer window: building it, handing its top job to the engine,
// and ending it.
//
// A job counts as started only when the engine says the transfer started; only then
// does the file counter move, and only a job's own bytes and time join the totals.
// The job in progress ends with its completion event, which removes it and offers the
// next, or with a settling that no completion event preceded (a skip inside the
// file-exists question, a resume with nothing to do), which leaves the queue to the
// question's answer and the next idle tick. The end of a queue returns to the
// request's folder only once the engine is idle, so it never collides with the last
// file's listing or an aborted transfer still winding down.
//
// Each listing of a folder is the whole folder: listing it after every upload made a
// queue of small files quadratic in the folder's size. The folder is listed after an
// upload only when the last listing is a relist interval old, and once more before the
// return when uploads came since; a queue that changed nothing returns without one.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

#include "app/dialogs/confirm.h"
#include "app/dialogs/process.h"
#include "app/dialogs/settings.h"
#include "app/stores/Sounds.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/JobBuilder.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"

namespace corvane {

bool TDownloadDialog::StartDownload(const std::vector<std::string>& folders,
                                    const std::vector<std::string>& files, const QString& localFolder) {
    if (Running() || (folders.empty() && files.empty())) return false;
    BeginBuild();
    builder_->Download(folders, files, QFile::encodeName(localFolder).toStdString(), jobs_);
    if (!EndBuild()) return false;
    BeginQueue(true);
    StartNextJob(); // not a queue tick later: that wait is paid once per request
    return true;
}

bool TDownloadDialog::StartUpload(const QStringList& localPaths) {
    return StartUpload(localPaths, engine_->CurrentDirectory);
}

bool TDownloadDialog::StartUpload(const QStringList& localPaths, const std::string& remoteFolder,
                                  TUploadLayout layout) {
    if (Running() || localPaths.isEmpty()) return false;
    BeginBuild();
    builder_->Upload(localPaths, remoteFolder.empty() ? engine_->CurrentDirectory : remoteFolder, jobs_,
                     layout);
    if (!EndBuild()) return false;
    BeginQueue(false);
    StartNextJob();
    return true;
}

void TDownloadDialog::SetRunning(bool building, bool queueRunning) {
    const bool was = Running();
    building_ = building;
    queueRunning_ = queueRunning;
    if (Running() != was) Q_EMIT RunningChanged(Running());
}

void TDownloadDialog::BeginBuild() {
    state_.TransferSession = true;
    quietReturn_ = false;
    state_.ReturnDirectory = engine_->CurrentDirectory;
    state_.QueueStopped = false;
    errorSounded_ = false;
    jobs_.Clear();
    SetRunning(true, false);
    proc_->ClearCounts();
    proc_->adjustSize();
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
        proc_->move(owner->frameGeometry().center() - proc_->rect().center());
    proc_->show();
    proc_->raise();
}

// False, with everything put back, when the build was stopped.
bool TDownloadDialog::EndBuild() {
    proc_->close();
    if (!state_.QueueStopped) return true;
    jobs_.Clear();
    state_.QueueStopped = false;
    state_.TransferSession = false;
    ExecutePending = false;
    SetRunning(false, false);
    Q_EMIT QueueEnded(false);
    return false;
}

// The wait window's Cancel: as the transfer window's closing, which cuts a running scan
// short (after the step in progress, so the engine's replies stay in step).
void TDownloadDialog::StopBuild() {
    if (!building_) return;
    state_.QueueStopped = true;
    state_.TransferSession = false;
    engine_->Abort();
}

bool TDownloadDialog::TakeErrorSound() {
    return !Running() || !std::exchange(errorSounded_, true);
}

void TDownloadDialog::SetEntriesPerQuestion(std::int64_t entries) {
    builder_->EntriesPerQuestion = entries;
}

bool TDownloadDialog::AskGoOn(std::int64_t entries) {
    if (AskGoOnHook) return AskGoOnHook(entries);
    QPointer<TDownloadDialog> self(this);
    const auto answer =
        QMessageBox::question(proc_, QStringLiteral("Transfer"),
                              QStringLiteral("The transfer list holds %1 entries so far. Go on building it?")
                                  .arg(QLocale().toString(static_cast<qlonglong>(entries))));
    return self && answer == QMessageBox::Yes;
}

void TDownloadDialog::BeginQueue(bool modal) {
    state_.QueueBytes = jobs_.TotalBytes();
    state_.JobsTotal = jobs_.FileCount();
    state_.JobsStarted = 0;
    state_.DoneBytes = 0;
    state_.DoneMilliseconds = 0;
    meter_ = {};
    movedDone_ = 0;
    nextWhenIdle_ = false;
    unlisted_ = false;
    lastRelist_.invalidate();
    completed_ = false;
    SetRunning(false, true);
    setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    Timer1->start();
    Animate(true);
    show();
    raise();
}

void TDownloadDialog::StartNextJob() {
    if (!queueRunning_) return;
    if (jobs_.Empty()) {
        state_.JobsStarted = 0;
        FinishQueue();
        return;
    }
    if (!engine_->Connected) {
        ConnectionLost();
        return;
    }
    if (engine_->Busy) return; // it would refuse; the next idle tick offers the job again
    const TJob job = *jobs_.Top();
    if (job.IsDownload() &&
        !QFileInfo::exists(QFile::decodeName(job.destination.c_str()) + QStringLiteral("/")))
        TJobBuilder::MakeLocalFolder(job.destination);
    // The file-exists question, asked inside the call, reads the name.
    state_.CurrentJobName = job.Filename;
    // The last file's remaining time says nothing about this one. Only a text that is there
    // is cleared: clearing repaints the whole progress group, once per file in a queue of
    // small files.
    if (!Label4->text().isEmpty()) Label4->clear();
    const std::int64_t staleBytes = static_cast<std::int64_t>(engine_->TransferBytes);
    const std::int64_t staleMilliseconds = static_cast<std::int64_t>(engine_->TransferMilliseconds);
    bool started = false;
    // Set before the call: an upload cut short still leaves a part of its file.
    if (!job.IsDownload()) unlisted_ = true;
    if (job.IsDir())
        engine_->MakeDirectory(job.RemoteName()); // not a transfer: the file counter stays
    else
        started = job.IsDownload() ? engine_->GetFile(job.RemoteName(), job.LocalName())
                                   : engine_->PutFile(job.LocalName(), job.RemoteName());
    // The question may have ended the queue inside the call.
    if (!queueRunning_) return;
    // A call that ended at once still has its completion event to come (the engine stays
    // busy until then), which removes the job; a refused one has none.
    if (!started && !engine_->Busy) return;
    meter_ = {};
    meter_.live = true;
    meter_.started = started;
    meter_.staleBytes = staleBytes;
    meter_.staleMilliseconds = staleMilliseconds;
    if (started) ++state_.JobsStarted;
}

// The engine's counters belong to the job once its data connection replaced the last
// transfer's numbers.
void TDownloadDialog::ReadMeter() {
    if (!meter_.live) return;
    const auto bytes = static_cast<std::int64_t>(engine_->TransferBytes);
    const auto milliseconds = static_cast<std::int64_t>(engine_->TransferMilliseconds);
    if (!meter_.fresh && (bytes != meter_.staleBytes || milliseconds != meter_.staleMilliseconds)) {
        meter_.fresh = true;
        meter_.clock.start();
        meter_.clockBase = milliseconds;
    }
    if (!meter_.fresh) return;
    if (engine_->Busy) meter_.offset = engine_->TransferStartOffset();
    meter_.bytes = bytes;
    meter_.milliseconds =
        meter_.ended ? milliseconds
                     : std::max<std::int64_t>(milliseconds, meter_.clockBase + meter_.clock.elapsed());
}

void TDownloadDialog::EndJob() {
    ReadMeter();
    state_.DoneBytes += meter_.Progress();
    state_.DoneMilliseconds += meter_.milliseconds;
    movedDone_ += meter_.bytes;
    meter_ = {};
}

// A job the engine would not even start is left out: the log names it.
void TDownloadDialog::NoteUnstarted() {
    const TJob* job = jobs_.Top();
    if (!meter_.live || meter_.started || !job || job->IsDir()) return;
    log_(QStringLiteral("Skipped %1: %2")
             .arg(ShownName(job->RemoteName()),
                  meter_.error.isEmpty() ? QStringLiteral("the transfer could not start") : meter_.error));
}

void TDownloadDialog::Vesk1FileReceived() {
    abortAsked_ = false;
    if (!meter_.live) return; // a download this queue did not start
    NoteUnstarted();
    EndJob();
    jobs_.RemoveTop();
    StartNextJob();
}

// When the folder is listed again, the next job starts when that listing is over (a tick
// later would cap an upload at one file per tick).
void TDownloadDialog::Vesk1FileStored() {
    abortAsked_ = false;
    if (!meter_.live) return;
    NoteUnstarted();
    EndJob();
    if (!engine_->Connected) return; // the session's end stops the queue
    if (!lastRelist_.isValid() || lastRelist_.elapsed() >= relistMs_) Relist();
    jobs_.RemoveTop();
    StartNextJob();
    nextWhenIdle_ = queueRunning_ && engine_->Busy;
}

void TDownloadDialog::Relist() {
    unlisted_ = false;
    lastRelist_.start();
    engine_->Cache = false;
    engine_->Refresh();
    engine_->Cache = true;
}

// A folder an upload needs: one that exists already (the server refuses to make it
// again) is as good as a new one, so the queue goes on either way.
void TDownloadDialog::Vesk1DirectoryCreated() {
    const TJob* top = jobs_.Top();
    if (top && top->IsDir() && !top->IsDownload()) Vesk1FileStored();
}

void TDownloadDialog::Vesk1FtpReady() {
    if (!nextWhenIdle_ || engine_->Busy) return;
    nextWhenIdle_ = false;
    StartNextJob();
}

void TDownloadDialog::Settled() {
    abortAsked_ = false;                         // the first settling after an abort is the aborted call's
    if (meter_.live && !engine_->Busy) EndJob(); // ended without a completion event
    TryReturn();
}

void TDownloadDialog::ConnectionLost() {
    if (!queueRunning_) return;
    log_(QStringLiteral("The connection was lost: %1 of %2 files of the transfer queue were not transferred")
             .arg(jobs_.FileCount())
             .arg(state_.JobsTotal));
    state_.TransferSession = false;
    ExecutePending = false;
    FinishQueue();
}

void TDownloadDialog::FinishQueue() {
    if (!queueRunning_) return;
    const bool session = state_.TransferSession;

    CurFileBar->setRange(0, 1);
    CurFileBar->setValue(0);
    AllFileBar->setRange(0, 100);
    AllFileBar->setValue(0);
    curFileMax_ = 0;

    state_.QueueBytes = 0;
    state_.DoneBytes = 0;
    state_.DoneMilliseconds = 0;
    state_.JobsTotal = 0;
    state_.JobsStarted = 0;
    movedDone_ = 0;

    returnPending_ = true;
    TryReturn();

    Timer1->stop();
    if (confirm_) confirm_->EndQueue();
    Animate(false);
    jobs_.Clear();
    meter_ = {};
    ClearTexts();

    state_.QueueStopped = true;
    proc_->close();
    CloseWindow();
    RestoreTitle();
    queueRunning_ = false;
    completed_ = session;

    if (ExecutePending) {
        ExecutePending = false;
        Q_EMIT OpenPendingFile();
    } else if (session && settings_ && sounds_) {
        sounds_->Play(settings_->EventSoundFile(kFilesTransferedRow));
    }
    if (!returnPending_) AnnounceEnd();
}

void TDownloadDialog::TryReturn() {
    if (!returnPending_) return;
    if (engine_->Connected && engine_->Busy) {
        returnTimer_->start();
        return;
    }
    if (engine_->Connected && unlisted_) {
        Relist();
        if (engine_->Busy) {
            returnTimer_->start();
            return;
        }
    }
    returnPending_ = false;
    returnTimer_->stop();
    if (engine_->Connected && !state_.ReturnDirectory.empty()) {
        quietReturn_ = !unlisted_;
        engine_->ChangeDirectory(state_.ReturnDirectory);
    }
    if (!queueRunning_) AnnounceEnd();
}

bool TDownloadDialog::TakeQuietReturn(const std::string& folder) {
    return std::exchange(quietReturn_, false) && folder == state_.ReturnDirectory;
}

void TDownloadDialog::AnnounceEnd() {
    if (building_) return;
    Q_EMIT RunningChanged(false);
    Q_EMIT QueueEnded(completed_);
}

} // namespace corvane
