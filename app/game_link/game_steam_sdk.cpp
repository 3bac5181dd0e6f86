#include "app/game_link/game_steam_sdk.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace roost {

namespace {

bool write_all(int fd, std::span<unsigned char const> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Up to `cap` bytes; nothing on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t cap) {
    std::string out(cap, '\0');
    std::size_t got = 0;
    while (got < cap) {
        auto n = ::read(fd, out.data() + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

} // namespace

std::string steam_random_hex32() {
    if (sodium_init() < 0)
        std::abort();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

bool steam_path_folders_plain(Path const& path) {
    if (!path.is_absolute())
        return false;
    for (Path p = path;; p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        if (p == p.root_path() || p.parent_path() == p)
            return true;
    }
}

bool steam_sdk_folder_name(std::string_view name) {
    constexpr std::string_view prefix = "game-sdk-";
    if (name.size() != prefix.size() + 32 || !name.starts_with(prefix))
        return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

FdCloser::~FdCloser() {
    if (fd >= 0)
        ::close(fd);
}

int steam_sdk_folder_hold(Path const& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// The folder and whatever a helper left in it (its steam_appid.txt when it
// was ended before it could remove it); links inside are removed, never
// followed.
void remove_sdk_folder(Path const& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A lock on the data folder itself: held shared while a folder is made and
// taken up, exclusive while the sweep runs, so that no sweep finds a new
// folder in the moment before its maker holds it. The descriptor, or -1.
int data_dir_lock(Path const& data_dir, int operation) {
    int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR)
            continue;
        ::close(fd);
        return -1;
    }
    return fd;
}

struct MakingHook {
    std::mutex mutex;
    std::function<void(Path const&)> hook;
};

MakingHook& making_hook() {
    static MakingHook made;
    return made;
}

void run_making_hook(Path const& folder) {
    std::function<void(Path const&)> hook;
    {
        std::lock_guard lock(making_hook().mutex);
        hook = making_hook().hook;
    }
    if (hook)
        hook(folder);
}

} // namespace

void steam_sdk_set_making_hook(std::function<void(Path const& folder)> hook) {
    std::lock_guard lock(making_hook().mutex);
    making_hook().hook = std::move(hook);
}

std::size_t steam_sdk_sweep(Path const& data_dir) {
    // A folder being made right now: this sweep leaves everything to the next.
    FdCloser sweeping{data_dir_lock(data_dir, LOCK_EX | LOCK_NB)};
    if (sweeping.fd < 0)
        return 0;
    DIR* dir = ::opendir(data_dir.c_str());
    if (!dir)
        return 0;
    // Each held until it is gone, so that no helper can take it up meanwhile.
    std::vector<std::pair<Path, int>> stale;
    while (dirent* entry = ::readdir(dir)) {
        if (!steam_sdk_folder_name(entry->d_name))
            continue;
        auto folder = data_dir / entry->d_name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // A runtime or helper that still uses the folder holds it shared.
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            stale.emplace_back(folder, fd);
        else
            ::close(fd);
    }
    ::closedir(dir);
    for (auto const& [folder, fd] : stale) {
        remove_sdk_folder(folder);
        ::close(fd);
    }
    return stale.size();
}

SteamSdkRuntime::~SteamSdkRuntime() {
    if (m_fd >= 0)
        ::close(m_fd);
    remove_sdk_folder(m_folder_path);
    if (m_hold_fd >= 0)
        ::close(m_hold_fd);
}

std::expected<std::shared_ptr<SteamSdkRuntime>, std::string_view> steam_sdk_prepare(Path const& data_dir) {
    // 1.-2.
    if (!steam_path_folders_plain(data_dir))
        return std::unexpected("sdk_path");

    // 3. A folder of our own, never an existing one, held from the moment it
    // exists.
    FdCloser making{data_dir_lock(data_dir, LOCK_SH)};
    if (making.fd < 0)
        return std::unexpected("sdk_storage");
    auto folder = data_dir / ("game-sdk-" + steam_random_hex32());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected("sdk_storage");
    run_making_hook(folder);
    auto library = folder / kSteamLibraryFileName;
    // 4. From here on a failure removes what was made.
    auto runtime = std::make_shared<SteamSdkRuntime>(-1, library, folder);
    runtime->m_hold_fd = steam_sdk_folder_hold(folder);
    if (runtime->m_hold_fd < 0)
        return std::unexpected("sdk_storage");
    ::close(std::exchange(making.fd, -1));

    // 5.-7. Read-only from the start; the descriptor that creates it may write.
    auto image = steam_library_image();
    int out = ::open(library.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (out < 0)
        return std::unexpected("sdk_storage");
    bool written = write_all(out, image) && ::fsync(out) == 0;
    if (::close(out) != 0 || !written)
        return std::unexpected("sdk_storage");

    // 8.-9.
    int in = ::open(library.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return std::unexpected("sdk_storage");
    auto back = read_up_to(in, image.size() + 1);
    if (!back) {
        ::close(in);
        return std::unexpected("sdk_storage");
    }
    if (back->size() != image.size() || std::memcmp(back->data(), image.data(), image.size()) != 0) {
        ::close(in);
        return std::unexpected("sdk_integrity");
    }
    // 10.
    runtime->m_fd = in;
    return runtime;
}

} // namespace roost
