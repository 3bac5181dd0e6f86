// The start before any window: a configuration that does not build ends the
// program with 101 and the shell is never made.

#include "app/lib.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace roost {
namespace {

// Runs the whole start in-process once for each malformed version text, then checks the exit code,
// the shell flag and the captured stderr together.
TEST(Startup, ABadVersionTextEndsTheStartWith101BeforeAnyWindow) {
    // The process id keeps test processes running at the same time out of each other's folders.
    auto dir = std::filesystem::temp_directory_path() / ("roost-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("BASTION_DATA_DIR", dir.c_str(), 1);

    // Too few parts, too many, a letter prefix, a leading zero and no text at all.
    for (auto bad : {"1.6", "1.6.0.1", "v1.6.0", "01.6.0", ""}) {
        RunOptions options;
        options.config.version_text = bad;
        bool shell_made = false;
        // Returning an error means no window opens even if the start wrongly gets this far.
        options.make_shell = [&](AppContext const&) -> std::expected<std::unique_ptr<Shell>, ShellError> {
            shell_made = true;
            return std::unexpected(ShellError{"no shell in this test"});
        };
        ::testing::internal::CaptureStderr();
        int code = run_app(std::move(options));
        auto err = ::testing::internal::GetCapturedStderr();
        // EXPECT rather than ASSERT lets the remaining texts run and the folder be removed after a
        // mismatch.
        EXPECT_EQ(code, 101) << bad;
        EXPECT_FALSE(shell_made) << bad;
        EXPECT_NE(err.find("the generated application context panicked during creation"), std::string::npos)
            << bad << ": " << err;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace roost
