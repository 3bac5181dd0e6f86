/*
 * Keeps one sign-in token on disk as small JSON text that a SessionProtector seals before it is
 * written. Loading asks three files in a fixed order, the sign-out marker, the sealed record and
 * the legacy record, and the first one found decides the result. Installing a token lifts the
 * marker after the new record is written, while signing out sets the marker before it deletes the
 * records. File access goes through the store functions with no owner, which selects the guest
 * folder, and store errors come back as retryable CommandErrors.
 */
#include "desktop-core/store/session.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

constexpr auto stored_session_record = json::record<StoredSession>(
    {"StoredSession"}, json::defaulted("schemaVersion", &StoredSession::schema_version),
    json::defaulted("token", &StoredSession::token));

// The ranges are spelled out in ASCII, so a byte of 0x80 or above fails whatever the locale.
bool token_byte_allowed(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

} // namespace

std::string serialize_stored_session(std::string_view token) {
    std::string out;
    // In the form given in the header, the fixed text around the token is 30 bytes, so a token
    // that needs no escaping fits without a second allocation.
    out.reserve(token.size() + 32);
    json::Writer writer(out);
    writer.begin_object();
    writer.member_u64("schemaVersion", 1);
    writer.member("token", token);
    writer.end_object();
    return out;
}

std::expected<std::string, CommandError> parse_saved_session(std::string_view bytes) {
    auto session = json::decode_record(bytes, stored_session_record);
    // Text that does not decode counts as having no token and gives success with an empty string.
    // Versions 0 and 1 pass the check below.
    if (!session)
        return std::string();
    if (session->schema_version >= 2)
        return std::unexpected(
            command_error_new("future_session", "The saved session was created by a newer app."));
    return std::move(session->token);
}

std::expected<void, CommandError> invalid_token_error(std::string_view token) {
    std::size_t stops = 0;
    bool ok = token.size() <= session_token_max_bytes;
    // A refused byte clears ok and the next pass leaves the loop. "ab.cd" passes with one stop,
    // while "abcd" and an empty token have none and "a.b.c" has two.
    for (unsigned char c : token) {
        if (!ok)
            break;
        ok = token_byte_allowed(c);
        stops += c == '.';
    }
    if (!ok || stops != 1)
        return std::unexpected(
            command_error_new("invalid_token", "Steam sign-in returned an invalid session."));
    return {};
}

CommandError session_read_error(StoreError const& error) {
    CommandError out = command_error_new("session_read", store_error_display(error));
    out.retryable = true;
    return out;
}

CommandError session_write_error(StoreError const& error) {
    CommandError out = command_error_new("session_write", store_error_display(error));
    out.retryable = true;
    return out;
}

std::expected<void, CommandError>
save_session_token(Path const& store_root, SessionProtector const& protector, std::string_view token) {
    std::string plain = serialize_stored_session(token);
    auto sealed = protector.protect(plain);
    std::fill(plain.begin(), plain.end(), '\0');
    if (!sealed) {
        CommandError error =
            command_error_new("session_write", "The saved sign-in could not be protected for this user.");
        error.retryable = true;
        return std::unexpected(std::move(error));
    }
    // A sealing failure has already returned, so in that case the previous file stays as it was.
    auto written = store_write_file(store_root, std::nullopt, session_file_name, *sealed, session_file_limit);
    if (!written)
        return std::unexpected(session_write_error(written.error()));
    return {};
}

std::expected<std::optional<std::string>, CommandError>
load_saved_session(Path const& store_root, SessionProtector const& protector) {
    // A missing file comes back as an empty optional, while another failure ends the load through
    // TRY as session_read. For the marker only its presence counts, so an empty one still blocks
    // loading.
    auto read = [&](std::string_view name,
                    std::uint64_t limit) -> std::expected<std::optional<std::string>, CommandError> {
        auto bytes = store_read_file(store_root, std::nullopt, name, limit);
        if (!bytes)
            return std::unexpected(session_read_error(bytes.error()));
        return std::move(*bytes);
    };

    // 1. An explicit sign-out outranks every saved copy.
    if (TRY(read(session_marker_name, session_marker_limit)))
        return std::optional<std::string>{};

    // 2. The protected record.
    if (auto sealed = TRY(read(session_file_name, session_file_limit))) {
        auto plain = protector.unprotect(*sealed);
        // The load ends here even when a legacy record exists, so an older token does not come
        // back in place of a sealed one that fails to open.
        if (!plain)
            return std::optional<std::string>{};
        return std::optional<std::string>{TRY(parse_saved_session(*plain))};
    }

    // 3-6. A legacy record is moved into the protected form, then retired.
    auto legacy = TRY(read(session_legacy_name, session_legacy_limit));
    if (!legacy)
        return std::optional<std::string>{};
    // A record of a newer schema returns its error here, ahead of the removal below, so the legacy
    // file is kept.
    std::string token = TRY(parse_saved_session(*legacy));
    if (!token.empty() && !save_session_token(store_root, protector, token))
        return std::optional<std::string>{std::move(token)}; // the legacy file stays for a later attempt
    // Reached after a successful move, and also for an empty token, where there is nothing to seal
    // and the legacy file is just dropped.
    if (auto removed = store_remove_file(store_root, std::nullopt, session_legacy_name); !removed)
        return std::unexpected(session_write_error(removed.error()));
    return std::optional<std::string>{std::move(token)};
}

std::expected<void, CommandError>
session_files_install(Path const& store_root, SessionProtector const& protector, std::string_view token) {
    // Saving comes first: if it fails, a marker from an earlier sign-out is still there and keeps
    // loading blocked.
    TRY(save_session_token(store_root, protector, token));
    for (auto name : {session_marker_name, session_legacy_name}) {
        if (auto removed = store_remove_file(store_root, std::nullopt, name); !removed)
            return std::unexpected(session_write_error(removed.error()));
    }
    return {};
}

SessionClearFiles session_files_clear(Path const& store_root) {
    SessionClearFiles out;
    auto note = [&](StoreError const& error) {
        if (!out.error)
            out.error = session_write_error(error);
    };
    if (auto marked =
            store_write_file(store_root, std::nullopt, session_marker_name, "1", session_marker_limit);
        !marked)
        note(marked.error());
    for (auto name : {session_file_name, session_legacy_name}) {
        if (auto removed = store_remove_file(store_root, std::nullopt, name); !removed) {
            note(removed.error());
            // Set for failed removals only. When just the marker write fails, both session files
            // are gone and nothing is left to load, so the error alone is enough.
            out.cleanup_pending = true;
        }
    }
    return out;
}

} // namespace roost
