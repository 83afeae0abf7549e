#pragma once
// TRemoteDragData: the data of a drag of remote list rows. It carries the window's
// private type and key, which moves entries inside the window, and offers the desktop
// two ways to the files, both answered only when a drop target asks:
// - X Direct Save (on an X display): the target names a folder and the entries come
//   down there through the transfer queue, after the answer;
// - file URLs: what the fetch hands over (it must not keep the target waiting long).
// The window's own views never ask, so a drop inside it downloads nothing. A drag
// answers each way once.
//
// TDragStage: the private folder (mode 0700, below the cache folder) the handed-over
// copies come down into. Making the next one removes the last, and so does the stage's
// end: the file manager copies after the drop, so the copies stay until then. A stage
// kept for the user (files still arriving there) is left alone.
#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "app/transfers/DirectSave.h"
#include "app/transfers/Jobs.h"

namespace corvane {

class TRemoteDragData final : public QMimeData {
    Q_OBJECT
public:
    // The URLs of local copies of the dragged entries that are complete; none on failure.
    using Fetch = std::function<QList<QUrl>()>;
    // Starts the download of the dragged entries into a local folder; false when it cannot.
    using SaveInto = std::function<bool(const QString& folder)>;
    struct DirectSave {
        std::shared_ptr<TDirectSaveProperty> property;
        QByteArray fileName; // proposed to the target
        SaveInto save;
    };
    static constexpr const char* kDirectSaveType = "XdndDirectSave0";

    // Without a fetch the drag offers no URLs; without a property and a save, no direct save.
    TRemoteDragData(const QString& privateType, const QByteArray& key, Fetch fetch, DirectSave direct = {});

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;
    // Writes the proposed name for a direct save; called once the drag runs.
    void ProposeDirectSave() const;
    // While the drag runs, targets only look: some ask for the data as the pointer enters
    // them, and that must not download anything. Only a drop does.
    void SetDragging(bool dragging) { dragging_ = dragging; }

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    QByteArray DirectSaveAnswer() const;

    bool offersUrls_;
    bool offersDirectSave_;
    bool dragging_ = false;
    mutable Fetch fetch_; // emptied when it runs
    mutable QList<QUrl> urls_;
    DirectSave direct_;
    mutable QByteArray directAnswer_; // empty until the target asked
};

class TDragStage final {
public:
    explicit TDragStage(LogLine log) : log_(std::move(log)) {}
    ~TDragStage();
    TDragStage(const TDragStage&) = delete;
    TDragStage& operator=(const TDragStage&) = delete;

    // A new empty folder, the last one removed; empty (with a log line) when none could be made.
    QString Fresh();
    const QString& Path() const { return path_; }
    // Leaves the current folder in place from now on.
    void Keep() { path_.clear(); }

private:
    void Remove();

    LogLine log_;
    QString path_;
};

} // namespace corvane
