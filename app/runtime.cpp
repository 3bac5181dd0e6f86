/*
 * Hands tasks to two separate Asio thread pools, kept behind a private struct so that the header
 * needs no Asio. Destruction joins both pools and so blocks until the posted tasks have ended.
 */
#include "app/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

namespace roost {

struct AsyncRuntime::Pools {
    explicit Pools(Sizes sizes) : workers(sizes.workers), blocking(sizes.blocking) {}
    boost::asio::thread_pool workers;
    boost::asio::thread_pool blocking;
};

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Sizes{}) {}

AsyncRuntime::AsyncRuntime(Sizes sizes) : m_pools(std::make_unique<Pools>(sizes)) {}

AsyncRuntime::~AsyncRuntime() {
    join();
}

namespace {

// Asio wants copyable handlers; the task is move-only.
void post_to(boost::asio::thread_pool& pool, std::move_only_function<void()> task) {
    // Copies of the handler share this one task, which is run once.
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
    boost::asio::post(pool, [shared] { (*shared)(); });
}

} // namespace

void AsyncRuntime::spawn(std::move_only_function<void()> task) {
    post_to(m_pools->workers, std::move(task));
}

void AsyncRuntime::spawn_blocking(std::move_only_function<void()> task) {
    post_to(m_pools->blocking, std::move(task));
}

void AsyncRuntime::join() {
    // Workers first: a worker task that is still running may post blocking work, which the second
    // join then waits for.
    m_pools->workers.join();
    m_pools->blocking.join();
}

} // namespace roost
