#include "app/qa/qa_mode.hpp"

#include "base/fs.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace roost {

bool qa_mode_active() {
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "TARNOCKROOST_QA_", 16) == 0)
            return true;
    }
    auto const* probe = std::getenv("BASTION_PROBE");
    return probe && std::string_view(probe) == "1";
}

void qa_startup_error_write(std::string_view message) {
    auto const* raw = std::getenv("BASTION_DATA_DIR");
    if (!raw || !*raw)
        return;
    Path dir(raw);
    if (!dir.is_absolute())
        return;
    (void)create_private_directories(dir);
    std::string line(message);
    for (auto& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    auto target = dir / "qa-startup-error.log";
    AtomicReplaceOptions options;
    options.stale_temp = StaleTemp::Remove;
    (void)atomic_replace_file(target, line, unique_temp_sibling(target), options);
}

} // namespace roost
