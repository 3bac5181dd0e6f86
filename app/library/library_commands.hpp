#pragma once

// The loadout library's commands. Each decodes its arguments, makes one call
// into the library operations of the core and answers with their result; a
// change is broadcast as `roost://library` (and `roost://builder` when the
// builder's draft changed) after the core lock is released, with the same
// text that then answers the call. A failed command emits nothing.

#include "app/dispatcher.hpp"
#include "base/time.hpp"

#include <chrono>

namespace roost {

struct LibraryCommandOptions {
    // What the confirmations measure their 120 s on.
    MonotonicClock const* clock = &system_monotonic_clock();
    // The whole of one cloud request; tests shorten it instead of waiting.
    std::chrono::milliseconds cloud_deadline{std::chrono::seconds(30)};
};

void register_library_commands(Dispatcher& dispatcher, LibraryCommandOptions options = {});

} // namespace roost
