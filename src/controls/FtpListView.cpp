// The list widget: binding, refill, selection and drops. The refill copies the
// engine's lists and resets the model in one go; it never lets the event loop run,
// so no notification can re-enter it half way, and it waits while a name is being
// edited so the editor's row keeps its entry.
#include "controls/FtpListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QStackedLayout>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <unordered_set>

#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "listing/ListText.h"

namespace corvane {

namespace {

// Type-ahead through the model's own search for both kinds of view.
class ReportTree final : public QTreeView {
public:
    using QTreeView::QTreeView;
    // QTreeView has its own keyboardSearch; calling the QAbstractItemView version instead sends
    // type-ahead to the model's match, which the model answers from its cached upper-case names.
    void keyboardSearch(const QString& search) override { QAbstractItemView::keyboardSearch(search); }
    // state() is protected; this and its IconList twin expose it so Editing() can ask either view
    // whether an editor is open.
    bool IsEditing() const { return state() == EditingState; }
};

class IconList final : public QListView {
public:
    using QListView::QListView;
    bool IsEditing() const { return state() == EditingState; }
};

// Shows the busy cursor for the scope's lifetime; the destructor restores it even when the refill
// throws, and copying is barred so one scope never restores twice.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

TVeskListView::TVeskListView(QWidget* parent)
    : QWidget(parent), model_(new TVeskListModel(this)), reportDelegate_(new TVeskListDelegate(this)),
      iconDelegate_(new TVeskListDelegate(this)), selection_(new QItemSelectionModel(model_, this)),
      report_(new ReportTree(this)), icons_(new IconList(this)), stack_(new QStackedLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    // Both views share the model and one selection model, so switching style keeps the rows and
    // the selection as they are.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setModel(model_);
        // setModel gave the view its own selection model; it is swapped for the shared one and
        // deleted here, as setSelectionModel leaves the old one alive.
        QItemSelectionModel* own = view->selectionModel();
        view->setSelectionModel(selection_);
        delete own;
        view->setItemDelegate(view == report_ ? reportDelegate_ : iconDelegate_);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Drags and drops arrive at the viewports, so the filter sits there and tells the two
        // views apart by viewport.
        view->viewport()->installEventFilter(this);
        stack_->addWidget(view);
    }
    report_->setRootIsDecorated(false);
    report_->setItemsExpandable(false);
    report_->setUniformRowHeights(true);
    report_->setAllColumnsShowFocus(true);
    report_->header()->setStretchLastSection(false);
    report_->header()->setSectionsMovable(false);
    report_->header()->setSortIndicatorShown(true);
    for (int c = 0; c < TVeskListModel::kColumnCount; ++c)
        report_->header()->resizeSection(c, TVeskListModel::kColumnWidths[c]);
    icons_->setUniformItemSizes(true);
    icons_->setResizeMode(QListView::Adjust); // icons arrange themselves
    icons_->setModelColumn(TVeskListModel::colName);
    stack_->setCurrentWidget(report_);
    setFocusProxy(report_);
    ShowSortIndicator();

    connect(model_, &TVeskListModel::NameEdited, this, &TVeskListView::NameEdited);
    // A refill put off while a name was edited is run by EditorClosed; the zero-delay timer calls
    // it from the event loop once the closeEditor handlers have returned.
    for (TVeskListDelegate* delegate : {reportDelegate_, iconDelegate_})
        connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] {
            // After the view has finished closing the editor.
            QTimer::singleShot(0, this, [this] { EditorClosed(); });
        });
}

// Model, delegate and views are children, destroyed after this class: their
// signals (an editor closed on the way out) must not reach it any more.
TVeskListView::~TVeskListView() {
    disconnect(model_, nullptr, this, nullptr);
    disconnect(reportDelegate_, nullptr, this, nullptr);
    disconnect(iconDelegate_, nullptr, this, nullptr);
}

// The report style uses the tree; the icon, small-icon and list styles all share the one list
// view.
QAbstractItemView* TVeskListView::CurrentView() const {
    return viewStyle_ == TViewStyle::vsReport ? static_cast<QAbstractItemView*>(report_) : icons_;
}

void TVeskListView::SetClient(TRemoteSession* engine) {
    // Returns at once when no session is followed, the engine is already the bound one and either
    // it is null or its events are connected; otherwise, including after Follow, it rebinds.
    if (!client_.Active() && engine == client_.data() && (engine == nullptr || events_)) return;
    Attach(engine, EngineEvents::Of(engine));
}

void TVeskListView::Follow(TActiveSession& session) {
    // Attach first drops the connections of the previously followed session, so following the same
    // session again leaves one Switched connection; a later SetClient ends the following.
    // Exceptions are swallowed so none escapes into signal delivery.
    Attach(session, &session.Events());
    connect(&session, &TActiveSession::Switched, this, [this] {
        try {
            ClientChanged();
        } catch (...) {
        }
    });
}

void TVeskListView::Attach(TCurrentSession client, EngineEvents* events) {
    // Old notifications are cut before the new client is stored, so a late ListingDone from the
    // previous engine no longer refills this view.
    if (events_) QObject::disconnect(events_, nullptr, this, nullptr);
    if (TActiveSession* previous = client_.Active()) QObject::disconnect(previous, nullptr, this, nullptr);
    client_ = client;
    events_ = events;
    if (events_) Bind();
    ClientChanged();
}

void TVeskListView::ClientChanged() {
    // Rows are built only when events are bound and the engine holds at least one entry: an engine
    // with 0 folders and 0 files clears the list, without a parent row even below the root.
    TRemoteSession* engine = client_.data();
    if (events_ && engine && engine->Folders.Count + engine->Files.Count > 0)
        Refill();
    else
        model_->Clear();
}

void TVeskListView::Bind() {
    connect(events_, &EngineEvents::ListingDone, this, [this] {
        try {
            Refill();
        } catch (...) {
        }
    });
    // Only the descriptions change: the model keeps its rows, order and selection instead of
    // resetting.
    connect(events_, &EngineEvents::IndexFileReceived, this, [this] {
        try {
            if (client_) model_->TakeDescriptions(client_->Folders, client_->Files);
        } catch (...) {
        }
    });
}

void TVeskListView::UpdateView() {
    if (client_) Refill();
}

bool TVeskListView::Editing() const {
    return static_cast<const ReportTree*>(report_)->IsEditing() ||
           static_cast<const IconList*>(icons_)->IsEditing();
}

void TVeskListView::EditorClosed() {
    // Runs only when a refill was put off and no editor is open any more; if another editor opened
    // before the timer fired, the refill keeps waiting for that one to close.
    if (!refillPending_ || Editing()) return;
    refillPending_ = false;
    try {
        Refill();
    } catch (...) {
    }
}

void TVeskListView::Refill() {
    TRemoteSession* engine = client_.data();
    if (!engine) return;
    // A reset while an editor is open would take its row away, so the refill is only marked here
    // and EditorClosed runs it later.
    if (Editing()) {
        refillPending_ = true;
        return;
    }
    selection_->clear();
    WaitCursor wait;
    // The callback fills the model's two lists from within the model's reset; the parent row is
    // shown whenever the current directory is not "/".
    model_->Refill(
        [&](TPackedList& folders, TPackedList& files) {
            folders.Assign(engine->Folders);
            if (filter_.isEmpty()) {
                files.Assign(engine->Files);
                return;
            }
            // A file matching several patterns is listed once, where the first one put it.
            const TVeskFileInfoList& source = engine->Files;
            // taken marks entries by index, and names also skips a later entry whose name is
            // already listed. Example: patterns *.txt then a*, files a.txt, b.txt, abc: the first
            // pass takes a.txt and b.txt, the second only abc; the model sorts them afterwards.
            std::vector<bool> taken(static_cast<std::size_t>(source.Count), false);
            std::unordered_set<std::string_view> names;
            for (const QString& pattern : filter_) {
                const std::string bytes = pattern.toStdString();
                for (int i = 0; i < source.Count; ++i) {
                    const std::string& name = source.Name(i);
                    if (taken[static_cast<std::size_t>(i)] || names.count(name) ||
                        !WildcardMatch(bytes, name))
                        continue;
                    taken[static_cast<std::size_t>(i)] = true;
                    names.insert(name);
                    files.Add(source, i);
                }
            }
        },
        engine->CurrentDirectory != "/", SortType, Ascending);
    ShowSortIndicator();
}

bool TVeskListView::SortBy(TVeskSortBase sort, bool ascending) {
    // Sorting resets the model, which would take an open editor's row away, so it is refused
    // rather than postponed.
    if (Editing()) return false;
    SortType = sort;
    Ascending = ascending;
    // The selection is saved by name before the resort, because the reset inside Resort clears it
    // and the rows move.
    const bool parent = ParentRowSelected();
    // The returned reference is to a member rebuilt by the next call, so its names are copied into
    // a set at once.
    const std::vector<std::string>& selectedFolders = SelectedFolders();
    const std::unordered_set<std::string> folders(selectedFolders.begin(), selectedFolders.end());
    const std::vector<std::string>& selectedFiles = SelectedFiles();
    const std::unordered_set<std::string> files(selectedFiles.begin(), selectedFiles.end());
    model_->Resort(sort, ascending);
    QItemSelection selected;
    const bool anySelected = parent || !folders.empty() || !files.empty();
    // Skipped when nothing was selected; otherwise each row whose kind and name match a saved one
    // is reselected, so two rows with the same name are both restored.
    for (int row = 0; anySelected && row < model_->rowCount(); ++row) {
        const TVeskRowKind kind = model_->RowKind(row);
        const bool was = kind == TVeskRowKind::rkParent   ? parent
                         : kind == TVeskRowKind::rkFolder ? folders.count(model_->RowName(row)) > 0
                                                          : files.count(model_->RowName(row)) > 0;
        // Whole rows are selected, first to last column, so selectedRows counts them later.
        if (was) selected.select(model_->index(row, 0), model_->index(row, TVeskListModel::kColumnCount - 1));
    }
    selection_->select(selected, QItemSelectionModel::Select);
    ShowSortIndicator();
    return true;
}

void TVeskListView::ShowSortIndicator() {
    const int column = TVeskListModel::ColumnOfSort(SortType);
    // Sort keys with no display column, for which ColumnOfSort gives -1, hide the indicator.
    report_->header()->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        report_->header()->setSortIndicator(column, Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TVeskListView::CollectSelected(TVeskRowKind kind, std::vector<std::string>& names) const {
    names.clear();
    // Only rows with every column selected are returned, in selection order rather than display
    // order; sorting by row gives display order, and the parent row is left out by its kind.
    QModelIndexList rows = selection_->selectedRows(TVeskListModel::colName);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (model_->RowKind(index.row()) == kind) names.push_back(model_->RowName(index.row()));
}

const std::vector<std::string>& TVeskListView::SelectedFolders() {
    CollectSelected(TVeskRowKind::rkFolder, selectedFolders_);
    return selectedFolders_;
}

const std::vector<std::string>& TVeskListView::SelectedFiles() {
    CollectSelected(TVeskRowKind::rkFile, selectedFiles_);
    return selectedFiles_;
}

bool TVeskListView::ParentRowSelected() const {
    return model_->HasParentRow() && selection_->isRowSelected(0, QModelIndex());
}

void TVeskListView::SetAccept(bool accept) {
    accept_ = accept;
    // Drops are delivered to the viewports, where the filter reads them; both views are set so
    // every style accepts alike.
    report_->viewport()->setAcceptDrops(accept);
    icons_->viewport()->setAcceptDrops(accept);
    report_->setAcceptDrops(accept);
    icons_->setAcceptDrops(accept);
}

void TVeskListView::SetWebStyle(bool webStyle) {
    webStyle_ = webStyle;
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setMouseTracking(webStyle);
        view->viewport()->setAttribute(Qt::WA_Hover, webStyle);
        if (webStyle)
            view->viewport()->setCursor(Qt::PointingHandCursor);
        else
            view->viewport()->unsetCursor();
    }
}

void TVeskListView::SetViewStyle(TViewStyle style) {
    viewStyle_ = style;
    // The report style returns before the list-view settings below, which only the other three
    // styles need.
    switch (style) {
    case TViewStyle::vsReport:
        stack_->setCurrentWidget(report_);
        setFocusProxy(report_);
        return;
    case TViewStyle::vsIcon:
        icons_->setViewMode(QListView::IconMode);
        icons_->setIconSize(QSize(32, 32));
        icons_->setGridSize(QSize(96, 72));
        icons_->setWordWrap(true);
        break;
    case TViewStyle::vsSmallIcon:
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(16, 16));
        icons_->setGridSize(QSize(160, 22));
        break;
    case TViewStyle::vsList:
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(16, 16));
        icons_->setGridSize(QSize(200, 20));
        break;
    }
    icons_->setMovement(QListView::Static);
    icons_->setResizeMode(QListView::Adjust);
    stack_->setCurrentWidget(icons_);
    setFocusProxy(icons_);
}

void TVeskListView::SetReadOnly(bool readOnly) {
    // Both are needed: the model flag makes the name cells of folders and files editable, and the
    // triggers let the edit key or a click on a selected item start the edit.
    model_->Editable = !readOnly;
    const auto triggers = readOnly ? QAbstractItemView::NoEditTriggers
                                   : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked;
    report_->setEditTriggers(triggers);
    icons_->setEditTriggers(triggers);
}

bool TVeskListView::EditRow(int row) {
    const QModelIndex index = model_->index(row, TVeskListModel::colName);
    // Refuses the parent row, read-only mode and rows out of range, since an invalid index carries
    // only ItemIsDropEnabled; the result is true only when an editor really opened.
    if (!(model_->flags(index) & Qt::ItemIsEditable)) return false;
    QAbstractItemView* view = CurrentView();
    view->setCurrentIndex(index);
    view->edit(index);
    return Editing();
}

int TVeskListView::RowAt(const QPoint& viewportPos) const {
    const QModelIndex index = CurrentView()->indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

bool TVeskListView::eventFilter(QObject* watched, QEvent* event) {
    QAbstractItemView* view = nullptr;
    if (watched == report_->viewport()) view = report_;
    if (watched == icons_->viewport()) view = icons_;
    if (!view) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // DragEnter events are DragMove events too, so one cast serves both; refusing returns
        // false and leaves the event to the view.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!accept_ || !drag->mimeData()->hasUrls()) return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The row under the drop is stored before the accept check, so DropTargetRow reflects even
        // a drop that is refused here.
        const QModelIndex at = view->indexAt(drop->position().toPoint());
        dropRow_ = at.isValid() ? at.row() : -1;
        if (!accept_ || !drop->mimeData()->hasUrls()) return false;
        drop->acceptProposedAction();
        try {
            Dropped(view, drop->position().toPoint(), drop->mimeData()->urls());
        } catch (...) {
        }
        return true;
    }
    default:
        return false;
    }
}

void TVeskListView::Dropped(QAbstractItemView*, const QPoint&, const QList<QUrl>& urls) {
    // Cleared first, so a drop of only non-local URLs leaves an empty list and does not call
    // OnFileDropped, which reads the paths through DroppedFiles().
    droppedFiles_.clear();
    for (const QUrl& url : urls)
        if (url.isLocalFile()) droppedFiles_.append(url.toLocalFile());
    if (droppedFiles_.isEmpty() || !OnFileDropped) return;
    OnFileDropped(this);
}

} // namespace corvane
