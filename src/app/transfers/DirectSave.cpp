// The property lives on the window that owns the drag's selection (XdndSelection): that
// is the window the drag names as its source to targets. It is found once the drag runs.
#include "app/transfers/DirectSave.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace corvane {

namespace {

constexpr std::string_view kProperty = "XdndDirectSave0";

// Interns the name and returns XCB_ATOM_NONE when the server sends no reply. The reply is malloc'd
// by xcb, so it is released with std::free.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

class XcbProperty final : public TDirectSaveProperty {
public:
    explicit XcbProperty(xcb_connection_t* connection) : connection_(connection) {}
    // Does nothing unless Propose found a source window. The flush sends the delete at once
    // instead of leaving it queued until the next request.
    ~XcbProperty() override {
        if (window_ == XCB_WINDOW_NONE) return;
        xcb_delete_property(connection_, window_, property_);
        xcb_flush(connection_);
    }

    // Needs the drag to be running, because only then does a window own XdndSelection. Any missing
    // atom or owner returns false before anything is written. Answer then reads the same window
    // and property.
    bool Propose(const QByteArray& fileName) override {
        property_ = Atom(connection_, kProperty);
        const xcb_atom_t selection = Atom(connection_, "XdndSelection");
        const xcb_atom_t type = Atom(connection_, "text/plain");
        if (property_ == XCB_ATOM_NONE || selection == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return false;
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection), nullptr);
        window_ = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(owner);
        if (window_ == XCB_WINDOW_NONE) return false;
        // Replaces the whole value as 8-bit text/plain, one unit per byte of the name, so nothing
        // from an earlier proposal stays.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property_, type, 8,
                            static_cast<std::uint32_t>(fileName.size()), fileName.constData());
        xcb_flush(connection_);
        return true;
    }

    QByteArray Answer() const override {
        if (window_ == XCB_WINDOW_NONE) return {};
        // The length is counted in 32-bit units: 16384 × 4 = 65536 bytes. A longer value is cut
        // off.
        constexpr std::uint32_t kMaxWords = 16384; // 64 KiB: a path, not a file
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxWords),
            nullptr);
        QByteArray value;
        // A value the target wrote in 16- or 32-bit format is not text and yields an empty answer.
        if (reply && reply->format == 8)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
};

} // namespace

std::shared_ptr<TDirectSaveProperty> TDirectSaveProperty::OfDisplay() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Null when there is no GUI application or it is not running on X11.
    if (!x11 || !x11->connection()) return nullptr;
    return std::make_shared<XcbProperty>(x11->connection());
}

QString TDirectSaveProperty::FolderOf(const QByteArray& uri) {
    QByteArray text = uri;
    while (text.endsWith('\0')) // some targets count the terminating NUL in
        text.chop(1);
    QUrl url = QUrl::fromEncoded(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return {};
    const QString host = url.host();
    // An empty host, "localhost", or this machine's name, compared case-insensitively, counts as
    // local.
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return {};
    // With the host still set, toLocalFile would produce a "//host/..." path instead of a plain
    // local one.
    url.setHost(QString());
    const QFileInfo file(url.toLocalFile());
    // A URI ending in "/" names no file and is rejected.
    if (!file.isAbsolute() || file.fileName().isEmpty()) return {};
    const QFileInfo folder(file.absolutePath());
    return folder.isDir() ? folder.absoluteFilePath() : QString();
}

} // namespace corvane
