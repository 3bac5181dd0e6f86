#pragma once

// The per-account store: small JSON files in one folder per owner ("guest"
// while nobody is signed in, "accounts/<owner id>" for an account), under the
// store root that DesktopState fixes at start.
//
// Nothing here ever loses the last good content of a file. Every read is
// bounded. A save writes the new text into a fresh hidden sibling
// (".N.tmp-T-C", created new), flushes it, secures the previous file (one
// that still decodes becomes "N.bak" through a second name for the same
// bytes; one that does not is copied aside to "N.corrupt-C") and only then
// moves the sibling over N with write-through; the one sync of the folder
// after that move makes the backup's new name durable along with it. Whether
// the previous file decodes is known without reading it when it is, to the
// inode and the times, the file that this process last wrote or read whole.
// Once that move is done, the siblings that earlier, cut saves of N and N.bak
// left behind hold nothing newer than N, and the save removes them. A load
// that fails on the primary falls back to the backup, then to the newest
// interrupted write, and renames, removes or rewrites nothing while doing so.
// Only regular files are read: a named pipe or a device in a file's place is
// a Read error, found without blocking, and a save moves it aside whole.
//
// The functions take no lock: callers serialise writes to one file. Temporary
// and artifact names draw on one process-wide counter, so two saves never pick
// the same name.

#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace roost {

inline constexpr std::uint64_t store_max_limit = 16'777'216;

enum class StoreErrorKind : std::uint8_t {
    Missing,
    Read,
    Write,
    Corrupt,
    UnsupportedSchema,
    InvalidKey,
    TooLarge,
    TooManyRecords,
    Serialize,
};

// Which rule refused an InvalidKey text.
enum class InvalidKeySubject : std::uint8_t { Account, FileName };

struct [[nodiscard]] StoreError {
    StoreErrorKind kind = StoreErrorKind::Read;
    // Every kind but InvalidKey and Serialize names a file.
    Path path;
    // Read/Write/Serialize: the cause; Corrupt: the detail; InvalidKey: the refused text.
    std::string message;
    // Corrupt only.
    std::optional<std::string> backup;
    // TooLarge: bytes; TooManyRecords: count; UnsupportedSchema: found.
    std::uint64_t number = 0;
    // UnsupportedSchema only.
    std::uint32_t current = 0;
    InvalidKeySubject key_subject = InvalidKeySubject::Account;

    static StoreError missing(Path path);
    static StoreError read(Path path, std::string message);
    static StoreError write(Path path, std::string message);
    static StoreError write(Path path, std::error_code const& error);
    static StoreError corrupt(Path path, std::string detail, std::optional<std::string> backup = {});
    static StoreError unsupported_schema(Path path, std::uint32_t found, std::uint32_t current);
    static StoreError invalid_account_key(std::string text);
    static StoreError invalid_file_name(std::string text);
    static StoreError too_large(Path path, std::uint64_t bytes);
    static StoreError too_many_records(Path path, std::uint64_t count);
    static StoreError serialize(std::string message);
    // The refusal of a limit outside 1 to 16 MiB: path "<named>", the limit as size.
    static StoreError limit_out_of_range(std::uint64_t limit);

    friend bool operator==(StoreError const&, StoreError const&) = default;
};

// "storage file is missing: …", "could not read …: …", and so on.
[[nodiscard]] std::string store_error_display(StoreError const& error);
// The lossy text of a path as the store's messages show it.
[[nodiscard]] std::string store_path_display(Path const& path);

// Where the source of a loaded value came from.
enum class LoadSourceKind : std::uint8_t { Primary, LastGoodBackup, InterruptedWrite };

struct LoadSource {
    LoadSourceKind kind = LoadSourceKind::Primary;
    Path interrupted_write; // InterruptedWrite only
    friend bool operator==(LoadSource const&, LoadSource const&) = default;
};

template <class T>
struct StoreLoad {
    T value;
    std::optional<std::string> notice;
    LoadSource source;
};

struct StoreWriteOutcome {
    Path path;
    std::uint64_t bytes_written = 0;
    bool backup_taken = false;
    // Nothing was written: a newer save of the same file already was.
    bool superseded = false;
};

// What identifies the file at a path as the one seen before: a file written
// again in place or replaced changes at least one of these.
struct StoreFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(StoreFileStamp const&, StoreFileStamp const&) = default;
};

// The stamp of the regular file at `path`, or nothing.
[[nodiscard]] std::optional<StoreFileStamp> store_file_stamp(Path const& path);
// Notes that the file at `path`, as `stamp` identifies it, is one that its
// reader accepts (this process wrote it, or read it whole without fault).
void store_remember_good(Path const& path, StoreFileStamp const& stamp);
// The file now at `path` is the one last remembered as good.
[[nodiscard]] bool store_known_good(Path const& path);

// ---- names and folders ----

[[nodiscard]] bool store_file_name_valid(std::string_view name);
[[nodiscard]] bool store_owner_id_valid(std::string_view owner);
[[nodiscard]] std::expected<Path, StoreError> store_owner_dir(Path const& root,
                                                              std::optional<std::string_view> owner);
[[nodiscard]] std::expected<Path, StoreError>
store_file_path(Path const& root, std::optional<std::string_view> owner, std::string_view name);

// A fresh ".N.tmp-T-C" beside `target` ("store" for a path without a file name).
[[nodiscard]] Path store_temp_name(Path const& target);
// The path's text followed by ".bak".
[[nodiscard]] Path store_backup_path(Path const& path);
// "N.corrupt-C" beside `path`, C drawn from the same counter as the temporary names.
[[nodiscard]] Path store_corrupt_candidate(Path const& path);
[[nodiscard]] std::string store_temp_prefix(std::string_view name);
[[nodiscard]] std::string store_corrupt_prefix(std::string_view name);

// ---- reads ----

// At most `limit` bytes (1 to 16 MiB): Missing, Read or TooLarge otherwise.
[[nodiscard]] std::expected<std::string, StoreError> store_read_bounded(Path const& path,
                                                                        std::uint64_t limit);
// The bytes of a store file, or nothing when it does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError>
store_read_file(Path const& root, std::optional<std::string_view> owner, std::string_view name,
                std::uint64_t limit);

// Reads under the limit, checks UTF-8 and decodes the whole text with
// `read_value(json::Decoder&) -> json::Result<T>`; every decode failure is
// Corrupt with the reader's text (and position) as detail.
template <class F>
[[nodiscard]] auto store_decode_file(Path const& path, std::uint64_t limit, F&& read_value)
    -> std::expected<typename std::invoke_result_t<F&, json::Decoder&>::value_type, StoreError> {
    auto bytes = TRY(store_read_bounded(path, limit));
    if (auto utf8 = utf8_validate(bytes); !utf8)
        return std::unexpected(StoreError::corrupt(path, utf8_error_message(utf8.error())));
    auto value = json::decode_text(bytes, read_value);
    if (!value)
        return std::unexpected(StoreError::corrupt(path, value.error().to_string()));
    return std::move(*value);
}

// ---- writes ----

// Atomic replace of the whole file, without backup or recovery artifact.
[[nodiscard]] std::expected<void, StoreError> store_write_file(Path const& root,
                                                               std::optional<std::string_view> owner,
                                                               std::string_view name, std::string_view bytes,
                                                               std::uint64_t limit);
// The move of `from` onto `to`, replacing it, followed by a sync of the folder.
[[nodiscard]] std::expected<void, std::error_code> store_replace_file(Path const& from, Path const& to);

// An I/O failure of the copy helpers, with the text a message shows.
struct StoreIoError {
    std::error_code code;
    std::string text;
};

// Copies at most 16 MiB into a newly created `destination` and flushes it; the
// partial destination is removed when anything fails after it was created.
[[nodiscard]] std::expected<void, StoreIoError> store_copy_limited(Path const& source,
                                                                   Path const& destination);
// Copies `source` to `candidate`, else to candidate-1 … candidate-31, and
// answers the name used.
[[nodiscard]] std::expected<Path, StoreIoError> store_corrupt_artifact_name(Path const& source,
                                                                            Path const& candidate);

// Moves `source` to `candidate`, else candidate-1 … candidate-31, never over
// an existing name; for damaged files too large to copy.
[[nodiscard]] std::expected<Path, StoreIoError> store_move_aside(Path const& source, Path const& candidate);

// The typed save protocol. `decodes(path)` tells whether the file's own reader
// accepts the file at `path`; it decides between backup and recovery artifact,
// and is asked only when the primary is not the file last known good.
template <class Decodes>
[[nodiscard]] std::expected<StoreWriteOutcome, StoreError>
store_save_text(Path const& target, std::string_view text, Decodes&& decodes);

// Removes the file, its backup, its interrupted writes and its recovery
// artifacts; every step runs, the first failure is the answer.
[[nodiscard]] std::expected<void, StoreError> store_remove_family(Path const& path);
[[nodiscard]] std::expected<void, StoreError>
store_remove_file(Path const& root, std::optional<std::string_view> owner, std::string_view name);

// ---- recovery ----

// Every entry of `folder` whose name starts with ".N.tmp-", in listing order.
[[nodiscard]] std::vector<Path> scan_interrupted_writes(Path const& folder, std::string_view name);
// The candidates newest first (later listing wins among equal times; entries
// without readable metadata last).
[[nodiscard]] std::vector<Path> store_order_newest_first(std::vector<Path> candidates);

// After the caller's own read of `primary` failed with `primary_error`: the
// backup, then the newest interrupted write that `read(path)` accepts, else
// the error combined from the primary's and the backup's.
template <class Read>
[[nodiscard]] auto store_load_recovering(Path const& primary, StoreError primary_error, Read&& read)
    -> std::expected<StoreLoad<typename std::invoke_result_t<Read&, Path const&>::value_type>, StoreError>;

// The combined error when nothing could be recovered.
[[nodiscard]] StoreError store_recovery_error(Path const& primary, StoreError primary_error,
                                              StoreError backup_error);

namespace detail {
[[nodiscard]] std::expected<Path, StoreError> store_save_write_temp(Path const& target,
                                                                    std::string_view text);
// The primary, when its metadata can be read.
[[nodiscard]] bool store_primary_exists(Path const& target);
[[nodiscard]] std::expected<bool, StoreError> store_secure_previous(Path const& target, Path const& temp,
                                                                    bool decodes);
[[nodiscard]] std::expected<void, StoreError> store_save_finish(Path const& target, Path const& temp);
} // namespace detail

template <class Decodes>
std::expected<StoreWriteOutcome, StoreError> store_save_text(Path const& target, std::string_view text,
                                                             Decodes&& decodes) {
    Path const temp = TRY(detail::store_save_write_temp(target, text));
    bool backup_taken = false;
    if (detail::store_primary_exists(target))
        backup_taken =
            TRY(detail::store_secure_previous(target, temp, store_known_good(target) || decodes(target)));
    TRY(detail::store_save_finish(target, temp));
    // The text just written is the reader's own form by construction.
    if (auto const stamp = store_file_stamp(target))
        store_remember_good(target, *stamp);
    return StoreWriteOutcome{target, text.size(), backup_taken};
}

template <class Read>
auto store_load_recovering(Path const& primary, StoreError primary_error, Read&& read)
    -> std::expected<StoreLoad<typename std::invoke_result_t<Read&, Path const&>::value_type>, StoreError> {
    using T = typename std::invoke_result_t<Read&, Path const&>::value_type;
    Path const backup = store_backup_path(primary);
    auto from_backup = read(backup);
    if (from_backup) {
        return StoreLoad<T>{std::move(*from_backup),
                            "primary failed (" + store_error_display(primary_error) +
                                "); restored last-good backup " + store_path_display(backup),
                            LoadSource{LoadSourceKind::LastGoodBackup, {}}};
    }
    if (primary.has_parent_path() && primary.has_filename()) {
        auto candidates = store_order_newest_first(
            scan_interrupted_writes(primary.parent_path(), primary.filename().string()));
        for (auto const& candidate : candidates) {
            auto value = read(candidate);
            if (!value)
                continue;
            return StoreLoad<T>{std::move(*value),
                                "primary failed (" + store_error_display(primary_error) +
                                    "); recovered interrupted write from " + store_path_display(candidate),
                                LoadSource{LoadSourceKind::InterruptedWrite, candidate}};
        }
    }
    return std::unexpected(
        store_recovery_error(primary, std::move(primary_error), std::move(from_backup.error())));
}

} // namespace roost
