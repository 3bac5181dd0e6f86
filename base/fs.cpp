#include "base/fs.hpp"

#include "base/time.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace roost {

namespace {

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

class FsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "roost.fs"; }
    std::string message(int) const override { return "not a regular file"; }
};

Path parent_or_dot(const Path& path) {
    Path parent = path.parent_path();
    return parent.empty() ? Path(".") : parent;
}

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
    static FsErrorCategory const category;
    return {1, category};
}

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
    auto bytes = file->read_up_to(read_max);
    if (!bytes)
        return std::unexpected(ReadFileError{ReadFileErrorKind::Io, 0, bytes.error()});
    if (bytes->size() > limit)
        return std::unexpected(ReadFileError{ReadFileErrorKind::TooLarge, bytes->size(), {}});
    return std::move(*bytes);
}

// ---- File ----

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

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

std::expected<File, std::error_code> File::create_new(const Path& path, unsigned mode) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(last_error());
    return File(fd);
}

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
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(not_regular_error_of(info.st_mode));
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    return file;
}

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
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0)
        out.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), max)));
    char buffer[64 * 1024];
    while (out.size() < max) {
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
        if (part == prefix.root_path() || part.empty() || part == "." || part == "..")
            continue;
        if (::mkdir(prefix.c_str(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return std::unexpected(last_error());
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
    int const saved = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; that is no failure of ours.
    if (result != 0 && saved != EINVAL && saved != ENOTSUP)
        return std::unexpected(error_of(saved));
    return {};
}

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

std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target, std::string_view bytes,
                                                            const Path& temp, AtomicReplaceOptions options) {
    if (options.stale_temp == StaleTemp::Remove) {
        if (auto removed = remove_file_if_exists(temp); !removed)
            return std::unexpected(AtomicReplaceError{AtomicReplaceStep::CreateTemp, temp, removed.error()});
    }
    auto file = File::create_new(temp, options.mode);
    if (!file)
        return std::unexpected(AtomicReplaceError{AtomicReplaceStep::CreateTemp, temp, file.error()});

    auto fail = [&](AtomicReplaceStep step, const Path& path, std::error_code error) {
        (void)file->close();
        if (options.keep_temp_on_failure == KeepTempOnFailure::No)
            (void)remove_file_if_exists(temp);
        return std::unexpected(AtomicReplaceError{step, path, error});
    };

    if (auto written = file->write_all(bytes); !written)
        return fail(AtomicReplaceStep::WriteTemp, temp, written.error());
    if (auto synced = file->sync(); !synced)
        return fail(AtomicReplaceStep::SyncTemp, temp, synced.error());
    if (auto closed = file->close(); !closed)
        return fail(AtomicReplaceStep::SyncTemp, temp, closed.error());
    if (auto replaced = replace_file_write_through(temp, target); !replaced)
        return fail(AtomicReplaceStep::Replace, target, replaced.error());
    return {};
}

Path unique_temp_sibling(const Path& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::string name = target.filename().string();
    if (name.empty())
        name = "store";
    std::uint64_t const sequence = counter.fetch_add(1, std::memory_order_relaxed);
    std::string const temp_name =
        "." + name + ".tmp-" + std::to_string(unix_nanos_now()) + "-" + std::to_string(sequence);
    Path parent = target.parent_path();
    return parent.empty() ? Path(temp_name) : parent / temp_name;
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
    return resolve_data_dir();
}

Path feed_cache_dir() {
    if (auto value = env_present("BASTION_DATA_DIR"))
        return Path(*value) / "data-cache" / "intelligence";
    if (auto value = env_present("LOCALAPPDATA"))
        return Path(*value) / "TARNOCK ROOST" / "data" / "intelligence";
    if (auto cache_home = xdg_cache_home())
        return *cache_home / "TARNOCK ROOST" / "data" / "intelligence";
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
