#pragma once
// TFileCommands: the main window's commands on remote files and folders (rename, delete,
// new folder, properties, copying an address, back, refresh) and what the file list and
// the folder tree do on their own (double click, Enter, Backspace, a click on a column
// header, drags between the two).
//
// Every command that changes the server waits its turn: it is started when the engine
// is idle and the command before it has settled, so two commands never share the
// control connection and a delete of many entries runs one entry after another. Names
// are taken from the rows as the list shows them, together with the folder the rows
// belong to; when the engine has moved to another folder by the time a command runs,
// the command names the entry by its full path.
//
// One class over two files: FileCommands.cpp (the commands and their queue) and
// FileCommandsViews.cpp (the list's and the tree's own mouse, key and drag handling).
#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/RemoteCommands.h"

class QAbstractItemView;
class QDropEvent;
class QMimeData;
class QTimer;
class QTreeWidgetItem;

namespace corvane {

class EngineEvents;
class TAtrib;
class TDirectSaveProperty;
class TVeskMessenger;
enum class TVeskSortBase;

class TFileCommands : public TRemoteCommands {
    Q_OBJECT
public:
    // The private type of a drag of list rows; only drags of this window carry its key.
    static constexpr const char* kDragType = "application/x-corvane-remote";

    TFileCommands(TActiveSession& session, TVeskListView* list, TVeskTreeView* tree, TVeskMessenger* log,
                  TAtrib* atrib, QObject* parent = nullptr);
    ~TFileCommands() override;

    bool Available(TRemoteCommand command) const override;
    void Run(TRemoteCommand command) override;

    // The folder the list's rows belong to (the engine's folder of the last refill).
    const std::string& ListFolder() const { return listFolder_; }
    // Commands waiting for the engine, the running one included.
    int Waiting() const;

    // The list's selected files and folders as a drag of this window (null when none);
    // the drag is remembered until the next one. It offers URLs to other programs when
    // FetchForDesktop is set, and a direct save when SaveForDesktop is set and
    // NewDirectSaveProperty gives a property.
    std::unique_ptr<QMimeData> SelectionDragData();

    // For a drop outside the window, of entries of `folder` (its chosen folders and files):
    // the URLs of local copies that are complete, none on failure ...
    using DesktopFetch =
        std::function<QList<QUrl>(const std::string& folder, const std::vector<std::string>& folders,
                                  const std::vector<std::string>& files)>;
    DesktopFetch FetchForDesktop;
    // ... and the start of their download into the local folder a target named.
    using DesktopSave =
        std::function<bool(const QString& localFolder, const std::string& folder,
                           const std::vector<std::string>& folders, const std::vector<std::string>& files)>;
    DesktopSave SaveForDesktop;
    // The direct-save property of a new drag (tests give their own).
    std::function<std::shared_ptr<TDirectSaveProperty>()> NewDirectSaveProperty;
    // Fetches a file of the engine's current folder and opens it (a link the server
    // would not enter is opened so).
    std::function<void(const std::string& name)> OpenFile;

    // Address texts as the copy commands put them on the clipboard.
    QString FtpAddress(const std::string& path) const;
    static std::string LocationOf(const std::string& folder); // "/pub/incoming/", "/"
    // An entry of a folder by its path ("/pub" and "a" give "/pub/a").
    static std::string JoinPath(const std::string& folder, const std::string& name);

    // The list's sort keys by column index ("Name" ... "Description").
    static TVeskSortBase SortForColumn(int column, TVeskSortBase current);

Q_SIGNALS:
    // Files from the desktop were dropped on the list or the tree; remoteFolder is the
    // folder the drop aimed at (a folder row or node, else the list's folder).
    void LocalFilesDropped(const QStringList& paths, const std::string& remoteFolder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How a started command shows that it is over: the engine's completion notification
    // of its operation (raised after a failure too), the reply to a mode change, or the
    // next turn of the event loop (a lookup that waited inside the call).
    static constexpr int kModeReply = -1;
    static constexpr int kNextTurn = -2;
    static constexpr int kSettled = -3; // the engine settled the call, with or without an event
    struct Pending {
        std::string what;                  // for the log when it is dropped
        int ends = kNextTurn;              // a notification number, kModeReply or kNextTurn
        std::function<bool()> start;       // false: nothing was started, nothing to wait for
        std::function<void(bool)> settled; // with success; may be empty
    };
    struct Dragged {
        bool active = false;
        std::string folder;
        std::vector<std::string> files, folders;
    };

    // FileCommands.cpp: the queue
    void Enqueue(Pending pending);
    void PumpSoon();
    void Pump();
    void Finish(bool succeeded);
    void Notified(int number);
    void SessionEnded();
    // The name of an entry of `folder` as the engine should get it now.
    std::string PathIn(const std::string& folder, const std::string& name) const;
    // The typed name as bytes; false (with a log line) when it cannot be sent.
    bool TypedName(const QString& typed, std::string& name);
    void LogLine(const QString& line, bool error = false);

    // FileCommands.cpp: the commands
    int SelectedEntryRow() const;
    void StartListRename();
    void ListNameEdited(const std::string& fromName, const QString& newName);
    void TreeNodeEdited(const std::string& fromFolder, const std::string& toFolder);
    void StartTreeRename();
    void DeleteSelection();
    void DeleteTreeNode();
    bool ConfirmDelete(const std::vector<std::string>& names);
    void NewFolder(bool inTree);
    void ShowProperties();
    void SendMode(const std::string& name, int mode);
    void CopyAddress(TRemoteCommand command);
    void GetDescriptions();
    // The FTP engine's index-file download; false on another engine (nothing started).
    bool GetIndexFile(const std::string& name, const std::string& localName);
    QTreeWidgetItem* SiteNode() const; // the tree's selected node of this site, below its root
    QWidget* DialogParent() const;

    // FileCommandsViews.cpp
    void HookViews();
    void OpenSelected();
    bool ListedLink(const std::string& name) const;
    void LinkRefused(const std::string& folder, const std::string& name);
    void OpenLinkAsFile(const std::string& folder, const std::string& name, bool now = true);
    void GoUp();
    void SortByColumn(int column);
    bool ListMouse(QAbstractItemView* view, QEvent* event);
    bool ListKey(QEvent* event);
    bool DragEvent(QWidget* viewport, QEvent* event);
    bool ListDropTarget(const QPoint& pos, std::string& folder) const;
    bool TreeDropTarget(const QPoint& pos, std::string& folder) const;
    void MoveDragged(const std::string& targetFolder, bool withFolders);
    void StartDrag(QAbstractItemView* view);
    bool IsOwnDrag(const QMimeData* mime) const;
    void DesktopDrop(const QStringList& paths, const std::string& folder);

    QPointer<EngineEvents> events_;
    QPointer<TVeskMessenger> log_;
    QPointer<TAtrib> atrib_;
    std::string listFolder_;
    std::deque<Pending> queue_;
    std::unique_ptr<Pending> running_; // started, its end not seen yet
    std::uint64_t runs_ = 0;           // counts started commands
    bool runningFailed_ = false;       // an error was reported since it started
    std::optional<bool> endedEarly_;   // it ended inside its own start function
    bool starting_ = false;
    bool pumpPosted_ = false;
    QTimer* idlePoll_;
    QByteArray dragKey_;
    Dragged dragged_;
    QPoint pressPos_;
    int pressRow_ = -1; // a file or folder row pressed with the left button, -1 else
};

} // namespace corvane
