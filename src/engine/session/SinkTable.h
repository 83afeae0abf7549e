#pragma once
// The engines' listener tables: a fixed number of slots numbered from 1, and calls
// that no handler's exception can break out of (the engine's state must stay whole).
#include <cstddef>
#include <utility>

namespace corvane::sinks {

template <typename F, typename... Args> void CallSafely(const F& f, Args&&... args) {
    if (!f) return;
    try {
        f(std::forward<Args>(args)...);
    } catch (...) {
    }
}

// The slot taken (1-based), or -1 for an empty handler or a full table.
template <typename Table, typename F> int AddToTable(Table& table, F handler) {
    if (!handler) return -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i]) {
            table[i] = std::move(handler);
            return static_cast<int>(i) + 1;
        }
    return -1;
}

template <typename Table> void ClearSlot(Table& table, int slot) {
    if (slot >= 1 && slot <= static_cast<int>(table.size()))
        table[static_cast<std::size_t>(slot - 1)] = nullptr;
}

} // namespace corvane::sinks
