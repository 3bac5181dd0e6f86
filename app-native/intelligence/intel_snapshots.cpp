// The stored snapshots of the four feeds, the same texts the front end
// serves as /data/<feed>.json; the assembler finds them through the include
// path (the source root).

#include "app-native/intelligence/leaderboard_feed.hpp"
#include "app-native/intelligence/market_feed.hpp"
#include "app-native/intelligence/progression_feed.hpp"
#include "app-native/intelligence/server_status_feed.hpp"

// Places the bytes of one file in the read-only section between two labels, so the length follows
// from the addresses. Both arguments must be string literals, because they are joined to their
// neighbours into one assembler text. The zero byte comes after the end label and so is not part
// of the measured text. The closing .previous returns to the section that was current before;
// without it, whatever follows would land in .rodata.
#define ROOST_INTEL_SNAPSHOT(name, file)                                                                     \
    asm(".section .rodata\n"                                                                                 \
        ".balign 16\n"                                                                                       \
        "roost_intel_" name "_begin:\n"                                                                      \
        ".incbin \"frontend/data/" file "\"\n"                                                               \
        "roost_intel_" name "_end:\n"                                                                        \
        ".byte 0\n"                                                                                          \
        ".previous\n")

ROOST_INTEL_SNAPSHOT("market", "market.json");
ROOST_INTEL_SNAPSHOT("leaderboard", "leaderboard.json");
ROOST_INTEL_SNAPSHOT("progression", "progression.json");
ROOST_INTEL_SNAPSHOT("server_status", "server-status.json");

// The labels above are plain assembler names, so C linkage is needed for these declarations to
// match them. They are declared as arrays, not pointers, so that the name stands for the address
// of the first byte.
extern "C" const char roost_intel_market_begin[];
extern "C" const char roost_intel_market_end[];
extern "C" const char roost_intel_leaderboard_begin[];
extern "C" const char roost_intel_leaderboard_end[];
extern "C" const char roost_intel_progression_begin[];
extern "C" const char roost_intel_progression_end[];
extern "C" const char roost_intel_server_status_begin[];
extern "C" const char roost_intel_server_status_end[];

namespace roost {

namespace {
// The end label stands just past the last byte, so a file of 10 bytes gives a view of size 10.
std::string_view span(char const* begin, char const* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
} // namespace

// The view points into the program image and stays valid for the whole run, which lets a
// FeedSource hold it without a copy.
std::string_view market_stored_feed() {
    return span(roost_intel_market_begin, roost_intel_market_end);
}

std::string_view leaderboard_stored_feed() {
    return span(roost_intel_leaderboard_begin, roost_intel_leaderboard_end);
}

std::string_view progression_stored_feed() {
    return span(roost_intel_progression_begin, roost_intel_progression_end);
}

std::string_view server_status_stored_feed() {
    return span(roost_intel_server_status_begin, roost_intel_server_status_end);
}

} // namespace roost
