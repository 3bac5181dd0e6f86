#pragma once

// The records of the cloud loadout service as the client reads them, and the
// one error value of every cloud request.
//
// Answers are read strictly: unknown keys are skipped, but a repeated key, a
// missing required key or a value of the wrong type makes the whole answer
// unusable, so no half-read record ever reaches the library. Identifiers that
// later go into request paths or share links are held to the same rules on the
// way in as on the way out: a loadout id by `cloud_id_valid`, a share token by
// `cloud_share_token_valid`.

#include "base/command_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// ---- errors ----

enum class CloudErrorKind : std::uint8_t {
    unauthorized,      // 401, 403
    not_found,         // 404
    revision_conflict, // 409
    unpublishable,     // 422
    rate_limited,      // 429
    rejected,          // any other status outside 200-299
    network,           // no client, no answer, a broken body, the deadline
    invalid_response,  // a body over its limit, or a 2xx body that is not the record
    invalid_request,   // refused before anything was sent
};

[[nodiscard]] std::string_view cloud_error_kind_word(CloudErrorKind);

struct [[nodiscard]] CloudError {
    CloudErrorKind kind = CloudErrorKind::network;
    // rejected: the service's `error` word when it was kept (see
    // `cloud_service_code_kept`), else empty; empty for every other kind.
    std::string code;
    // The service's message (or "server returned {status}") for the status
    // kinds; the failed check's sentence for invalid_request; empty otherwise.
    std::string message;
    // The HTTP status for every status kind; 0 for the three others.
    std::uint16_t status = 0;
    // network and invalid_response: what went wrong, for tests and debugging
    // only. Never shown, never logged; never holds a header or body text.
    std::string detail;

    friend bool operator==(CloudError const&, CloudError const&) = default;
};

[[nodiscard]] CloudError cloud_invalid_request(std::string_view message);

// The `CommandError` of a cloud failure, `field` absent:
//   unauthorized      "unauthorized"      "Sign in again to sync loadouts."
//   not_found         "not_found"         "That loadout is no longer available."
//   revision_conflict "revision_conflict" "A newer cloud revision exists. " + message
//   unpublishable     "unpublishable"     message
//   rate_limited      "rate_limited"      message                                  retryable
//   rejected          code or "rejected"  message                    retryable when status >= 500
//   network           "network"           "Could not reach loadout sync."          retryable
//   invalid_response  "invalid_response"  "The loadout service returned an unusable response."
//   invalid_request   "invalid_request"   message
[[nodiscard]] CommandError cloud_error_to_command_error(CloudError const&);

// True when a service `error` word may stand as a command's code: it matches
// [a-z0-9_]{1,64} and is none of the codes this program gives itself, so a
// service can never make a failure look like one of ours (a stale answer, a
// pending operation, a storage failure and so on).
[[nodiscard]] bool cloud_service_code_kept(std::string_view code);

// The error of an answer whose status is outside 200-299. A body that is not
// an error envelope (not JSON, a wrong type, a repeated key, text after the
// value) counts as the empty envelope.
[[nodiscard]] CloudError cloud_error_envelope(std::uint16_t status, std::string_view body);

// ---- identifier rules ----

// 1 to 64 bytes, each an ASCII letter or digit, "-" or "_".
[[nodiscard]] bool cloud_id_valid(std::string_view id);
// 1 to 256 bytes, each an ASCII letter or digit, "-" or "_".
[[nodiscard]] bool cloud_share_token_valid(std::string_view token);

// ---- records ----

struct CloudOwner {
    std::string id;
    std::string name;
    friend bool operator==(CloudOwner const&, CloudOwner const&) = default;
};

// One loadout in full: the `loadout` of every single-loadout answer.
struct CloudLoadout {
    std::string id; // cloud id, always `cloud_id_valid`
    CloudOwner owner;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    std::uint64_t revision = 0;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> publishedAt;
    LoadoutDocument document;
    json::Value summary;          // null when absent
    json::Value publishedSummary; // null when absent
    bool hasPublished = false;
    friend bool operator==(CloudLoadout const&, CloudLoadout const&) = default;
};

// One entry of a list page: a loadout that may come without its document.
struct CloudCard {
    std::string id; // cloud id, always `cloud_id_valid`
    std::optional<std::string> name;
    CloudOwner owner;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    std::uint64_t revision = 0;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> publishedAt;
    std::optional<LoadoutDocument> document;
    json::Value summary;
    json::Value publishedSummary;
    bool hasPublished = false;
    friend bool operator==(CloudCard const&, CloudCard const&) = default;
};

struct CloudPage {
    std::vector<CloudCard> loadouts;
    std::optional<std::string> nextCursor;
    friend bool operator==(CloudPage const&, CloudPage const&) = default;
};

// The answer of every request that creates, changes or reads one loadout.
struct MutationResult {
    CloudLoadout loadout;
    // The unlisted link's secret, always `cloud_share_token_valid`; absent
    // when the key is absent or null. Never logged.
    std::optional<std::string> shareToken;
    friend bool operator==(MutationResult const&, MutationResult const&) = default;
};

// A card's fields without its name; nothing when the card carries no document.
[[nodiscard]] std::optional<CloudLoadout> cloud_loadout_from_card(CloudCard card);

// ---- readers (the decoder positioned before the value) ----

[[nodiscard]] json::Result<CloudOwner> cloud_decode_named_record(json::Decoder&);
[[nodiscard]] json::Result<CloudLoadout> cloud_json_decode_loadout(json::Decoder&);
[[nodiscard]] json::Result<CloudCard> cloud_json_decode_card(json::Decoder&);
[[nodiscard]] json::Result<CloudPage> cloud_json_decode_page(json::Decoder&);
[[nodiscard]] json::Result<MutationResult> cloud_json_decode_mutation(json::Decoder&);
// "private", "unlisted" or "public", exactly.
[[nodiscard]] json::Result<LoadoutVisibility> loadout_visibility_from_json(json::Decoder&);

// Whole texts (white space around the value allowed, nothing else): the error
// is the reader's text.
[[nodiscard]] json::Result<CloudPage> cloud_parse_page(std::string_view body);
[[nodiscard]] json::Result<MutationResult> cloud_parse_mutation(std::string_view body);

} // namespace roost
