#include "app/qa/qa_mode.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace roost {

namespace {

constexpr std::string_view kQaProfilePrefix = "tarnockroost-qa-";
constexpr std::string_view kFixtureProfilePrefix = "tarnockroost-players-fixtures-";

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// `path` with everything before its last name resolved: "." and ".." taken
// out and every symbolic link followed, so that the text tells where the
// folder really is. A last name that is "." or ".." is no name; nothing when
// the parent cannot be resolved.
std::optional<std::string> resolved_parent(std::string const& path) {
    auto const slash = path.rfind('/');
    std::string_view const last = std::string_view(path).substr(slash + 1);
    if (last == "." || last == "..")
        return std::nullopt;
    std::error_code error;
    auto parent = std::filesystem::weakly_canonical(std::filesystem::path(path.substr(0, slash + 1)), error);
    if (error)
        return std::nullopt;
    auto text = parent.string();
    if (!text.ends_with('/'))
        text.push_back('/');
    text.append(last);
    return text;
}

} // namespace

bool qa_mode_active() {
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "TARNOCKROOST_QA_", 16) == 0)
            return true;
    }
    return qa_switch_on("BASTION_PROBE");
}

std::optional<std::string> qa_env(char const* name) {
    auto const* raw = std::getenv(name);
    if (!raw)
        return std::nullopt;
    return std::string(raw);
}

std::optional<std::string> qa_env_text(char const* name) {
    auto value = qa_env(name);
    if (!value || !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

bool qa_switch_on(char const* name) {
    auto value = qa_env(name);
    return value && *value == "1";
}

std::filesystem::path qa_temp_folder() {
    if (auto tmp = qa_env("TMPDIR"); tmp && tmp->starts_with('/'))
        return *tmp;
    return "/tmp";
}

bool qa_profile_folder_private(std::filesystem::path const& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool qa_owned_temp_profile() {
    // 1. An absolute data folder, judged where it really is: its parent
    // resolved ("..", symbolic links), its last name as written.
    auto given = qa_env("BASTION_DATA_DIR");
    if (!given || !given->starts_with('/'))
        return false;
    auto dir = resolved_parent(*given);
    if (!dir)
        return false;
    // 2-3. The temporary folder, resolved the same way, without its trailing
    // separators, then one.
    std::error_code unresolved;
    std::string prefix = std::filesystem::weakly_canonical(qa_temp_folder(), unresolved).string();
    if (unresolved)
        return false;
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    std::size_t const bare = prefix.size();
    prefix.push_back('/');
    // 4. Strictly below it, at any depth.
    if (dir->size() <= bare || !dir->starts_with(prefix))
        return false;
    // 5-6. The last name (empty after a trailing "/") carries the prefix.
    std::string_view last = std::string_view(*dir).substr(dir->rfind('/') + 1);
    if (!starts_with_ignoring_ascii_case(last, kQaProfilePrefix) &&
        !starts_with_ignoring_ascii_case(last, kFixtureProfilePrefix))
        return false;
    // A folder that is already there must be this user's own.
    return qa_profile_folder_private(*dir);
}

void qa_startup_error_write(std::string_view message) {
    auto const* raw = std::getenv("BASTION_DATA_DIR");
    if (!raw || !*raw)
        return;
    Path dir(raw);
    if (!dir.is_absolute())
        return;
    (void)create_private_directories(dir);
    std::string line(message);
    for (auto& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    auto target = dir / "qa-startup-error.log";
    (void)atomic_replace_file(target, line);
}

} // namespace roost
