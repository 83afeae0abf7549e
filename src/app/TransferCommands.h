#pragma once
// TTransferCommands: Download, Upload and Execute of the main window, the download
// behind a drag to the desktop, and its answer to the engine's file-exists question.
// It owns the transfer window.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

#include "app/Jobs.h"
#include "app/RemoteDragData.h"
#include "engine/FtpCodes.h"

class QWidget;

namespace corvane {

class TDirsel;
class TDownloadDialog;
class TSettingsForm;
class TSounds;
class TVesk;
class TVeskListView;
class TfrmConfirm;
enum class TRemoteCommand;

class TTransferCommands final : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString&)>;
    TTransferCommands(TVesk& engine, TVeskListView& list, TDirsel& dirsel, TfrmConfirm& confirm,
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
    // Downloads entries of the engine's current folder (folders as trees) into a fresh
    // private folder for a drop on the desktop, waiting for the queue's end while the
    // windows go on. The URLs of the copies; none when the download failed or was
    // cancelled (the reason is in the log).
    QList<QUrl> DownloadForDesktop(const std::string& folder, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& files);
    // Where the last drop on the desktop came down; empty before.
    const QString& DesktopStage() const { return stage_.Path(); }

    // The error ends a transfer that the user's Skip or Cancel aborted.
    bool AbortedByUser(FtpError code) const;

    // The engine's question: only the overwrite question is answered.
    void AnswerQuestion(TVeskInfoNeeded need, std::string& value);
    // Asks before the desktop opens something that runs: an executable or a launcher.
    std::function<bool(const QString& file)> ConfirmOpen;

Q_SIGNALS:
    void RunningChanged();

private:
    void OpenPendingFile();

    TVesk& engine_;
    QPointer<TVesk> engineAlive_; // the window may free the engine first
    QPointer<TVeskListView> list_;
    QPointer<TDirsel> dirsel_;
    QPointer<TfrmConfirm> confirm_;
    TSettingsForm& settings_;
    TSounds& sounds_;
    LogLine log_;
    QPointer<QWidget> window_;
    QPointer<TDownloadDialog> dialog_;
    QString executeFile_;
    TDragStage stage_;
};

} // namespace corvane
