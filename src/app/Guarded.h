#pragma once
// Every slot and engine handler of the windows catches what it calls: an exception must
// never cross Qt's event loop.
#include <QtGlobal>

#include <exception>

namespace corvane {

template <typename F> void Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        qWarning("Corvane: %s", e.what());
    }
}

} // namespace corvane
