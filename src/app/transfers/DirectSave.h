#pragma once
// The X Direct Save protocol (XDS) from the side of a drag's source. The source offers
// the type "XdndDirectSave0" and writes a proposed file name into the property of that
// name on the window the drag comes from. A target that speaks the protocol writes back
// the file:// URI it wants the file saved as, and asks the drag for "XdndDirectSave0";
// the source answers "S" (it saves there), "F" (it cannot: the target may try another
// way) or "E" (it failed and said so itself). The target names the folder; it does not
// wait for the file.
#include <QByteArray>
#include <QString>

#include <memory>

namespace corvane {

class TDirectSaveProperty {
public:
    virtual ~TDirectSaveProperty() = default;
    // Writes the proposed name on the drag's source window; call once the drag runs.
    // False when there is no such window.
    virtual bool Propose(const QByteArray& fileName) = 0;
    // The URI the target wrote back; empty when it wrote none.
    virtual QByteArray Answer() const = 0;

    // The property of this program's drags on the X display; null elsewhere (offscreen,
    // Wayland without X). The property is removed when the object goes.
    static std::shared_ptr<TDirectSaveProperty> OfDisplay();

    // The local folder a target's URI points into: the folder of the file it names, when
    // the URI is a file:// URI of this machine and the folder exists. Empty otherwise.
    static QString FolderOf(const QByteArray& uri);
};

} // namespace corvane
