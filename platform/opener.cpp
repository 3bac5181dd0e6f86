/*
 * Checks a web address, finds the desktop's opener program and runs it with that address as its
 * single argument. The URL entry points test the address before they look for or start a program,
 * while hand_to_opener and start_opener take what they are given. Both routes start the child
 * through spawn_opener and judge its end through opener_outcome. They differ in waiting:
 * hand_to_opener blocks for a limited time, start_opener returns an OpenerWatch that the caller
 * polls. Failures travel up as OpenerError values.
 */
#include "platform/opener.hpp"

#include "base/text.hpp"
#include "base/try.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace roost::platform {

namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The verdict an opener's end gives: an exit status other than 0, or an end
// by a signal, is Failed; one still running has failed in nothing yet. The
// address stays out of the message: a voice link can carry a channel
// password.
std::expected<void, OpenerError> opener_outcome(std::string const& name, ChildOutcome const& outcome) {
    if (outcome.kind == ChildOutcome::Kind::Exited && outcome.code != 0)
        return std::unexpected(
            OpenerError{OpenerErrorKind::Failed,
                        fmt::format("{} could not open the address (exit status {})", name, outcome.code)});
    if (outcome.kind == ChildOutcome::Kind::Signalled)
        return std::unexpected(
            OpenerError{OpenerErrorKind::Failed,
                        fmt::format("{} ended by signal {} before opening the address", name, outcome.code)});
    // Exit status 0 and a child still running when the wait ran out both end here as success.
    return {};
}

// Any error from spawn_detached becomes kind Start with its message kept, so callers can tell a
// program that never ran from one that ran and failed.
std::expected<pid_t, OpenerError> spawn_opener(std::filesystem::path const& opener,
                                               std::string_view address) {
    std::vector<std::string> const args{std::string(address)};
    auto started = spawn_detached(opener, args);
    if (!started)
        return std::unexpected(OpenerError{OpenerErrorKind::Start, started.error().message});
    return *started;
}

OpenerError refused_url() {
    return OpenerError{OpenerErrorKind::RefusedUrl, "only http and https addresses are opened"};
}

} // namespace

// The whole text is validated first, because the loop below decodes without checking for errors
// and trusts each decoded length to move it on. An empty address passes here; opener_url_allowed
// is what turns one away.
bool opener_address_clean(std::string_view address) {
    if (address.size() > kOpenerAddressMaxBytes || !is_valid_utf8(address))
        return false;
    for (std::size_t at = 0; at < address.size();) {
        auto const decoded = utf8_decode_at(address, at);
        char32_t const c = decoded.scalar;
        // C0 controls, the space, DEL and the C1 controls; every other space
        // and separator; and the characters that draw nothing themselves,
        // which can turn what the address shows around or hide part of it.
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c) || is_format_character(c))
            return false;
        // Steps by whole characters, not bytes: é (C3 A9) is judged once as U+00E9 and moves `at`
        // by 2. Judged bytewise, continuation bytes such as 0x85 would look like C1 controls.
        at += decoded.length;
    }
    return true;
}

bool opener_url_allowed(std::string_view url) {
    std::string_view rest;
    if (starts_with_ascii_ci(url, "https://"))
        rest = url.substr(8);
    else if (starts_with_ascii_ci(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    return opener_address_clean(url);
}

std::expected<std::filesystem::path, OpenerError> find_in_path(std::string_view program) {
    char const* path = std::getenv("PATH");
    // An unset PATH and an empty one are treated alike and fall back to the fixed list.
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        // Empty and relative entries are skipped, so the result never depends on the current
        // directory: "/a::bin:/b" searches /a and /b only. This also keeps the result an absolute
        // path, as start_opener and hand_to_opener expect.
        if (!folder.empty() && folder.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(folder) / program;
            struct stat st {};
            // stat follows symbolic links, so a link to an executable file counts. The
            // regular-file test is needed because X_OK also succeeds on folders that can be
            // searched.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        folders.remove_prefix(colon + 1);
    }
    return std::unexpected(OpenerError{OpenerErrorKind::NotFound, std::string(program) + " was not found"});
}

std::expected<void, OpenerError> hand_to_opener(std::filesystem::path const& opener, std::string_view address,
                                                std::chrono::milliseconds patience) {
    auto const pid = TRY(spawn_opener(opener, address));
    return opener_outcome(opener.filename().string(), await_child(pid, patience));
}

// The outer optional says whether the child has ended, the inner expected how it went; an engaged
// optional alone doesn't mean success.
std::optional<std::expected<void, OpenerError>> OpenerWatch::verdict() const {
    auto const outcome = m_child.outcome();
    if (outcome.kind == ChildOutcome::Kind::Running)
        return std::nullopt;
    return opener_outcome(m_name, outcome);
}

std::expected<OpenerWatch, OpenerError> start_opener(std::filesystem::path const& opener,
                                                     std::string_view address) {
    auto const pid = TRY(spawn_opener(opener, address));
    return OpenerWatch(watch_child(pid), opener.filename().string());
}

// The address is tested before the PATH search, so a bad address gives RefusedUrl even where
// xdg-open is not installed.
std::expected<OpenerWatch, OpenerError> start_url_in_browser(std::string_view url) {
    if (!opener_url_allowed(url))
        return std::unexpected(refused_url());
    auto const opener = TRY(find_in_path("xdg-open"));
    return start_opener(opener, url);
}

std::expected<void, OpenerError> open_url_with(std::filesystem::path const& opener, std::string_view url,
                                               std::chrono::milliseconds patience) {
    if (!opener_url_allowed(url))
        return std::unexpected(refused_url());
    return hand_to_opener(opener, url, patience);
}

// open_url_with tests the address again; the test here comes first so that RefusedUrl takes
// precedence over NotFound. The wait is the default opener_patience.
std::expected<void, OpenerError> open_url_in_browser(std::string_view url) {
    if (!opener_url_allowed(url))
        return std::unexpected(refused_url());
    auto opener = find_in_path("xdg-open");
    if (!opener)
        return std::unexpected(opener.error());
    return open_url_with(*opener, url);
}

} // namespace roost::platform
