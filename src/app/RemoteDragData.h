#pragma once
// TRemoteDragData: the data of a drag of remote list rows. It carries the window's
// private type and key, which moves entries inside the window, and offers file URLs to
// the desktop. Those are made only when a drop target asks for them: the entries then
// come down into a private folder and the URLs name the copies there. The window's own
// views never ask, so a drop inside it downloads nothing. A drag fetches once; a
// failure leaves no URLs.
//
// TDragStage: that private folder (mode 0700, below the cache folder). Making the next
// one removes the last, and so does the stage's end: the file manager copies after the
// drop, so the copies stay until then.
#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <functional>

#include "app/Jobs.h"

namespace corvane {

class TRemoteDragData final : public QMimeData {
    Q_OBJECT
public:
    // Downloads the dragged entries; the URLs of their local copies, none on failure.
    using Fetch = std::function<QList<QUrl>()>;

    // Without a fetch the drag offers no URLs.
    TRemoteDragData(const QString& privateType, const QByteArray& key, Fetch fetch);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    bool offersUrls_;
    mutable Fetch fetch_; // emptied when it runs
    mutable QList<QUrl> urls_;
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

private:
    void Remove();

    LogLine log_;
    QString path_;
};

} // namespace corvane
