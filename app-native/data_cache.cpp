/*
 * Keeps one loaded data set behind a lock: validated() runs the loader only while the slot is
 * empty and hands the held guard to the caller.
 */
#include "app-native/data.hpp"
#include "base/log.hpp"

#include <fmt/format.h>

namespace roost {

BallisticsCache::BallisticsCache(Loader loader) : m_loader(std::move(loader)) {
    // Calling an empty std::function throws, so the default is put in here.
    if (!m_loader)
        m_loader = [](std::string_view base) { return ballistics_load_dataset(base); };
}

std::expected<BallisticsCache::Guard, CommandError> BallisticsCache::validated(std::string_view base) {
    // The slot is checked under the lock, so a request that waited finds the earlier one's data
    // set.
    auto guard = m_data.lock();
    if (!guard->has_value()) {
        auto loaded = m_loader(base);
        if (!loaded) {
            // The page only learns that the load failed; the reason goes to the log.
            append_app_log(fmt::format("ballistics: load failed: {}", loaded.error().message));
            auto error =
                command_error_new("ballistics_unavailable", "Validated ballistics data is unavailable.");
            error.retryable = true;
            return std::unexpected(std::move(error));
        }
        *guard = std::move(*loaded);
    }
    return guard;
}

} // namespace roost
