#pragma once
// TTransferCommands: Download, Upload and Execute of the main window, the download
// behind a drag to the desktop, and its answer to the engine's file-exists question.
// It owns the transfer window.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/RemoteDragData.h"
#include "app/transfers/Jobs.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/FtpCodes.h"

class QWidget;

namespace corvane {

class TDirsel;
class TDownloadDialog;
class TSettingsForm;
class TSounds;
class TVeskListView;
class TfrmConfirm;
enum class TRemoteCommand;

class TTransferCommands final : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString&)>;
    TTransferCommands(TActiveSession& session, TVeskListView& list, TDirsel& dirsel, TfrmConfirm& confirm,
                      TSettingsForm& settings, TSounds& sounds, LogLine log, QWidget* window);
    ~TTransferCommands() override;

    static bool Handles(TRemoteCommand command);
    void Run(TRemoteCommand command);
    // A list is being built or a queue runs.
    bool Running() const;
    TDownloadDialog& Dialog() const;

    // Uploads local files and folders (chosen, or dropped from the desktop) into a folder
    // of the server; the current one when none is named. A drop keeps folders as a tree.
    bool Upload(const QStringList& localPaths, const std::string& remoteFolder = {},
                TUploadLayout layout = TUploadLayout::Flat);
    // Downloads the list's selection into the folder the picker chooses.
    bool Download();
    // Fetches the one selected file into a fresh private folder and opens it at the end.
    bool Execute();
    // The same for a file of the engine's current folder.
    bool Execute(const std::string& name);
    // Entries of the engine's current folder dropped on a target that takes file URLs.
    // The target waits for the answer and gives up after a few seconds, so only files
    // that come down quickly are fetched while it waits: files of known size, kQuickBytes
    // together, into a fresh private folder, waiting DesktopWaitMs at most. The URLs of
    // those complete by then; the rest keep coming down into that folder, which is then
    // left in place. Folders and larger files come down into DesktopFallbackFolder
    // instead, after the answer, which has no URLs. None either when the download failed
    // or was cancelled. Every way writes a log line saying what went where.
    QList<QUrl> DownloadForDesktop(const std::string& folder, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& files);
    static constexpr std::int64_t kQuickBytes = 4 << 20;
    int DesktopWaitMs = 2000;
    // Empty: the desktop's download folder.
    QString DesktopFallbackFolder;
    // Where the last quick drop came down; empty before, and once that folder is kept.
    const QString& DesktopStage() const { return stage_.Path(); }
    // Entries dropped on a target that named its folder: they come down there through
    // the queue, started after the target has its answer. False (with a log line) when
    // they cannot.
    bool DownloadIntoFolder(const QString& localFolder, const std::string& folder,
                            const std::vector<std::string>& folders, const std::vector<std::string>& files,
                            const QString& note = {});

    // The error ends a transfer that the user's Skip or Cancel aborted.
    bool AbortedByUser(FtpError code) const;

    // The engine's question: only the overwrite question is answered.
    void AnswerQuestion(TVeskInfoNeeded need, std::string& value);
    // The local folder "Upload folder..." sends; empty when none was chosen.
    std::function<QString()> ChooseFolder;
    // Asks before the desktop opens something that runs: an executable or a launcher.
    std::function<bool(const QString& file)> ConfirmOpen;

Q_SIGNALS:
    void RunningChanged();

private:
    void OpenPendingFile();
    bool QuickFiles(const std::vector<std::string>& files) const;
    bool RefuseDesktop(const QString& names, const QString& why) const;
    QString FallbackFolder() const;

    void AskThrough(TRemoteSession* engine);

    TCurrentSession engine_; // null once the window freed the engine
    TSessionPointer asking_; // the engine whose questions this answers
    QPointer<TVeskListView> list_;
    QPointer<TDirsel> dirsel_;
    QPointer<TfrmConfirm> confirm_;
    TSettingsForm& settings_;
    TSounds& sounds_;
    LogLine log_;
    QPointer<QWidget> window_;
    QPointer<TDownloadDialog> dialog_;
    QString executeFile_;
    QStringList executeFolders_; // removed with this object, at the program's end
    TDragStage stage_;
};

} // namespace corvane
