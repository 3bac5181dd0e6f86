/*
 * Checks how process_entry picks one of two callbacks from its arguments, and which environment
 * variables are set on the way. Calls counts the callbacks, whose results 10 and 0 come back
 * through process_entry; 12 means that neither ran. The environment belongs to the whole process,
 * so the tests that examine a variable hold an Env, which puts the old value back. The preparing
 * functions are called directly and also through process_entry, where only the application path
 * sets the variables.
 */
#include "main/entry.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace roost {
namespace {

struct Calls {
    int helper{0};
    int app{0};
};

// The callbacks capture calls by reference and run before process_entry returns, so the counters
// can be read right after this call.
int enter(std::vector<std::string_view> args, Calls& calls) {
    return process_entry(args, EntryPoints{
                                   .steam_ticket_helper =
                                       [&] {
                                           ++calls.helper;
                                           return 10;
                                       },
                                   .run_app =
                                       [&] {
                                           ++calls.app;
                                           return 0;
                                       },
                               });
}

// Restores one environment variable at the end of the scope. m_old keeps a copy of the text,
// because the pointer from getenv may go stale once setenv runs. An empty optional means the
// variable was unset, which differs from set but empty, so the destructor then unsets it.
class Env {
public:
    explicit Env(char const* name) : m_name(name) {
        if (auto const* v = std::getenv(name))
            m_old = v;
    }
    ~Env() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    void set(char const* value) { setenv(m_name.c_str(), value, 1); }
    void unset() { unsetenv(m_name.c_str()); }
    [[nodiscard]] std::optional<std::string> value() const {
        auto const* v = std::getenv(m_name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

TEST(ProcessEntry, TheHelperFlagAloneRunsTheHelper) {
    Calls calls;
    EXPECT_EQ(enter({"--steam-ticket"}, calls), 10);
    EXPECT_EQ(calls.helper, 1);
    EXPECT_EQ(calls.app, 0);
}

// The flag must be the sole argument: even an empty or repeated second one gives 12, and both
// counters stay at 0.
TEST(ProcessEntry, AnyFurtherArgumentEndsWith12WithoutTheHelper) {
    for (auto extra : {"x", "", "--steam-ticket"}) {
        Calls calls;
        EXPECT_EQ(enter({"--steam-ticket", extra}, calls), 12) << extra;
        EXPECT_EQ(calls.helper + calls.app, 0);
    }
}

// The flag is matched exactly, so another case, a trailing space or a missing dash makes it an
// ordinary argument, and further arguments do not stop the application.
TEST(ProcessEntry, NearMissesStartTheApplication) {
    for (auto first :
         {"--Steam-Ticket", "--steam-ticket=1", "--steam-ticket ", "-steam-ticket", "steam-ticket"}) {
        Calls calls;
        EXPECT_EQ(enter({first, "more"}, calls), 0) << first;
        EXPECT_EQ(calls.app, 1) << first;
        EXPECT_EQ(calls.helper, 0);
    }
    Calls none;
    EXPECT_EQ(enter({}, none), 0);
    EXPECT_EQ(none.app, 1);
    // The flag counts only as the first argument.
    Calls later;
    EXPECT_EQ(enter({"tarnock://join/X", "--steam-ticket"}, later), 0);
    EXPECT_EQ(later.app, 1);
}

TEST(ProcessEntry, ThisBuildsHelperSaysItIsUnavailable) {
    ::testing::internal::CaptureStderr();
    EXPECT_NE(steam_ticket_helper_unavailable(), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not available"), std::string::npos);
}

TEST(WebViewDataFolder, FollowsTheDataFolderOnlyWhenNotSetAlready) {
    Env data("BASTION_DATA_DIR");
    Env folder("WEBVIEW2_USER_DATA_FOLDER");

    data.unset();
    folder.unset();
    ASSERT_TRUE(prepare_web_view_data_folder());
    EXPECT_FALSE(folder.value());

    data.set("/tmp/roost-data");
    ASSERT_TRUE(prepare_web_view_data_folder());
    EXPECT_EQ(folder.value(), "/tmp/roost-data/webview2");

    folder.set("/elsewhere");
    ASSERT_TRUE(prepare_web_view_data_folder());
    EXPECT_EQ(folder.value(), "/elsewhere");

    // The value /elsewhere would win over the data folder, so it has to go first. An empty data
    // folder still counts as set and gives the relative path webview2.
    folder.unset();
    data.set("");
    ASSERT_TRUE(prepare_web_view_data_folder());
    EXPECT_EQ(folder.value(), "webview2");
}

TEST(WebViewDataFolder, HelperModeLeavesTheEnvironmentAlone) {
    Env data("BASTION_DATA_DIR");
    Env folder("WEBVIEW2_USER_DATA_FOLDER");
    data.set("/tmp/roost-data");
    folder.unset();
    // The helper has to run first: the application call sets the variable, and its absence could
    // not be checked afterwards.
    Calls calls;
    (void)enter({"--steam-ticket"}, calls);
    EXPECT_FALSE(folder.value());
    (void)enter({}, calls);
    EXPECT_EQ(folder.value(), "/tmp/roost-data/webview2");
}

// The threshold is appended after a colon, the separator between tunables, but an empty value gets
// no leading colon. A threshold that is already there stays, be it 65536 or 1048576, and this is
// also why the second call changes nothing.
TEST(WebProcessAllocator, AddsAFixedThresholdAndKeepsTheTunablesAlreadySet) {
    Env tunables("GLIBC_TUNABLES");
    struct Case {
        char const* before; // nullptr: unset
        char const* after;
    } const cases[] = {
        {nullptr, "glibc.malloc.mmap_threshold=131072"},
        {"", "glibc.malloc.mmap_threshold=131072"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
        {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536"},
        {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576",
         "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576"},
    };
    for (auto const& c : cases) {
        if (c.before)
            tunables.set(c.before);
        else
            tunables.unset();
        ASSERT_TRUE(prepare_web_process_allocator());
        EXPECT_EQ(tunables.value(), c.after) << (c.before ? c.before : "(unset)");
        // A second start from this environment adds nothing.
        ASSERT_TRUE(prepare_web_process_allocator());
        EXPECT_EQ(tunables.value(), c.after);
    }
}

TEST(WebProcessAllocator, OnlyTheApplicationSetsIt) {
    Env tunables("GLIBC_TUNABLES");
    // An inherited value would make the first check fail, so the test starts from an unset
    // variable.
    tunables.unset();
    Calls calls;
    (void)enter({"--steam-ticket"}, calls);
    EXPECT_FALSE(tunables.value());
    (void)enter({}, calls);
    EXPECT_EQ(tunables.value(), "glibc.malloc.mmap_threshold=131072");
}

} // namespace
} // namespace roost
