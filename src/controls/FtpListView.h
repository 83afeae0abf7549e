#pragma once
// TVeskListView: the remote folder as a list. It is bound to one engine through
// Client and refills from the engine's lists when a listing is done: the parent row
// (when the folder is not the root), the sub-folders, then the files, each group
// sorted by SortType. One model and one selection serve the report view and the
// icon, small-icon and list views. Names stay bytes for every command; the views
// show them decoded.
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "controls/FtpListViewDelegate.h"
#include "controls/FtpListViewModel.h"

class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTreeView;

#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"

namespace corvane {

class EngineEvents;

class TVeskListView final : public QWidget {
    Q_OBJECT
public:
    enum class TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
    using NotifyEvent = std::function<void(TVeskListView*)>;

    explicit TVeskListView(QWidget* parent = nullptr);
    ~TVeskListView() override;

    TRemoteSession* Client() const { return client_.data(); }
    // One engine (null: none).
    void SetClient(TRemoteSession* engine);
    // The window's session, across its switches.
    void Follow(TActiveSession& session);
    bool Accept() const { return accept_; }
    void SetAccept(bool accept);
    bool WebStyle() const { return webStyle_; }
    void SetWebStyle(bool webStyle);
    const QStringList& Filter() const { return filter_; }
    void SetFilter(const QStringList& patterns) { filter_ = patterns; } // used by the next refill
    bool Ascending = true;
    TVeskSortBase SortType = TVeskSortBase::stName;

    // Refills from the bound engine (nothing without one).
    void UpdateView();
    void Refill();
    // Sorts the rows on show by another key or the other way round, without listing the
    // folder again; the selection stays. Refused (false) while a name is being edited.
    bool SortBy(TVeskSortBase sort, bool ascending);

    // Names of the selected folder and file rows, as bytes, in display order. The
    // parent row is no folder of its own: ParentRowSelected() tells about it.
    const std::vector<std::string>& SelectedFolders();
    const std::vector<std::string>& SelectedFiles();
    bool ParentRowSelected() const;

    // Local paths of the last drop from the desktop, valid during and after OnFileDropped.
    const QStringList& DroppedFiles() const { return droppedFiles_; }
    NotifyEvent OnFileDropped;
    // The row under the last drop (files or anything else), -1 when none.
    int DropTargetRow() const { return dropRow_; }
    // The row at a point of the current view's viewport, -1 when none.
    int RowAt(const QPoint& viewportPos) const;

    TViewStyle ViewStyle() const { return viewStyle_; }
    void SetViewStyle(TViewStyle style);
    // In-place renaming of folder and file names (never of the parent row).
    void SetReadOnly(bool readOnly);
    bool EditRow(int row);
    void SetDrawItemHook(const TVeskListDelegate::DrawItemEvent& hook) {
        reportDelegate_->OnDrawItem = hook;
        iconDelegate_->OnDrawItem = hook;
    }

    TVeskRowKind RowKind(int row) const { return model_->RowKind(row); }
    std::string RowName(int row) const { return model_->RowName(row); }
    TVeskListModel* Model() const { return model_; }
    QItemSelectionModel* SelectionModel() const { return selection_; }
    QTreeView* ReportView() const { return report_; }
    QListView* IconView() const { return icons_; }
    QAbstractItemView* CurrentView() const;

Q_SIGNALS:
    // An in-place edit ended with a new name; the rows keep showing the old one.
    void NameEdited(corvane::TVeskRowKind kind, const std::string& fromName, const QString& newName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Bind();
    bool Editing() const;
    void CollectSelected(TVeskRowKind kind, std::vector<std::string>& names) const;
    void EditorClosed();
    void Dropped(QAbstractItemView* view, const QPoint& pos, const QList<QUrl>& urls);
    void ShowSortIndicator();

    void Attach(TCurrentSession client, EngineEvents* events);
    void ClientChanged(); // shows what the engine (a new one after a switch) holds
    TCurrentSession client_;
    QPointer<EngineEvents> events_;
    TVeskListModel* model_;
    TVeskListDelegate* reportDelegate_; // one per view: a delegate's editor belongs to one view
    TVeskListDelegate* iconDelegate_;
    QItemSelectionModel* selection_;
    QTreeView* report_;
    QListView* icons_;
    QStackedLayout* stack_;
    TViewStyle viewStyle_ = TViewStyle::vsReport;
    bool accept_ = false;
    bool webStyle_ = false;
    bool refillPending_ = false;
    QStringList filter_;
    QStringList droppedFiles_;
    int dropRow_ = -1;
    std::vector<std::string> selectedFolders_, selectedFiles_;
};

} // namespace corvane
