/*
 * Spawns the executable named by a build macro with a minimal environment and a fresh data folder,
 * then checks how its start ends: exit code 101, a panic text on stderr, settings written and no
 * web view cache. Stderr goes to a file in that folder, which is read only after the child is
 * gone. A watchdog thread bounds the wait, because waitpid alone has no time limit.
 */
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(BadVersion, TheStartEndsWith101BeforeAnyWindow) {
    std::random_device rd;
    auto data = fs::temp_directory_path() / ("roost-bad-version-" + std::to_string(rd()));
    fs::create_directories(data);
    auto err_path = data / "stderr.txt";

    std::string exe = ROOST_BAD_VERSION_EXE;
    std::vector<std::string> env_text = {
        "BASTION_DATA_DIR=" + data.string(),
        "HOME=" + data.string(),
        "PATH=/usr/bin:/bin",
    };
    // No DISPLAY: a shell built by mistake would fail with another code.
    std::vector<char*> envp;
    // envp points into the strings of env_text, so these must stay unchanged until the spawn. The
    // null pointer added last marks the end of the array.
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Watchdog: the process must be gone within a generous bound.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool killed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for returns false only if finished is still false after 20 seconds. The kill then
        // makes the blocked waitpid return.
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) {
            killed = true;
            kill(pid, SIGKILL);
        }
    });
    int status = 0;
    // A handled signal can interrupt waitpid with EINTR; only that error repeats the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_all();
    // After the join no other thread touches killed, so it can be read without the mutex.
    watchdog.join();
    ASSERT_FALSE(killed) << "the start did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);

    std::string err;
    {
        FILE* f = std::fopen(err_path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            err.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(err.find("the generated application context panicked during creation"), std::string::npos)
        << err;
    // The settings and the first log line come before the configuration.
    EXPECT_TRUE(fs::exists(data / "settings.json"));
    EXPECT_FALSE(fs::exists(data / "webview2" / "cache"));
    fs::remove_all(data);
}

} // namespace
