// The folder tree: binding, site roots, following the engine, navigation and drops.
// Engine calls may let the event loop run (and the tree be closed meanwhile), so
// after each the tree checks that it still exists before it touches itself again.
#include "controls/FtpTreeView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "listing/ListCache.h"
#include "listing/ListText.h"

namespace corvane {

namespace {

// Nodes keep their raw name bytes under this role. The visible text is ShownName's rendering,
// which can differ, so every lookup and path uses the role.
constexpr int kNameRole = Qt::UserRole;
constexpr std::string_view kScheme = "ftp://";

} // namespace

// Renames report where the folder is to go instead of changing the node.
class TreeEditDelegate final : public QStyledItemDelegate {
public:
    explicit TreeEditDelegate(TVeskTreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {}
    // The model is never written. The typed name goes to CommitEdit, and the node keeps its old
    // name until the folder is renamed elsewhere.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line) return;
        try {
            tree_->CommitEdit(tree_->itemFromIndex(index), line->text());
        } catch (...) {
        }
    }

private:
    TVeskTreeView* tree_;
};

namespace {

QIcon FolderNodeIcon() {
    QIcon icon;
    const QIcon closed = CachedFolderIcon();
    QIcon open = QIcon::fromTheme(QStringLiteral("folder-open"));
    if (open.isNull()) open = closed;
    // Each size gets the closed folder for the normal state and the open one for the selected
    // state.
    for (const int size : {16, 22, 32}) {
        icon.addPixmap(closed.pixmap(size, size), QIcon::Normal);
        icon.addPixmap(open.pixmap(size, size), QIcon::Selected);
    }
    return icon;
}

QIcon SiteNodeIcon() {
    QIcon icon = QIcon::fromTheme(QStringLiteral("folder-remote"));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("network-server"));
    return icon.isNull() ? CachedFolderIcon() : icon;
}

} // namespace

TVeskTreeView::TVeskTreeView(QWidget* parent)
    : QTreeWidget(parent), Sites(this), folderIcon_(FolderNodeIcon()), siteIcon_(SiteNodeIcon()) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the edit key opens an editor; clicks never do.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setItemDelegate(new TreeEditDelegate(this));
    setIconSize(QSize(16, 16));
    SetAccept(true);

    // Both clicks reach ItemActivated, which decides from webStyle_ which one navigates.
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* node) { ItemActivated(node, false); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* node) { ItemActivated(node, true); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        try {
            ItemExpanded(node);
        } catch (...) {
        }
    });
    // Set only while expansions count as the user's. It stops the next listing from expanding the
    // node again and stops ItemExpanded from acting.
    connect(this, &QTreeWidget::itemCollapsed, this, [this] {
        if (expandHandler_) collapsing_ = true;
    });
    // Node references go with their nodes.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parentIndex, int first, int last) {
                // The loop walks from each kept node up through its ancestors. Removing any
                // ancestor therefore also clears pointers to nodes below it.
                for (QTreeWidgetItem** kept : {&currentRoot_, &currentFolder_, &dropNode_}) {
                    for (QTreeWidgetItem* node = *kept; node; node = node->parent()) {
                        const QModelIndex at = indexFromItem(node);
                        if (at.parent() == parentIndex && at.row() >= first && at.row() <= last) {
                            *kept = nullptr;
                            break;
                        }
                    }
                }
            });
    // clear() resets the model, and this drops every kept node with it.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { currentRoot_ = currentFolder_ = dropNode_ = nullptr; });
}

// The item model goes with the widget's children, after this class is gone: its
// signals must not reach the handlers above any more.
TVeskTreeView::~TVeskTreeView() {
    // Without this, destroying the model would call the lambdas above on a destroyed tree.
    disconnect(model(), nullptr, this, nullptr);
}

std::string TVeskTreeView::NodeText(const QTreeWidgetItem* node) {
    return node ? node->data(0, kNameRole).toByteArray().toStdString() : std::string();
}

void TVeskTreeView::SetClient(TRemoteSession* engine) {
    if (!client_.Active() && engine == client_.data() && (engine == nullptr || events_)) return;
    Attach(engine, EngineEvents::Of(engine));
}

void TVeskTreeView::Follow(TActiveSession& session) {
    Attach(session, &session.Events());
    connect(&session, &TActiveSession::Switched, this, [this] {
        try {
            ClientChanged();
        } catch (...) {
        }
    });
}

void TVeskTreeView::Attach(TCurrentSession client, EngineEvents* events) {
    if (events_) QObject::disconnect(events_, nullptr, this, nullptr);
    if (TActiveSession* previous = client_.Active()) QObject::disconnect(previous, nullptr, this, nullptr);
    client_ = client;
    events_ = events;
    if (events_) Bind();
    ClientChanged();
}

// With a listing on hand, the site root is built first if it is missing, then the listed folders
// are added. With none, the whole tree is cleared.
void TVeskTreeView::ClientChanged() {
    TRemoteSession* engine = client_.data();
    if (!events_ || !engine) return;
    if (engine->Folders.Count + engine->Files.Count > 0) {
        if (engine->LoggedIn && !currentRoot_) LoggedIn();
        AddListedFolders();
    } else {
        clear();
    }
}

void TVeskTreeView::Bind() {
    connect(events_, &EngineEvents::Info, this, [this](FtpInfo code, const std::string&) {
        if (code != FtpInfo::ftpLoggedIn) return;
        try {
            LoggedIn();
        } catch (...) {
        }
    });
    // While a node is edited the tree stands still: a refill would take the edited node
    // away or commit the half-typed name.
    connect(events_, &EngineEvents::DirectoryChanged, this, [this] {
        // The event is only remembered here; closeEditor replays it once the edit ends.
        if (Editing()) {
            followPending_ = true;
            return;
        }
        try {
            FollowDirectory();
        } catch (...) {
        }
    });
    connect(events_, &EngineEvents::ListingDone, this, [this] {
        if (Editing()) {
            listingPending_ = true;
            return;
        }
        try {
            AddListedFolders();
        } catch (...) {
        }
    });
}

void TVeskTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    // Queued, so the replay runs after the editor is fully closed.
    if (followPending_ || listingPending_) QTimer::singleShot(0, this, &TVeskTreeView::FollowPending);
}

void TVeskTreeView::FollowPending() {
    // A new edit may have started meanwhile. The flags then stay set for its close.
    if (Editing()) return;
    // The flags are cleared before the calls, so events arriving during them are kept for a later
    // replay.
    const bool follow = std::exchange(followPending_, false);
    const bool listing = std::exchange(listingPending_, false);
    try {
        if (follow) FollowDirectory();
        if (listing) AddListedFolders();
    } catch (...) {
    }
}

void TVeskTreeView::SetAccept(bool accept) {
    accept_ = accept;
    setAcceptDrops(accept);
    // Drops arrive at the viewport, so it accepts them as well as the widget.
    viewport()->setAcceptDrops(accept);
}

// A byte-exact match on the name role, checked linearly; the first matching child wins.
QTreeWidgetItem* TVeskTreeView::FindChild(QTreeWidgetItem* parent, const std::string& name) const {
    if (!parent) return nullptr;
    const QByteArray wanted = QByteArray::fromStdString(name);
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->data(0, kNameRole).toByteArray() == wanted) return parent->child(i);
    return nullptr;
}

QTreeWidgetItem* TVeskTreeView::AddFolderNode(QTreeWidgetItem* parent, const std::string& name,
                                              bool mayHaveChildren) {
    auto* node = new QTreeWidgetItem(parent);
    node->setData(0, kNameRole, QByteArray::fromStdString(name));
    node->setText(0, ShownName(name));
    node->setIcon(0, folderIcon_);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    // Nodes that may have children always show an indicator, so expanding them can load them.
    // Callers pass false for symbolic links, which show one only once children exist.
    node->setChildIndicatorPolicy(mayHaveChildren ? QTreeWidgetItem::ShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return node;
}

// Showing a node expands its ancestors, which must not count as the user's expansion.
void TVeskTreeView::SelectNode(QTreeWidgetItem* node) {
    if (!node) return;
    // The previous value is restored, not forced on, so calls made while expansions are ignored
    // keep ignoring them.
    const bool handler = std::exchange(expandHandler_, false);
    setCurrentItem(node);
    scrollToItem(node);
    expandHandler_ = handler;
}

// Joins the names below the site root; the root's own text is left out. Root, child "a",
// grandchild "b" gives "/a/b". The root itself or null gives "/".
std::string TVeskTreeView::NodeFolder(QTreeWidgetItem* node) const {
    std::string folder;
    for (; node && node->parent(); node = node->parent())
        folder.insert(0, "/" + NodeText(node));
    return folder.empty() ? std::string("/") : folder;
}

std::string TVeskTreeView::NodePath(QTreeWidgetItem* node) {
    if (!node) return {};
    QTreeWidgetItem* top = node;
    std::string folders;
    for (; top->parent(); top = top->parent()) {
        // Encoded: a folder name must never be read as address syntax.
        const QByteArray encoded =
            QByteArray::fromStdString(NodeText(top)).toPercentEncoding(QByteArray(), QByteArray("~"));
        folders.insert(0, encoded.toStdString() + "/");
    }
    const std::string rootText = NodeText(top);
    // A node under another site root makes that root current, but only if its text starts with the
    // scheme. Otherwise the result is empty.
    if (top != currentRoot_) {
        if (rootText.rfind(kScheme, 0) != 0) return {};
        currentRoot_ = top;
    }
    return rootText + folders;
}

QTreeWidgetItem* TVeskTreeView::PathNode(const std::string& path) {
    return WalkPath(path, true);
}

QTreeWidgetItem* TVeskTreeView::WalkPath(const std::string& path, bool make) {
    QTreeWidgetItem* node = currentRoot_;
    std::string_view rest(path);
    // Walks from the current root; an empty path or "/" gives the root itself. A doubled slash is
    // read as one. A segment still empty after one leading slash is dropped ends the walk early.
    while (node && !rest.empty() && rest != "/") {
        if (rest.front() == '/') rest.remove_prefix(1);
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty()) break;
        QTreeWidgetItem* child = FindChild(node, std::string(segment));
        // Without making nodes, a missing segment returns null.
        if (!child && make) child = AddFolderNode(node, std::string(segment), true);
        node = child;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return node;
}

QTreeWidgetItem* TVeskTreeView::FolderNode(const std::string& folder) {
    return WalkPath(folder, false);
}

void TVeskTreeView::RenameFolderNode(const std::string& folder, const std::string& newName) {
    QTreeWidgetItem* node = FolderNode(folder);
    if (!node || !node->parent() || newName.empty()) return;
    // If the parent already has a node with the new name, the old node is deleted. The removal
    // handler also clears any kept pointers into it.
    if (QTreeWidgetItem* shown = FindChild(node->parent(), newName); shown && shown != node) {
        delete node; // the new name has its node already
        return;
    }
    node->setData(0, kNameRole, QByteArray::fromStdString(newName));
    node->setText(0, ShownName(newName));
}

QTreeWidgetItem* TVeskTreeView::SelectPathNode(const std::string& path) {
    // A path that cannot be walked, because there is no root, leaves the current folder as it was
    // and returns it.
    if (QTreeWidgetItem* node = PathNode(path)) currentFolder_ = node;
    return currentFolder_;
}

void TVeskTreeView::LoggedIn() {
    TRemoteSession* engine = client_.data();
    if (!engine) return;
    // Sites are keyed by host, port, user and password, so logging in again reuses that site's
    // node.
    const std::string key =
        SiteUrl(engine->HostName(), engine->HostPort(), engine->Username, engine->Password);
    currentRoot_ = nullptr;
    if (const int index = Sites.IndexOf(key); index >= 0) {
        currentRoot_ = Sites.Node(index);
        // The list can hold an entry whose node is gone; such an entry is dropped.
        if (!currentRoot_) Sites.Delete(index);
    }
    // Kept off until the end, so expanding the root and revealing the current folder do not open
    // folders.
    expandHandler_ = false;
    if (!currentRoot_) {
        const std::string text = std::string(kScheme) + engine->HostName() + "/";
        auto* root = new QTreeWidgetItem;
        root->setData(0, kNameRole, QByteArray::fromStdString(text));
        root->setText(0, ShownName(text));
        root->setIcon(0, siteIcon_);
        root->setFlags(root->flags() | Qt::ItemIsEditable);
        root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        insertTopLevelItem(0, root);
        Sites.Add(key, root);
        currentRoot_ = root;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // Depth -1 never counts down to 0. Only kPreloadLevels and the node budget limit this
        // preload.
        PreloadPath("/", -1);
        QGuiApplication::restoreOverrideCursor();
    }
    currentRoot_->setExpanded(true);
    SelectPathNode(engine->CurrentDirectory);
    SelectNode(currentFolder_);
    collapsing_ = false;
    expandHandler_ = true;
}

void TVeskTreeView::FollowDirectory() {
    TRemoteSession* engine = client_.data();
    if (!engine || engine->CurrentDirectory.empty() || !currentRoot_) return;
    if (engine->CurrentDirectory == "/")
        currentFolder_ = currentRoot_;
    else
        SelectPathNode(engine->CurrentDirectory.substr(1));
    SelectNode(currentFolder_);
}

void TVeskTreeView::AddListedFolders() {
    TRemoteSession* engine = client_.data();
    if (!engine || !currentRoot_) return;
    expandHandler_ = false;
    QTreeWidgetItem* node = SelectPathNode(engine->CurrentDirectory);
    if (!node) {
        expandHandler_ = true;
        return;
    }
    // A fresh listing replaces the node's children: cached subfolders are preloaded two levels
    // deep, then the listed folders are added. A listing from cache only adds missing names.
    if (!engine->FromCache) {
        qDeleteAll(node->takeChildren());
        PreloadPath(engine->CurrentDirectory, 2);
        currentFolder_ = node;
    }
    const TVeskFileInfoList& folders = engine->Folders;
    for (int i = 0; i < folders.Count; ++i)
        if (!FindChild(node, folders.Name(i)))
            AddFolderNode(node, folders.Name(i), folders.Text(i, colSymbolLink).empty());
    if (node->childCount() > 0) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        // A collapse by the user is honoured once, and the flag is consumed here.
        if (!collapsing_) node->setExpanded(true);
        collapsing_ = false;
    } else {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
    SelectPathNode(engine->CurrentDirectory);
    SelectNode(currentFolder_);
    expandHandler_ = true;
}

void TVeskTreeView::PreloadPath(const std::string& path, int depth) {
    TRemoteSession* engine = client_.data();
    if (!Preload || depth == 0 || !engine) return;
    std::string folder = path;
    const std::string prefix = std::string(kScheme) + engine->HostName();
    // A full site URL is cut down to its folder path before it is walked.
    if (folder.rfind(prefix, 0) == 0) folder.erase(0, prefix.size());
    QTreeWidgetItem* node = PathNode(folder);
    if (!node) return;
    // The engine names cache files after its folder: "/" at the top, "/a/b" below.
    if (folder.empty()) folder = "/";
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    int budget = kPreloadNodes;
    PreloadNode(node, folder, depth, 0, budget);
}

void TVeskTreeView::PreloadNode(QTreeWidgetItem* node, const std::string& folder, int depth, int level,
                                int& budget) {
    TRemoteSession* engine = client_.data();
    // A cache file that cannot be read leaves the node as it is.
    if (!engine || depth == 0 || level >= kPreloadLevels || budget <= 0) return;
    TVeskFileInfoList cached;
    if (!ReadCacheFile(CacheFileName(engine->HostName(), engine->Username, folder, true, engine->HostPort()),
                       cached, 0))
        return;
    std::vector<std::pair<QTreeWidgetItem*, std::string>> added;
    // The budget is shared by the whole recursion and spent per node added. All children of this
    // node are added before any of them is descended into.
    for (int k = 0; k < cached.Count && budget > 0; ++k) {
        const std::string& name = cached.Name(k);
        if (name.empty() || FindChild(node, name)) continue;
        added.emplace_back(AddFolderNode(node, name, cached.Text(k, colSymbolLink).empty()),
                           (folder == "/" ? std::string() : folder) + "/" + name);
        --budget;
    }
    node->setChildIndicatorPolicy(node->childCount() > 0 ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
    for (const auto& [child, childFolder] : added)
        PreloadNode(child, childFolder, depth - 1, level + 1, budget);
}

void TVeskTreeView::ItemActivated(QTreeWidgetItem* node, bool doubleClick) {
    // In web style a single click navigates, otherwise a double click does.
    if (doubleClick == webStyle_) return;
    if (node != currentItem()) return;
    try {
        Navigate();
    } catch (...) {
    }
}

void TVeskTreeView::Navigate() {
    TRemoteSession* engine = client_.data();
    QTreeWidgetItem* node = currentItem();
    // Nothing happens for the folder already shown or while the engine is busy.
    if (!engine || !node || node == currentFolder_ || engine->Busy) return;
    const std::string url = NodePath(node);
    if (url.empty()) return;
    Open(*engine, url); // the tree may be gone when this returns
}

void TVeskTreeView::ItemExpanded(QTreeWidgetItem* node) {
    if (!expandHandler_ || collapsing_) return;
    QPointer<TVeskTreeView> alive(this);
    SelectNode(node);
    TRemoteSession* engine = client_.data();
    // Only a user expansion of a node that shows an indicator but has no children yet opens its
    // folder. The listing that follows fills it.
    if (!engine || node == currentFolder_ || node->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator ||
        node->childCount() > 0 || engine->Busy)
        return;
    const std::string url = NodePath(node);
    if (!url.empty()) Open(*engine, url);
}

void TVeskTreeView::Open(TRemoteSession& engine, const std::string& url) {
    if (auto* ftp = qobject_cast<TVesk*>(engine.Object())) return ftp->OpenURL(url);
    const std::string site = std::string(kScheme) + engine.HostName();
    engine.ChangeDirectory(url.rfind(site, 0) == 0 ? url.substr(site.size()) : url);
}

bool TVeskTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Every node may be renamed but the root of the site the engine is on.
    if (itemFromIndex(index) == currentRoot_) return false;
    return QTreeWidget::edit(index, trigger, event);
}

void TVeskTreeView::CommitEdit(QTreeWidgetItem* node, const QString& newName) {
    if (!node || !node->parent() || newName.isEmpty()) return;
    const std::string name = newName.toStdString();
    // The editor starts from the name as shown: left as it was, nothing is renamed.
    if (name == NodeText(node) || newName == node->text(0)) return;
    const std::string parentFolder = NodeFolder(node->parent());
    // Parent "/a", node "b", typed "c" emits ("/a/b", "/a/c"). Under the root the new path is
    // "/c".
    const std::string to = (parentFolder == "/" ? std::string() : parentFolder) + "/" + name;
    Q_EMIT NodeEdited(NodeFolder(node), to);
}

void TVeskTreeView::dragEnterEvent(QDragEnterEvent* event) {
    if (accept_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QTreeWidget::dragEnterEvent(event);
}

void TVeskTreeView::dragMoveEvent(QDragMoveEvent* event) {
    if (accept_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QTreeWidget::dragMoveEvent(event);
}

void TVeskTreeView::dropEvent(QDropEvent* event) {
    // The node under the drop point is recorded before anything else, even for drops handed to the
    // base class.
    dropNode_ = itemAt(event->position().toPoint());
    if (!accept_ || !event->mimeData()->hasUrls()) {
        QTreeWidget::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    droppedFiles_.clear();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) droppedFiles_.append(url.toLocalFile());
    if (droppedFiles_.isEmpty() || !OnFileDropped) return;
    try {
        OnFileDropped(this);
    } catch (...) {
    }
}

} // namespace corvane
