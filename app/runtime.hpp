#pragma once

// The async runtime: a pool of worker threads for asynchronous commands and
// background tasks, and a separate pool for blocking work (files, the Steam
// helper) so that slow disks never starve the command workers. Work posted
// here never touches GTK or WebKit; it reaches the UI through the shell.

#include <cstddef>
#include <functional>
#include <memory>

namespace roost {

class AsyncRuntime {
public:
    struct Sizes {
        std::size_t workers{4};
        std::size_t blocking{2};
    };

    AsyncRuntime();
    explicit AsyncRuntime(Sizes sizes);
    ~AsyncRuntime(); // waits for every posted task
    AsyncRuntime(AsyncRuntime const&) = delete;
    AsyncRuntime& operator=(AsyncRuntime const&) = delete;

    // Any thread. Tasks run in any order, several at once.
    void spawn(std::move_only_function<void()> task);
    void spawn_blocking(std::move_only_function<void()> task);

    // Waits until every task posted so far has ended; no new task may be
    // posted afterwards. Idempotent.
    void join();

private:
    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

} // namespace roost
