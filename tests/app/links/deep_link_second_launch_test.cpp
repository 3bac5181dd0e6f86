// The whole start twice: a second launch of this test program (re-run with a
// squad link on its command line) hands the link to the running start and
// ends with 0; a launch with another data folder becomes an instance of its
// own.

#include "app/env_guard.hpp"
#include "app/events.hpp"
#include "app/lib.hpp"
#include "shell/headless_shell.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. second_launch copies the list, so the child keeps
// the rest of this environment, XDG_RUNTIME_DIR included.
extern char** environ;

namespace roost {
namespace {

using namespace std::chrono_literals;

constexpr char const* kChildVariable = "ROOST_SECOND_LAUNCH_CHILD";
// Differs from the 0 of a hand-over, so the exit status alone tells which way the second launch
// went.
constexpr int kOwnInstanceCode = 7;

// The callback moves into the options, but what it captures by reference stays with the caller and
// has to outlive run_app.
RunOptions headless_options(std::function<void(Shell&)> before_run) {
    RunOptions options;
    options.make_shell = [](AppContext const&) {
        return std::expected<std::unique_ptr<Shell>, ShellError>(
            std::make_unique<HeadlessShell>(std::vector<WindowConfig>{HeadlessShell::main_window_config()},
                                            HeadlessShell::CreateWindows::OnRun));
    };
    options.before_run = [before_run = std::move(before_run)](Shell& shell, Dispatcher&) {
        before_run(shell);
    };
    return options;
}

// The second launch: a start that, should it become an instance of its own,
// ends at once with a code of its own.
TEST(SecondLaunchChild, RunsTheStart) {
    // In a plain run of the whole program this test would otherwise start the app and end the
    // process in the middle of the suite.
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs only as the second launch of another test";
    auto options =
        headless_options([](Shell& shell) { shell.post([&shell] { shell.exit(kOwnInstanceCode); }); });
    // _Exit skips the stdio flush and the static destructors, so output buffered so far is written
    // first. The process status is then run_app's own result, not the verdict of the test
    // framework.
    std::fflush(nullptr);
    std::_Exit(run_app(std::move(options)));
}

// Starts this program again as the second launch; answers its exit status.
std::optional<int> second_launch(std::string const& data_dir, std::string const& link) {
    std::string filter = "--gtest_filter=SecondLaunchChild.RunsTheStart";
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv = {exe.data(), filter.data(), const_cast<char*>(link.c_str()), nullptr};
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        std::string text(*e);
        // Both variables are dropped here and added again below, so the child does not meet an
        // inherited value ahead of the new one.
        if (!text.starts_with("BASTION_DATA_DIR=") && !text.starts_with(kChildVariable))
            env_texts.push_back(text);
    }
    env_texts.push_back("BASTION_DATA_DIR=" + data_dir);
    env_texts.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    // Pointers are taken once env_texts has stopped growing; a reallocation would move the strings
    // and leave earlier pointers dangling.
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
        int status = 0;
        // WNOHANG answers 0 while the child still runs, which lets the loop watch its deadline.
        // Death by a signal becomes 128 plus its number: SIGKILL, 9, gives 137, which is neither 0
        // nor kOwnInstanceCode.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

TEST(SecondLaunch, HandsItsLinkToTheRunningStartAndEnds) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    testing::TempDir root;
    testing::EnvGuard env;
    testing::isolate_data_folders(env, root.path());
    auto data = root.path() / "data";
    env.set("BASTION_DATA_DIR", data.string());
    // Both second launches inherit this runtime folder, so the data folder is the one setting that
    // differs between them.
    auto runtime = root.path() / "run";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", runtime.string());

    std::promise<Shell*> ready;
    std::atomic<int> handoffs{0};
    std::atomic<int> focused{0};
    auto options = headless_options([&](Shell& shell) {
        shell.listen(std::string(event_names::kHandoff), [&](std::string_view) { ++handoffs; });
        // The main window starts out minimised, so finding it restored at the end shows that the
        // second launch brought it forward.
        shell.post([&] {
            (void)shell.minimise("main");
            ready.set_value(&shell);
        });
    });
    std::promise<int> ended;
    // run_app returns when the shell exits, so it gets a thread of its own and the test goes on
    // beside it.
    std::thread first([&] { ended.set_value(run_app(std::move(options))); });

    auto ready_future = ready.get_future();
    ASSERT_EQ(ready_future.wait_for(30s), std::future_status::ready);
    Shell* shell = ready_future.get();

    EXPECT_EQ(second_launch(data.string(), "tarnock://squad/AbCd_12-z"), 0);
    // The child's exit does not prove that the event has been delivered here yet, hence the wait.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handoffs.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(handoffs.load(), 1);

    // Another data folder is another instance: it runs its own start.
    EXPECT_EQ(second_launch((root.path() / "other").string(), "tarnock://squad/Other-post"),
              kOwnInstanceCode);

    std::promise<void> checked;
    // The window is queried in a posted task, before exit is asked for in that same task. A failed
    // query leaves focused at 0.
    shell->post([&] {
        auto minimised = shell->is_minimised("main");
        auto visible = shell->is_visible("main");
        if (minimised && !*minimised && visible && *visible)
            ++focused;
        checked.set_value();
        shell->exit(0);
    });
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
    // After the join the first start has finished, so the counters are final and the log can be
    // read.
    first.join();
    EXPECT_EQ(end.get(), 0);
    EXPECT_EQ(focused.load(), 1);
    EXPECT_EQ(handoffs.load(), 1);

    std::ifstream log(data / "tarnockroost.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("second instance focused main window"), std::string::npos);
}

} // namespace
} // namespace roost
