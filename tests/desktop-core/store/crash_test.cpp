// Saves killed with SIGKILL at random points never lose the last good data:
// after every kill, the load (with recovery) gives a library at least as new
// as the last save the child reported complete.

#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "desktop-core/store/library_store.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace roost {
namespace {

LoadoutLibrary library_of_generation(std::uint64_t generation) {
    LoadoutLibrary library;
    for (int i = 0; i < 20; ++i) {
        LoadoutRecord r;
        r.id = "rec-" + std::to_string(i);
        r.name = "Loadout " + std::to_string(i);
        r.document.id = r.id;
        r.document.name = r.name;
        r.document.description = std::string(200, 'd');
        r.revision = generation;
        library.records.push_back(std::move(r));
    }
    return library;
}

std::uint64_t generation_of(LoadoutLibrary const& library) {
    std::uint64_t const generation = library.records.at(0).revision;
    for (auto const& r : library.records)
        EXPECT_EQ(r.revision, generation) << "a mixed library was read";
    return generation;
}

// Saves generation after generation, reporting each completed one on `fd`.
[[noreturn]] void run_saver(Path const& root, std::uint64_t start, int fd) {
    for (std::uint64_t generation = start;; ++generation) {
        if (!save_library_store(root, std::nullopt, library_of_generation(generation)))
            ::_exit(3);
        if (::write(fd, &generation, sizeof generation) != sizeof generation)
            ::_exit(4);
    }
}

TEST(StoreCrash, KilledSavesNeverLoseTheLastGoodLibrary) {
    test::Watchdog watchdog(std::chrono::seconds(120));
    test::TempDir dir;
    ASSERT_TRUE(save_library_store(dir.path(), std::nullopt, library_of_generation(1)));
    std::uint64_t confirmed = 1;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int kills = 0;
    for (; kills < 200 && std::chrono::steady_clock::now() < deadline; ++kills) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            run_saver(dir.path(), confirmed + 1, fds[1]);
        }
        ::close(fds[1]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with status " << status;
        std::uint64_t generation = 0;
        while (::read(fds[0], &generation, sizeof generation) == sizeof generation)
            confirmed = std::max(confirmed, generation);
        ::close(fds[0]);

        auto loaded = load_library_store(dir.path(), std::nullopt);
        ASSERT_TRUE(loaded) << store_error_display(loaded.error());
        std::uint64_t const found = generation_of(loaded->value);
        ASSERT_GE(found, confirmed) << "after kill " << kills;
        // A save may have finished its move before the report went out.
        confirmed = found;
    }
    EXPECT_GE(kills, 200);
    // Kills that landed inside a save leave its temporary files behind.
    auto const leftovers = scan_interrupted_writes(dir.path() / "guest", "library.json").size() +
                           scan_interrupted_writes(dir.path() / "guest", "library.json.bak").size();
    RecordProperty("interrupted_writes_left", static_cast<int>(leftovers));
    EXPECT_GT(leftovers, 0u);
}

} // namespace
} // namespace roost
