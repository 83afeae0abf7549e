// The program has one sound channel: one canberra context, created on first use and
// kept until exit (creating and dropping contexts loads and unloads the audio backends
// each time). Each sound gets a new id and the one before it is cancelled first, so a
// later event cuts off an earlier one and a late failure report of an old sound is
// recognised and dropped.
//
// Canberra reports the end of a sound on its own thread. The report finds the player
// that started the sound in a table guarded by a mutex (a player leaves the table when
// it is destroyed) and hands the bell to the GUI thread, because the context must not be
// re-entered from its callback. No canberra call is made while the mutex is held: a
// call may wait for the thread that reports.
#include "app/stores/Sounds.h"

#include <QFileInfo>
#include <canberra.h>

#include <mutex>
#include <unordered_map>

namespace corvane {
namespace {

struct Channel {
    std::mutex mutex;
    ca_context* context = nullptr;
    uint32_t currentId = 0;                        // the sound playing or last started
    std::unordered_map<uint32_t, TSounds*> owners; // sounds whose end is still to come
};

// Never destroyed: the backends stay loaded for the program's life.
Channel& TheChannel() {
    static Channel* channel = new Channel;
    return *channel;
}

// The context, created at the first sound (GUI thread only); null without audio.
ca_context* Context(Channel& channel) {
    static const bool created = [&channel] {
        if (ca_context_create(&channel.context) != CA_SUCCESS) {
            channel.context = nullptr;
            return false;
        }
        ca_context_change_props(channel.context, CA_PROP_APPLICATION_NAME, "Corvane", nullptr);
        return true;
    }();
    return created ? channel.context : nullptr;
}

// Cancels the sound before and reserves the id of the next one.
uint32_t NextId(Channel& channel, TSounds* owner) {
    uint32_t previous = 0;
    uint32_t id = 0;
    {
        const std::lock_guard lock(channel.mutex);
        previous = channel.currentId;
        channel.owners.erase(previous);
        id = channel.currentId = channel.currentId == UINT32_MAX ? 1 : channel.currentId + 1;
        if (owner) channel.owners[id] = owner;
    }
    if (previous != 0) ca_context_cancel(channel.context, previous);
    return id;
}

void Forget(Channel& channel, uint32_t id) {
    const std::lock_guard lock(channel.mutex);
    channel.owners.erase(id);
}

} // namespace

TSounds::TSounds(QObject* parent) : QObject(parent) {}

TSounds::~TSounds() {
    Channel& channel = TheChannel();
    const std::lock_guard lock(channel.mutex);
    std::erase_if(channel.owners, [this](const auto& entry) { return entry.second == this; });
}

TSounds::Outcome TSounds::Play(const QString& fileName) {
    Channel& channel = TheChannel();
    if (!Context(channel)) return Outcome::Silent;
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.isFile() || !file.isReadable()) return PlayBell();

    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS) return Outcome::Silent;
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, QFile::encodeName(file.absoluteFilePath()).constData());
    ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Corvane event");
    const uint32_t id = NextId(channel, this);
    const int started = ca_context_play_full(channel.context, id, props, &TSounds::Finished, nullptr);
    ca_proplist_destroy(props);
    if (started == CA_SUCCESS) return Outcome::Started;
    Forget(channel, id);
    return PlayBell();
}

TSounds::Outcome TSounds::PlayBell() {
    Channel& channel = TheChannel();
    if (!Context(channel)) return Outcome::Silent;
    const int started =
        ca_context_play(channel.context, NextId(channel, nullptr), CA_PROP_EVENT_ID, "bell", nullptr);
    return started == CA_SUCCESS ? Outcome::Bell : Outcome::Silent;
}

void TSounds::Finished(ca_context*, uint32_t id, int error, void*) {
    Channel& channel = TheChannel();
    const std::lock_guard lock(channel.mutex);
    const auto found = channel.owners.find(id);
    if (found == channel.owners.end()) return;
    TSounds* owner = found->second;
    channel.owners.erase(found);
    if (error == CA_SUCCESS || error == CA_ERROR_CANCELED || error == CA_ERROR_DESTROYED) return;
    // Queued while the owner is known to live; Qt drops the call if it is destroyed first.
    QMetaObject::invokeMethod(
        owner,
        [owner, id] {
            {
                Channel& current = TheChannel();
                const std::lock_guard relock(current.mutex);
                if (id != current.currentId) return; // a later sound has started since
            }
            owner->PlayBell();
            Q_EMIT owner->fellBack();
        },
        Qt::QueuedConnection);
}

} // namespace corvane
