/*
 * Looks for a running process by name in a /proc-shaped tree. The scan opens the root once, walks
 * its numeric entries and stops at the first process whose name satisfies the caller's predicate.
 * Each process is tried by its `comm` first, and by the last component of its argv[0] only when
 * that did not match. A process that cannot be opened or read counts as no match, while a root
 * that cannot be opened or listed fails the whole scan.
 */
#include "app/game_link/game_process.hpp"

#include "base/text.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace roost {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Up to `cap` bytes of a small /proc file; nothing when it cannot be read
// (the process has gone, or hides it).
std::optional<std::string> read_small(int dir_fd, char const* name, std::size_t cap) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string out(cap, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so reading goes on to the end of the file or
    // to `cap`. An error other than EINTR ends the loop and keeps the bytes so far, so the result
    // may be an empty string.
    while (got < cap) {
        auto n = ::read(fd, out.data() + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// Tells process folders such as "4121" from other entries such as "self" or "meminfo". An empty
// text is refused.
bool all_digits(char const* text) {
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

bool process_matches(int proc_fd, char const* pid, ProcessNamePredicate predicate) {
    // Both files are opened relative to this descriptor, so they belong to one process even if its
    // number is reused in between.
    int dir_fd = ::openat(proc_fd, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0)
        return false;
    bool found = false;
    if (auto comm = read_small(dir_fd, "comm", 64)) {
        // The kernel ends `comm` with a newline, which would make a comparison of the whole name
        // fail.
        std::string_view name = *comm;
        if (!name.empty() && name.back() == '\n')
            name.remove_suffix(1);
        found = predicate(utf8_decode_lossy(name));
    }
    // A name longer than 15 bytes can match only here: for the game client `comm` would hold just
    // "TarnockClient-W".
    if (!found)
        if (auto cmdline = read_small(dir_fd, "cmdline", 4096)) {
            std::string_view argv0 = *cmdline;
            // The arguments are separated by NUL bytes, so the first one ends argv[0]. An empty
            // cmdline, as kernel threads have, leaves argv[0] empty and matches nothing.
            argv0 = argv0.substr(0, argv0.find('\0'));
            // Wine and Proton name a Windows program by its Windows path
            // ("Z:\games\…\x.exe"), so either separator ends a folder.
            if (auto slash = argv0.find_last_of("/\\"); slash != std::string_view::npos)
                argv0.remove_prefix(slash + 1);
            found = !argv0.empty() && predicate(utf8_decode_lossy(argv0));
        }
    ::close(dir_fd);
    return found;
}

} // namespace

bool is_game_client_process(std::string_view name) {
    return equals_ignoring_ascii_case(name, kGameClientProcessName);
}

bool is_steam_client_process(std::string_view name) {
    return equals_ignoring_ascii_case(name, "steam") || equals_ignoring_ascii_case(name, "steam.exe");
}

Path default_proc_root() {
    return "/proc";
}

std::expected<bool, ProcessCheckFailed> game_process_check(ProcessNamePredicate predicate,
                                                           Path const& proc_root) {
    DIR* dir = ::opendir(proc_root.c_str());
    if (!dir)
        return std::unexpected(ProcessCheckFailed{});
    // `closer` owns the stream and with it `proc_fd`, which must therefore not be closed on its
    // own.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    int proc_fd = ::dirfd(dir);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the reads of the previous process may have set it.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                return std::unexpected(ProcessCheckFailed{});
            return false;
        }
        if (all_digits(entry->d_name) && process_matches(proc_fd, entry->d_name, predicate))
            return true;
    }
}

// A scan that failed keeps a value of its own, so that it is not taken for a closed game.
GameRunningCheck game_running_check(Path const& proc_root) {
    auto running = game_process_check(is_game_client_process, proc_root);
    if (!running)
        return GameRunningCheck::ProcessCheckFailed;
    return *running ? GameRunningCheck::GameRunning : GameRunningCheck::Closed;
}

} // namespace roost
