// Saves killed with SIGKILL at random points never lose the last good data:
// after every kill, the load (with recovery) gives a library (or manual
// progression) at least as new as the last save the child reported complete,
// and what the cut saves leave behind is cleared by the next save that
// completes.

#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "desktop-core/store/library_store.hpp"
#include "desktop-core/store/progression_store.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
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

// One kind of stored file: its name, a save of a generation, and the
// generation a load (with recovery) finds.
struct StoredFile {
    std::string name;
    std::function<bool(Path const& root, std::uint64_t generation)> save;
    std::function<std::optional<std::uint64_t>(Path const& root)> load;
};

StoredFile const library_file{
    "library.json",
    [](Path const& root, std::uint64_t generation) {
        return save_library_store(root, std::nullopt, library_of_generation(generation)).has_value();
    },
    [](Path const& root) -> std::optional<std::uint64_t> {
        auto loaded = load_library_store(root, std::nullopt);
        EXPECT_TRUE(loaded) << (loaded ? "" : store_error_display(loaded.error()));
        return loaded ? std::optional(generation_of(loaded->value)) : std::nullopt;
    },
};

// Manual progression carries its generation in two levels.
StoredFile const progression_file{
    "progression-v1.json",
    [](Path const& root, std::uint64_t generation) {
        ManualProgress progress;
        progress.levels = {{"career", std::int64_t(generation / 101 % 151)},
                           {"medic", std::int64_t(generation % 101)}};
        progress.goals = {{"career", 150}};
        return save_progression_store(root, std::nullopt, progress).has_value();
    },
    [](Path const& root) -> std::optional<std::uint64_t> {
        auto loaded = load_manual_progress(root, std::nullopt);
        EXPECT_TRUE(loaded.value) << loaded.warning.value_or("nothing stored");
        if (!loaded.value)
            return std::nullopt;
        return std::uint64_t(loaded.value->levels.at("career")) * 101 +
               std::uint64_t(loaded.value->levels.at("medic"));
    },
};

// Reports 0 once it runs, then saves generation after generation, reporting
// each completed one on `fd`.
[[noreturn]] void run_saver(StoredFile const& file, Path const& root, std::uint64_t start, int fd) {
    std::uint64_t const started = 0;
    if (::write(fd, &started, sizeof started) != sizeof started)
        ::_exit(4);
    for (std::uint64_t generation = start;; ++generation) {
        if (!file.save(root, generation))
            ::_exit(3);
        if (::write(fd, &generation, sizeof generation) != sizeof generation)
            ::_exit(4);
    }
}

std::size_t leftovers_in(Path const& folder, std::string const& name) {
    return scan_interrupted_writes(folder, name).size() +
           scan_interrupted_writes(folder, name + ".bak").size();
}

class StoreCrash : public ::testing::TestWithParam<StoredFile const*> {};

TEST_P(StoreCrash, KilledSavesNeverLoseTheLastGoodData) {
    StoredFile const& file = *GetParam();
    test::Watchdog watchdog(std::chrono::seconds(240));
    test::TempDir dir;
    Path const guest = dir.path() / "guest";
    ASSERT_TRUE(file.save(dir.path(), 1));
    // How long one save takes here and now (a loaded machine or a slow disk
    // stretches it): the kills are spread over a few saves' time, so that
    // most of them land inside one.
    std::chrono::nanoseconds one_save{0};
    for (std::uint64_t generation = 2; generation <= 4; ++generation) {
        auto const start = std::chrono::steady_clock::now();
        ASSERT_TRUE(file.save(dir.path(), generation));
        one_save = std::max(one_save, std::chrono::steady_clock::now() - start);
    }
    auto const spread_us = std::max<std::int64_t>(
        1, 3 * std::chrono::duration_cast<std::chrono::microseconds>(one_save).count());
    RecordProperty("one_save_us", static_cast<int>(spread_us / 3));

    std::uint64_t confirmed = 4;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::int64_t> delay_us(0, spread_us);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    int kills = 0;
    int kills_leaving_files = 0;
    int kills_since_a_completed_save = 0;
    std::size_t most_leftovers = 0;
    for (; kills < 200 && std::chrono::steady_clock::now() < deadline; ++kills) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            run_saver(file, dir.path(), confirmed + 1, fds[1]);
        }
        ::close(fds[1]);
        // The delay counts from when the child runs, not from the fork.
        std::uint64_t started = 1;
        ASSERT_EQ(::read(fds[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
        ASSERT_EQ(started, 0u);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with status " << status;
        std::uint64_t generation = 0;
        bool completed = false;
        while (::read(fds[0], &generation, sizeof generation) == sizeof generation) {
            confirmed = std::max(confirmed, generation);
            completed = true;
        }
        ::close(fds[0]);
        kills_since_a_completed_save = completed ? 1 : kills_since_a_completed_save + 1;

        auto const found = file.load(dir.path());
        ASSERT_TRUE(found) << "after kill " << kills;
        ASSERT_GE(*found, confirmed) << "after kill " << kills;
        // A save may have finished its move before the report went out.
        confirmed = *found;

        // Each cut save leaves at most its own temporary file and that of its
        // backup copy; a save that completes takes away those of the cut
        // saves before it.
        std::size_t const leftovers = leftovers_in(guest, file.name);
        ASSERT_LE(leftovers, 2u * static_cast<std::size_t>(kills_since_a_completed_save))
            << "after kill " << kills;
        kills_leaving_files += leftovers > 0;
        most_leftovers = std::max(most_leftovers, leftovers);
    }
    EXPECT_GE(kills, 200);
    RecordProperty("kills_leaving_files", kills_leaving_files);
    RecordProperty("most_interrupted_writes_left", static_cast<int>(most_leftovers));
    // Kills landed inside saves, or the run proved nothing about them.
    EXPECT_GT(kills_leaving_files, 0);

    ASSERT_TRUE(file.save(dir.path(), confirmed + 1));
    EXPECT_EQ(leftovers_in(guest, file.name), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreCrash, ::testing::Values(&library_file, &progression_file),
                         [](auto const& info) { return info.index == 0 ? "Library" : "ManualProgression"; });

} // namespace
} // namespace roost
