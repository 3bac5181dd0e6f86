#pragma once

// Whether this launch is a QA launch, and whether it runs in a throw-away
// profile. The QA harness is entered only through environment variables; a
// normal launch never sees any of it. Every function here reads the
// environment afresh and keeps no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// True when some environment variable's name begins with "TARNOCKROOST_QA_",
// or BASTION_PROBE is exactly "1". Reads the environment on every call.
[[nodiscard]] bool qa_mode_active();

// True when BASTION_DATA_DIR names a throw-away folder below the user's
// temporary folder: an absolute path that, with everything before its last
// name resolved ("." and ".." taken out, symbolic links followed) as the
// temporary folder is, begins with the temporary folder (compared
// case-sensitively) and goes deeper, whose last name begins, in any
// ASCII letter case, with "tarnockroost-qa-" or
// "tarnockroost-players-fixtures-" (a trailing "/" leaves an empty last name,
// which matches nothing). A folder that exists must be a real directory
// (not a symbolic link) of this user that neither the group nor others may
// write; a missing one is accepted, since the evidence writers create it.
[[nodiscard]] bool qa_owned_temp_profile();

// Records why start-up refused a QA launch, as the whole content of
// `qa-startup-error.log` in an absolute BASTION_DATA_DIR (line breaks become
// blanks). Silent on every failure.
void qa_startup_error_write(std::string_view message);

// The user's temporary folder: TMPDIR when it is an absolute path, else /tmp.
[[nodiscard]] std::filesystem::path qa_temp_folder();

// The raw value of an environment variable, or nothing when it is unset.
[[nodiscard]] std::optional<std::string> qa_env(char const* name);

// The value of an environment variable when it is set and valid UTF-8.
[[nodiscard]] std::optional<std::string> qa_env_text(char const* name);

// True when the variable reads exactly "1".
[[nodiscard]] bool qa_switch_on(char const* name);

// True when a folder that exists at `path` is a directory of this user that
// neither its group nor others may write, reached without following a link
// at its last name; also true when nothing exists there.
[[nodiscard]] bool qa_profile_folder_private(std::filesystem::path const& path);

} // namespace roost
