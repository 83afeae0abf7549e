/*
 * Carries out the transfer commands (download, upload, folder upload, execute) by handing requests
 * to one TDownloadDialog. It also hands dragged-out server files to a desktop drop target, and
 * answers the engine's overwrite question for the queue's top job. Execute keeps a private folder
 * per request and remembers the file in executeFile_; the dialog later emits OpenPendingFile, and
 * the destructor removes those folders. Modal dialogs and local event loops let anything happen
 * meanwhile, including this object's deletion. So every method that runs one takes a QPointer to
 * itself first and checks it afterwards.
 */
#include "app/transfers/TransferCommands.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

#include "app/Latin1Text.h"
#include "app/commands/RemoteCommands.h"
#include "app/dialogs/DirSelect.h"
#include "app/dialogs/confirm.h"
#include "app/dialogs/settings.h"
#include "app/stores/Sounds.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/JobBuilder.h"
#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "platform/Folders.h"

namespace corvane {

namespace {

// The byte length is passed explicitly, so a name holding a zero byte is not cut short when read
// as UTF-8 for display.
QString Bytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A local path as a dialog or the log shows it (the name in it came from the server).
QString Shown(const QString& path) {
    // The path goes to ShownName as UTF-8 bytes, the same form a server name has.
    return ShownName(path.toStdString());
}

// Row passed to EventSoundFile to pick the sound played just before the overwrite question is
// shown.
constexpr int kFileExistRow = 3;

// The names as the log shows them: "a", "b".
QString NameList(const std::vector<std::string>& folders, const std::vector<std::string>& files) {
    // Folders come first, then files, each in quotes. Two empty lists give an empty string, which
    // DownloadIntoFolder takes as nothing to do.
    QStringList names;
    for (const auto* list : {&folders, &files})
        for (const std::string& name : *list)
            names.append(QLatin1Char('"') + Bytes(name) + QLatin1Char('"'));
    return names.join(Text(", "));
}

// What the desktop would run rather than show.
bool Runs(const QString& file) {
    // Any file with the execute permission counts at once. Otherwise the MIME type decides, and
    // inherits() also matches types derived from those listed.
    const QFileInfo info(file);
    if (info.isExecutable()) return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    for (const char* name : {"application/x-desktop", "application/x-executable", "application/x-sharedlib",
                             "application/x-shellscript", "application/x-ms-dos-executable"})
        if (type.inherits(Text(name))) return true;
    return false;
}

} // namespace

TTransferCommands::TTransferCommands(TActiveSession& session, TVeskListView& list, TDirsel& dirsel,
                                     TfrmConfirm& confirm, TSettingsForm& settings, TSounds& sounds,
                                     LogLine log, QWidget* window)
    : QObject(window), engine_(session), list_(&list), dirsel_(&dirsel), confirm_(&confirm),
      settings_(settings), sounds_(sounds), log_(std::move(log)), window_(window), stage_(log_) {
    // The dialog does the actual transfers; its running state and its request to open a finished
    // Execute download are passed on through this object.
    dialog_ = new TDownloadDialog(session, &settings_, &sounds_, log_, window);
    dialog_->SetConfirmDialog(&confirm);
    connect(dialog_, &TDownloadDialog::RunningChanged, this, &TTransferCommands::RunningChanged);
    connect(dialog_, &TDownloadDialog::OpenPendingFile, this, &TTransferCommands::OpenPendingFile);
    // ChooseFolder and ConfirmOpen are replaceable hooks; Run and OpenPendingFile call them only
    // when they are set.
    ChooseFolder = [this] { return QFileDialog::getExistingDirectory(window_, Text("Upload folder")); };
    ConfirmOpen = [this](const QString& file) {
        return QMessageBox::question(window_, Text("Execute"),
                                     Text("\"%1\" is a program or a launcher. Run it?")
                                         .arg(Shown(QFileInfo(file).fileName()))) == QMessageBox::Yes;
    };
    // The overwrite handler sits on the current engine and is moved whenever the active session
    // switches.
    AskThrough(session.Session());
    connect(&session, &TActiveSession::Switched, this, [this] { AskThrough(engine_.data()); });
}

// The question needs an answer inside the engine's call, so it is the one handler the
// window sets on the engine itself, and moves along when the session switches.
void TTransferCommands::AskThrough(TRemoteSession* engine) {
    // The old engine's handler is cleared, so a session no longer active never calls in. The
    // lambda holds a QPointer, so it does nothing once this object is gone.
    if (TRemoteSession* previous = asking_.data()) previous->OnNeedInfo = nullptr;
    asking_ = engine;
    if (!engine) return;
    QPointer<TTransferCommands> self(this);
    engine->OnNeedInfo = [self](TVeskInfoNeeded need, std::string& value) {
        if (self) self->AnswerQuestion(need, value);
    };
}

TTransferCommands::~TTransferCommands() {
    // The Execute folders had auto-remove turned off, so they are removed here with everything in
    // them.
    if (TRemoteSession* engine = asking_.data()) engine->OnNeedInfo = nullptr;
    for (const QString& folder : executeFolders_)
        QDir(folder).removeRecursively();
}

bool TTransferCommands::Handles(TRemoteCommand command) {
    return command == TRemoteCommand::Download || command == TRemoteCommand::Upload ||
           command == TRemoteCommand::UploadFolder || command == TRemoteCommand::Execute;
}

TDownloadDialog& TTransferCommands::Dialog() const {
    return *dialog_;
}

bool TTransferCommands::Running() const {
    return dialog_ && dialog_->Running();
}

bool TTransferCommands::AbortedByUser(FtpError code) const {
    return dialog_ && dialog_->AbortedByUser(code);
}

void TTransferCommands::Run(TRemoteCommand command) {
    switch (command) {
    case TRemoteCommand::Download:
        Download();
        break;
    case TRemoteCommand::Upload: {
        // The file dialog runs its own event loop, during which this object may be deleted; self
        // is checked before uploading.
        QPointer<TTransferCommands> self(this);
        const QStringList files = QFileDialog::getOpenFileNames(window_, Text("Upload"));
        if (self && !files.isEmpty()) Upload(files);
        break;
    }
    case TRemoteCommand::UploadFolder: {
        QPointer<TTransferCommands> self(this);
        // Empty when the hook is unset or the user cancelled. A chosen folder is uploaded as a
        // tree.
        const QString folder = ChooseFolder ? ChooseFolder() : QString();
        if (self && !folder.isEmpty()) Upload({folder}, {}, TUploadLayout::Tree);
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
    // Refused while a transfer runs, and before the folder dialog when nothing is selected.
    if (!list_ || !dirsel_ || Running()) return false;
    const std::vector<std::string> folders = list_->SelectedFolders();
    const std::vector<std::string> files = list_->SelectedFiles();
    if (folders.empty() && files.empty()) return false;
    QPointer<TTransferCommands> self(this);
    // The dialog is modal, so this object and the dialog may be gone afterwards; both are checked
    // before the chosen path is read.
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
    // Only a selection of exactly one file and no folder can be executed.
    if (!list_ || Running()) return false;
    const std::vector<std::string> files = list_->SelectedFiles();
    if (files.size() != 1 || !list_->SelectedFolders().empty()) return false;
    return Execute(files.front());
}

bool TTransferCommands::Execute(const std::string& name) {
    if (Running() || name.empty()) return false;
    // The XXXXXX template makes a unique new folder under the temporary folder; it is then limited
    // to its owner.
    QTemporaryDir folder(platform::TempFolder() + Text("/execute-XXXXXX"));
    if (!folder.isValid()) {
        if (log_) log_(Text("Execute: no private folder could be made in ") + platform::TempFolder());
        return false;
    }
    // Kept while the program runs (the opened file may still be in use), removed at its end.
    folder.setAutoRemove(false);
    // Recorded so the destructor can remove it.
    executeFolders_.append(folder.path());
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The path OpenPendingFile opens once the dialog reports the download finished.
    executeFile_ = folder.path() + QLatin1Char('/') + Bytes(name);
    const bool started = dialog_->StartDownload({}, {name}, folder.path());
    // ExecutePending is set only when the download started; otherwise a later queue end would not
    // open anything.
    if (dialog_) dialog_->ExecutePending = started;
    return started;
}

bool TTransferCommands::RefuseDesktop(const QString& names, const QString& why) const {
    // Always false, so callers can return its result directly. The reason fills %1 and the names
    // fill %2.
    if (log_) log_(Text("The dragged entries were not downloaded: %1 (%2).").arg(why, names));
    return false;
}

bool TTransferCommands::QuickFiles(const std::vector<std::string>& files) const {
    // Every name must be in the current listing with a numeric size, and the running sum must stay
    // within kQuickBytes. A missing name or unreadable size fails at once. An empty list passes.
    std::int64_t total = 0;
    for (const std::string& name : files) {
        const int index = engine_->Files.IndexOfName(name);
        const std::optional<std::int64_t> size =
            index < 0 ? std::nullopt : ParseByteCount(engine_->Files.Text(index, colSize));
        if (!size || (total += *size) > kQuickBytes) return false;
    }
    return true;
}

QString TTransferCommands::FallbackFolder() const {
    // Tries the configured folder first, then the user's download folder, then home. An empty
    // result means no usable folder could be ensured.
    QString folder = DesktopFallbackFolder;
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    return platform::EnsureFolder(folder, false) ? folder : QString();
}

QList<QUrl> TTransferCommands::DownloadForDesktop(const std::string& folder,
                                                  const std::vector<std::string>& folders,
                                                  const std::vector<std::string>& files) {
    // Folders, or files too large or of unknown size, go into a fallback folder in the background,
    // and the drop target gets no URLs. Small files alone are downloaded while the drop waits,
    // into a fresh stage folder, and handed over as URLs.
    if (!engine_ || !dialog_ || (folders.empty() && files.empty())) return {};
    const QString names = NameList(folders, files);
    const auto refuse = [&](const char* why) {
        RefuseDesktop(names, Text(why));
        return QList<QUrl>();
    };
    if (!folders.empty() || !QuickFiles(files)) {
        const QString fallback = FallbackFolder();
        if (fallback.isEmpty()) return refuse("no folder for them could be made");
        DownloadIntoFolder(fallback, folder, folders, files,
                           Text(" (the drop target takes only files that are there at once)"));
        return {};
    }
    if (Running()) return refuse("a transfer is running");
    if (!engine_->Connected) return refuse("there is no connection");
    if (engine_->CurrentDirectory != folder) return refuse("the server's folder changed");
    // An empty stage path ends the drag with no URLs.
    const QString stage = stage_.Fresh();
    if (stage.isEmpty()) return {};

    QPointer<TTransferCommands> self(this);
    // The loop ends on queue end, on the dialog's destruction, on application quit, or when
    // DesktopWaitMs passes. A server error only marks failed and does not end the wait.
    QEventLoop wait;
    std::optional<bool> completed;
    bool failed = false;
    bool late = false; // the target has waited long enough
    connect(dialog_, &TDownloadDialog::QueueEnded, &wait, [&](bool done) {
        completed = done;
        wait.quit();
    });
    connect(dialog_, &QObject::destroyed, &wait, &QEventLoop::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, &wait, &QEventLoop::quit);
    if (TActiveSession* active = engine_.Active())
        connect(&active->Events(), &EngineEvents::Error, &wait, [&failed] { failed = true; });
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &wait, [&] {
        late = true;
        wait.quit();
    });
    deadline.start(DesktopWaitMs);
    const bool started = dialog_->StartDownload(folders, files, stage);
    // The queue may already have ended inside StartDownload, so the loop runs only when there is
    // still something to wait for.
    if (started && !completed && !late) wait.exec();
    // The nested loop may have destroyed this object; nothing of it is touched then.
    if (!self) return {};
    if (!started && !completed) return refuse("the transfer did not start");
    // completed holds false when the queue ended without finishing.
    if (completed && !*completed) return refuse("the transfer was cancelled or cut short");
    if (failed) return refuse("the server reported an error");

    QList<QUrl> urls;
    std::vector<std::string> handed, coming;
    // A file is handed over only if its name is safe, no queued job still targets its local path,
    // and it exists. If the queue finished and one is missing, the whole drag is refused. If the
    // deadline came first, the file is still on its way.
    for (const std::string& name : files) {
        const QString path = stage + QLatin1Char('/') + QFile::decodeName(name.c_str());
        const std::string local = QFile::encodeName(path).toStdString();
        const bool pending = std::any_of(dialog_->Jobs().begin(), dialog_->Jobs().end(),
                                         [&](const TJob& job) { return job.LocalName() == local; });
        if (TJobBuilder::IsSafeName(name) && !pending && QFileInfo::exists(path)) {
            urls.append(QUrl::fromLocalFile(path));
            handed.push_back(name);
        } else if (completed) {
            return refuse("not all of them came down");
        } else {
            coming.push_back(name);
        }
    }
    if (log_ && !handed.empty())
        log_(Text("Dragged out: %1 handed over from %2.").arg(NameList({}, handed), stage));
    if (!coming.empty()) {
        // The stage folder is kept, since files still arriving land there after the drop is
        // answered.
        stage_.Keep();
        if (log_)
            log_(Text("Dragged out: %1 were not complete when the drop target asked; they come down "
                      "into %2.")
                     .arg(NameList({}, coming), stage));
    }
    // May hold only some of the files; the rest were logged as still coming.
    return urls;
}

bool TTransferCommands::DownloadIntoFolder(const QString& localFolder, const std::string& folder,
                                           const std::vector<std::string>& folders,
                                           const std::vector<std::string>& files, const QString& note) {
    const QString names = NameList(folders, files);
    // An empty name list means both lists were empty.
    if (!engine_ || !dialog_ || names.isEmpty()) return false;
    if (Running()) return RefuseDesktop(names, Text("a transfer is running"));
    if (!engine_->Connected) return RefuseDesktop(names, Text("there is no connection"));
    if (engine_->CurrentDirectory != folder) return RefuseDesktop(names, Text("the server's folder changed"));
    const QFileInfo target(localFolder);
    if (!target.isDir() || !target.isWritable())
        return RefuseDesktop(names, Text("%1 is no folder that can be written").arg(localFolder));
    if (log_) log_(Text("Dragged out: %1 come down into %2%3.").arg(names, localFolder, note));
    // The target has its answer before the transfer list is built.
    QTimer::singleShot(0, this, [this, localFolder, folder, folders, files, names] {
        if (Running())
            RefuseDesktop(names, Text("a transfer is running"));
        else if (!engine_->Connected || engine_->CurrentDirectory != folder)
            RefuseDesktop(names, Text("the server's folder changed"));
        else if (!dialog_ || !dialog_->StartDownload(folders, files, localFolder))
            RefuseDesktop(names, Text("the transfer did not start"));
    });
    // True means the drop was accepted, not that the transfer started.
    return true;
}

void TTransferCommands::OpenPendingFile() {
    // Taking and clearing the path means each Execute request opens its file at most once.
    const QString file = std::exchange(executeFile_, QString());
    if (file.isEmpty() || !QFileInfo::exists(file)) return;
    QPointer<TTransferCommands> self(this);
    // A file the desktop would run needs a yes from ConfirmOpen; without that hook it is never
    // opened.
    if (Runs(file) && !(ConfirmOpen && ConfirmOpen(file))) {
        if (self && log_) log_(Text("Execute: \"%1\" was not opened.").arg(Shown(file)));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)) && self && log_)
        log_(Text("Execute: no program opens \"%1\".").arg(Shown(file)));
}

// The overwrite question of the queue's top job: the same target asked twice is skipped,
// "All" repeats the answer given, and every skip is logged.
void TTransferCommands::AnswerQuestion(TVeskInfoNeeded need, std::string& value) {
    // Any other question is left unanswered, with value unchanged.
    if (need != TVeskInfoNeeded::niOverwrite || !dialog_ || !confirm_) return;
    const TJob* job = dialog_->TopJob();
    if (!job) return;
    const OverwriteInfo& asked = engine_->AskedOverwrite();
    // Anything but an upload counts as a download.
    const bool download = asked.Direction != TVeskTransferDirection::tdUpload;
    // The engine's own names are preferred; the job's names fill in when the engine gives none.
    const QString localName = Bytes(asked.LocalName.empty() ? job->LocalName() : asked.LocalName);
    const QString remoteName = Bytes(asked.RemoteName.empty() ? job->RemoteName() : asked.RemoteName);
    const std::int64_t localSize = QFileInfo::exists(localName) ? QFileInfo(localName).size() : kSizeUnknown;
    // existing is the size of the file in the way, source the size of the one being sent. For a
    // download that is the size the job carries from the listing.
    const std::int64_t existing = download ? localSize : asked.RemoteSize;
    const std::int64_t source = download ? job->Bytes().value_or(kSizeUnknown) : localSize;
    // With no current job name the question gets no answer.
    if (dialog_->CurrentJobName().empty()) return;
    const QString target = download ? localName : remoteName;

    const auto skip = [&](const char* why) {
        value = "Cancel";
        if (log_) log_(Text("Skipped \"%1\": %2").arg(Shown(target), Text(why)));
    };
    // A target asked about twice in a row is skipped without asking. Its job is removed and the
    // next one started, so the queue cannot keep stopping on the same file.
    if (confirm_->LastAskedName == target) {
        skip("it was asked about already");
        dialog_->RemoveTopJob();
        dialog_->StartNextJob();
        return;
    }
    confirm_->LastAskedName = target;
    confirm_->Fill(target, existing, source);

    // ctNone means no earlier "All" answer applies to these sizes, so the user is asked.
    int answer = confirm_->RepeatedAnswer(existing, source);
    const bool asking = answer == ctNone;
    if (asking) {
        sounds_.Play(settings_.EventSoundFile(kFileExistRow));
        QPointer<TTransferCommands> self(this);
        QPointer<TfrmConfirm> confirm(confirm_);
        // The transfer window steps aside for the modal question. If this object, the question or
        // the dialog is gone afterwards, nothing more is done.
        dialog_->StepAside(true);
        confirm->exec();
        if (!self || !confirm || !dialog_) return;
        answer = confirm->Tag();
    }
    switch (answer) {
    case ctResume:
        value = "Resume";
        break;
    case ctOverwrite:
        value = "Overwrite";
        break;
    case ctSkip:
        skip("the file exists");
        dialog_->RemoveTopJob();
        // A skipped Execute download must not be opened afterwards.
        dialog_->ExecutePending = false;
        break;
    case ctCancelAll:
        skip("the queue was cancelled");
        // The session is ended before the queue is cleared; any pending Execute is dropped as
        // well.
        dialog_->EndTransferSession();
        dialog_->ClearJobs();
        dialog_->ExecutePending = false;
        break;
    // Any other answer leaves value untouched.
    default:
        break;
    }
    if (asking) dialog_->StepAside(false); // after the answer took its job off the queue
}

} // namespace corvane
