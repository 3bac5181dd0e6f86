// The terrain host handed to the pages: the configured artillery site unless
// a QA launch names a loopback origin, and the script that carries it.

#include "app/env_guard.hpp"
#include "app/maps/terrain_host.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(TerrainHost, OnlyLoopbackOriginsWithNothingAfterThePortAreTaken) {
    struct Case {
        char const* text;
        char const* origin; // nullptr: refused
    };
    // A port may be left out, but a colon needs a number after it, and that number has to lie
    // between 1 and 65535: both 0 and 65536 are refused.
    Case const cases[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {" https://localhost:443/ ", "https://localhost:443"},
        {"http://localhost", "http://localhost"},
        {"http://127.0.0.1:8787/terrain", nullptr},
        {"http://127.0.0.1:8787?x=1", nullptr},
        {"http://user@127.0.0.1:8787", nullptr},
        {"http://127.0.0.1.example:8787", nullptr},
        {"http://127.0.0.1:", nullptr},
        {"http://127.0.0.1:65536", nullptr},
        {"http://127.0.0.1:0", nullptr},
        {"http://10.0.0.1:8787", nullptr},
        {"ws://127.0.0.1:8787", nullptr},
        {"", nullptr},
    };
    for (auto const& c : cases) {
        auto origin = loopback_origin(c.text);
        if (c.origin)
            EXPECT_EQ(origin, std::optional<std::string>(c.origin)) << c.text;
        else
            EXPECT_FALSE(origin) << c.text << " gave " << origin.value_or("");
    }
}

TEST(TerrainHost, AQaLaunchMayReplaceTheConfiguredSiteWithALoopbackOne) {
    testing::EnvGuard env;
    // Both variables are cleared first, because values inherited from the machine would decide the
    // first check.
    env.unset("BASTION_PROBE");
    env.unset("TARNOCKROOST_QA_ARTILLERY_ORIGIN");
    EXPECT_EQ(terrain_host_origin("https://artillery.localhost"), "https://artillery.localhost");

    // The variable itself makes the launch a QA launch.
    env.set("TARNOCKROOST_QA_ARTILLERY_ORIGIN", "http://127.0.0.1:9000/");
    EXPECT_EQ(terrain_host_origin("https://artillery.localhost"), "http://127.0.0.1:9000");

    // An origin that is not loopback is ignored without an error, and the configured site stays in
    // force.
    env.set("TARNOCKROOST_QA_ARTILLERY_ORIGIN", "https://terrain.example");
    EXPECT_EQ(terrain_host_origin("https://artillery.localhost"), "https://artillery.localhost");
}

// The quote gets a backslash so that it cannot end the string early; the slash and the angle
// brackets pass through unchanged.
TEST(TerrainHost, ThePageScriptCarriesTheOriginAsOneQuotedString) {
    EXPECT_EQ(terrain_host_page_script("https://artillery.localhost"),
              R"(window.BASTION_ARTILLERY_ORIGIN = "https://artillery.localhost";)");
    EXPECT_EQ(terrain_host_page_script(R"(a"b</script>)"),
              R"(window.BASTION_ARTILLERY_ORIGIN = "a\"b</script>";)");
}

} // namespace
} // namespace roost
