/*
 * Stores small files under a root folder, in a guest folder or one folder per account, and finds
 * what interrupted or damaged saves left behind. A save writes and syncs a temporary file beside
 * the target and then moves it over the target, so contents are replaced whole and not edited in
 * place. Between those steps a caller can secure the previous file as a backup or under a corrupt
 * name; store_write_file goes without that. Temporary names carry a time and a counter, by which
 * later saves recognise older leftovers. That counter and the table of files known good are shared
 * across the process.
 */
#include "desktop-core/store/store.hpp"

#include "base/time.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace roost {

namespace {

// Starts at 0 in each process, so a number is unique within one run only. Temporary names add the
// time to it, and corrupt names rely on a retry when the name is taken.
std::atomic<std::uint64_t> store_counter{0};

std::uint64_t next_store_counter() {
    // Relaxed order is enough because callers need distinct numbers and publish no other data
    // through the counter.
    return store_counter.fetch_add(1, std::memory_order_relaxed);
}

// A bare name such as "a.json" has an empty parent, which folder calls cannot open; "." stands for
// the same place.
Path parent_or_dot(Path const& path) {
    Path parent = path.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Names are built and later matched through this same conversion, so a name with invalid UTF-8
// still finds its own temporary files.
std::string lossy_file_name(Path const& path) {
    return utf8_decode_lossy(path.filename().string());
}

// The name that the temporary files of `target` are built from.
std::string temp_base_name(Path const& target) {
    std::string name = lossy_file_name(target);
    return name.empty() ? std::string("store") : name;
}

// T and C of a temporary file of `family` (".family.tmp-T-C").
std::optional<std::pair<std::uint64_t, std::uint64_t>> temp_name_stamp(Path const& temp,
                                                                       std::string_view family) {
    // For the family "a.json", the file ".a.json.tmp-1700-3" has the prefix ".a.json.tmp-" and the
    // rest "1700-3", which gives the pair 1700 and 3.
    std::string const file = lossy_file_name(temp);
    std::string const prefix = store_temp_prefix(family);
    if (!file.starts_with(prefix))
        return std::nullopt;
    std::string_view const rest = std::string_view(file).substr(prefix.size());
    auto const dash = rest.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    // The digits must fill the whole part. An empty part, a number beyond 64 bits or trailing text
    // gives nothing, so "1-2-3" is refused because its second part would be "2-3".
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    };
    auto const time = number(rest.substr(0, dash));
    auto const counter = number(rest.substr(dash + 1));
    if (!time || !counter)
        return std::nullopt;
    return std::pair{*time, *counter};
}

// Once `consumed` has been moved onto `target`, the temporary files that
// earlier saves of the target and of its backup left when they were cut hold
// nothing newer than the target: without this they pile up with every crash.
// Only names stamped before `consumed` go; a later one may belong to a save
// still running in another process. Best effort: what cannot be removed now
// is tried again by the next save.
void remove_older_temps(Path const& target, Path const& consumed) {
    std::string const name = temp_base_name(target);
    // Only the name of the consumed file is read, since the file itself has already been moved
    // away. Without a stamp there is nothing to compare with, and no file is removed.
    auto const own = temp_name_stamp(consumed, name);
    if (!own)
        return;
    Path const folder = parent_or_dot(target);
    // The backup needs its own pass: its temporary files start with ".a.json.bak.tmp-", which the
    // prefix ".a.json.tmp-" does not match.
    for (std::string const& family : {name, name + ".bak"}) {
        for (auto const& leftover : scan_interrupted_writes(folder, family)) {
            // Pairs compare by time first and by counter on equal times, so 100-5 is older than
            // 100-7, and both are older than 101-0. The consumed stamp itself is not less than
            // itself and is left out.
            if (auto const stamp = temp_name_stamp(leftover, family); stamp && *stamp < *own)
                (void)remove_file_if_exists(leftover);
        }
    }
}

// A damaged primary that cannot be copied (too large, or a named pipe, a
// device or a socket, which no read would ever finish) is moved aside whole
// instead, so that it is kept and the save can still go on. A folder in the
// file's place is not damage that a save may clear away: the save fails on it.
bool must_move_aside(Path const& target) {
    // The check uses stat and does not open the file, because opening a named pipe to read could
    // block. A failed stat answers false and leaves it to the copy to report the error.
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    return !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > store_max_limit;
}

constexpr std::array<std::string_view, 23> windows_device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3",   "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Keeps the code beside its text: the retry loops below test the code, while the error messages
// shown to a user take the text.
StoreIoError io_error(std::error_code code) {
    return StoreIoError{code, code.message()};
}

// The files last known good, by path text.
struct KnownGood {
    // Guards stamps; both functions that use the table take it for the whole lookup or update.
    std::mutex mutex;
    std::map<std::string, StoreFileStamp, std::less<>> stamps;
};

KnownGood& known_good() {
    // Built on first use, which the language makes thread-safe, and kept in memory only, so a new
    // process starts with no file known good.
    static KnownGood table;
    return table;
}

// A second name for the previous primary's bytes, which were flushed when
// that file was written; only a file system without hard links gets a copy.
std::expected<void, StoreIoError> link_or_copy(Path const& source, Path const& destination) {
    // Both names share one inode afterwards. The backup keeps its old bytes only because saves
    // move a new file over the primary; writing into the primary in place would change the backup
    // too.
    if (::link(source.c_str(), destination.c_str()) == 0)
        return {};
    int const error = errno;
    // These codes mean that a link is not possible here, so a copy is tried. Others, such as a
    // destination that already exists, are real failures and are returned.
    if (error != EXDEV && error != EPERM && error != EOPNOTSUPP && error != EMLINK)
        return std::unexpected(io_error(std::error_code(error, std::system_category())));
    return store_copy_limited(source, destination);
}

// Removes every entry of the folder whose name starts with `prefix`. A missing
// folder removes nothing; the first failure ends the walk.
std::expected<void, StoreError> remove_with_prefix(Path const& folder, std::string_view prefix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return {};
        return std::unexpected(StoreError::write(folder, ec));
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::unexpected(StoreError::write(folder, ec));
        std::string const name = utf8_decode_lossy(it->path().filename().string());
        if (!name.starts_with(prefix))
            continue;
        if (auto removed = remove_file_if_exists(it->path()); !removed)
            return std::unexpected(StoreError::write(it->path(), removed.error()));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
    // finished. This check tells a broken walk from a complete one.
    if (ec)
        return std::unexpected(StoreError::write(folder, ec));
    return {};
}

} // namespace

// ---- errors ----

StoreError StoreError::missing(Path path) {
    return StoreError{.kind = StoreErrorKind::Missing, .path = std::move(path)};
}
StoreError StoreError::read(Path path, std::string message) {
    return StoreError{.kind = StoreErrorKind::Read, .path = std::move(path), .message = std::move(message)};
}
StoreError StoreError::write(Path path, std::string message) {
    return StoreError{.kind = StoreErrorKind::Write, .path = std::move(path), .message = std::move(message)};
}
// Keeps the text of the code and drops the code itself, so callers of StoreError can tell write
// failures apart by message only.
StoreError StoreError::write(Path path, std::error_code const& error) {
    return write(std::move(path), error.message());
}
// The backup argument is text that describes the backup's state, not its path; store_error_display
// appends it after the detail when it is present.
StoreError StoreError::corrupt(Path path, std::string detail, std::optional<std::string> backup) {
    return StoreError{.kind = StoreErrorKind::Corrupt,
                      .path = std::move(path),
                      .message = std::move(detail),
                      .backup = std::move(backup)};
}
// The version found goes into number, the field that the size and count errors use too, so its
// meaning depends on kind.
StoreError StoreError::unsupported_schema(Path path, std::uint32_t found, std::uint32_t current) {
    return StoreError{.kind = StoreErrorKind::UnsupportedSchema,
                      .path = std::move(path),
                      .number = found,
                      .current = current};
}
StoreError StoreError::invalid_account_key(std::string text) {
    return StoreError{.kind = StoreErrorKind::InvalidKey, .message = std::move(text)};
}
// Shares its kind with a bad account key; key_subject is what makes store_error_display choose the
// filename wording.
StoreError StoreError::invalid_file_name(std::string text) {
    return StoreError{.kind = StoreErrorKind::InvalidKey,
                      .message = std::move(text),
                      .key_subject = InvalidKeySubject::FileName};
}
StoreError StoreError::too_large(Path path, std::uint64_t bytes) {
    return StoreError{.kind = StoreErrorKind::TooLarge, .path = std::move(path), .number = bytes};
}
StoreError StoreError::too_many_records(Path path, std::uint64_t count) {
    return StoreError{.kind = StoreErrorKind::TooManyRecords, .path = std::move(path), .number = count};
}
StoreError StoreError::serialize(std::string message) {
    return StoreError{.kind = StoreErrorKind::Serialize, .message = std::move(message)};
}
// No file is involved yet, so a fixed label takes the place of the path. A limit of 0 is reported
// through the same kind, with 0 as its byte count.
StoreError StoreError::limit_out_of_range(std::uint64_t limit) {
    return too_large(Path("<named>"), limit);
}

std::string store_path_display(Path const& path) {
    return utf8_decode_lossy(path.string());
}

std::string store_error_display(StoreError const& e) {
    std::string const path = store_path_display(e.path);
    // The switch has no default, so a compiler that checks enums can point out a kind added
    // without a text. The empty return after it covers values outside the enum.
    switch (e.kind) {
    case StoreErrorKind::Missing:
        return fmt::format("storage file is missing: {}", path);
    case StoreErrorKind::Read:
        return fmt::format("could not read {}: {}", path, e.message);
    case StoreErrorKind::Write:
        return fmt::format("could not write {}: {}", path, e.message);
    case StoreErrorKind::Corrupt:
        if (e.backup)
            return fmt::format("storage file {} is corrupt: {}; backup: {}", path, e.message, *e.backup);
        return fmt::format("storage file {} is corrupt: {}", path, e.message);
    case StoreErrorKind::UnsupportedSchema:
        return fmt::format("storage file {} uses unsupported schema {} (current {})", path, e.number,
                           e.current);
    case StoreErrorKind::InvalidKey:
        if (e.key_subject == InvalidKeySubject::FileName)
            return fmt::format("invalid storage filename: {}", e.message);
        return fmt::format("invalid account key: {}", e.message);
    case StoreErrorKind::TooLarge:
        return fmt::format("storage file {} is too large ({} bytes)", path, e.number);
    case StoreErrorKind::TooManyRecords:
        return fmt::format("storage file {} has too many records ({})", path, e.number);
    case StoreErrorKind::Serialize:
        return fmt::format("could not serialize storage: {}", e.message);
    }
    return {};
}

// ---- names and folders ----

bool store_file_name_valid(std::string_view name) {
    // The length is counted in bytes, not characters. Refusing the two dot names and both kinds of
    // slash keeps the name a single component, so joining it to a folder cannot lead out of that
    // folder.
    if (name.empty() || name.size() > 128 || name == "." || name == "..")
        return false;
    for (char c : name) {
        // Read as unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not fall
        // under the control character test.
        auto const byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

bool store_owner_id_valid(std::string_view owner) {
    if (owner.empty() || owner.size() > 128)
        return false;
    if (owner.back() == ' ' || owner.back() == '.')
        return false;
    // Device names stay refused although this platform has none: the store
    // folder must still open where they exist.
    if (owner.size() <= 15) {
        // The comparison ignores case, so "con" and "Con" are refused like "CON". Only the whole
        // name counts: "console" passes.
        for (auto device : windows_device_names)
            if (ascii_equal_ignoring_case(owner, device))
                return false;
    }
    // With no dot and no slash in the set, an accepted owner is one plain folder name and cannot
    // point to a parent folder.
    for (char c : owner) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::expected<Path, StoreError> store_owner_dir(Path const& root, std::optional<std::string_view> owner) {
    // Only an absent owner means guest. An empty string is an invalid key, and an account called
    // "guest" gets "accounts/guest", apart from the guest folder. The path is only built here; the
    // folder is created when a save writes its temporary file.
    if (!owner)
        return root / "guest";
    if (!store_owner_id_valid(*owner))
        return std::unexpected(StoreError::invalid_account_key(std::string(*owner)));
    return root / "accounts" / std::string(*owner);
}

std::expected<Path, StoreError> store_file_path(Path const& root, std::optional<std::string_view> owner,
                                                std::string_view name) {
    // The name is checked before the owner, so when both are bad the caller sees the file name
    // error.
    if (!store_file_name_valid(name))
        return std::unexpected(StoreError::invalid_file_name(std::string(name)));
    Path folder = TRY(store_owner_dir(root, owner));
    return folder / std::string(name);
}

// Gives a name in the target's own folder, which keeps the later move within one file system. For
// "a.json" at time 1700 with counter 3 it is ".a.json.tmp-1700-3". This layout must stay in step
// with store_temp_prefix and temp_name_stamp, or leftovers are no longer recognised.
Path store_temp_name(Path const& target) {
    std::string const name = temp_base_name(target);
    std::uint64_t const counter = next_store_counter();
    std::string const temp = fmt::format(".{}.tmp-{}-{}", name, unix_nanos_now(), counter);
    Path parent = target.parent_path();
    return parent.empty() ? Path(temp) : parent / temp;
}

Path store_backup_path(Path const& path) {
    // The suffix is added to the whole name and replaces no extension: "a.json" becomes
    // "a.json.bak".
    return Path(path.string() + ".bak");
}

Path store_corrupt_candidate(Path const& path) {
    // The counter restarts with each process, so an earlier run may have used this name already.
    // It is a first proposal, and the functions that take it try numbered variants when it is
    // taken.
    std::string const name = fmt::format("{}.corrupt-{}", lossy_file_name(path), next_store_counter());
    Path parent = path.parent_path();
    return parent.empty() ? Path(name) : parent / name;
}

std::string store_temp_prefix(std::string_view name) {
    return fmt::format(".{}.tmp-", name);
}

std::string store_corrupt_prefix(std::string_view name) {
    return fmt::format("{}.corrupt-", name);
}

// ---- files known good ----

std::optional<StoreFileStamp> store_file_stamp(Path const& path) {
    struct stat info {};
    // A missing file and anything but a regular file have no stamp, so they can never count as
    // known good.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto nanos = [](timespec const& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    // Device and inode reveal a file swapped in by a move, and the change time reveals an edit
    // whose modification time was set back. Linking a file also updates its change time on Linux,
    // so a stamp taken before the primary is linked as a backup no longer matches.
    return StoreFileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::int64_t>(info.st_size), nanos(info.st_mtim), nanos(info.st_ctim)};
}

// Takes the stamp from the caller and does not read a fresh one, so a change made after the stamp
// was taken shows up as a mismatch in store_known_good. A second call for the same path replaces
// the first stamp.
void store_remember_good(Path const& path, StoreFileStamp const& stamp) {
    auto& table = known_good();
    std::lock_guard lock(table.mutex);
    table.stamps.insert_or_assign(path.string(), stamp);
}

bool store_known_good(Path const& path) {
    // The disk is asked before the lock is taken, so a slow file system does not hold up other
    // threads that use the table.
    auto const now = store_file_stamp(path);
    if (!now)
        return false;
    auto& table = known_good();
    std::lock_guard lock(table.mutex);
    auto const found = table.stamps.find(path.string());
    return found != table.stamps.end() && found->second == *now;
}

// ---- reads ----

std::expected<std::string, StoreError> store_read_bounded(Path const& path, std::uint64_t limit) {
    // A limit outside 1 to store_max_limit is refused before the disk is touched.
    if (limit == 0 || limit > store_max_limit)
        return std::unexpected(StoreError::limit_out_of_range(limit));
    auto bytes = read_file_bounded(path, limit);
    if (bytes)
        return std::move(*bytes);
    auto const& error = bytes.error();
    // Missing keeps a kind of its own because store_read_file and store_recovery_error treat it
    // differently from a real read failure.
    switch (error.kind) {
    case ReadFileErrorKind::Missing:
        return std::unexpected(StoreError::missing(path));
    case ReadFileErrorKind::TooLarge:
        return std::unexpected(StoreError::too_large(path, error.size));
    case ReadFileErrorKind::Io:
        break;
    }
    return std::unexpected(StoreError::read(path, error.error.message()));
}

std::expected<std::optional<std::string>, StoreError> store_read_file(Path const& root,
                                                                      std::optional<std::string_view> owner,
                                                                      std::string_view name,
                                                                      std::uint64_t limit) {
    if (limit == 0 || limit > store_max_limit)
        return std::unexpected(StoreError::limit_out_of_range(limit));
    Path const path = TRY(store_file_path(root, owner, name));
    auto bytes = store_read_bounded(path, limit);
    if (!bytes) {
        // A missing file is a normal answer here: success with an empty optional. A file of zero
        // bytes gives an empty string that is present, and callers can rely on the difference.
        if (bytes.error().kind == StoreErrorKind::Missing)
            return std::optional<std::string>{};
        return std::unexpected(std::move(bytes.error()));
    }
    return std::optional<std::string>{std::move(*bytes)};
}

// ---- writes ----

std::expected<void, std::error_code> store_replace_file(Path const& from, Path const& to) {
    return replace_file_write_through(from, to);
}

namespace detail {

// First half of a save: leaves a complete, synced and closed temporary file and returns its path,
// which must then go to store_save_finish. The target itself is not touched, so a failure here
// costs nothing that was saved before.
std::expected<Path, StoreError> store_save_write_temp(Path const& target, std::string_view text) {
    Path const folder = parent_or_dot(target);
    if (auto made = create_private_directories(folder); !made)
        return std::unexpected(StoreError::write(folder, made.error()));
    Path const temp = store_temp_name(target);
    auto file = File::create_new(temp, 0600);
    if (!file)
        return std::unexpected(StoreError::write(temp, file.error()));
    // Removes the partial file, so that a later recovery scan does not offer it as an interrupted
    // save.
    auto fail = [&](std::error_code error) {
        (void)file->close();
        (void)remove_file_if_exists(temp);
        return std::unexpected(StoreError::write(temp, error));
    };
    if (auto written = file->write_all(text); !written)
        return fail(written.error());
    // The sync must come before the move onto the target. Otherwise a power cut could leave the
    // target's name on contents that had not reached the disk.
    if (auto synced = file->sync(); !synced)
        return fail(synced.error());
    // Handled apart from fail, which would close the file a second time.
    if (auto closed = file->close(); !closed) {
        (void)remove_file_if_exists(temp);
        return std::unexpected(StoreError::write(temp, closed.error()));
    }
    return temp;
}

// Anything under the name counts, a folder or a pipe included, since stat does not ask for the
// kind.
bool store_primary_exists(Path const& target) {
    struct stat info {};
    return ::stat(target.c_str(), &info) == 0;
}

// Runs between store_save_write_temp and store_save_finish, and needs a primary that exists. The
// flag decodes is the caller's verdict on the old contents. The result is true when they became
// the backup, and false when a damaged primary was kept under a corrupt name and the backup was
// left alone.
std::expected<bool, StoreError> store_secure_previous(Path const& target, Path const& temp, bool decodes) {
    if (decodes) {
        Path const backup = store_backup_path(target);
        // A link cannot replace an existing name, so it is made under a temporary one and then
        // renamed over the backup. The old backup stays in place until the new one takes over.
        Path const backup_temp = store_temp_name(backup);
        // The new content stays in its temporary file, where recovery can find it.
        if (auto linked = link_or_copy(target, backup_temp); !linked)
            return std::unexpected(StoreError::write(backup_temp, linked.error().text));
        // Not synced here: the sync after the move onto the primary covers both names.
        if (::rename(backup_temp.c_str(), backup.c_str()) != 0) {
            // Read before the removals below, because their system calls may change errno.
            std::error_code const error(errno, std::system_category());
            (void)remove_file_if_exists(backup_temp);
            (void)remove_file_if_exists(temp);
            return std::unexpected(StoreError::write(backup, error));
        }
        // A backup that already was another name of the primary (a save cut
        // right after this step) makes the move do nothing and leave the
        // temporary name behind.
        (void)remove_file_if_exists(backup_temp);
        return true;
    }
    Path const candidate = store_corrupt_candidate(target);
    // This must be asked before the copy is tried. After a move aside the primary's name is vacant
    // until store_save_finish fills it; after a copy the damaged primary stays there until it is
    // replaced.
    if (must_move_aside(target)) {
        if (auto moved = store_move_aside(target, candidate); !moved)
            return std::unexpected(StoreError::write(
                candidate, fmt::format("could not retain corrupt source: {}", moved.error().text)));
        return false;
    }
    if (auto kept = store_corrupt_artifact_name(target, candidate); !kept)
        return std::unexpected(StoreError::write(
            candidate, fmt::format("could not retain corrupt source: {}", kept.error().text)));
    return false;
}

std::expected<void, StoreError> store_save_finish(Path const& target, Path const& temp) {
    if (auto moved = store_replace_file(temp, target); !moved) {
        (void)remove_file_if_exists(temp);
        return std::unexpected(StoreError::write(target, moved.error()));
    }
    // Follows the successful move, because until then an older temporary file might hold the
    // newest contents that can be recovered.
    remove_older_temps(target, temp);
    return {};
}

} // namespace detail

// Replaces the file without making a backup or reading what was there before. Empty contents are
// accepted, and so are contents of exactly the limit.
std::expected<void, StoreError> store_write_file(Path const& root, std::optional<std::string_view> owner,
                                                 std::string_view name, std::string_view bytes,
                                                 std::uint64_t limit) {
    if (limit == 0 || limit > store_max_limit)
        return std::unexpected(StoreError::limit_out_of_range(limit));
    Path const path = TRY(store_file_path(root, owner, name));
    // Checked after the path is built, because the error names the file, and before a temporary
    // file or a folder is created.
    if (bytes.size() > limit)
        return std::unexpected(StoreError::too_large(path, bytes.size()));
    Path const temp = TRY(detail::store_save_write_temp(path, bytes));
    return detail::store_save_finish(path, temp);
}

std::expected<void, StoreIoError> store_copy_limited(Path const& source, Path const& destination) {
    auto size = read_file_size(source);
    if (!size)
        return std::unexpected(io_error(size.error()));
    // A first check by size avoids creating a destination for a source that is plainly too large.
    if (*size > store_max_limit)
        return std::unexpected(
            StoreIoError{std::make_error_code(std::errc::invalid_argument),
                         fmt::format("source exceeds {} byte storage limit", store_max_limit)});
    auto in = File::open_read(source);
    if (!in)
        return std::unexpected(io_error(in.error()));
    // The source is opened first, so an unreadable source leaves no empty destination. A
    // destination that exists is not overwritten, and its file_exists code is what
    // store_corrupt_artifact_name waits for.
    auto out = File::create_new(destination, 0600);
    if (!out)
        return std::unexpected(io_error(out.error()));
    auto fail = [&](StoreIoError error) {
        (void)out->close();
        (void)remove_file_if_exists(destination);
        return std::unexpected(std::move(error));
    };
    // One byte more than the limit is asked for, so a source that grew after the size check is
    // noticed and not silently cut. Exactly the limit passes, one byte over fails.
    auto bytes = in->read_up_to(store_max_limit + 1);
    if (!bytes)
        return fail(io_error(bytes.error()));
    if (bytes->size() > store_max_limit)
        return fail(StoreIoError{std::make_error_code(std::errc::invalid_argument),
                                 "source grew beyond storage limit"});
    if (auto written = out->write_all(*bytes); !written)
        return fail(io_error(written.error()));
    if (auto synced = out->sync(); !synced)
        return fail(io_error(synced.error()));
    if (auto closed = out->close(); !closed) {
        (void)remove_file_if_exists(destination);
        return std::unexpected(io_error(closed.error()));
    }
    return {};
}

std::expected<Path, StoreIoError> store_corrupt_artifact_name(Path const& source, Path const& candidate) {
    Path const folder = candidate.parent_path();
    std::string const base = candidate.filename().string();
    // Tries up to 32 names: for "a.json.corrupt-0" these are that name, then "a.json.corrupt-0-1"
    // up to "a.json.corrupt-0-31". Only a name already taken leads to the next one; a different
    // failure would repeat and is returned at once.
    for (int i = 0; i < 32; ++i) {
        std::string const name = i == 0 ? base : fmt::format("{}-{}", base, i);
        Path const path = folder.empty() ? Path(name) : folder / name;
        auto copied = store_copy_limited(source, path);
        if (copied)
            return path;
        if (copied.error().code != std::errc::file_exists)
            return std::unexpected(std::move(copied.error()));
    }
    return std::unexpected(StoreIoError{std::make_error_code(std::errc::file_exists),
                                        "could not allocate a unique recovery artifact"});
}

std::expected<Path, StoreIoError> store_move_aside(Path const& source, Path const& candidate) {
    Path const folder = candidate.parent_path();
    std::string const base = candidate.filename().string();
    for (int i = 0; i < 32; ++i) {
        std::string const name = i == 0 ? base : fmt::format("{}-{}", base, i);
        Path const path = folder.empty() ? Path(name) : folder / name;
        // RENAME_NOREPLACE makes the test for a free name and the move one step. A plain rename
        // would overwrite a damaged file kept earlier under the same name.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            // The folder is synced so that the new name survives a power cut. If this fails, an
            // error is returned although the file already has its new name.
            if (auto synced = sync_directory(parent_or_dot(path)); !synced)
                return std::unexpected(io_error(synced.error()));
            return path;
        }
        if (errno != EEXIST)
            return std::unexpected(io_error(std::error_code(errno, std::system_category())));
    }
    return std::unexpected(StoreIoError{std::make_error_code(std::errc::file_exists),
                                        "could not allocate a unique recovery artifact"});
}

// Removes the file together with its backup, temporary and corrupt relatives, since recovery could
// otherwise bring deleted contents back. Each of the four steps runs even when an earlier one
// failed, and the first error is the one returned.
std::expected<void, StoreError> store_remove_family(Path const& path) {
    std::optional<StoreError> first;
    auto note = [&](std::expected<void, StoreError> step) {
        if (!step && !first)
            first = std::move(step.error());
    };
    auto remove_one = [](Path const& file) -> std::expected<void, StoreError> {
        if (auto removed = remove_file_if_exists(file); !removed)
            return std::unexpected(StoreError::write(file, removed.error()));
        return {};
    };
    note(remove_one(path));
    note(remove_one(store_backup_path(path)));
    std::string const name = lossy_file_name(path);
    Path const folder = parent_or_dot(path);
    note(remove_with_prefix(folder, store_temp_prefix(name)));
    note(remove_with_prefix(folder, store_corrupt_prefix(name)));
    if (first)
        return std::unexpected(std::move(*first));
    return {};
}

std::expected<void, StoreError> store_remove_file(Path const& root, std::optional<std::string_view> owner,
                                                  std::string_view name) {
    // A bad name or owner returns here, before anything is removed.
    Path const path = TRY(store_file_path(root, owner, name));
    return store_remove_family(path);
}

// ---- recovery ----

std::vector<Path> scan_interrupted_writes(Path const& folder, std::string_view name) {
    std::vector<Path> found;
    std::string const prefix = store_temp_prefix(name);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // The scan reports no errors: a folder that cannot be opened gives an empty list, and a walk
    // that breaks off gives what was found so far. The order is that of the folder;
    // store_order_newest_first sorts by time.
    if (ec)
        return found;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        Path const& entry = it->path();
        if (!entry.has_filename())
            continue;
        if (utf8_decode_lossy(entry.filename().string()).starts_with(prefix))
            found.push_back(entry);
    }
    return found;
}

std::vector<Path> store_order_newest_first(std::vector<Path> candidates) {
    struct Entry {
        Path path;
        std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
    };
    std::vector<Entry> entries;
    entries.reserve(candidates.size());
    for (auto& path : candidates) {
        struct stat info {};
        std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
        // Each time is read once, before sorting. Asking the disk inside the comparison could give
        // changing answers while files are being written and break the order the sort depends on.
        if (::stat(path.c_str(), &info) == 0)
            mtime = std::pair<std::int64_t, std::int64_t>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
        entries.push_back({std::move(path), mtime});
    }
    // Ascending and stable, unreadable ones oldest; reversed afterwards so that
    // among equal times the entry listed later comes first.
    std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
        // Two entries without a time compare as equal. For times 5, none, 9 and a second 5, the
        // sort gives none, 5, second 5, 9, and the reversal gives 9, second 5, 5, none.
        if (!a.mtime || !b.mtime)
            return !a.mtime && b.mtime;
        return *a.mtime < *b.mtime;
    });
    std::vector<Path> ordered;
    ordered.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        ordered.push_back(std::move(it->path));
    return ordered;
}

// Merges the two failures once neither the primary nor its backup could be used. Missing is
// returned only when both are missing, so a caller can take it as nothing saved yet and not as
// lost data.
StoreError store_recovery_error(Path const& primary, StoreError primary_error, StoreError backup_error) {
    if (primary_error.kind == StoreErrorKind::Missing) {
        if (backup_error.kind == StoreErrorKind::Missing)
            return StoreError::missing(primary);
        // A damaged backup shows that something had been saved, so the result is Corrupt and not
        // Missing, with the backup's own detail attached.
        if (backup_error.kind == StoreErrorKind::Corrupt)
            return StoreError::corrupt(primary, "primary is missing", backup_error.message);
        // The error names the backup's path, because the backup is the file that exists and could
        // not be used.
        return StoreError::read(store_backup_path(primary), store_error_display(backup_error));
    }
    if (primary_error.kind == StoreErrorKind::Corrupt) {
        // The primary's damage stays the main message and the backup's failure is added as text.
        // For the remaining kinds the primary's error is returned unchanged and the backup's is
        // dropped.
        primary_error.backup = store_error_display(backup_error);
        return primary_error;
    }
    return primary_error;
}

} // namespace roost
