// Each sound gets a new id and the one before it is cancelled first: a later event cuts
// off an earlier one, and a late failure report of an old sound is recognised and
// dropped. Canberra reports the end of a sound on its own thread;
// a failure there is handed to the GUI thread before the bell is played, because the
// context must not be re-entered from its callback. Destroying the context joins that
// thread, so no callback outlives this object.
#include "app/Sounds.h"

#include <QFileInfo>
#include <canberra.h>

namespace corvane {
TSounds::TSounds(QObject* parent) : QObject(parent) {
    if (ca_context_create(&context_) != CA_SUCCESS) {
        context_ = nullptr;
        return;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Corvane", nullptr);
}

TSounds::~TSounds() {
    if (context_) ca_context_destroy(context_);
}

TSounds::Outcome TSounds::Play(const QString& fileName) {
    if (!context_) return Outcome::Silent;
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.isFile() || !file.isReadable()) return PlayBell();

    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS) return Outcome::Silent;
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, QFile::encodeName(file.absoluteFilePath()).constData());
    ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Corvane event");
    const int started = ca_context_play_full(context_, NextId(), props, &TSounds::Finished, this);
    ca_proplist_destroy(props);
    if (started == CA_SUCCESS) return Outcome::Started;
    return PlayBell();
}

uint32_t TSounds::NextId() {
    if (currentId_ != 0) ca_context_cancel(context_, currentId_);
    currentId_ = currentId_ == UINT32_MAX ? 1 : currentId_ + 1;
    return currentId_;
}

TSounds::Outcome TSounds::PlayBell() {
    const int started = ca_context_play(context_, NextId(), CA_PROP_EVENT_ID, "bell", nullptr);
    return started == CA_SUCCESS ? Outcome::Bell : Outcome::Silent;
}

void TSounds::Finished(ca_context*, uint32_t id, int error, void* self) {
    if (error == CA_SUCCESS || error == CA_ERROR_CANCELED || error == CA_ERROR_DESTROYED) return;
    auto* sounds = static_cast<TSounds*>(self);
    QMetaObject::invokeMethod(
        sounds,
        [sounds, id] {
            if (id != sounds->currentId_) return;
            sounds->PlayBell();
            Q_EMIT sounds->fellBack();
        },
        Qt::QueuedConnection);
}

} // namespace corvane
