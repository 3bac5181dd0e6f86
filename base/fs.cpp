/*
 * Wraps POSIX file calls for bounded reads, private folders and crash-tolerant replacement of
 * files, and works out the data folders from the environment. A replace claims a temporary name in
 * a process-wide set, creates the file exclusively, writes, optionally syncs, closes, renames it
 * over the target and then gives up the claim. Sweeps read the same set, under its mutex, to tell
 * this process's own writes from leftovers, and ask the kernel about the ids of other processes.
 * The claim has to be taken before the file exists and dropped only after its name is gone.
 */
#include "base/fs.hpp"

#include "base/fs_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace roost {

namespace {

// Must run straight after the failing call: any later library call, even a close, may overwrite
// errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}
std::error_code error_of(int code) {
    return {code, std::system_category()};
}

// Only folders have a system error code of their own among the files that
// cannot be read as a whole.
std::error_code not_regular_error_of(mode_t mode) {
    return S_ISDIR(mode) ? error_of(EISDIR) : not_regular_file_error();
}

// One fixed text serves every value, because the category has a single error; the message ignores
// its argument.
class FsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "roost.fs"; }
    std::string message(int) const override { return "not a regular file"; }
};

// A bare name such as "state.json" has an empty parent, and opening an empty path fails, so the
// current folder is named explicitly.
Path parent_or_dot(const Path& path) {
    Path parent = path.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Set but empty still counts as present here, unlike in env_not_empty. The value is copied because
// a later change of the environment may invalidate the pointer from getenv.
std::optional<std::string> env_present(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::string> env_not_empty(const char* name) {
    auto value = env_present(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

// default_below_home must be relative: joining an absolute path would discard HOME. With
// XDG_CACHE_HOME set to "cache" and HOME to "/home/u", the relative value is passed over and the
// result is "/home/u/.cache".
std::optional<Path> xdg_home(const char* variable, const char* default_below_home) {
    if (auto value = env_not_empty(variable)) {
        Path path(*value);
        // The XDG rules say a relative value is to be ignored.
        if (path.is_absolute())
            return path;
    }
    if (auto home = env_not_empty("HOME"))
        return Path(*home) / default_below_home;
    return std::nullopt;
}

} // namespace

// ---- bounded read ----

std::error_code not_regular_file_error() {
    // Error categories compare by address, so there must be exactly one object and it must outlive
    // the codes that refer to it. The value is 1 because a code of 0 would test as no error.
    static FsErrorCategory const category;
    return {1, category};
}

// Checks by path first, so that a pipe or an oversized file is refused without being opened, then
// relies on open_read and the read limit for whatever changed since. Missing comes only from this
// first stat; a file that vanishes before the open is reported as Io.
std::expected<std::string, ReadFileError> read_file_bounded(const Path& path, std::uint64_t limit) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        auto const error = last_error();
        if (error.value() == ENOENT)
            return std::unexpected(ReadFileError{ReadFileErrorKind::Missing, 0, error});
        return std::unexpected(ReadFileError{ReadFileErrorKind::Io, 0, error});
    }
    if (!S_ISREG(info.st_mode))
        return std::unexpected(ReadFileError{ReadFileErrorKind::Io, 0, not_regular_error_of(info.st_mode)});
    auto const size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit)
        return std::unexpected(ReadFileError{ReadFileErrorKind::TooLarge, size, {}});

    auto file = File::open_read(path);
    if (!file)
        return std::unexpected(ReadFileError{ReadFileErrorKind::Io, 0, file.error()});
    // One byte past the limit tells a file that grew since the stat.
    std::uint64_t const read_max = limit == UINT64_MAX ? limit : limit + 1;
    // With a limit of 10, up to 11 bytes are asked for: 10 or fewer are returned, 11 mean TooLarge
    // with size 11. At UINT64_MAX the extra byte is left out, as the sum would wrap to 0 and
    // nothing would be read.
    auto bytes = file->read_up_to(read_max);
    if (!bytes)
        return std::unexpected(ReadFileError{ReadFileErrorKind::Io, 0, bytes.error()});
    if (bytes->size() > limit)
        return std::unexpected(ReadFileError{ReadFileErrorKind::TooLarge, bytes->size(), {}});
    return std::move(*bytes);
}

// ---- File ----

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// The self check matters: without it the descriptor would be closed and then kept as if still
// open. The source is left at -1, so only one object ever closes it.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// O_EXCL makes the existence check and the creation one step, which TempFile relies on to never
// write into a file it did not make. The mode is still narrowed by the process umask.
std::expected<File, std::error_code> File::create_new(const Path& path, unsigned mode) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(last_error());
    return File(fd);
}

// With O_APPEND the kernel moves to the end before each write, so bytes added by another writer in
// between are not overwritten. The mode has no effect on a file that already exists.
std::expected<File, std::error_code> File::open_append(const Path& path, unsigned mode) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(last_error());
    return File(fd);
}

std::expected<File, std::error_code> File::open_read(const Path& path) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer; the type
    // is checked on what was opened, so a file swapped since an earlier stat
    // is caught as well.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    // Ownership is taken before the checks, so each early return below closes the descriptor. The
    // error is built before that close runs and so keeps its errno.
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(not_regular_error_of(info.st_mode));
    // Non-blocking mode was wanted for the open alone; the other status flags are read back and
    // kept.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    return file;
}

// If 4 of 10 bytes are taken, the view shrinks to the last 6 and the loop goes on. After an error
// an unknown part may already be in the file, which is why replacing writes go to a temporary
// file. Failing on a count of 0 prevents an endless loop.
std::expected<void, std::error_code> File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (written == 0)
            return std::unexpected(error_of(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::string, std::error_code> File::read_up_to(std::uint64_t max) {
    std::string out;
    struct stat info {};
    // Only a hint to avoid regrowth: a failed fstat or a wrong size does no harm, since the loop
    // goes by what read returns. Capping it at max keeps a huge file from reserving more than may
    // be read.
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0)
        out.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), max)));
    char buffer[64 * 1024];
    while (out.size() < max) {
        // Each request is cut to what is still allowed, so the result never exceeds max: for
        // 100000 the first asks for 65536 bytes and, if that is filled, the next for 34464.
        std::size_t const want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max - out.size()));
        ssize_t const got = ::read(m_fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

std::expected<std::uint64_t, std::error_code> File::size() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::error_code> File::sync() {
    while (::fsync(m_fd) != 0) {
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> File::close() {
    // The descriptor is given up before the call, so neither a second close nor the destructor can
    // close a number that has since been reused. EINTR counts as closed: on Linux the descriptor
    // is released even then, and a retry could hit another file.
    int const fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        return std::unexpected(last_error());
    return {};
}

// ---- folders and whole files ----

std::expected<void, std::error_code> create_private_directories(const Path& path) {
    Path prefix;
    for (auto const& part : path) {
        prefix /= part;
        // These parts name nothing to create: the root, the empty last part of a path ending in a
        // slash, and the dot entries. They still go into the prefix, so the later parts resolve
        // correctly.
        if (part == prefix.root_path() || part.empty() || part == "." || part == "..")
            continue;
        if (::mkdir(prefix.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return std::unexpected(last_error());
        // stat follows links, so a link to a folder is accepted as that folder. The permissions of
        // a folder that already exists are left as they are.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0)
            return std::unexpected(last_error());
        if (!S_ISDIR(info.st_mode))
            return std::unexpected(error_of(ENOTDIR));
    }
    return {};
}

std::expected<void, std::error_code> sync_directory(const Path& path) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Saved before the close, which may set errno itself.
    int const saved = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; that is no failure of ours.
    if (result != 0 && saved != EINVAL && saved != ENOTSUP)
        return std::unexpected(error_of(saved));
    return {};
}

// An error may come from the sync, after the rename: the target then already holds the new file,
// so a failure here does not mean that nothing changed.
std::expected<void, std::error_code> replace_file_write_through(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(last_error());
    return sync_directory(parent_or_dot(to));
}

std::expected<void, std::error_code> remove_file_if_exists(const Path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    return {};
}

std::expected<std::uint64_t, std::error_code> read_file_size(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

// ---- temporary files and atomic replace ----

namespace {

// The temporary files this process has open, by their path's normal form:
// a sweep in another thread must not take a write in progress for the
// leftover of a crash.
struct LiveTemps {
    // Guards paths; claim_temp, unclaim_temp and temp_is_claimed each hold it for one set
    // operation only.
    std::mutex mutex;
    std::set<std::string, std::less<>> paths;
};

LiveTemps& live_temps() {
    static LiveTemps live;
    return live;
}

// The normal form lets different spellings meet: a writer with an empty folder claims "x.tmp",
// while the sweep asks for "./x.tmp", and both become "x.tmp". It works on the text alone, so
// links are not resolved and a relative path does not match its absolute form.
std::string live_key(const Path& path) {
    return path.lexically_normal().string();
}

// False means another TempFile of this process holds the name; the caller must then neither touch
// the file nor unclaim it.
bool claim_temp(const Path& path) {
    auto& live = live_temps();
    std::lock_guard lock(live.mutex);
    return live.paths.insert(live_key(path)).second;
}

void unclaim_temp(const Path& path) {
    auto& live = live_temps();
    std::lock_guard lock(live.mutex);
    live.paths.erase(live_key(path));
}

bool temp_is_claimed(const Path& path) {
    auto& live = live_temps();
    std::lock_guard lock(live.mutex);
    return live.paths.contains(live_key(path));
}

// Shared by all families, so no two names made in this process carry the same number. Relaxed
// order is enough, as only the uniqueness of the number matters and no other data is published
// through it.
std::atomic<std::uint64_t> temp_counter{0};

Path fresh_temp_name(const TempFamily& family) {
    std::uint64_t const sequence = temp_counter.fetch_add(1, std::memory_order_relaxed);
    std::string const name =
        family.prefix + "." + std::to_string(::getpid()) + "." + std::to_string(sequence) + ".tmp";
    return family.folder.empty() ? Path(name) : family.folder / name;
}

// At most 19 digits, because the largest such number, 9999999999999999999, still fits in 64 bits;
// the sum therefore cannot overflow and needs no check in the loop. Signs and spaces are refused.
std::optional<std::uint64_t> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The writer's process id in a name of the family: "<pid>.<n>" or "<pid>"
// between the prefix's dot and ".tmp".
std::optional<pid_t> temp_name_owner(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".tmp";
    // The length test comes first, since it keeps the index and the subtraction below in range. It
    // also stops one dot from serving both prefix and suffix: ".store.tmp" has 10 characters, but
    // prefix ".store" needs at least 11.
    if (name.size() < prefix.size() + 1 + suffix.size() || !name.starts_with(prefix) ||
        name[prefix.size()] != '.' || !name.ends_with(suffix))
        return std::nullopt;
    std::string_view middle = name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - suffix.size());
    // ".store.123.7.tmp" leaves "123.7", giving 123 once "7" proves to be a number. "123.4.5" is
    // refused because "4.5" is not one. Without a dot the whole middle is the id.
    auto const dot = middle.find('.');
    if (dot != std::string_view::npos && !decimal(middle.substr(dot + 1)))
        return std::nullopt;
    auto const pid = decimal(middle.substr(0, dot));
    // Zero and negative ids mean process groups to kill, so neither may reach process_alive; the
    // upper bound keeps the cast from turning negative.
    if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Signal 0 delivers nothing and only checks that the process exists. An id that has been reused by
// a new process counts as alive, so the old leftover stays until that process ends too.
bool process_alive(pid_t pid) {
    // A process of another user cannot be signalled, but it exists.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

// "/data/a.json" gives folder "/data" and prefix ".a.json", hence names like
// "/data/.a.json.123.0.tmp". Sharing the target's folder keeps the later rename within one
// directory.
TempFamily temp_family_of(const Path& target) {
    std::string name = target.filename().string();
    if (name.empty())
        name = "store";
    return TempFamily{target.parent_path(), "." + name};
}

// The caller must already hold the claim on the path and have created the file; from here on this
// object is responsible for both.
TempFile::TempFile(Path path, File file) : m_path(std::move(path)), m_file(std::move(file)), m_owned(true) {}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::move(other.m_file)),
      m_owned(std::exchange(other.m_owned, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The old file has to go while m_path still names it; after the next line it could no
        // longer be removed or unclaimed.
        drop();
        m_path = std::move(other.m_path);
        m_file = std::move(other.m_file);
        m_owned = std::exchange(other.m_owned, false);
    }
    return *this;
}

TempFile::~TempFile() {
    drop();
}

// Does nothing once ownership has moved away or been given up, so destructor and move assignment
// may call it freely. Errors are dropped, since neither caller can report them.
void TempFile::drop() {
    if (!m_owned)
        return;
    m_owned = false;
    (void)m_file.close();
    (void)remove_file_if_exists(m_path);
    // Only once the file is gone: until then a sweep must leave it alone.
    unclaim_temp(m_path);
}

std::expected<TempFile, std::error_code> TempFile::create(const TempFamily& family, unsigned mode) {
    // Reported as it stands if all 16 names turn out to be claimed already.
    std::error_code last = error_of(EEXIST);
    for (int tries = 0; tries < 16; ++tries) {
        Path path = fresh_temp_name(family);
        // Claimed before the file is created, so a sweep in another thread cannot see the file
        // without its claim.
        if (!claim_temp(path))
            continue;
        auto file = File::create_new(path, mode);
        if (file)
            return TempFile(std::move(path), std::move(*file));
        unclaim_temp(path);
        // A name taken by a crashed process of the same id: the next will do.
        if (file.error() != std::errc::file_exists)
            return std::unexpected(file.error());
        last = file.error();
    }
    return std::unexpected(last);
}

std::expected<TempFile, std::error_code> TempFile::create_at(const Path& path, StaleTemp stale,
                                                             unsigned mode) {
    // The claim also keeps two writers in this process apart: without it, StaleTemp::Remove would
    // delete the file the other one is still writing. Each failure below must hand the claim back,
    // or the name would stay blocked until the process ends.
    if (!claim_temp(path))
        return std::unexpected(error_of(EEXIST));
    if (stale == StaleTemp::Remove) {
        if (auto removed = remove_file_if_exists(path); !removed) {
            unclaim_temp(path);
            return std::unexpected(removed.error());
        }
    }
    auto file = File::create_new(path, mode);
    if (!file) {
        unclaim_temp(path);
        return std::unexpected(file.error());
    }
    return TempFile(path, std::move(*file));
}

std::expected<void, std::error_code> TempFile::write_all(std::string_view bytes) {
    return m_file.write_all(bytes);
}

std::expected<void, std::error_code> TempFile::finish(FlushToDisk flush) {
    // An already closed file is success, which lets replace() be called after a separate finish().
    // When the sync fails the file stays open and owned, and drop() closes and removes it.
    if (!m_file.is_open())
        return {};
    if (flush == FlushToDisk::Yes) {
        if (auto synced = m_file.sync(); !synced)
            return synced;
    }
    return m_file.close();
}

std::expected<void, std::error_code> TempFile::replace(const Path& target, FlushToDisk flush) {
    if (auto finished = finish(flush); !finished)
        return finished;
    // If the rename fails the object still owns the temporary file, so its destructor removes it.
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        return std::unexpected(last_error());
    // Comes before the folder sync, so that an error there cannot make drop() unlink a name that
    // is no longer ours and that another writer may have taken again.
    release();
    if (flush == FlushToDisk::No)
        return {};
    return sync_directory(parent_or_dot(target));
}

void TempFile::release() {
    if (!m_owned)
        return;
    m_owned = false;
    (void)m_file.close();
    unclaim_temp(m_path);
}

namespace {

// The writer's process id in a temporary name of any family: the prefix is
// what stands before "<pid>.<n>.tmp", or before "<pid>.tmp" when the part
// before the last number is none.
std::optional<pid_t> any_temp_name_owner(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix))
        return std::nullopt;
    std::string_view const stem = name.substr(0, name.size() - suffix.size());
    auto const last = stem.rfind('.');
    // A dot at position 0 would leave an empty prefix, so ".123.tmp" is not taken; this also keeps
    // last - 1 below from wrapping.
    if (last == std::string_view::npos || last == 0)
        return std::nullopt;
    auto const before = stem.rfind('.', last - 1);
    if (before != std::string_view::npos && before > 0 &&
        decimal(stem.substr(before + 1, last - before - 1)) && decimal(stem.substr(last + 1)))
        return temp_name_owner(name, stem.substr(0, before));
    return temp_name_owner(name, stem.substr(0, last));
}

// owner_of maps a name to the process id in it, or to nothing for names that must be left alone. A
// folder that cannot be opened, such as one not created yet, ends the sweep quietly.
template <class Owner>
void sweep_stale_temps_named(const Path& folder_or_empty, Owner const& owner_of) {
    Path const folder = folder_or_empty.empty() ? Path(".") : folder_or_empty;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    pid_t const self = ::getpid();
    // Names are collected first and removed after the listing, so the folder does not change under
    // readdir. They are copied because an entry's text may be overwritten by the next readdir
    // call.
    std::vector<std::string> stale;
    while (auto const* entry = ::readdir(listing)) {
        std::string_view const name = entry->d_name;
        auto const owner = owner_of(name);
        if (!owner)
            continue;
        // For our own id process_alive would always say yes, so the claims decide; that is how a
        // leftover of an earlier process with the same id is recognised.
        bool const live =
            *owner == self ? temp_is_claimed(folder / std::string(name)) : process_alive(*owner);
        if (!live)
            stale.emplace_back(name);
    }
    // Deleting relative to the open listing hits the folder that was read, even if its path has
    // been renamed meanwhile. With flag 0 a folder that bears such a name is not removed.
    for (auto const& name : stale)
        (void)::unlinkat(::dirfd(listing), name.c_str(), 0);
    ::closedir(listing);
}

} // namespace

void sweep_stale_temps(const TempFamily& family) {
    sweep_stale_temps_named(family.folder,
                            [&](std::string_view name) { return temp_name_owner(name, family.prefix); });
}

// Goes by the shape of the name alone, whatever the prefix: "x.123.tmp" is removed as soon as no
// process 123 is running.
void sweep_stale_temps_in(const Path& folder) {
    sweep_stale_temps_named(folder, any_temp_name_owner);
}

namespace {

std::expected<void, AtomicReplaceError> write_and_replace(TempFile& temp, const Path& target,
                                                          std::string_view bytes, FlushToDisk flush) {
    if (auto written = temp.write_all(bytes); !written)
        return std::unexpected(
            AtomicReplaceError{AtomicReplaceStep::WriteTemp, temp.path(), written.error()});
    // Finishing here rather than inside replace() lets a flush or close error be reported as
    // SyncTemp; the finish() inside replace() then finds the file closed and does nothing.
    if (auto finished = temp.finish(flush); !finished)
        return std::unexpected(
            AtomicReplaceError{AtomicReplaceStep::SyncTemp, temp.path(), finished.error()});
    if (auto replaced = temp.replace(target, flush); !replaced)
        return std::unexpected(AtomicReplaceError{AtomicReplaceStep::Replace, target, replaced.error()});
    return {};
}

} // namespace

std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target, std::string_view bytes,
                                                            const TempFamily& family,
                                                            AtomicReplaceOptions options) {
    auto temp = TempFile::create(family, options.mode);
    // No temporary file exists at this point, so the error carries the family's folder instead of
    // a file path.
    if (!temp)
        return std::unexpected(
            AtomicReplaceError{AtomicReplaceStep::CreateTemp, family.folder, temp.error()});
    return write_and_replace(*temp, target, bytes, options.flush);
}

std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target, std::string_view bytes,
                                                            AtomicReplaceOptions options) {
    return atomic_replace_file(target, bytes, temp_family_of(target), options);
}

std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target, std::string_view bytes,
                                                            const Path& temp, AtomicReplaceOptions options) {
    auto file = TempFile::create_at(temp, options.stale_temp, options.mode);
    if (!file)
        return std::unexpected(AtomicReplaceError{AtomicReplaceStep::CreateTemp, temp, file.error()});
    auto replaced = write_and_replace(*file, target, bytes, options.flush);
    // Must happen before file goes out of scope, as its destructor would delete what is to be
    // kept. If the rename had succeeded and only the folder sync failed, ownership is already gone
    // and this does nothing.
    if (!replaced && options.keep_temp_on_failure == KeepTempOnFailure::Yes)
        file->release();
    return replaced;
}

// Draws on the same counter as TempFile::create, so the two never hand out the same name within
// one process.
Path unique_temp_sibling(const Path& target) {
    return fresh_temp_name(temp_family_of(target));
}

// ---- data folders ----

std::optional<Path> xdg_data_home() {
    return xdg_home("XDG_DATA_HOME", ".local/share");
}
std::optional<Path> xdg_cache_home() {
    return xdg_home("XDG_CACHE_HOME", ".cache");
}
std::optional<Path> xdg_config_home() {
    return xdg_home("XDG_CONFIG_HOME", ".config");
}

Path local_app_data_dir() {
    if (auto value = env_not_empty("LOCALAPPDATA"))
        return Path(*value);
    if (auto data_home = xdg_data_home())
        return *data_home;
    return Path(".");
}

Path resolve_data_dir() {
    if (auto value = env_not_empty("BASTION_DATA_DIR"))
        return Path(*value);
    return local_app_data_dir() / "TarnockRoost";
}

std::optional<Path> roaming_app_data_dir() {
    if (auto value = env_not_empty("APPDATA"))
        return Path(*value);
    return xdg_data_home();
}

Path store_root_dir() {
    if (auto value = env_not_empty("BASTION_DATA_DIR"))
        return Path(*value);
    if (auto roaming = roaming_app_data_dir())
        return *roaming / "TarnockRoost";
    // Reached only when BASTION_DATA_DIR, APPDATA and the XDG data home all give nothing, so in
    // effect it yields LOCALAPPDATA or "." with "TarnockRoost" below it.
    return resolve_data_dir();
}

Path feed_cache_dir() {
    // Presence alone decides here, so an empty BASTION_DATA_DIR gives the relative path
    // "data-cache/intelligence", whereas resolve_data_dir would pass the empty value over.
    if (auto value = env_present("BASTION_DATA_DIR"))
        return Path(*value) / "data-cache" / "intelligence";
    if (auto value = env_present("LOCALAPPDATA"))
        return Path(*value) / "TARNOCK ROOST" / "data" / "intelligence";
    if (auto cache_home = xdg_cache_home())
        return *cache_home / "TARNOCK ROOST" / "data" / "intelligence";
    // The overload with an error code does not throw when the working directory has been deleted
    // or cannot be read; "." then takes its place.
    std::error_code error;
    Path cwd = std::filesystem::current_path(error);
    if (error || cwd.empty())
        cwd = ".";
    return cwd / ".tarnock-cache" / "intelligence";
}

std::optional<Path> config_home_dir() {
    if (auto config_home = xdg_config_home())
        return *config_home / "TarnockRoost";
    return std::nullopt;
}

} // namespace roost
