/*
 * Builds drag data that reports the URL list and direct-save formats next to what setData stored,
 * and produces them only when a target asks after the drag ended. The fetch runs at most once, and
 * its URLs are kept for later requests. The direct-save answer is also worked out once and kept.
 * TDragStage makes owner-only folders below the cache folder and deletes the previous one before
 * making the next.
 */
#include "app/commands/RemoteDragData.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <utility>

#include "platform/Folders.h"

namespace corvane {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

} // namespace

TRemoteDragData::TRemoteDragData(const QString& privateType, const QByteArray& key, Fetch fetch,
                                 DirectSave direct)
    : offersUrls_(static_cast<bool>(fetch)), offersDirectSave_(direct.property && direct.save),
      fetch_(std::move(fetch)), direct_(std::move(direct)) {
    // The key goes in as plain data under the private type; IsOwnDrag compares it with the
    // window's key.
    setData(privateType, key);
}

QStringList TRemoteDragData::formats() const {
    QStringList types = QMimeData::formats();
    if (offersDirectSave_) types.append(QString::fromLatin1(kDirectSaveType));
    if (offersUrls_) types.append(kUriList);
    return types;
}

bool TRemoteDragData::hasFormat(const QString& type) const {
    return (offersUrls_ && type == kUriList) ||
           (offersDirectSave_ && type == QLatin1String(kDirectSaveType)) || QMimeData::hasFormat(type);
}

void TRemoteDragData::ProposeDirectSave() const {
    if (offersDirectSave_) direct_.property->Propose(direct_.fileName);
}

// "F" lets the target try the URLs; "E" means the reason is in the log already.
QByteArray TRemoteDragData::DirectSaveAnswer() const {
    // A cached answer means a second request never starts a second download.
    if (!directAnswer_.isEmpty()) return directAnswer_;
    const QString folder = TDirectSaveProperty::FolderOf(direct_.property->Answer());
    if (folder.isEmpty()) return directAnswer_ = "F";
    QPointer<const TRemoteDragData> self(this);
    const bool started = direct_.save(folder);
    // Returns an empty answer if the save deleted this object.
    if (!self) return {};
    return directAnswer_ = started ? "S" : "E";
}

// Runs the download inside the target's request: the fetch lets the event loop run
// until it is over, so this object may be gone when it returns.
QVariant TRemoteDragData::retrieveData(const QString& type, QMetaType preferred) const {
    if (offersDirectSave_ && type == QLatin1String(kDirectSaveType))
        return dragging_ ? QVariant() : DirectSaveAnswer();
    if (!offersUrls_ || type != kUriList) return QMimeData::retrieveData(type, preferred);
    if (dragging_) return {};
    if (fetch_) {
        // fetch_ is emptied before it runs, so a request during the fetch finds no fetch and gets
        // nothing instead of fetching twice.
        const Fetch fetch = std::exchange(fetch_, Fetch());
        QPointer<const TRemoteDragData> self(this);
        QList<QUrl> urls = fetch();
        if (!self) return {};
        urls_ = std::move(urls);
    }
    if (urls_.isEmpty()) return {};
    QByteArray list;
    for (const QUrl& url : urls_)
        list += url.toEncoded() + "\r\n";
    return list;
}

TDragStage::~TDragStage() {
    Remove();
}

QString TDragStage::Fresh() {
    Remove();
    const QString parent = platform::CacheFolder() + QStringLiteral("/drags");
    const auto fail = [&] {
        if (log_) log_(QStringLiteral("No private folder for dragged files could be made in ") + parent);
        return QString();
    };
    if (!platform::EnsureFolder(parent, true)) return fail();
    // The six X characters become a unique name below the drags folder.
    QTemporaryDir folder(parent + QStringLiteral("/XXXXXX"));
    if (!folder.isValid() ||
        !QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return fail();
    // Without this the folder would be deleted when the QTemporaryDir goes; Remove deletes it
    // later instead.
    folder.setAutoRemove(false);
    path_ = folder.path();
    return path_;
}

void TDragStage::Remove() {
    // path_ is cleared first, so a folder dropped by Keep is never removed.
    if (!path_.isEmpty()) QDir(std::exchange(path_, QString())).removeRecursively();
}

} // namespace corvane
