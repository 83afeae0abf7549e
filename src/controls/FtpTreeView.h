#pragma once
// TVeskTreeView: the remote folders of the sites visited, as a tree. Each site gets a
// root "ftp://server/"; folders appear below it as they are listed (or preloaded from
// the listing cache). Clicking a node sends the engine there; when the engine changes
// folder or finishes a listing, the tree follows. Node texts are the names as bytes,
// shown decoded.
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

#include "controls/FtpTreeViewSites.h"

#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"

namespace corvane {

class EngineEvents;

class TVeskTreeView final : public QTreeWidget {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(TVeskTreeView*)>;

    // Bounds of one preload: levels below its start and nodes it adds.
    static constexpr int kPreloadLevels = 64;
    static constexpr int kPreloadNodes = 100000;

    explicit TVeskTreeView(QWidget* parent = nullptr);
    ~TVeskTreeView() override;

    TRemoteSession* Client() const { return client_.data(); }
    // One engine (null: none).
    void SetClient(TRemoteSession* engine);
    // The window's session, across its switches.
    void Follow(TActiveSession& session);
    bool Accept() const { return accept_; }
    void SetAccept(bool accept);
    bool WebStyle() const { return webStyle_; }
    void SetWebStyle(bool webStyle) { webStyle_ = webStyle; }
    bool Preload = true;

    TVeskSiteInfo Sites;
    const QStringList& DroppedFiles() const { return droppedFiles_; }
    NotifyEvent OnFileDropped;
    QTreeWidgetItem* DropTargetNode() const { return dropNode_; }

    // The ftp:// address of a node: the site root's text and the node's folder names,
    // percent-encoded, each followed by "/". Empty without a node or an ftp:// root.
    std::string NodePath(QTreeWidgetItem* node);
    // The folder of a node on its server ("/", "/pub", "/pub/incoming"), as bytes.
    std::string NodeFolder(QTreeWidgetItem* node) const;
    // Finds or makes the node of a remote folder below the current site root and
    // makes it the current folder node.
    QTreeWidgetItem* SelectPathNode(const std::string& path);
    // Fills sub-folders from the listing cache, `depth` levels deep (negative: up to the bound).
    void PreloadPath(const std::string& path, int depth);
    void Navigate();
    // Sends the engine to a node's address: OpenURL on FTP, the address's folder elsewhere.
    void Open(TRemoteSession& engine, const std::string& url);
    void FollowDirectory();
    void AddListedFolders();

    QTreeWidgetItem* CurrentSiteRoot() const { return currentRoot_; }
    QTreeWidgetItem* CurrentFolderNode() const { return currentFolder_; }
    // The node of a folder of the current site ("/pub/incoming"), without making one;
    // null when the tree does not show it.
    QTreeWidgetItem* FolderNode(const std::string& folder);
    // The server renamed a folder: its node (when shown) takes the new name, children kept.
    void RenameFolderNode(const std::string& folder, const std::string& newName);
    // A node's text is being edited in place.
    bool Editing() const { return state() == EditingState; }
    // The name bytes a node stands for.
    static std::string NodeText(const QTreeWidgetItem* node);

Q_SIGNALS:
    // An in-place edit of a folder node ended: the folder it was and where it is to go
    // (the parent's folder and the new name), as bytes. The node keeps its old text.
    void NodeEdited(const std::string& fromFolder, const std::string& toFolder);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Bind();
    void LoggedIn();
    void ItemExpanded(QTreeWidgetItem* node);
    void ItemActivated(QTreeWidgetItem* node, bool doubleClick);
    QTreeWidgetItem* AddFolderNode(QTreeWidgetItem* parent, const std::string& name, bool mayHaveChildren);
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& name) const;
    QTreeWidgetItem* PathNode(const std::string& path);
    QTreeWidgetItem* WalkPath(const std::string& path, bool make);
    void PreloadNode(QTreeWidgetItem* node, const std::string& folder, int depth, int level, int& budget);
    void SelectNode(QTreeWidgetItem* node);
    void CommitEdit(QTreeWidgetItem* node, const QString& newName);
    void ForgetNode(QTreeWidgetItem* node);
    void FollowPending();

    void Attach(TCurrentSession client, EngineEvents* events);
    void ClientChanged(); // shows what the engine (a new one after a switch) holds
    TCurrentSession client_;
    QPointer<EngineEvents> events_;
    bool accept_ = true;
    bool webStyle_ = true;
    QStringList droppedFiles_;
    QTreeWidgetItem* dropNode_ = nullptr;
    QTreeWidgetItem* currentRoot_ = nullptr;
    QTreeWidgetItem* currentFolder_ = nullptr;
    bool collapsing_ = false;
    bool expandHandler_ = false; // installed after the first login, off while the tree fills itself
    // The engine moved on while a node was being edited: followed once the editor closes.
    bool followPending_ = false;
    bool listingPending_ = false;
    QIcon folderIcon_;
    QIcon siteIcon_;

    friend class TreeEditDelegate;
};

} // namespace corvane
