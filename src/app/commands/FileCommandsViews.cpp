// What the file list and the folder tree do on their own: open a folder on a double
// click or Enter, go up on Backspace, sort by a clicked column, rename in place, and
// drags. A drag of list rows carries this window's private type and key; only such a
// drag, dropped on a folder row or a folder node of this site, moves remote entries.
// Dropped elsewhere (a file manager), it downloads them for the target, the ways
// TRemoteDragData offers. Files dragged in from the desktop never move anything here:
// they are handed on.
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <iterator>

#include "app/Guarded.h"
#include "app/commands/FileCommands.h"
#include "app/commands/RemoteDragData.h"
#include "app/transfers/Jobs.h"
#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"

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

// A link shows as a folder when its target's name looks like one; the server has the
// last word. A link it will not enter is a file from then on, and opening it fetches
// and opens it as a file. Other files are not opened here.
void TFileCommands::OpenSelected() {
    if (!list_ || !engine_ || Held()) return;
    if (list_->ParentRowSelected()) {
        engine_->ChangeToParent();
        return;
    }
    const std::string folder = listFolder_;
    const std::vector<std::string>& folders = list_->SelectedFolders();
    if (folders.empty()) {
        const std::vector<std::string>& files = list_->SelectedFiles();
        if (files.size() == 1 && engine_->LinkTakenAsFile(JoinPath(folder, files.front())))
            OpenLinkAsFile(folder, files.front());
        return;
    }
    const std::string name = folders.front();
    if (!ListedLink(name)) {
        engine_->ChangeDirectory(PathIn(folder, name));
        return;
    }
    Enqueue({"open " + name, ntDirectoryChanged,
             [this, folder, name] {
                 engine_->ChangeDirectory(PathIn(folder, name));
                 return true;
             },
             [this, folder, name](bool succeeded) {
                 if (!succeeded && engine_ && engine_->Connected && engine_->CurrentDirectory.empty())
                     LinkRefused(folder, name);
             }});
}

bool TFileCommands::ListedLink(const std::string& name) const {
    const TPackedList& folders = list_->Model()->Folders();
    for (int i = 0; i < folders.Count; ++i)
        if (folders.Name(i) == name) return folders.Text(i, colSymbolLink).rfind("->", 0) == 0;
    return false;
}

// The refusal left the engine nowhere: it goes back to the folder, whose rows then show
// the link as a file, and the file is opened.
void TFileCommands::LinkRefused(const std::string& folder, const std::string& name) {
    engine_->TakeLinkAsFile(JoinPath(folder, name));
    LogLine(QStringLiteral("%1 is a link the server does not enter: it is opened as a file")
                .arg(ShownName(JoinPath(folder, name))));
    // Queued behind the main window's listing after the refusal (the queue moves on soon).
    queue_.push_back({"back to " + folder,
                      ntDirectoryChanged,
                      [this, folder] {
                          engine_->ChangeDirectory(folder);
                          return true;
                      },
                      {}});
    OpenLinkAsFile(folder, name, false);
}

void TFileCommands::OpenLinkAsFile(const std::string& folder, const std::string& name, bool now) {
    if (!OpenFile) return;
    Pending open{"open " + name,
                 kNextTurn,
                 [this, folder, name] {
                     // The file is fetched from the folder the link is in.
                     if (engine_->CurrentDirectory == folder) OpenFile(name);
                     return false;
                 },
                 {}};
    if (now)
        Enqueue(std::move(open));
    else
        queue_.push_back(std::move(open));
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

// The rows on show are sorted again; only Refresh lists the folder again. A second
// click on the same column turns the order round.
void TFileCommands::SortByColumn(int column) {
    if (!list_ || Held()) return;
    const TVeskSortBase sort = SortForColumn(column, list_->SortType);
    list_->SortBy(sort, sort == list_->SortType ? !list_->Ascending : true);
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

// A press on a file or folder row and a move past the drag distance start a drag of the
// selection, as in a file manager: the view's own press has selected the row (or kept a
// selection it belongs to). A press elsewhere draws a rubber band as usual.
bool TFileCommands::ListMouse(QAbstractItemView* view, QEvent* event) {
    if (!view) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = view->indexAt(pos);
        const TVeskRowKind kind = index.isValid() ? list_->RowKind(index.row()) : TVeskRowKind::rkNone;
        pressPos_ = pos;
        pressRow_ = mouse->button() == Qt::LeftButton &&
                            (kind == TVeskRowKind::rkFolder || kind == TVeskRowKind::rkFile)
                        ? index.row()
                        : -1;
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressRow_ < 0 || !(mouse->buttons() & Qt::LeftButton)) return false;
        if ((mouse->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
            return true; // no rubber band over a row about to be dragged
        // A Ctrl press may have taken the row out of the selection: then there is nothing to drag.
        const bool selected = list_->SelectionModel()->isRowSelected(pressRow_, QModelIndex());
        pressRow_ = -1;
        if (!selected) return false;
        StartDrag(view);
        return true;
    }
    case QEvent::MouseButtonRelease:
        pressRow_ = -1;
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
    TRemoteDragData::DirectSave direct;
    if (SaveForDesktop && NewDirectSaveProperty) direct.property = NewDirectSaveProperty();
    if (direct.property) {
        // The target joins the name to its folder; the entries keep their own names.
        const std::string& first = dragged.folders.empty() ? dragged.files.front() : dragged.folders.front();
        direct.fileName = QByteArray::fromStdString(first);
        direct.save = [save = SaveForDesktop, dragged](const QString& localFolder) {
            return save(localFolder, dragged.folder, dragged.folders, dragged.files);
        };
    }
    dragged_ = std::move(dragged);
    return std::make_unique<TRemoteDragData>(QString::fromLatin1(kDragType), dragKey_, std::move(fetch),
                                             std::move(direct));
}

void TFileCommands::StartDrag(QAbstractItemView* view) {
    std::unique_ptr<QMimeData> mime = SelectionDragData();
    if (!mime) return;
    QPointer<TFileCommands> self(this);
    auto* drag = new QDrag(view); // Qt deletes it when the drag ends
    // The drag's source window exists once the drag runs.
    QPointer<TRemoteDragData> data(static_cast<TRemoteDragData*>(mime.get()));
    QTimer::singleShot(0, drag, [data] {
        if (data) data->ProposeDirectSave();
    });
    data->SetDragging(true);
    drag->setMimeData(mime.release());
    // A move inside the window, a copy to the desktop.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (data) data->SetDragging(false); // dropped: the target asks from now on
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
