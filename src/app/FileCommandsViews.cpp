// What the file list and the folder tree do on their own: open a folder on a double
// click or Enter, go up on Backspace, sort by a clicked column, rename in place, and
// drags. A drag of list rows carries this window's private type and key; only such a
// drag, dropped on a folder row or a folder node of this site, moves remote entries.
// Dropped elsewhere (the desktop's file manager) it downloads them there. Files dragged
// in from the desktop never move anything here: they are handed on.
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>
#include <iterator>

#include "app/FileCommands.h"
#include "app/Guarded.h"
#include "app/RemoteDragData.h"
#include "controls/FtpListView.h"
#include "controls/FtpTreeView.h"
#include "engine/Ftp.h"

namespace corvane {

void TFileCommands::HookViews() {
    if (list_) {
        list_->SetReadOnly(false);
        connect(list_, &TVeskListView::NameEdited, this,
                [this](TVeskRowKind, const std::string& fromName, const QString& newName) {
                    Guarded([&] { ListNameEdited(fromName, newName); });
                });
        // The rows change only through a refill, which waits while a name is edited.
        connect(list_->Model(), &QAbstractItemModel::modelReset, this, [this] {
            if (engine_) listFolder_ = engine_->CurrentDirectory;
        });
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_->ReportView()),
                                        static_cast<QAbstractItemView*>(list_->IconView())}) {
            view->installEventFilter(this);
            view->viewport()->installEventFilter(this);
            connect(view, &QAbstractItemView::doubleClicked, this,
                    [this] { Guarded([this] { OpenSelected(); }); });
        }
        QHeaderView* header = list_->ReportView()->header();
        header->setSectionsClickable(true);
        connect(header, &QHeaderView::sectionClicked, this,
                [this](int column) { Guarded([this, column] { SortByColumn(column); }); });
        list_->OnFileDropped = [this](TVeskListView* list) {
            const int row = list->DropTargetRow();
            DesktopDrop(list->DroppedFiles(), list->RowKind(row) == TVeskRowKind::rkFolder
                                                  ? JoinPath(listFolder_, list->RowName(row))
                                                  : listFolder_);
        };
    }
    if (tree_) {
        tree_->viewport()->installEventFilter(this);
        connect(tree_, &TVeskTreeView::NodeEdited, this,
                [this](const std::string& fromFolder, const std::string& toFolder) {
                    Guarded([&] { TreeNodeEdited(fromFolder, toFolder); });
                });
        tree_->OnFileDropped = [this](TVeskTreeView* tree) {
            QTreeWidgetItem* node = tree->DropTargetNode();
            QTreeWidgetItem* top = node;
            while (top && top->parent())
                top = top->parent();
            DesktopDrop(tree->DroppedFiles(),
                        node && top == tree->CurrentSiteRoot() ? tree->NodeFolder(node) : listFolder_);
        };
    }
}

void TFileCommands::DesktopDrop(const QStringList& paths, const std::string& folder) {
    if (!paths.isEmpty()) Q_EMIT LocalFilesDropped(paths, folder);
}

// --- Opening, going up, sorting ---------------------------------------------------------

void TFileCommands::OpenSelected() {
    if (!list_ || !engine_ || Held()) return;
    if (list_->ParentRowSelected()) {
        engine_->ChangeToParent();
        return;
    }
    const std::vector<std::string>& folders = list_->SelectedFolders();
    if (folders.empty()) return; // files are not opened here
    engine_->ChangeDirectory(PathIn(listFolder_, folders.front()));
}

void TFileCommands::GoUp() {
    Run(TRemoteCommand::Back);
}

TVeskSortBase TFileCommands::SortForColumn(int column, TVeskSortBase current) {
    static constexpr TVeskSortBase kSorts[] = {
        TVeskSortBase::stName,     TVeskSortBase::stSize,        TVeskSortBase::stFileType,
        TVeskSortBase::stDateTime, TVeskSortBase::stAttrib,      TVeskSortBase::stOwner,
        TVeskSortBase::stGroup,    TVeskSortBase::stDescription,
    };
    static_assert(std::size(kSorts) == TVeskListModel::kColumnCount);
    return column >= 0 && column < TVeskListModel::kColumnCount ? kSorts[column] : current;
}

void TFileCommands::SortByColumn(int column) {
    if (!list_ || !engine_ || Held()) return;
    list_->SortType = SortForColumn(column, list_->SortType);
    engine_->Refresh();
}

// --- Events of the views ----------------------------------------------------------------

bool TFileCommands::eventFilter(QObject* watched, QEvent* event) {
    bool handled = false;
    Guarded([&] {
        if (list_ && (watched == list_->ReportView() || watched == list_->IconView())) {
            handled = ListKey(event);
            return;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            handled = DragEvent(widget, event);
            return;
        default:
            break;
        }
        if (!list_) return;
        if (widget == list_->ReportView()->viewport()) handled = ListMouse(list_->ReportView(), event);
        if (widget == list_->IconView()->viewport()) handled = ListMouse(list_->IconView(), event);
    });
    return handled || TRemoteCommands::eventFilter(watched, event);
}

bool TFileCommands::ListKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
    switch (key->key()) {
    case Qt::Key_Backspace:
        GoUp();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OpenSelected();
        return true;
    default:
        return false;
    }
}

// A press on a selected row and a move past the drag distance start a drag of the
// selection; any other press and move selects as usual.
bool TFileCommands::ListMouse(QAbstractItemView* view, QEvent* event) {
    if (!view) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = view->indexAt(pos);
        const TVeskRowKind kind = index.isValid() ? list_->RowKind(index.row()) : TVeskRowKind::rkNone;
        pressPos_ = pos;
        pressOnSelection_ = mouse->button() == Qt::LeftButton &&
                            (kind == TVeskRowKind::rkFolder || kind == TVeskRowKind::rkFile) &&
                            list_->SelectionModel()->isRowSelected(index.row(), QModelIndex());
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!pressOnSelection_ || !(mouse->buttons() & Qt::LeftButton)) return false;
        if ((mouse->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
            return true; // no rubber band over a selection about to be dragged
        pressOnSelection_ = false;
        StartDrag(view);
        return true;
    }
    case QEvent::MouseButtonRelease:
        pressOnSelection_ = false;
        return false;
    default:
        return false;
    }
}

// --- Drags ------------------------------------------------------------------------------

std::unique_ptr<QMimeData> TFileCommands::SelectionDragData() {
    if (!list_) return nullptr;
    Dragged dragged;
    dragged.folder = listFolder_;
    dragged.files = list_->SelectedFiles();
    dragged.folders = list_->SelectedFolders();
    if (dragged.files.empty() && dragged.folders.empty()) return nullptr;
    dragged.active = true;
    TRemoteDragData::Fetch fetch;
    if (FetchForDesktop)
        fetch = [fetch = FetchForDesktop, dragged] {
            return fetch(dragged.folder, dragged.folders, dragged.files);
        };
    dragged_ = std::move(dragged);
    return std::make_unique<TRemoteDragData>(QString::fromLatin1(kDragType), dragKey_, std::move(fetch));
}

void TFileCommands::StartDrag(QAbstractItemView* view) {
    std::unique_ptr<QMimeData> mime = SelectionDragData();
    if (!mime) return;
    QPointer<TFileCommands> self(this);
    auto* drag = new QDrag(view); // Qt deletes it when the drag ends
    drag->setMimeData(mime.release());
    // A move inside the window, a copy to the desktop.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (self) dragged_ = {};
}

bool TFileCommands::IsOwnDrag(const QMimeData* mime) const {
    return dragged_.active && mime && mime->data(QString::fromLatin1(kDragType)) == dragKey_;
}

bool TFileCommands::DragEvent(QWidget* viewport, QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event); // enter and move events are drop events too
    const QMimeData* mime = drop->mimeData();
    if (!mime || !mime->hasFormat(QString::fromLatin1(kDragType))) return false; // the views' own drops
    if (!IsOwnDrag(mime)) {
        drop->ignore();
        return true;
    }
    const bool onTree = tree_ && viewport == tree_->viewport();
    const QPoint pos = drop->position().toPoint();
    std::string folder;
    const bool target = onTree ? TreeDropTarget(pos, folder) : ListDropTarget(pos, folder);
    if (event->type() == QEvent::DragEnter || target) {
        drop->setDropAction(Qt::MoveAction);
        drop->accept();
    } else {
        drop->ignore();
    }
    if (event->type() == QEvent::Drop && target) MoveDragged(folder, !onTree);
    return true;
}

bool TFileCommands::ListDropTarget(const QPoint& pos, std::string& folder) const {
    if (!list_ || dragged_.folder != listFolder_) return false;
    const int row = list_->RowAt(pos);
    if (list_->RowKind(row) != TVeskRowKind::rkFolder) return false; // never the parent row or a file
    const std::string& name = list_->RowName(row);
    if (std::find(dragged_.folders.begin(), dragged_.folders.end(), name) != dragged_.folders.end())
        return false;
    folder = JoinPath(dragged_.folder, name);
    return true;
}

// Onto the tree only files move: a folder dropped on its own subtree must not vanish.
bool TFileCommands::TreeDropTarget(const QPoint& pos, std::string& folder) const {
    if (!tree_ || dragged_.files.empty()) return false;
    QTreeWidgetItem* node = tree_->itemAt(pos);
    if (!node || !node->parent()) return false;
    QTreeWidgetItem* top = node;
    while (top->parent())
        top = top->parent();
    if (top != tree_->CurrentSiteRoot()) return false;
    folder = tree_->NodeFolder(node);
    return folder != dragged_.folder;
}

void TFileCommands::MoveDragged(const std::string& targetFolder, bool withFolders) {
    const Dragged dragged = dragged_;
    dragged_ = {}; // a drop ends the drag
    std::vector<std::string> names = dragged.files;
    if (withFolders) names.insert(names.end(), dragged.folders.begin(), dragged.folders.end());
    if (names.empty()) return;
    Enqueue({"move",
             ntFileRenamed,
             [this, dragged, names, targetFolder] {
                 std::vector<std::string> paths;
                 for (const std::string& name : names)
                     paths.push_back(PathIn(dragged.folder, name));
                 engine_->MoveFiles(paths, targetFolder);
                 return true;
             },
             {}});
}

} // namespace corvane
