#pragma once
// TRemoteCommands: what the main window's file commands and transfers do. The menus,
// the tool bar and the keys only ask it whether a command can run and run it, so the
// window stays a window. A command it cannot run yet is reported unavailable and its
// menu entries stay disabled.
#include <QObject>
#include <QPointer>

#include "engine/session/ActiveSession.h"

namespace corvane {

class TVeskListView;
class TVeskTreeView;

enum class TRemoteCommand {
    Download,
    Upload,
    UploadFolder, // a local folder as a tree, as a drop does
    Rename,
    Delete,
    Execute,
    NewFolder,
    Properties,
    CopyFtpUrl,
    CopyLocation,
    Back,
    Refresh,         // refill the list and list again
    RefreshOnly,     // list again (the main menu's F5)
    GetDescriptions, // fetch the folder's index file into the Description column
    // The same on the folder of the tree's selected node.
    TreeRename,
    TreeDelete,
    TreeNewFolder,
    TreeCopyFtpUrl,
    TreeCopyLocation,
};

class TRemoteCommands : public QObject {
    Q_OBJECT
public:
    // On the window's session, whichever engine it is.
    TRemoteCommands(TActiveSession& session, TVeskListView* list, TVeskTreeView* tree,
                    QObject* parent = nullptr);
    // On one engine only.
    TRemoteCommands(TRemoteSession* engine, TVeskListView* list, TVeskTreeView* tree,
                    QObject* parent = nullptr);

    // Whether the command is built at all; the window's enabled rules apply on top.
    virtual bool Available(TRemoteCommand command) const;
    virtual void Run(TRemoteCommand command);
    // A job list is being built or a queue runs: commands that would interleave wait.
    virtual bool QueueRunning() const { return false; }

    // The commands that would interleave with a transfer queue: they change the folder
    // or list it, or start another queue.
    static bool Interleaves(TRemoteCommand command);
    // A transfer queue holds the engine: the interleaving commands, and what the list
    // does on its own (open a folder, go up, sort by listing anew), are refused.
    void SetHeld(bool held) { held_ = held; }
    bool Held() const { return held_; }

Q_SIGNALS:
    // QueueRunning() changed.
    void QueueStateChanged();

protected:
    TCurrentSession engine_;
    QPointer<TVeskListView> list_;
    QPointer<TVeskTreeView> tree_;

private:
    bool held_ = false;
};

} // namespace corvane
