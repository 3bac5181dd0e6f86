#pragma once

// The registry of shared states. Each state is one object, registered once by
// its type and shared by every command and task that asks for that type. A
// state that a command needs but nobody registered is a wiring bug: `get<T>()`
// aborts on it, while `find<T>()` lets the dispatcher turn it into a plain
// rejection for calls that arrive before their state exists.
//
// Every member may be called from any thread.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <utility>

namespace roost {

class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(StateRegistry const&) = delete;
    StateRegistry& operator=(StateRegistry const&) = delete;

    // Registers `state` under its type. Returns false (and keeps the first
    // one) when a state of that type is already registered. Any thread.
    template <typename T>
    bool manage(std::shared_ptr<T> state) {
        return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
    }

    // The registered state of type T, or null. Any thread.
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> find() const {
        return std::static_pointer_cast<T>(find_erased(std::type_index(typeid(T))));
    }

    // The registered state of type T; a missing state aborts. Any thread.
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> get() const {
        auto state = find<T>();
        if (!state) {
            std::fprintf(stderr, "state %s is not managed\n", typeid(T).name());
            std::abort();
        }
        return state;
    }

    template <typename T>
    [[nodiscard]] bool has() const {
        return find_erased(std::type_index(typeid(T))) != nullptr;
    }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> state) {
        std::unique_lock lock(m_mutex);
        return m_states.emplace(type, std::move(state)).second;
    }

    std::shared_ptr<void> find_erased(std::type_index type) const {
        std::shared_lock lock(m_mutex);
        auto it = m_states.find(type);
        return it == m_states.end() ? nullptr : it->second;
    }

    mutable std::shared_mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace roost
