// Tick count and in-call waiting on the thread's event loop.
#include "platform/EventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvane::platform {

std::uint64_t TickMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PumpOnce() {
    QCoreApplication::processEvents();
}

bool PumpUntil(const std::function<bool()>& done, std::uint64_t timeoutMs) {
    if (done()) return true;
    QElapsedTimer clock;
    clock.start();
    const auto timedOut = [&] {
        return timeoutMs > 0 && static_cast<std::uint64_t>(clock.elapsed()) >= timeoutMs;
    };

    if (QAbstractEventDispatcher::instance() == nullptr) { // no loop on this thread: poll
        while (!done()) {
            if (timedOut()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A regular wake-up sees conditions that change without an event (and the timeout).
    QTimer wakeUp;
    wakeUp.start(static_cast<int>(timeoutMs > 0 ? std::min<std::uint64_t>(timeoutMs, 50) : 50));
    while (!done()) {
        if (timedOut()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
    return true;
}

} // namespace corvane::platform
