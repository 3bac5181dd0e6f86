#pragma once

// Changed since first published: `cloud_delete_loadout` now takes any 2xx
// answer as success (it used to refuse a 204 or a body that is not JSON as
// `invalid_response`). Nothing else changed.

// The client of the cloud loadout service (`/api/v2/loadouts` of the web
// service). Each call checks its arguments, builds a fresh HTTP client, sends
// one request and reads one answer into a record or a `CloudError`; it keeps
// no state and takes no lock, so callers collect what they need under the
// desktop lock, release it, call, and commit under the lock again.
//
// Safety rules of every call:
//   * Checks come first: a malformed cloud id (ids go into paths as they are,
//     so they are never sent unchecked), a cursor over 512 bytes, an empty or
//     over-long idempotency key, or a token to a plain-http host that is not
//     this machine end the call with `invalid_request` and nothing is sent.
//   * Redirects are never followed, so `Authorization` never leaves for
//     another address; a 3xx answer is an ordinary refusal (`rejected`).
//   * Answer bodies are capped: 8,388,608 bytes for a 2xx answer, 65,536 for
//     any other, whether the length was announced (then refused before a
//     byte is read) or not.
//   * The session token and a share token are never logged; error details
//     never hold a header or a body.
//
// Blocking; meant for worker threads. Several calls may run at once.

#include "base/http.hpp"
#include "desktop-core/cloud/cloud_records.hpp"
#include "desktop-core/loadout/document.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::uint64_t cloud_success_body_limit = 8'388'608;
inline constexpr std::uint64_t cloud_error_body_limit = 65'536;
inline constexpr std::size_t cloud_cursor_max_bytes = 512;
inline constexpr std::size_t cloud_idempotency_key_max_bytes = 128;
inline constexpr std::uint32_t cloud_page_limit = 24;

inline constexpr std::string_view cloud_community_path = "/api/v2/loadouts";
inline constexpr std::string_view cloud_mine_path = "/api/v2/loadouts/mine";

// Where the service is and how to reach it.
struct CloudService {
    // The service HTTP base of DesktopState (trailing "/" allowed).
    std::string base;
    // Trusted CA files and the other settings of the program's service
    // client; its time-outs, body cap and redirect policy are replaced.
    http::ClientOptions http;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // The whole request, from connecting to the last body byte. Tests inject a
    // short deadline here instead of waiting 30 s.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
};

// The base without its trailing "/" (however many), then the path as given.
[[nodiscard]] std::string cloud_url_join(std::string_view base, std::string_view path);

// A new client for one request; `network` when it cannot be built.
[[nodiscard]] std::expected<std::unique_ptr<http::Client>, CloudError> cloud_http_client(CloudService const&);

// Sends `request` on a fresh client and reads the whole body under the limit
// its status calls for. The head's status is kept on success whatever it is.
struct CloudAnswer {
    std::uint16_t status = 0;
    std::string body;
};
[[nodiscard]] std::expected<CloudAnswer, CloudError> cloud_read_body(CloudService const&,
                                                                     http::Request const& request);

// cloud_read_body, then a 2xx body read as a `MutationResult`, any other
// status through `cloud_error_envelope`.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_read_mutation_result(CloudService const&, http::Request const& request);

// ---- the endpoints ----
// `token` is the session token. Where it is optional, it is sent only when given.

// GET {path}?limit=24[&cursor=...]; `path` is cloud_community_path or cloud_mine_path.
[[nodiscard]] std::expected<CloudPage, CloudError> cloud_list_page(CloudService const&, std::string_view path,
                                                                   std::optional<std::string_view> token,
                                                                   std::optional<std::string_view> cursor);

// POST /api/v2/loadouts {document, idempotencyKey}.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_create_loadout(CloudService const&, std::string_view token, LoadoutDocument const& document,
                     std::string_view idempotency_key);

// PATCH /api/v2/loadouts/{id} {document, expectedRevision}.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_update_loadout(CloudService const&, std::string_view token, std::string_view cloud_id,
                     LoadoutDocument const& document, std::uint64_t expected_revision);

// GET /api/v2/loadouts/{id}.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_get_loadout(CloudService const&, std::optional<std::string_view> token, std::string_view cloud_id);

// DELETE /api/v2/loadouts/{id} {expectedRevision}. Any 2xx succeeds, 204 and
// any body included (the body is read under the cap but not parsed). A 404
// comes back as `not_found`: callers decide whether that means "already
// deleted".
[[nodiscard]] std::expected<void, CloudError> cloud_delete_loadout(CloudService const&,
                                                                   std::string_view token,
                                                                   std::string_view cloud_id,
                                                                   std::uint64_t expected_revision);

// POST /api/v2/loadouts/{id}/share-token {expectedRevision}.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_rotate_share_token(CloudService const&, std::string_view token, std::string_view cloud_id,
                         std::uint64_t expected_revision);

// POST /api/v2/loadouts/{id}/publish {expectedRevision}.
[[nodiscard]] std::expected<MutationResult, CloudError> cloud_publish(CloudService const&,
                                                                      std::string_view token,
                                                                      std::string_view cloud_id,
                                                                      std::uint64_t expected_revision);

// PATCH /api/v2/loadouts/{id}/visibility {visibility, expectedRevision}.
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_set_visibility(CloudService const&, std::string_view token, std::string_view cloud_id,
                     LoadoutVisibility visibility, std::uint64_t expected_revision);

// POST /api/v2/loadouts/{id}/share-current {document, visibility,
// expectedRevision}. A private visibility is refused before sending:
// `invalid_request` "Private drafts use the visibility endpoint.".
[[nodiscard]] std::expected<MutationResult, CloudError>
cloud_share_current(CloudService const&, std::string_view token, std::string_view cloud_id,
                    LoadoutDocument const& document, LoadoutVisibility visibility,
                    std::uint64_t expected_revision);

} // namespace roost
