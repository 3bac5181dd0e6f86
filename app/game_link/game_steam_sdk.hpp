#pragma once

// The folder from which the Steam ticket helper loads the Steam client
// library. The program carries the library's image; each ticket request
// writes it into a new folder "game-sdk-<32 random hex>" (0700) of the data
// folder as a read-only file (0400), reads it back to confirm it, and keeps
// a read descriptor open. The helper checks the file against the same image
// before it loads it. When the last holder lets go, the folder is removed
// with whatever a helper left in it.
//
// Whoever uses a folder (the runtime, the helper) holds a shared lock on it,
// so the sweep at start removes only the folders of runtimes and helpers that
// ended without cleaning up (a crash, a kill, a window closed mid-attempt).
// A new folder is made and locked under a shared lock on the data folder,
// which the sweep takes exclusive: it never meets a folder not yet locked.
// Blocking file work; the blocking pool.

#include "base/fs.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace roost {

inline constexpr std::string_view kSteamLibraryFileName = "libsteam_api.so";

// The library image this program carries (generated at build time).
[[nodiscard]] std::span<unsigned char const> steam_library_image();

// Whether `path` is absolute and it and every folder above it, up to the
// root, is a real folder: no symbolic link anywhere on the way.
[[nodiscard]] bool steam_path_folders_plain(Path const& path);

class SteamSdkRuntime;

// "sdk_path": the data folder is not absolute, missing, or reached through a
// link; "sdk_storage": the folder or file cannot be made, written, flushed,
// reopened or read back; "sdk_integrity": the file read back is not the image.
[[nodiscard]] std::expected<std::shared_ptr<SteamSdkRuntime>, std::string_view>
steam_sdk_prepare(Path const& data_dir);

class SteamSdkRuntime {
public:
    SteamSdkRuntime(int fd, Path library_path, Path folder_path)
        : m_fd(fd), m_library_path(std::move(library_path)), m_folder_path(std::move(folder_path)) {}
    ~SteamSdkRuntime();
    SteamSdkRuntime(SteamSdkRuntime const&) = delete;
    SteamSdkRuntime& operator=(SteamSdkRuntime const&) = delete;

    [[nodiscard]] Path const& library_path() const { return m_library_path; }
    [[nodiscard]] Path const& folder_path() const { return m_folder_path; }

private:
    friend std::expected<std::shared_ptr<SteamSdkRuntime>, std::string_view> steam_sdk_prepare(Path const&);
    int m_fd = -1;
    int m_hold_fd = -1;
    Path m_library_path;
    Path m_folder_path;
};

// 32 lower-case hexadecimal digits from 16 bytes of the secure random source.
[[nodiscard]] std::string steam_random_hex32();

// "game-sdk-" and 32 lower-case hexadecimal digits.
[[nodiscard]] bool steam_sdk_folder_name(std::string_view name);

// Closes a descriptor (-1 for none) on the way out of a scope.
struct FdCloser {
    int fd = -1;
    ~FdCloser();
};

// Takes the shared lock that marks `folder` in use; the descriptor holding
// it (close-on-exec), or -1.
[[nodiscard]] int steam_sdk_folder_hold(Path const& folder);

// Runs `hook` in every `steam_sdk_prepare` right after its folder exists and
// before its maker holds it: the moment a sweep must not take it. For tests;
// an empty function takes it away.
void steam_sdk_set_making_hook(std::function<void(Path const& folder)> hook);

// Removes the library folders in `data_dir` that nobody holds; answers how
// many went. While a folder is being made, nothing (that sweep is left to
// the next).
std::size_t steam_sdk_sweep(Path const& data_dir);

} // namespace roost
