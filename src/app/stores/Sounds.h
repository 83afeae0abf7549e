#pragma once
// Event sounds through libcanberra: playing returns at once, a later sound cuts off an
// earlier one, and a file that cannot be played sounds the theme's "bell" instead.
// Without a sound server every call is a quiet no-op.
#include <QObject>
#include <QString>
#include <cstdint>

struct ca_context;

namespace corvane {

class TSounds final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Started, Bell, Silent };

    explicit TSounds(QObject* parent = nullptr);
    ~TSounds() override;

    // What was started: the file, the bell in its place, or nothing.
    Outcome Play(const QString& fileName);

Q_SIGNALS:
    // A started file turned out unplayable; the bell was tried in its place.
    void fellBack();

private:
    Outcome PlayBell();
    static void Finished(ca_context* context, uint32_t id, int error, void* unused);
};

} // namespace corvane
