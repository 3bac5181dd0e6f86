#include "app/qa/qa_room_signal.hpp"

#include "app/qa/qa_mode.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace roost {

namespace {

using namespace std::chrono_literals;

// The signal file stays a few lines long; anything bigger is not ours.
constexpr std::uint64_t kSignalFileBound = 1 << 20;
// A write holds the lock for a read and a rename; before the run's time
// scale.
constexpr std::chrono::milliseconds kRoomSignalLockWait{5000};

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// What the file holds now, byte for byte (a missing file holds nothing): a
// line this side cannot read is still the other side's token, and the
// rewrite must keep it. A file that is there but cannot be read refuses the
// write rather than lose what it holds.
std::expected<std::string, std::string> read_signal_text(std::filesystem::path const& path) {
    auto text = read_file_bounded(path, kSignalFileBound);
    if (text)
        return std::move(*text);
    if (text.error().kind == ReadFileErrorKind::Missing)
        return std::string();
    if (text.error().kind == ReadFileErrorKind::TooLarge)
        return std::unexpected(fmt::format(
            "room signal read: the file holds {} bytes, more than a signal file", text.error().size));
    return std::unexpected("room signal read: " + text.error().error.message());
}

// The writers' lock, polled so that a holder that never lets go (another
// live process stuck inside its write) fails this write instead of holding
// it for ever.
std::expected<void, std::string> take_lock(QaClock& clock, int fd) {
    auto const start = clock.now();
    auto const cap = clock.cap(kRoomSignalLockWait);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return std::unexpected("room signal lock: " + system_text(errno));
        if (clock.now() - start >= cap)
            return std::unexpected(std::string("timed out waiting for room signal lock"));
        clock.sleep(10ms);
    }
    return {};
}

// An open descriptor closed on every path out.
struct Descriptor {
    int fd{-1};
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::filesystem::path> room_signal_path() {
    auto value = qa_env("TARNOCKROOST_QA_SIGNAL_FILE");
    if (!value || !value->starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(*value);
}

TempFamily room_signal_temp_family(std::filesystem::path const& path) {
    return TempFamily{path.parent_path(), path.stem().string()};
}

std::expected<void, std::string> write_room_signal(QaClock& clock, std::filesystem::path const& path,
                                                   std::string_view token) {
    // The lock is taken on a file of its own, never replaced, so both writers
    // always lock the same one; the signal file itself is replaced by rename.
    auto lock_path = path;
    lock_path += ".lock";
    Descriptor lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (lock.fd < 0)
        return std::unexpected("room signal lock: " + system_text(errno));
    if (auto locked = take_lock(clock, lock.fd); !locked)
        return locked;

    auto read = read_signal_text(path);
    if (!read)
        return std::unexpected(read.error());
    auto text = std::move(*read);
    if (!text.empty())
        text += '\n';
    text += token;
    // Every read refuses a file past the bound, so a write that took it
    // there would report a token that no one could ever read.
    if (text.size() > kSignalFileBound)
        return std::unexpected(fmt::format("room signal write: the token would make the file {} bytes, "
                                           "more than a signal file",
                                           text.size()));

    // Under the lock, what a process killed mid-write left goes first.
    auto const family = room_signal_temp_family(path);
    sweep_stale_temps(family);
    // Replaced whole by the rename: a reader sees the old text or the new,
    // never none, and a link at the signal path is replaced, not written through.
    auto replaced = atomic_replace_file(path, text, family, {.flush = FlushToDisk::No});
    if (!replaced)
        return std::unexpected(fmt::format(
            "room signal {}: {}", replaced.error().step == AtomicReplaceStep::Replace ? "publish" : "write",
            replaced.error().error.message()));
    return {};
}

bool room_signal_has(std::string_view text, std::string_view token) {
    while (true) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (trim_white_space(line) == token)
            return true;
        if (end == std::string_view::npos)
            return false;
        text.remove_prefix(end + 1);
    }
}

std::expected<void, std::string> wait_room_signal(QaClock& clock, std::filesystem::path const& path,
                                                  std::string_view token, std::chrono::milliseconds limit) {
    auto const start = clock.now();
    auto const cap = clock.cap(limit);
    // Why the last read failed, when the file was there but could not be
    // read: a wait that never sees its token says so, not just that it ran out.
    std::string unreadable;
    while (true) {
        if (clock.now() - start >= cap)
            return std::unexpected(fmt::format("timed out waiting for room signal {}{}", token,
                                               unreadable.empty() ? "" : " (" + unreadable + ")"));
        auto text = read_signal_text(path);
        if (text && room_signal_has(*text, token))
            return {};
        unreadable = text ? std::string() : std::move(text.error());
        clock.sleep(100ms);
    }
}

std::chrono::milliseconds room_hold_ms() {
    constexpr std::chrono::milliseconds fallback{180000};
    auto value = qa_env_text("TARNOCKROOST_QA_ROOM_HOLD_MS");
    if (!value)
        return fallback;
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return fallback;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1000 || number > 600000)
        return fallback;
    return std::chrono::milliseconds(number);
}

} // namespace roost
