/*
 * Turns the remote list's Download, Upload and Execute commands into transfers run by a
 * TDownloadDialog made here, downloads dragged rows into a stage folder for the desktop, and
 * answers the engine's overwrite question from inside its call. Execute records the file it
 * fetches in executeFile_, and OpenPendingFile opens it once the dialog asks. The confirm dialog's
 * LastAskedName carries state between overwrite questions. Every modal dialog or nested loop can
 * delete this object or its peers, so a QPointer is checked after each.
 */
#include "app/TransferCommands.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

#include "app/DirSelect.h"
#include "app/DownloadStatus.h"
#include "app/JobBuilder.h"
#include "app/Latin1Text.h"
#include "app/RemoteCommands.h"
#include "app/Sounds.h"
#include "app/confirm.h"
#include "app/settings.h"
#include "controls/FtpListView.h"
#include "engine/EngineEvents.h"
#include "engine/Ftp.h"
#include "platform/Folders.h"

namespace corvane {

namespace {

// The length is passed explicitly, so the whole byte string is decoded as UTF-8 and not just the
// part before a first zero byte.
QString Bytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The row of the settings' event sounds that is played just before the overwrite question is
// shown.
constexpr int kFileExistRow = 3;

// What the desktop would run rather than show.
bool Runs(const QString& file) {
    const QFileInfo info(file);
    // A file with its executable bit set counts at once; otherwise the MIME type counts if it is,
    // or inherits from, any of the listed types.
    if (info.isExecutable()) return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    for (const char* name : {"application/x-desktop", "application/x-executable", "application/x-sharedlib",
                             "application/x-shellscript", "application/x-ms-dos-executable"})
        if (type.inherits(Text(name))) return true;
    return false;
}

} // namespace

TTransferCommands::TTransferCommands(TVesk& engine, TVeskListView& list, TDirsel& dirsel,
                                     TfrmConfirm& confirm, TSettingsForm& settings, TSounds& sounds,
                                     LogLine log, QWidget* window)
    : QObject(window), engine_(engine), engineAlive_(&engine), list_(&list), dirsel_(&dirsel),
      confirm_(&confirm), settings_(settings), sounds_(sounds), log_(std::move(log)), window_(window),
      stage_(log_) {
    dialog_ = new TDownloadDialog(engine_, &settings_, &sounds_, log_, window);
    dialog_->SetConfirmDialog(&confirm);
    connect(dialog_, &TDownloadDialog::RunningChanged, this, &TTransferCommands::RunningChanged);
    connect(dialog_, &TDownloadDialog::OpenPendingFile, this, &TTransferCommands::OpenPendingFile);
    // Asked only for files that Runs() flags; any answer but Yes leaves the file unopened.
    ConfirmOpen = [this](const QString& file) {
        return QMessageBox::question(
                   window_, Text("Execute"),
                   Text("\"%1\" is a program or a launcher. Run it?").arg(QFileInfo(file).fileName())) ==
               QMessageBox::Yes;
    };
    // The question needs an answer inside the engine's call, so it is the one published
    // event the window binds directly.
    QPointer<TTransferCommands> self(this);
    // The QPointer makes a callback that arrives after this object is deleted do nothing; the
    // destructor also unbinds it.
    engine_.OnFtpNeedInfo = [self](TVesk*, TVeskInfoNeeded need, std::string& value) {
        if (self) self->AnswerQuestion(need, value);
    };
}

TTransferCommands::~TTransferCommands() {
    // The engine is touched only while engineAlive_ still holds it.
    if (engineAlive_) engineAlive_->OnFtpNeedInfo = nullptr;
}

bool TTransferCommands::Handles(TRemoteCommand command) {
    return command == TRemoteCommand::Download || command == TRemoteCommand::Upload ||
           command == TRemoteCommand::Execute;
}

TDownloadDialog& TTransferCommands::Dialog() const {
    return *dialog_;
}

bool TTransferCommands::Running() const {
    return dialog_ && dialog_->Running();
}

void TTransferCommands::Run(TRemoteCommand command) {
    switch (command) {
    case TRemoteCommand::Download:
        Download();
        break;
    case TRemoteCommand::Upload: {
        // The file dialog runs its own event loop, so this object may be gone when it returns.
        QPointer<TTransferCommands> self(this);
        const QStringList files = QFileDialog::getOpenFileNames(window_, Text("Upload"));
        if (self && !files.isEmpty()) Upload(files);
        break;
    }
    case TRemoteCommand::Execute:
        Execute();
        break;
    default:
        break;
    }
}

bool TTransferCommands::Download() {
    // Returns false when nothing is selected, a transfer is running, the folder dialog is
    // cancelled or gives an empty path.
    if (!list_ || !dirsel_ || Running()) return false;
    const std::vector<std::string> folders = list_->SelectedFolders();
    const std::vector<std::string> files = list_->SelectedFiles();
    if (folders.empty() && files.empty()) return false;
    QPointer<TTransferCommands> self(this);
    dirsel_->exec();
    if (!self || !dirsel_ || !dirsel_->FolderChosen()) return false;
    const QString target = dirsel_->SelectedPath();
    if (target.isEmpty()) return false;
    return dialog_->StartDownload(folders, files, target);
}

bool TTransferCommands::Upload(const QStringList& localPaths, const std::string& remoteFolder,
                               TUploadLayout layout) {
    if (Running() || localPaths.isEmpty()) return false;
    return dialog_->StartUpload(localPaths, remoteFolder, layout);
}

// Each request gets a folder of its own, so a stale file of another server is never
// resumed or opened.
bool TTransferCommands::Execute() {
    if (!list_ || Running()) return false;
    const std::vector<std::string> files = list_->SelectedFiles();
    // Exactly one file and no folder may be selected.
    if (files.size() != 1 || !list_->SelectedFolders().empty()) return false;
    QTemporaryDir folder(platform::TempFolder() + Text("/execute-XXXXXX"));
    if (!folder.isValid()) {
        if (log_) log_(Text("Execute: no private folder could be made in ") + platform::TempFolder());
        return false;
    }
    // The folder must outlive this function until OpenPendingFile runs, so it is kept, and only
    // its owner may read, write or enter it.
    folder.setAutoRemove(false);
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    executeFile_ = folder.path() + QLatin1Char('/') + Bytes(files.front());
    const bool started = dialog_->StartDownload({}, files, folder.path());
    // dialog_ is tested again because StartDownload may have run the event loop.
    if (dialog_) dialog_->ExecutePending = started;
    return started;
}

QList<QUrl> TTransferCommands::DownloadForDesktop(const std::string& folder,
                                                  const std::vector<std::string>& folders,
                                                  const std::vector<std::string>& files) {
    // Logs why the drag fetched nothing and yields an empty URL list.
    const auto refuse = [this](const char* why) {
        if (log_) log_(Text("The dragged entries were not downloaded: %1.").arg(Text(why)));
        return QList<QUrl>();
    };
    if (!engineAlive_ || !dialog_ || (folders.empty() && files.empty())) return {};
    if (Running()) return refuse("a transfer is running");
    if (!engine_.Connected) return refuse("there is no connection");
    // The dragged names are relative to the listed folder, so a changed folder would fetch other
    // entries.
    if (engine_.CurrentDirectory != folder) return refuse("the server's folder changed");
    const QString stage = stage_.Fresh();
    // Fresh has already logged the failure when it returns empty.
    if (stage.isEmpty()) return {};

    QPointer<TTransferCommands> self(this);
    // The loop ends on QueueEnded, or without an answer when the dialog is destroyed or the
    // application quits; a server error only sets failed and does not end it.
    QEventLoop wait;
    std::optional<bool> completed;
    bool failed = false;
    connect(dialog_, &TDownloadDialog::QueueEnded, &wait, [&](bool done) {
        completed = done;
        wait.quit();
    });
    connect(dialog_, &QObject::destroyed, &wait, &QEventLoop::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, &wait, &QEventLoop::quit);
    if (EngineEvents* events = EngineEvents::Of(&engine_))
        connect(events, &EngineEvents::Error, &wait, [&failed] { failed = true; });
    const bool started = dialog_->StartDownload(folders, files, stage);
    // QueueEnded can fire inside StartDownload, and then there is nothing left to wait for.
    if (started && !completed) wait.exec();
    if (!self) return {};
    if (!started && !completed) return refuse("the transfer did not start");
    if (!completed.value_or(false)) return refuse("the transfer was cancelled or cut short");
    if (failed) return refuse("the server reported an error");

    QList<QUrl> urls;
    // Each dragged name must be a safe name and exist below the stage; one missing entry refuses
    // the whole drag.
    for (const auto* names : {&folders, &files}) {
        for (const std::string& name : *names) {
            const QString path = stage + QLatin1Char('/') + QFile::decodeName(name.c_str());
            if (!TJobBuilder::IsSafeName(name) || !QFileInfo::exists(path))
                return refuse("not all of them came down");
            urls.append(QUrl::fromLocalFile(path));
        }
    }
    return urls;
}

void TTransferCommands::OpenPendingFile() {
    // Clearing executeFile_ first makes a second signal open nothing.
    const QString file = std::exchange(executeFile_, QString());
    if (file.isEmpty() || !QFileInfo::exists(file)) return;
    QPointer<TTransferCommands> self(this);
    // A flagged file is opened only if ConfirmOpen exists and says yes.
    if (Runs(file) && !(ConfirmOpen && ConfirmOpen(file))) {
        if (self && log_) log_(Text("Execute: \"%1\" was not opened.").arg(file));
        return;
    }
    // self is checked because the question's modal dialog may have deleted this object.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)) && self && log_)
        log_(Text("Execute: no program opens \"%1\".").arg(file));
}

// The overwrite question of the queue's top job: the same target asked twice is skipped,
// "All" repeats the answer given, and every skip is logged.
void TTransferCommands::AnswerQuestion(TVeskInfoNeeded need, std::string& value) {
    // Only the overwrite question is answered; for any other request value is left as the engine
    // gave it.
    if (need != TVeskInfoNeeded::niOverwrite || !dialog_ || !confirm_) return;
    const TJob* job = dialog_->TopJob();
    if (!job) return;
    const OverwriteInfo& asked = engine_.AskedOverwrite();
    const bool download = asked.Direction != TVeskTransferDirection::tdUpload;
    // The engine's names win, and the top job's names fill in when they are empty.
    const QString localName = Bytes(asked.LocalName.empty() ? job->LocalName() : asked.LocalName);
    const QString remoteName = Bytes(asked.RemoteName.empty() ? job->RemoteName() : asked.RemoteName);
    const std::int64_t localSize = QFileInfo::exists(localName) ? QFileInfo(localName).size() : kSizeUnknown;
    // For a download the existing file is the local one and the source size comes from the job;
    // for an upload the existing file is the remote one and the source is the local file. Missing
    // sizes become kSizeUnknown.
    const std::int64_t existing = download ? localSize : asked.RemoteSize;
    const std::int64_t source = download ? job->Bytes().value_or(kSizeUnknown) : localSize;
    if (dialog_->CurrentJobName().empty()) return;
    const QString target = download ? localName : remoteName;

    const auto skip = [&](const char* why) {
        value = "Cancel";
        if (log_) log_(Text("Skipped \"%1\": %2").arg(target, Text(why)));
    };
    // The second question about the same target cancels it, drops the top job and moves on to the
    // next one.
    if (confirm_->LastAskedName == target) {
        skip("it was asked about already");
        dialog_->RemoveTopJob();
        dialog_->StartNextJob();
        return;
    }
    confirm_->LastAskedName = target;
    confirm_->Fill(target, existing, source);

    // ctNone means no earlier "All" answer applies, so the sound is played and the dialog asks;
    // its Tag holds the answer.
    int answer = confirm_->RepeatedAnswer(existing, source);
    if (answer == ctNone) {
        sounds_.Play(settings_.EventSoundFile(kFileExistRow));
        QPointer<TTransferCommands> self(this);
        QPointer<TfrmConfirm> confirm(confirm_);
        confirm->exec();
        // If either object was destroyed during exec, value is left untouched.
        if (!self || !confirm) return;
        answer = confirm->Tag();
    }
    switch (answer) {
    case ctResume:
        value = "Resume";
        break;
    case ctOverwrite:
        value = "Overwrite";
        break;
    // The skipped job is dropped and a pending Execute of it is cancelled; the next job is not
    // started from here.
    case ctSkip:
        skip("the file exists");
        dialog_->RemoveTopJob();
        dialog_->ExecutePending = false;
        break;
    case ctCancelAll:
        // The session is ended and every queued job is discarded.
        skip("the queue was cancelled");
        dialog_->EndTransferSession();
        dialog_->ClearJobs();
        dialog_->ExecutePending = false;
        break;
    default:
        break;
    }
}

} // namespace corvane
