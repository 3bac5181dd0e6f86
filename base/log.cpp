#include "base/log.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace roost {

namespace {

// A closed pipe on standard error must not end the process: with SIGPIPE
// ignored the write fails with EPIPE instead, which is dropped.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// A process started without a standard error (a launch from a desktop menu may
// do that) would hand descriptor 2 to the next file it opens, and the log lines
// meant for standard error would then be written into that file. /dev/null
// takes the place, so those lines go nowhere instead.
void keep_stderr_descriptor_taken() {
    if (::fcntl(STDERR_FILENO, F_GETFD) != -1 || errno != EBADF)
        return;
    int const fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDERR_FILENO) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

void write_to_stderr(std::string_view line) {
    while (!line.empty()) {
        ssize_t const written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Serialises the size check, the rotation and the append of every caller, so
// two rotations never race and each line lands whole.
std::mutex& log_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// `lead` and `width` lowercase hexadecimal digits of `value`.
void append_escape(std::string& out, std::string_view lead, char32_t value, int width) {
    static constexpr char digits[] = "0123456789abcdef";
    out.append(lead);
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

// Characters that would make a line read otherwise than it was written: a
// line break that starts a line of its own, other controls, and the bidi
// overrides and isolates that reorder what follows them.
bool escaped_scalar(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029 ||
           (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

void append_message(std::string& out, std::string_view message) {
    std::size_t pos = 0;
    while (pos < message.size()) {
        // Runs of printable ASCII are the common case.
        std::size_t run = pos;
        while (run < message.size() && static_cast<unsigned char>(message[run]) >= 0x20 &&
               static_cast<unsigned char>(message[run]) < 0x7F)
            ++run;
        out.append(message.substr(pos, run - pos));
        pos = run;
        if (pos == message.size())
            break;
        auto const decoded = utf8_decode_at(message, pos);
        if (!decoded.valid) {
            for (std::size_t i = 0; i < decoded.length; ++i)
                append_escape(out, "\\x", static_cast<unsigned char>(message[pos + i]), 2);
        } else if (!escaped_scalar(decoded.scalar)) {
            out.append(message.substr(pos, decoded.length));
        } else if (decoded.scalar == '\n') {
            out.append("\\n");
        } else if (decoded.scalar == '\r') {
            out.append("\\r");
        } else if (decoded.scalar == '\t') {
            out.append("\\t");
        } else if (decoded.scalar < 0x80) {
            append_escape(out, "\\x", decoded.scalar, 2);
        } else {
            append_escape(out, "\\u", decoded.scalar, 4);
        }
        pos += decoded.length;
    }
}

} // namespace

std::string app_log_line(std::uint64_t unix_ms, std::string_view message) {
    std::string line = "[" + std::to_string(unix_ms) + "] ";
    line.reserve(line.size() + message.size() + 1);
    append_message(line, message);
    line.push_back('\n');
    return line;
}

void append_app_log(std::string_view message) {
    append_app_log(message, system_wall_clock());
}

void append_app_log(std::string_view message, const WallClock& clock) {
    ignore_sigpipe_once();
    keep_stderr_descriptor_taken();
    std::string const line = app_log_line(unix_millis(clock.now()), message);
    write_to_stderr(line);

    std::lock_guard lock(log_file_mutex());
    Path const folder = resolve_data_dir();
    (void)create_private_directories(folder);
    Path const current = folder / app_log_file_name;
    if (auto size = read_file_size(current); size && *size > app_log_rotate_threshold)
        (void)replace_file_write_through(current, folder / app_log_rotated_file_name);
    auto file = File::open_append(current, 0600);
    if (!file)
        return;
    (void)file->write_all(line);
}

} // namespace roost
