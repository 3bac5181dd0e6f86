// The state file of dev-service at start: what it does with a file it cannot use.

#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "tools/dev-service/state.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

TEST(DevServiceState, ANamedPipeInPlaceOfTheFileIsSetAsideWithoutBlocking) {
    roost::test::Watchdog watchdog(std::chrono::seconds(30));
    roost::test::TempDir dir;
    fs::path const file = dir / "state.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

    roost::dev::StateFile state(dir.path());
    auto loaded = state.load();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(state.warnings().size(), 1u);
    EXPECT_NE(state.warnings()[0].find("could not be read (not a regular file)"), std::string::npos)
        << state.warnings()[0];
    EXPECT_FALSE(fs::exists(file));
    int pipes = 0;
    for (auto const& e : fs::directory_iterator(dir.path()))
        pipes += e.is_fifo() && e.path().filename().string().starts_with("state.json.corrupt-");
    EXPECT_EQ(pipes, 1);

    // The service goes on with an empty state, written as a plain file.
    ASSERT_TRUE(state.changed());
    EXPECT_TRUE(fs::is_regular_file(file));
}

} // namespace
