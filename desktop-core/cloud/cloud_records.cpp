/*
 * Turns the cloud service's JSON answers into typed records and its failures into errors the rest
 * of the program can show. A successful body runs through a parse function, which applies one of
 * the file's constant field tables; these nest, a page holding cards and a card holding an owner.
 * A failed answer goes through `cloud_error_envelope`, which lets the HTTP status choose the kind,
 * and later through `cloud_error_to_command_error`, which settles the final code, wording and
 * retry flag. Ids, share tokens and service codes are checked on the way in, since they are used
 * beyond this file. The code keeps no mutable state.
 */
#include "desktop-core/cloud/cloud_records.hpp"

#include "base/json_record.hpp"
#include "desktop-core/loadout/decode.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace roost {

// ---- errors ----

std::string_view cloud_error_kind_word(CloudErrorKind kind) {
    // There is no default branch, so a compiler that checks enum switches can point out a kind
    // added later. The return after the switch answers only for a value outside the enum.
    switch (kind) {
    case CloudErrorKind::unauthorized:
        return "unauthorized";
    case CloudErrorKind::not_found:
        return "not_found";
    case CloudErrorKind::revision_conflict:
        return "revision_conflict";
    case CloudErrorKind::unpublishable:
        return "unpublishable";
    case CloudErrorKind::rate_limited:
        return "rate_limited";
    case CloudErrorKind::rejected:
        return "rejected";
    case CloudErrorKind::network:
        return "network";
    case CloudErrorKind::invalid_response:
        return "invalid_response";
    case CloudErrorKind::invalid_request:
        return "invalid_request";
    }
    return "rejected";
}

// Sets only the kind and the message; the other fields keep their defaults, because no answer from
// the service stands behind this error.
CloudError cloud_invalid_request(std::string_view message) {
    return {.kind = CloudErrorKind::invalid_request, .message = std::string(message)};
}

// Where a fixed sentence is given (`unauthorized`, `not_found`, `network`, `invalid_response`) the
// detail in `error.message` is dropped; the other kinds pass it on. Retryable is set here only for
// rate limits, network failures and rejections with a status of 500 or more.
CommandError cloud_error_to_command_error(CloudError const& error) {
    switch (error.kind) {
    case CloudErrorKind::unauthorized:
        return command_error_new("unauthorized", "Sign in again to sync loadouts.");
    case CloudErrorKind::not_found:
        return command_error_new("not_found", "That loadout is no longer available.");
    case CloudErrorKind::revision_conflict:
        // The service's own text follows the fixed sentence. A 409 without a usable message reads
        // "A newer cloud revision exists. server returned 409", as `cloud_error_envelope` fills
        // the gap.
        return command_error_new("revision_conflict", "A newer cloud revision exists. " + error.message);
    case CloudErrorKind::unpublishable:
        return command_error_new("unpublishable", error.message);
    case CloudErrorKind::rate_limited: {
        auto out = command_error_new("rate_limited", error.message);
        out.retryable = true;
        return out;
    }
    // The code is tested again although `cloud_error_envelope` filters it too, because a
    // `CloudError` can also be built without that function. An empty code fails the test and
    // becomes "rejected". By status, a 503 comes out retryable, while a 400 or an unfollowed 302
    // does not.
    case CloudErrorKind::rejected: {
        auto out = command_error_new(cloud_service_code_kept(error.code) ? std::string_view(error.code)
                                                                         : std::string_view("rejected"),
                                     error.message);
        // A failing server is usually a passing state; a refusal of the
        // request itself is not worth repeating.
        out.retryable = error.status >= 500;
        return out;
    }
    case CloudErrorKind::network: {
        auto out = command_error_new("network", "Could not reach loadout sync.");
        out.retryable = true;
        return out;
    }
    case CloudErrorKind::invalid_response:
        return command_error_new("invalid_response", "The loadout service returned an unusable response.");
    case CloudErrorKind::invalid_request:
        return command_error_new("invalid_request", error.message);
    }
    // Reached only by a value outside the enum, which is answered with the same word as in
    // `cloud_error_kind_word`.
    return command_error_new("rejected", error.message);
}

namespace {

// Every code this program answers with of its own accord: a service word
// equal to one of them would be taken for the program's own finding (a
// stale answer, a pending operation, a storage failure, a lost sign-in).
// Sorted, for the binary search below.
constexpr auto own_codes = std::to_array<std::string_view>({"artillery_source_unavailable",
                                                            "auth_browser",
                                                            "auth_failed",
                                                            "auth_listener",
                                                            "bad_service_response",
                                                            "bad_service_url",
                                                            "ballistics_unavailable",
                                                            "cloud_copy_present",
                                                            "confirmation_required",
                                                            "frame_unavailable",
                                                            "future_schema",
                                                            "future_session",
                                                            "handoff_offline",
                                                            "handoff_unavailable",
                                                            "hotkey_registration",
                                                            "incompatible_ammo",
                                                            "incompatible_magazine",
                                                            "instance_limit",
                                                            "invalid_action",
                                                            "invalid_ammo",
                                                            "invalid_catalog",
                                                            "invalid_client_id",
                                                            "invalid_confirmation",
                                                            "invalid_cursor",
                                                            "invalid_document",
                                                            "invalid_identifier",
                                                            "invalid_item_id",
                                                            "invalid_location",
                                                            "invalid_magazine",
                                                            "invalid_magazine_load",
                                                            "invalid_name",
                                                            "invalid_picker",
                                                            "invalid_player",
                                                            "invalid_quantity",
                                                            "invalid_request",
                                                            "invalid_response",
                                                            "invalid_socket",
                                                            "invalid_token",
                                                            "invalid_transport",
                                                            "invite_unavailable",
                                                            "layers_unavailable",
                                                            "magazine_quantity",
                                                            "map_preferences_write",
                                                            "missing_bag",
                                                            "missing_compartments",
                                                            "missing_equipment",
                                                            "missing_footprint",
                                                            "missing_instance",
                                                            "missing_item",
                                                            "missing_loadout",
                                                            "missing_share_token",
                                                            "missing_stack",
                                                            "missing_storage",
                                                            "missing_transport",
                                                            "network",
                                                            "not_found",
                                                            "not_magazine",
                                                            "nothing_to_redo",
                                                            "nothing_to_undo",
                                                            "operation_pending",
                                                            "overlap",
                                                            "partial_success",
                                                            "post_expired",
                                                            "private_loadout",
                                                            "query_too_long",
                                                            "quickslot_unverified",
                                                            "rate_limited",
                                                            "read_only",
                                                            "response_too_large",
                                                            "revision_conflict",
                                                            "session_cleanup_required",
                                                            "session_read",
                                                            "session_write",
                                                            "settings_conflict",
                                                            "settings_unavailable",
                                                            "settings_write",
                                                            "sharing_unavailable",
                                                            "signed_out",
                                                            "social_offline",
                                                            "social_unavailable",
                                                            "stale_account",
                                                            "stale_auth",
                                                            "stale_operation",
                                                            "stale_request",
                                                            "stale_room_tools",
                                                            "state_unavailable",
                                                            "storage",
                                                            "storage_error",
                                                            "sync_required",
                                                            "unauthorized",
                                                            "unknown_compartment",
                                                            "unpublishable",
                                                            "unsaved_changes",
                                                            "unverified_magazine_calibre",
                                                            "wrong_slot"});

// A word inserted out of order would make the binary search miss entries without any sign, so it
// stops the build instead. The order is by byte, not by dictionary: "not_magazine" stands before
// "nothing_to_redo" because '_' sorts below 'h'.
static_assert(std::ranges::is_sorted(own_codes));

// Compares plain ASCII ranges, so the locale has no say and every byte of a multi-byte UTF-8
// character fails. `upper_allowed` admits '-' as well as the capitals.
bool word_byte(char c, bool upper_allowed) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           (upper_allowed && ((c >= 'A' && c <= 'Z') || c == '-'));
}

// `max` counts bytes. Since '/', '.', '%', '?' and '#' are outside the alphabet, text that passes
// can stand in a URL path or fragment without escaping and cannot change where the URL points.
bool identifier_valid(std::string_view text, std::size_t max) {
    return !text.empty() && text.size() <= max &&
           std::ranges::all_of(text, [](char c) { return word_byte(c, true); });
}

} // namespace

// Decides whether a code word sent by the service may be shown as it is: 1 to 64 bytes of
// lower-case letters, digits and '_', and not one of the program's own codes. So "quota_full" is
// kept, "Quota-Full" fails on its alphabet, and "storage" fails because the program uses it
// itself.
bool cloud_service_code_kept(std::string_view code) {
    if (code.empty() || code.size() > 64 ||
        !std::ranges::all_of(code, [](char c) { return word_byte(c, false); }))
        return false;
    // The shape is checked first, so the search only ever sees short, plain words. Finding the
    // word means it is refused.
    return !std::ranges::binary_search(own_codes, code);
}

// Case is kept and '-' is allowed: "Ab-9_x" passes, while "a/b", an empty id and one of 65 bytes
// fail. Ids read from answers go through the same test in `read_cloud_id`.
bool cloud_id_valid(std::string_view id) {
    return identifier_valid(id, 64);
}

// Same alphabet as a cloud id, with a longer cap of 256 bytes; an empty token is malformed too.
bool cloud_share_token_valid(std::string_view token) {
    return identifier_valid(token, 256);
}

namespace {

// The part of an error answer that is kept. Both strings stay empty when the body lacks them or
// cannot be read, and `cloud_error_envelope` relies on that to tell when its own text is needed.
struct Envelope {
    std::string error;
    std::string message;
};

// Error answers and the records below are objects only.
constexpr json::RecordRules object(std::string_view type_name) {
    return {.type_name = type_name, .array_form = json::ArrayForm::Refused};
}

constexpr auto envelope_record =
    json::record<Envelope>(object("ErrorEnvelope"), json::defaulted("error", &Envelope::error),
                           json::defaulted("message", &Envelope::message),
                           json::defaulted("issues", [](json::Decoder& d, Envelope&) {
                               // The items are stepped over one by one and none is stored, so
                               // their shape does not matter to this program.
                               return json::read_sequence(d, [](json::Decoder& d) { return d.skip_value(); });
                           }));

} // namespace

// The status alone picks the kind; the body can only add a message and, for a plain rejection, a
// code. A 422 with the message "Add a name" becomes `unpublishable` with that text, whatever its
// `error` word says. Meant for answers outside 2xx: a 200 passed in would come out as `rejected`.
CloudError cloud_error_envelope(std::uint16_t status, std::string_view body) {
    auto envelope = json::decode_record(body, envelope_record);
    // A body that does not decode, such as an HTML page from a proxy, is no error of its own: it
    // counts as an empty envelope, so the status still decides the outcome.
    Envelope e = envelope ? std::move(*envelope) : Envelope{};
    // Done before the switch so that each kind which keeps its message has one; an empty body with
    // status 502 gives "server returned 502".
    if (e.message.empty())
        e.message = "server returned " + std::to_string(status);
    CloudError out{.status = status};
    switch (status) {
    case 401:
    case 403:
        // Both 401 and 403 end here, so a forbidden action also leads to the request to sign in
        // again. The message is left empty because `cloud_error_to_command_error` has a fixed
        // sentence for this kind, as it does for `not_found`.
        out.kind = CloudErrorKind::unauthorized;
        out.message.clear();
        return out;
    case 404:
        out.kind = CloudErrorKind::not_found;
        out.message.clear();
        return out;
    case 409:
        out.kind = CloudErrorKind::revision_conflict;
        break;
    case 422:
        out.kind = CloudErrorKind::unpublishable;
        break;
    case 429:
        out.kind = CloudErrorKind::rate_limited;
        break;
    default:
        // Takes every status not named above, 3xx, 400 and 5xx included. Only here is the
        // service's word worth keeping, since the named kinds carry their own code. A 400 with
        // "quota_full" keeps that code; with "invalid_name", one of the program's own, the code is
        // not set and the user sees "rejected".
        out.kind = CloudErrorKind::rejected;
        if (cloud_service_code_kept(e.error))
            out.code = std::move(e.error);
        break;
    }
    out.message = std::move(e.message);
    return out;
}

// ---- readers ----

json::Result<LoadoutVisibility> loadout_visibility_from_json(json::Decoder& d) {
    // The order must match the numeric values of `LoadoutVisibility`, because the index is cast
    // straight to the enum: "unlisted" is found at 1 and becomes the enumerator of value 1.
    // Reordering either side alone would swap visibilities without an error.
    static constexpr std::string_view words[] = {"private", "unlisted", "public"};
    // When no index can be read, `TRY` returns the error from here, so the cast sees only indexes
    // into `words`.
    auto index = TRY(json::read_word(d, words));
    return static_cast<LoadoutVisibility>(index);
}

namespace {

// Ids from an answer are put into the paths of later requests, so a malformed one is refused as it
// arrives. The error describes the fault without quoting the text received.
json::Result<std::string> read_cloud_id(json::Decoder& d) {
    auto id = TRY(json::read_string(d));
    if (!cloud_id_valid(id))
        return std::unexpected(d.invalid_value("a malformed id", "a cloud loadout id"));
    return id;
}

constexpr auto owner_record = json::record<CloudOwner>(
    object("CloudOwner"), json::required("id", &CloudOwner::id), json::required("name", &CloudOwner::name));

// A card and a full loadout share their fields, in the same order: `name` sits
// only in the card; `document` is required only in the loadout.
using L = CloudLoadout;
// `revision` is required because the changing calls send it back as `expectedRevision`; a loadout
// without one could not be updated, shared or deleted.
constexpr auto loadout_record = json::record<L>(
    object("CloudLoadout"), json::required("id", &L::id, read_cloud_id),
    json::required("owner", &L::owner, json::reader(owner_record)),
    json::required("visibility", &L::visibility, loadout_visibility_from_json),
    json::required("revision", &L::revision), json::required("createdAt", &L::createdAt),
    json::required("updatedAt", &L::updatedAt), json::optional("publishedAt", &L::publishedAt),
    json::required("document", &L::document, loadout_cloud_decode_document),
    json::defaulted("summary", &L::summary), json::defaulted("publishedSummary", &L::publishedSummary),
    json::defaulted("hasPublished", &L::hasPublished));

using C = CloudCard;
// A list may leave out the document, so a card without one is still valid;
// `cloud_loadout_from_card` is where that matters. A field added to both records has to be added
// to that function too, or it is lost in the conversion.
constexpr auto card_record = json::record<C>(
    object("CloudCard"), json::required("id", &C::id, read_cloud_id), json::optional("name", &C::name),
    json::required("owner", &C::owner, json::reader(owner_record)),
    json::required("visibility", &C::visibility, loadout_visibility_from_json),
    json::required("revision", &C::revision), json::required("createdAt", &C::createdAt),
    json::required("updatedAt", &C::updatedAt), json::optional("publishedAt", &C::publishedAt),
    json::optional("document", &C::document, loadout_json_read_optional_document),
    json::defaulted("summary", &C::summary), json::defaulted("publishedSummary", &C::publishedSummary),
    json::defaulted("hasPublished", &C::hasPublished));

// `nextCursor` may be absent. When present, it is the text to hand to `cloud_list_page` as
// `cursor`, and the length limit is applied there, not here.
constexpr auto page_record = json::record<CloudPage>(
    object("CloudPage"),
    json::required("loadouts", &CloudPage::loadouts, json::list_of(json::reader(card_record))),
    json::optional("nextCursor", &CloudPage::nextCursor));

constexpr auto mutation_record = json::record<MutationResult>(
    object("MutationResult"),
    json::required("loadout", &MutationResult::loadout, json::reader(loadout_record)),
    json::optional("shareToken", &MutationResult::shareToken,
                   [](json::Decoder& d) -> json::Result<std::optional<std::string>> {
                       // Reading an optional string lets a null stand for no token. A token that
                       // is present but malformed, the empty string included, is an error rather
                       // than being dropped, so the caller never takes a damaged token for a
                       // missing one.
                       auto token = TRY(json::read<std::optional<std::string>>(d));
                       // The token ends up in a link's fragment and in
                       // library.json: only the link alphabet is kept.
                       if (token && !cloud_share_token_valid(*token))
                           return std::unexpected(d.invalid_value("a malformed token", "a share token"));
                       return token;
                   }));

} // namespace

// Reads an owner and nothing more general, despite the name: both `id` and `name` are required,
// and the id is taken as any string, without the test for cloud loadout ids.
json::Result<CloudOwner> cloud_decode_named_record(json::Decoder& d) {
    return json::read_record(d, owner_record);
}

// This and the next three readers give other code a way to use the tables, which are private to
// this file, on a decoder that is already open. The parse functions below start from a whole body
// instead.
json::Result<CloudLoadout> cloud_json_decode_loadout(json::Decoder& d) {
    return json::read_record(d, loadout_record);
}

json::Result<CloudCard> cloud_json_decode_card(json::Decoder& d) {
    return json::read_record(d, card_record);
}

json::Result<CloudPage> cloud_json_decode_page(json::Decoder& d) {
    return json::read_record(d, page_record);
}

json::Result<MutationResult> cloud_json_decode_mutation(json::Decoder& d) {
    return json::read_record(d, mutation_record);
}

json::Result<CloudPage> cloud_parse_page(std::string_view body) {
    return json::decode_text(body, cloud_json_decode_page);
}

// Create, update, get, publish and the sharing calls all answer with this one shape, so a change
// to `mutation_record` touches each of them.
json::Result<MutationResult> cloud_parse_mutation(std::string_view body) {
    return json::decode_text(body, cloud_json_decode_mutation);
}

// Takes the card by value so that a caller who is done with it can move it in and spare copying
// the document. The card's `name` is not carried over, as `CloudLoadout` is read without one. The
// result is empty when the card came without a document; `cloud_get_loadout` is the call that
// fetches the full record.
std::optional<CloudLoadout> cloud_loadout_from_card(CloudCard card) {
    if (!card.document)
        return std::nullopt;
    // The check above is what makes `*card.document` valid. The fields are named in declaration
    // order, as C++ demands of designated initializers; one left out would compile and silently
    // take its default.
    return CloudLoadout{
        .id = std::move(card.id),
        .owner = std::move(card.owner),
        .visibility = card.visibility,
        .revision = card.revision,
        .createdAt = card.createdAt,
        .updatedAt = card.updatedAt,
        .publishedAt = card.publishedAt,
        .document = std::move(*card.document),
        .summary = std::move(card.summary),
        .publishedSummary = std::move(card.publishedSummary),
        .hasPublished = card.hasPublished,
    };
}

} // namespace roost
