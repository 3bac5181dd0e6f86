#pragma once

// The saved sign-in: the web service's bearer token, kept protected for the
// current user in the guest folder of the store, whichever account is signed
// in.
//
//   desktop-session.bin      the StoredSession text, protected   (≤ 64 KiB)
//   desktop-session.cleared  "1": the user signed out on purpose  (≤ 8 KiB)
//   desktop-session.json     an older, unprotected StoredSession  (≤ 8 KiB)
//
// While the marker exists nothing is loaded, whatever the other files hold. A
// legacy file is moved into the protected form the first time it is loaded. A
// protected file that cannot be opened (another user's key, a changed or
// truncated file) reads as no saved session rather than as an error: the user
// simply signs in again.
//
// These are the file steps only; the callers in the desktop core hold its lock
// around them, so they take no lock of their own.

#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "desktop-core/store/store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view session_file_name = "desktop-session.bin";
inline constexpr std::string_view session_marker_name = "desktop-session.cleared";
inline constexpr std::string_view session_legacy_name = "desktop-session.json";
inline constexpr std::uint64_t session_file_limit = 65'536;
inline constexpr std::uint64_t session_marker_limit = 8'192;
inline constexpr std::uint64_t session_legacy_limit = 8'192;
inline constexpr std::size_t session_token_max_bytes = 4'096;

// Seals and opens the saved record for the current user; absent on any failure.
class SessionProtector {
public:
    virtual ~SessionProtector() = default;
    [[nodiscard]] virtual std::optional<std::string> protect(std::string_view plain) const = 0;
    [[nodiscard]] virtual std::optional<std::string> unprotect(std::string_view sealed) const = 0;
};

struct StoredSession {
    std::uint16_t schema_version = 0;
    std::string token;
};

// {"schemaVersion":1,"token":"…"}
[[nodiscard]] std::string serialize_stored_session(std::string_view token);

// The token of a saved record (empty when the text is malformed or has none),
// or future_session for a record of a newer schema.
[[nodiscard]] std::expected<std::string, CommandError> parse_saved_session(std::string_view bytes);

// invalid_token unless the token is at most 4,096 bytes of A-Z a-z 0-9 - _ .
// with exactly one full stop.
[[nodiscard]] std::expected<void, CommandError> invalid_token_error(std::string_view token);

// session_read with the store error's text.
[[nodiscard]] CommandError session_read_error(StoreError const& error);
// session_write with the store error's text.
[[nodiscard]] CommandError session_write_error(StoreError const& error);

// Seals the record and replaces desktop-session.bin with it.
[[nodiscard]] std::expected<void, CommandError>
save_session_token(Path const& store_root, SessionProtector const& protector, std::string_view token);

// The saved token (possibly empty), nothing when no session is saved, or the
// error of a file that could not be read or a legacy file that could not be
// retired.
[[nodiscard]] std::expected<std::optional<std::string>, CommandError>
load_saved_session(Path const& store_root, SessionProtector const& protector);

// The file steps of installing a verified sign-in: the token is saved, then
// the marker and the legacy file are removed (stopping at the first failure).
[[nodiscard]] std::expected<void, CommandError>
session_files_install(Path const& store_root, SessionProtector const& protector, std::string_view token);

struct SessionClearFiles {
    // The first failure: the marker could not be written, or a session file
    // could not be removed.
    std::optional<CommandError> error;
    // A session file may still be on disk: the next refresh must not load it.
    bool cleanup_pending = false;
};

// The file steps of a sign-out: the marker is written; only then are the
// protected and the legacy file removed (both are attempted). When the marker
// cannot be written the saved session is still removed, so that a sign-out
// never leaves a session that the next start would load.
[[nodiscard]] SessionClearFiles session_files_clear(Path const& store_root);

} // namespace roost
