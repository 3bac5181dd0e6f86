#pragma once

// File primitives for everything the program keeps on disk, and the folders
// it keeps them in.
//
// Reads are bounded: the size is checked before opening and at most limit + 1
// bytes are read, so a file that grows while it is read is still caught.
// Writes that replace a file go through a temporary sibling: created new
// (O_EXCL, 0600) → written → fsync → rename over the target → fsync of the
// folder. The target therefore always holds either its old or its new bytes.
// A temporary file is removed on every way out of a write but a crash; its
// name carries the writing process's id, so that the store, when it is next
// opened, can tell the leftovers of a crashed writer from a write in progress
// and sweep them (some hold what must live only in the target, a token say).
// A store with one fixed temporary name instead replaces a leftover with its
// next write, and may ask to keep it after a failed one.
// Folders are created 0700 and files 0600: everything here is per-user data.
//
// The data-folder helpers read the environment on every call and create
// nothing. Errors are std::error_code values (system category), whose
// message() is the operating system's text; the one exception is
// not_regular_file_error().

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace roost {

using Path = std::filesystem::path;

// ---- bounded read ----

enum class ReadFileErrorKind { Missing, TooLarge, Io };

struct ReadFileError {
    ReadFileErrorKind kind;
    // TooLarge: the size found (from the metadata, or limit + 1 when the file
    // grew while it was read).
    std::uint64_t size = 0;
    // Io (and Missing): the failing call's error.
    std::error_code error;
};

// The refusal of a path that exists but is not a regular file (a named pipe,
// a device, a socket): opening one for reading could wait for a writer for
// ever. A folder keeps the system's own EISDIR.
[[nodiscard]] std::error_code not_regular_file_error();

// The whole file, when it exists and holds at most `limit` bytes. A file of
// exactly `limit` bytes is accepted. Anything but a regular file is an Io
// error, found without blocking.
[[nodiscard]] std::expected<std::string, ReadFileError> read_file_bounded(const Path& path,
                                                                          std::uint64_t limit);

// ---- open files ----

// An owned file descriptor (closed on destruction, errors of that close ignored).
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    ~File();

    // A new file; fails with EEXIST when the name is taken (never follows or
    // truncates an existing entry).
    [[nodiscard]] static std::expected<File, std::error_code> create_new(const Path& path,
                                                                         unsigned mode = 0600);
    // Opened for appending, created (with `mode`) when missing.
    [[nodiscard]] static std::expected<File, std::error_code> open_append(const Path& path,
                                                                          unsigned mode = 0600);
    // Regular files only (see not_regular_file_error()): the file is opened
    // without blocking and checked before anything reads from it.
    [[nodiscard]] static std::expected<File, std::error_code> open_read(const Path& path);

    // Writes every byte: an interrupted call is repeated, a partial write goes
    // on from where it stopped, a call that accepts no byte fails (EIO).
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::string_view bytes);
    // Reads until end of file or until `max` bytes have arrived.
    [[nodiscard]] std::expected<std::string, std::error_code> read_up_to(std::uint64_t max);
    [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const;
    [[nodiscard]] std::expected<void, std::error_code> sync();
    // Closes now and reports the close's error.
    [[nodiscard]] std::expected<void, std::error_code> close();

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool is_open() const { return m_fd >= 0; }

private:
    explicit File(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// ---- folders and whole files ----

// Creates the folder and every missing parent with mode 0700; an existing
// folder is success, an existing non-folder fails with ENOTDIR.
[[nodiscard]] std::expected<void, std::error_code> create_private_directories(const Path& path);

// fsync of a folder, so that a rename inside it survives a power loss.
[[nodiscard]] std::expected<void, std::error_code> sync_directory(const Path& path);

// rename(from, to) replacing `to`, then fsync of `to`'s folder.
[[nodiscard]] std::expected<void, std::error_code> replace_file_write_through(const Path& from,
                                                                              const Path& to);

// Deletes a file; a missing file is success.
[[nodiscard]] std::expected<void, std::error_code> remove_file_if_exists(const Path& path);

// Size of the file at `path` (links followed). Named apart from
// std::filesystem::file_size, which argument lookup would find too.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> read_file_size(const Path& path);

// ---- temporary files and atomic replace ----

// The temporary files of one store: "<prefix>.<pid>.<n>.tmp" in `folder`,
// <pid> the id of the writing process and <n> a process-wide counter.
struct TempFamily {
    Path folder;
    std::string prefix;
};

// The family a target gets by default: its folder, "." + its file name
// ("store" stands in for a missing file name), so the files stay hidden.
[[nodiscard]] TempFamily temp_family_of(const Path& target);

// What to do with an entry already at a temporary name the caller chose.
enum class StaleTemp { Fail, Remove };
// Whether a failed replace through a temporary name the caller chose leaves
// that file behind (for a store whose next write replaces it anyway).
enum class KeepTempOnFailure { No, Yes };
// Whether a write is flushed to the disk (the temporary file before its
// rename, the folder after it). A cache that its reader checks anyway may
// skip both.
enum class FlushToDisk { Yes, No };

// A temporary file being written, registered as this process's own for as
// long as the object lives, so that a sweep never removes it. Dropping it
// removes the file unless it was moved into place by replace() or given up
// by release(): a failure at any step leaves nothing behind.
class TempFile {
public:
    // A fresh name of the family; a name left by an earlier process of the
    // same id is passed over, never opened.
    [[nodiscard]] static std::expected<TempFile, std::error_code> create(const TempFamily& family,
                                                                         unsigned mode = 0600);
    // The caller's own name, for stores with one fixed temporary file.
    [[nodiscard]] static std::expected<TempFile, std::error_code> create_at(const Path& path, StaleTemp stale,
                                                                            unsigned mode = 0600);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] const Path& path() const { return m_path; }
    [[nodiscard]] std::expected<void, std::error_code> write_all(std::string_view bytes);
    // Flushes (FlushToDisk::Yes) and closes the file; it stays to be moved.
    [[nodiscard]] std::expected<void, std::error_code> finish(FlushToDisk flush);
    // rename() over `target`, then (FlushToDisk::Yes) fsync of its folder.
    // Once the rename is done the temporary name is gone, whatever the sync says.
    [[nodiscard]] std::expected<void, std::error_code> replace(const Path& target, FlushToDisk flush);
    // The caller has moved the file itself: nothing is removed any more.
    void release();

private:
    TempFile(Path path, File file);
    void drop();

    Path m_path;
    File m_file;
    bool m_owned = false;
};

// Removes the temporary files of `family` that no live process writes: those
// named after a process that has ended, and those named after this one that
// no TempFile of it holds (a crash of an earlier process with the same id).
// A name without a counter ("<prefix>.<pid>.tmp") counts too. Files of
// another live process stay, and so does anything not named like a
// temporary file of the family. Best effort: what cannot be removed now is
// left for the next sweep.
void sweep_stale_temps(const TempFamily& family);

enum class AtomicReplaceStep { CreateTemp, WriteTemp, SyncTemp, Replace };

struct AtomicReplaceError {
    AtomicReplaceStep step;
    Path path; // the temporary file, or the target for Replace
    std::error_code error;
};

struct AtomicReplaceOptions {
    // Only for a temporary file the caller names.
    StaleTemp stale_temp = StaleTemp::Fail;
    KeepTempOnFailure keep_temp_on_failure = KeepTempOnFailure::No;
    FlushToDisk flush = FlushToDisk::Yes;
    unsigned mode = 0600;
};

// Writes `bytes` to a fresh temporary file of `family` (in the target's
// folder) and moves it over `target` as described at the top. The folder must
// exist. On failure the target is untouched and the temporary file is gone.
[[nodiscard]] std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target,
                                                                          std::string_view bytes,
                                                                          const TempFamily& family,
                                                                          AtomicReplaceOptions options = {});
// The same through temp_family_of(target).
[[nodiscard]] std::expected<void, AtomicReplaceError>
atomic_replace_file(const Path& target, std::string_view bytes, AtomicReplaceOptions options = {});
// The same through the one temporary file `temp` that the caller names.
[[nodiscard]] std::expected<void, AtomicReplaceError> atomic_replace_file(const Path& target,
                                                                          std::string_view bytes,
                                                                          const Path& temp,
                                                                          AtomicReplaceOptions options = {});

// A fresh name of temp_family_of(target), for callers that move the file
// into place some other way (a link that must not replace).
[[nodiscard]] Path unique_temp_sibling(const Path& target);

// ---- data folders ----

// The data directory: BASTION_DATA_DIR when set and not empty (as it is),
// else local_app_data_dir() / "TarnockRoost".
[[nodiscard]] Path resolve_data_dir();

// LOCALAPPDATA when set and not empty, else the XDG data home, else ".".
[[nodiscard]] Path local_app_data_dir();

// APPDATA when set and not empty, else the XDG data home; empty when neither
// can be found.
[[nodiscard]] std::optional<Path> roaming_app_data_dir();

// The root of the account stores: BASTION_DATA_DIR when set and not empty,
// else roaming_app_data_dir() / "TarnockRoost", else resolve_data_dir().
[[nodiscard]] Path store_root_dir();

// The folder of the intelligence feed caches:
// BASTION_DATA_DIR present (even empty) → it / "data-cache" / "intelligence";
// else LOCALAPPDATA present → it / "TARNOCK ROOST" / "data" / "intelligence";
// else the XDG cache home / "TARNOCK ROOST" / "data" / "intelligence";
// else the working directory (or ".") / ".tarnock-cache" / "intelligence".
[[nodiscard]] Path feed_cache_dir();

// The per-user configuration folder of the program (it holds the session
// key): xdg_config_home() / "TarnockRoost"; empty when there is no home.
[[nodiscard]] std::optional<Path> config_home_dir();

// The XDG base folders: the variable when set to an absolute path, else the
// default under HOME (when HOME is set and not empty), else empty.
[[nodiscard]] std::optional<Path> xdg_data_home();
[[nodiscard]] std::optional<Path> xdg_cache_home();
[[nodiscard]] std::optional<Path> xdg_config_home();

} // namespace roost
