/*
 * Exercises the file layer against a real temporary folder: bounded reads, replacing a file
 * through a temporary one, sweeping temporary files left by ended processes, private folders, and
 * the choice of data folders from the environment. Replacement goes through named steps, and the
 * tests check which step failed as well as what is left on disk. Temporary names carry the
 * writer's process number, which is what lets a sweep tell leftovers from files still in use.
 */
#include "base/fs.hpp"
#include "base/fs_sweep.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace roost {
namespace {

// Sets up content with the standard stream, so the preparation does not lean on the functions
// under test.
void write_bytes(const Path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using test::read_raw;

// Keeps the permission bits with the setuid, setgid and sticky bits, and drops the file type. If
// stat fails, the zeroed struct gives mode 0 and the failure is recorded.
unsigned mode_of(const Path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// ---- bounded read ----

TEST(ReadFileBounded, ExactlyTheLimitAndOneBytePast) {
    // The limit is inclusive: 4096 bytes pass at a limit of 4096, and 4097 are refused with their
    // size reported.
    test::TempDir dir;
    write_bytes(dir / "at", std::string(4096, 'x'));
    write_bytes(dir / "past", std::string(4097, 'x'));

    auto at = read_file_bounded(dir / "at", 4096);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->size(), 4096u);

    auto past = read_file_bounded(dir / "past", 4096);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind, ReadFileErrorKind::TooLarge);
    EXPECT_EQ(past.error().size, 4097u);
}

TEST(ReadFileBounded, MissingDirectoryAndEmpty) {
    test::TempDir dir;
    auto missing = read_file_bounded(dir / "nothing", 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ReadFileErrorKind::Missing);

    // The limit is generous so that the folder is refused for being a folder and not for its size.
    auto folder = read_file_bounded(dir.path(), 1 << 20);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, ReadFileErrorKind::Io);

    write_bytes(dir / "empty", "");
    EXPECT_EQ(read_file_bounded(dir / "empty", 1), "");
    write_bytes(dir / "some", "abc");
    // With the largest possible limit, limit + 1 wraps round to 0. A bound computed that way would
    // refuse or cut these three bytes.
    EXPECT_EQ(read_file_bounded(dir / "some", UINT64_MAX), "abc");
}

TEST(ReadFileBounded, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    // Opening a pipe for reading blocks until a writer comes; none ever does here.
    test::Watchdog watchdog(std::chrono::seconds(20));
    // Both ways in are tried, the bounded read and File::open_read, and both must give the same
    // dedicated error. A folder and a missing path keep their ordinary system errors, so a caller
    // can tell the three apart.
    test::TempDir dir;
    Path const pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    auto read = read_file_bounded(pipe, 1 << 20);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ReadFileErrorKind::Io);
    EXPECT_EQ(read.error().error, not_regular_file_error());
    EXPECT_EQ(read.error().error.message(), "not a regular file");

    auto opened = File::open_read(pipe);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), not_regular_file_error());
    EXPECT_EQ(File::open_read(dir.path()).error(), std::errc::is_a_directory);
    EXPECT_EQ(File::open_read(dir / "nothing").error(), std::errc::no_such_file_or_directory);

    // A regular file is handed over as an ordinary blocking descriptor.
    write_bytes(dir / "plain", "abc");
    auto plain = File::open_read(dir / "plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(::fcntl(plain->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(plain->read_up_to(10), "abc");
}

TEST(ReadFileBounded, ContentBeyondTheAnnouncedSizeIsCaught) {
    // /proc files announce a size of 0 and then deliver more, like a file that
    // grew between the size check and the read.
    auto grown = read_file_bounded("/proc/self/status", 16);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().kind, ReadFileErrorKind::TooLarge);
    // 17 is the limit of 16 plus the one byte that proves the excess; it is not the full length of
    // the file.
    EXPECT_EQ(grown.error().size, 17u);
}

// ---- atomic replace ----

TEST(AtomicReplace, CreatesAndReplacesWithPrivateMode) {
    // The second call reuses the same temporary name, which works only because the first left no
    // file under it. The mode is 0600 although none was asked for.
    test::TempDir dir;
    Path const target = dir / "settings.json";
    ASSERT_TRUE(atomic_replace_file(target, "one", dir / "settings.json.tmp").has_value());
    EXPECT_EQ(read_raw(target), "one");
    EXPECT_EQ(mode_of(target), 0600u);

    ASSERT_TRUE(atomic_replace_file(target, "two", dir / "settings.json.tmp").has_value());
    EXPECT_EQ(read_raw(target), "two");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

// By default an existing temporary file is an error at the first step, reported with the path of
// the temporary file and not of the target. Only StaleTemp::Remove allows it to be cleared away,
// after which the same call succeeds.
TEST(AtomicReplace, StaleTemporaryFileFailsOrIsRemoved) {
    test::TempDir dir;
    Path const target = dir / "a.json";
    Path const temp = dir / ".a.json.tmp-1-0";
    write_bytes(target, "old");
    write_bytes(temp, "stale");

    auto refused = atomic_replace_file(target, "new", temp);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().step, AtomicReplaceStep::CreateTemp);
    EXPECT_EQ(refused.error().error, std::errc::file_exists);
    EXPECT_EQ(refused.error().path, temp);
    EXPECT_EQ(read_raw(target), "old");
    EXPECT_EQ(read_raw(temp), "stale"); // never overwritten

    ASSERT_TRUE(atomic_replace_file(target, "new", temp, {.stale_temp = StaleTemp::Remove}).has_value());
    EXPECT_EQ(read_raw(target), "new");
}

// Every failing step leaves the old target and nothing else, whichever way
// the temporary file was named.
TEST(AtomicReplace, EveryFailedStepLeavesTheOldTargetAndNoTemporaryFile) {
    // Family lets the function choose a fresh temporary name; Fixed passes one in. Each of the
    // three faults runs with both, so six combinations are checked.
    enum class Naming { Family, Fixed };
    enum class Fault { RenameOntoAFolder, WriteOverTheSizeLimit, MissingFolder };
    struct Case {
        char const* name;
        Fault fault;
        AtomicReplaceStep step;
    };
    Case const cases[] = {
        {"rename onto a folder", Fault::RenameOntoAFolder, AtomicReplaceStep::Replace},
        {"write over the size limit", Fault::WriteOverTheSizeLimit, AtomicReplaceStep::WriteTemp},
        {"missing folder", Fault::MissingFolder, AtomicReplaceStep::CreateTemp},
    };
    for (auto const naming : {Naming::Family, Naming::Fixed}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (naming == Naming::Family ? " (family)" : " (fixed name)"));
            test::TempDir dir;
            Path target = dir / "a.json";
            // The names expected afterwards. It stays empty for the missing folder, which also
            // proves that "no" is not created on the way.
            std::set<std::string> before;
            switch (c.fault) {
            case Fault::RenameOntoAFolder:
                // A non-empty folder cannot be replaced by a file.
                std::filesystem::create_directory(target);
                write_bytes(target / "inside", "x");
                before = {"a.json"};
                break;
            case Fault::WriteOverTheSizeLimit:
                write_bytes(target, "old");
                before = {"a.json"};
                break;
            case Fault::MissingFolder:
                target = dir / "no" / "a.json";
                break;
            }
            // 65536 bytes against a limit of 4096, so the write fails after the temporary file has
            // been created.
            std::string const bytes(64 * 1024, 'n');
            // Evaluated late, because the limited case must make this call inside the child
            // process.
            auto run = [&] {
                return naming == Naming::Family
                           ? atomic_replace_file(target, bytes)
                           : atomic_replace_file(target, bytes, target.parent_path() / "a.json.tmp");
            };
            std::optional<AtomicReplaceStep> failed_at;
            if (c.fault == Fault::WriteOverTheSizeLimit) {
                // The limit holds for a whole process, so the write runs in a child and only a
                // number comes back. Success is 0 and a failure is 10 plus the step; the offset
                // keeps a step numbered 0 from looking like success. The parent subtracts 10 to
                // get the step again.
                int const code = test::in_child_with_file_size_limit(4096, [&] {
                    auto result = run();
                    return result ? 0 : 10 + static_cast<int>(result.error().step);
                });
                ASSERT_GE(code, 10) << "the write succeeded";
                failed_at = static_cast<AtomicReplaceStep>(code - 10);
            } else {
                auto result = run();
                ASSERT_FALSE(result.has_value());
                failed_at = result.error().step;
            }
            EXPECT_EQ(failed_at, c.step);
            // Compares the whole listing, so a leftover is found whatever its name.
            EXPECT_EQ(test::entry_names(dir.path()), before);
            if (c.fault == Fault::RenameOntoAFolder) {
                EXPECT_EQ(read_raw(target / "inside"), "x");
            }
            if (c.fault == Fault::WriteOverTheSizeLimit) {
                EXPECT_EQ(read_raw(target), "old");
            }
        }
    }
}

// A store with one fixed temporary name may ask to keep it after a failure:
// its next write replaces it.
TEST(AtomicReplace, AFixedTemporaryFileCanBeKeptAfterAFailedRename) {
    test::TempDir dir;
    Path const target = dir / "busy";
    std::filesystem::create_directory(target);
    write_bytes(target / "inside", "x");
    auto kept = atomic_replace_file(target, "data", dir / "busy.tmp",
                                    {.keep_temp_on_failure = KeepTempOnFailure::Yes});
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().step, AtomicReplaceStep::Replace);
    // The content was complete before the rename was tried, so the kept file holds all of it.
    EXPECT_EQ(read_raw(dir / "busy.tmp"), "data");
    EXPECT_EQ(read_raw(target / "inside"), "x");
}

TEST(AtomicReplace, MissingFolderFailsAtTheTemporaryFile) {
    test::TempDir dir;
    // The temporary file would lie in the same missing folder, so the call fails before the target
    // is touched.
    auto result = atomic_replace_file(dir / "no" / "file", "x", dir / "no" / ".file.tmp");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().step, AtomicReplaceStep::CreateTemp);
    EXPECT_EQ(result.error().error, std::errc::no_such_file_or_directory);
}

// A name is made of a dot, the target's name, the process number, a part that differs on each
// call, and ".tmp". It stays in the target's own folder, so the final rename does not cross file
// systems. The set catches a repeat among the 100 names.
TEST(TempFamily, NamesCarryTheProcessAndAreFreshHiddenSiblings) {
    std::string const pid = std::to_string(::getpid());
    std::set<Path> seen;
    for (int i = 0; i < 100; ++i) {
        Path const temp = unique_temp_sibling("/data/accounts/1/library.json");
        EXPECT_EQ(temp.parent_path(), "/data/accounts/1");
        auto const name = temp.filename().string();
        EXPECT_TRUE(name.starts_with(".library.json." + pid + ".") && name.ends_with(".tmp")) << temp;
        EXPECT_TRUE(seen.insert(temp).second);
    }
    // A path ending in a slash has no file name, so "store" takes its place. A bare name has no
    // folder, and its sibling gets none either.
    EXPECT_TRUE(unique_temp_sibling("/data/").filename().string().starts_with(".store." + pid + "."));
    EXPECT_EQ(unique_temp_sibling("plain").parent_path(), "");

    test::TempDir dir;
    // With an explicit family the prefix is used as given: no leading dot is added, so the
    // temporary file is not hidden.
    TempFamily const family{dir.path(), "game-queue-1"};
    ASSERT_TRUE(atomic_replace_file(dir / "game-queue-1.json", "x", family).has_value());
    EXPECT_EQ(test::entry_names(dir.path()), std::set<std::string>{"game-queue-1.json"});
    auto temp = TempFile::create(family);
    ASSERT_TRUE(temp.has_value());
    EXPECT_EQ(temp->path().parent_path(), dir.path());
    EXPECT_TRUE(temp->path().filename().string().starts_with("game-queue-1." + pid + "."));
}

TEST(TempFamily, ATemporaryFileDroppedUnmovedIsRemovedAndAMovedOneIsNot) {
    test::TempDir dir;
    TempFamily const family{dir.path(), ".t"};
    {
        // The inner scope ends the life of temp, and that is what removes the half-written file.
        auto temp = TempFile::create(family);
        ASSERT_TRUE(temp.has_value());
        ASSERT_TRUE(temp->write_all("half").has_value());
        EXPECT_EQ(test::entry_names(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(test::entry_names(dir.path()).empty());
    {
        auto temp = TempFile::create(family);
        ASSERT_TRUE(temp.has_value());
        ASSERT_TRUE(temp->write_all("whole").has_value());
        ASSERT_TRUE(temp->finish(FlushToDisk::No).has_value());
        // A hard link gives the finished bytes a second name. The link is made before release, so
        // if it fails, leaving the scope still removes the temporary file.
        ASSERT_EQ(::link(temp->path().c_str(), (dir / "linked").c_str()), 0);
        // After release the object no longer removes its file, so the test has to delete the first
        // name itself. The content lives on under the linked name.
        temp->release();
        ASSERT_TRUE(std::filesystem::exists(temp->path()));
        std::filesystem::remove(temp->path());
    }
    EXPECT_EQ(read_raw(dir / "linked"), "whole");
    EXPECT_EQ(test::entry_names(dir.path()), std::set<std::string>{"linked"});
}

// A sweep takes only what no live process writes.
TEST(TempFamily, ASweepRemovesTheLeftoversOfEndedWritersOnly) {
    test::TempDir dir;
    TempFamily const family{dir.path(), "q"};
    // The number of a process that has already ended, so files carrying it count as abandoned.
    std::string const ended = std::to_string(test::ended_process_id());
    std::string const self = std::to_string(::getpid());
    // Process 1 runs for as long as the system does.
    struct Case {
        std::string name;
        bool stays;
    };
    // A leftover must match the family, a dot, a process number, optionally a dot and a counter,
    // and ".tmp", with nothing before or after. Numbers that cannot be a process, such as 0, -1 or
    // one too long for 64 bits, leave the file alone. This process's own number does not protect a
    // name: counter 999999 belongs to no write in progress, so that file goes.
    Case const cases[] = {
        {"q." + ended + ".3.tmp", false},
        {"q." + ended + ".tmp", false},
        {"q." + self + ".999999.tmp", false},
        {"q.1.0.tmp", true},
        {"q.1.tmp", true},
        {"q.json", true},
        {"q." + ended + ".3.tmp.bak", true},
        {"q." + ended + ".x.tmp", true},
        {"q." + ended + ".1.2.tmp", true},
        {"q.0.1.tmp", true},
        {"q.99999999999999999999.1.tmp", true},
        {"q.-1.1.tmp", true},
        {"qq." + ended + ".1.tmp", true},
        {"r." + ended + ".1.tmp", true},
        {"q" + ended + ".1.tmp", true},
    };
    for (auto const& c : cases)
        write_bytes(dir / c.name, "left");
    // A write of this process in progress.
    auto live = TempFile::create(family);
    ASSERT_TRUE(live.has_value());
    sweep_stale_temps(family);
    for (auto const& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    // A folder of such a name is not a file to remove; a missing folder is no error.
    std::filesystem::create_directory(dir / ("q." + ended + ".4.tmp"));
    sweep_stale_temps(family);
    EXPECT_TRUE(std::filesystem::is_directory(dir / ("q." + ended + ".4.tmp")));
    sweep_stale_temps(TempFamily{dir / "missing", "q"});
}

// A folder-wide sweep reads each name's family from the name itself.
TEST(TempFamily, AFolderSweepRemovesEveryFamilysLeftoversOfEndedWritersOnly) {
    // With no family given, the name is read from its end: ".tmp", then an optional counter, then
    // the process number, and the rest is the family.
    test::TempDir dir;
    std::string const ended = std::to_string(test::ended_process_id());
    struct Case {
        std::string name;
        bool stays;
    };
    // "2.jpg.part.1.0.tmp" reads as family "2.jpg.part", process 1 and counter 0, and stays
    // because process 1 is running. A family may itself be a number, as in the "7." row, but it
    // may not be empty: the ended number alone, or after a bare dot, is kept. Digits followed by a
    // letter are not a process number.
    Case const cases[] = {
        {"2.jpg.part." + ended + ".0.tmp", false},
        {"market.json." + ended + ".tmp", false},
        {".session.key." + ended + ".12.tmp", false},
        {"7." + ended + ".1.tmp", false},
        {"2.jpg.part.1.0.tmp", true},
        {"status.json.1.tmp", true},
        {"2.jpg", true},
        {"2.jpg.part", true},
        {"market.json.previous", true},
        {ended + ".tmp", true},
        {"." + ended + ".tmp", true},
        {"x." + ended + ".tmp.bak", true},
        {"x.0.tmp", true},
        {"x." + ended + "a.tmp", true},
    };
    for (auto const& c : cases)
        write_bytes(dir / c.name, "left");
    // Its family appears in no row of the table, so it shows that a write in progress is spared in
    // a folder-wide sweep too.
    auto live = TempFile::create(TempFamily{dir.path(), "3.jpg.part"});
    ASSERT_TRUE(live.has_value());
    sweep_stale_temps_in(dir.path());
    for (auto const& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    sweep_stale_temps_in(dir / "missing");
}

// ---- folders and files ----

TEST(PrivateDirectories, CreatesParentsWithMode0700) {
    test::TempDir dir;
    // The parents get the private mode as well as the last folder. Asking again for an existing
    // folder succeeds, and a trailing slash, made here by appending an empty part, is accepted.
    Path const deep = dir / "a" / "b" / "c";
    ASSERT_TRUE(create_private_directories(deep).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_TRUE(create_private_directories(deep).has_value());
    EXPECT_TRUE(create_private_directories(dir / "a" / "b" / "d" / "").has_value());

    write_bytes(dir / "file", "x");
    // A regular file in the middle of the path is an error; it is not replaced by a folder.
    auto blocked = create_private_directories(dir / "file" / "sub");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}

TEST(Files, RemoveSizeAndAppend) {
    test::TempDir dir;
    EXPECT_TRUE(remove_file_if_exists(dir / "missing").has_value());
    {
        // The scope closes the file, so the second opening starts afresh and has to find the end
        // by itself. Its size of 4 counts the two bytes already there.
        auto file = File::open_append(dir / "log");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all("ab").has_value());
    }
    {
        auto file = File::open_append(dir / "log");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all("cd").has_value());
        EXPECT_EQ(file->size(), 4u);
    }
    EXPECT_EQ(read_raw(dir / "log"), "abcd");
    EXPECT_EQ(mode_of(dir / "log"), 0600u);
    EXPECT_EQ(read_file_size(dir / "log"), 4u);
    EXPECT_FALSE(read_file_size(dir / "missing").has_value());
    EXPECT_TRUE(remove_file_if_exists(dir / "log").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "log"));

    auto created = File::create_new(dir / "new");
    ASSERT_TRUE(created.has_value());
    // create_new refuses an existing file instead of opening or emptying it.
    EXPECT_EQ(File::create_new(dir / "new").error(), std::errc::file_exists);

    write_bytes(dir / "read", "0123456789");
    auto reader = File::open_read(dir / "read");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->read_up_to(4), "0123");
    // Reading goes on from where the last call stopped. Asking for 100 bytes with 6 left returns
    // the 6 and is no error.
    EXPECT_EQ(reader->read_up_to(100), "456789");
}

// ---- data folders ----

class DataFolders : public ::testing::Test {
protected:
    // Clears the variables these tests depend on, so the results do not change with the machine.
    // The framework builds a new fixture for each test, so none starts with values set by another.
    void SetUp() override {
        for (const char* name : {"BASTION_DATA_DIR", "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"})
            env.unset(name);
    }
    test::ScopedEnv env;
};

// Each step adds a stronger variable and leaves the weaker ones set, so every new result also
// proves precedence; the order of the lines matters. An empty value counts as unset, and a
// relative XDG_DATA_HOME is ignored. The override is the exception: it may be relative, and no
// application folder is appended to it.
TEST_F(DataFolders, DataDirFollowsTheOverrideThenLocalAppDataThenXdg) {
    EXPECT_EQ(resolve_data_dir(), Path(".") / "TarnockRoost");
    env.set("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir(), "/home/u/.local/share/TarnockRoost");
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(resolve_data_dir(), "/home/u/.local/share/TarnockRoost");
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(resolve_data_dir(), "/xdg/data/TarnockRoost");
    env.set("LOCALAPPDATA", "");
    EXPECT_EQ(resolve_data_dir(), "/xdg/data/TarnockRoost");
    env.set("LOCALAPPDATA", "/local");
    EXPECT_EQ(local_app_data_dir(), "/local");
    EXPECT_EQ(resolve_data_dir(), "/local/TarnockRoost");
    env.set("BASTION_DATA_DIR", "");
    EXPECT_EQ(resolve_data_dir(), "/local/TarnockRoost");
    env.set("BASTION_DATA_DIR", "rel/dir");
    EXPECT_EQ(resolve_data_dir(), "rel/dir"); // taken as it is
}

// With only LOCALAPPDATA there is no roaming folder, and the data folder is used. Once HOME is
// set, a roaming folder can be derived from it and wins over LOCALAPPDATA, the reverse of what
// resolve_data_dir does. APPDATA beats that, and the override beats both.
TEST_F(DataFolders, StoreRootPrefersAppDataOverTheDataDir) {
    env.set("LOCALAPPDATA", "/local");
    EXPECT_EQ(store_root_dir(), "/local/TarnockRoost"); // no roaming folder at all
    env.set("HOME", "/home/u");
    EXPECT_EQ(store_root_dir(), "/home/u/.local/share/TarnockRoost");
    env.set("APPDATA", "/roaming");
    EXPECT_EQ(roaming_app_data_dir(), Path("/roaming"));
    EXPECT_EQ(store_root_dir(), "/roaming/TarnockRoost");
    env.set("BASTION_DATA_DIR", "/d");
    EXPECT_EQ(store_root_dir(), "/d");
}

// Unlike resolve_data_dir, an empty override counts here and gives a path relative to the working
// folder. The override adds "data-cache", while the system cache folders add the application's
// name and "data". With nothing set, a hidden folder under the current one is used.
TEST_F(DataFolders, FeedCacheFolder) {
    std::error_code ignored;
    EXPECT_EQ(feed_cache_dir(), std::filesystem::current_path(ignored) / ".tarnock-cache" / "intelligence");
    env.set("HOME", "/home/u");
    EXPECT_EQ(feed_cache_dir(), "/home/u/.cache/TARNOCK ROOST/data/intelligence");
    env.set("XDG_CACHE_HOME", "/c");
    EXPECT_EQ(feed_cache_dir(), "/c/TARNOCK ROOST/data/intelligence");
    env.set("LOCALAPPDATA", "/L");
    EXPECT_EQ(feed_cache_dir(), "/L/TARNOCK ROOST/data/intelligence");
    env.set("BASTION_DATA_DIR", "");
    EXPECT_EQ(feed_cache_dir(), "data-cache/intelligence"); // present but empty still selects it
    env.set("BASTION_DATA_DIR", "/D");
    EXPECT_EQ(feed_cache_dir(), "/D/data-cache/intelligence");
}

TEST_F(DataFolders, ConfigHome) {
    // Without HOME or XDG_CONFIG_HOME there is no answer, and no fall back to the current folder,
    // so callers must handle the empty result.
    EXPECT_EQ(config_home_dir(), std::nullopt);
    env.set("HOME", "/home/u");
    EXPECT_EQ(config_home_dir(), Path("/home/u/.config/TarnockRoost"));
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(config_home_dir(), Path("/cfg/TarnockRoost"));
}

} // namespace
} // namespace roost
