/*
 * Carries out the squad-post commands: check the arguments, send the request to the web service,
 * then answer with a reloaded view. The checks come first, so a refused id, revision or reason
 * causes no request. TRY leaves at the first error, so a later step runs only after the earlier
 * ones succeeded. Joining differs: it only reads the post, then asks for the room join through an
 * event. The squad-post lock is taken in short blocks that end before the next call to the
 * service.
 */
#include "app/squad_posts/lfg_actions.hpp"

#include "app/events.hpp"
#include "app/social/social_client.hpp"
#include "app/squad_posts/lfg_service.hpp"
#include "base/text.hpp"
#include "desktop-core/rooms/room_core.hpp"

#include <algorithm>

namespace roost {

namespace {

constexpr std::string_view kPostKind = "squad post";

// The id goes into the path unescaped, so each caller runs validate_service_id on it first.
std::string post_path(std::string_view id) {
    return "/api/v2/lfg/" + std::string(id);
}

// Only negative numbers are refused here; 0 passes. Whether the revision is current is decided
// later, by the service or, for a join, by comparing it with the fetched post.
std::expected<void, CommandError> check_revision(std::int64_t revision) {
    if (revision < 0)
        return std::unexpected(
            command_error_new("bad_revision", "That item revision is invalid. Reload before trying again."));
    return {};
}

LfgResult reload(LfgContext const& at) {
    return lfg_after_mutation(at.app, at.desktop, at.social);
}

// The end of a create or an update the service took.
LfgResult reload_saved_post(LfgContext const& at) {
    {
        // The view is switched before the reload, so the saved post's own list is the selected
        // one. The inner block releases the lock before the reload starts.
        auto state = at.social.lfg_state.lock();
        state->view = std::string(kLfgViewMyPosts);
    }
    auto view = reload(at);
    if (view)
        return view;
    // The service already has the post at this point. Passing on the plain load error would read
    // as a failed save and invite a second create, so the code and message are replaced and only
    // the retry hint is kept.
    auto error = command_error_new("post_saved_reload_failed",
                                   "Your squad post was saved, but the list could not be reloaded.");
    error.retryable = view.error().retryable;
    return std::unexpected(std::move(error));
}

std::expected<void, CommandError> check_joining_account(LfgContext const& at, std::uint64_t generation) {
    return social_check_account(at.desktop, generation, "joining a squad");
}

} // namespace

// The input is checked before it is moved into the request body; after the move it must not be
// read again.
LfgResult lfg_create(LfgContext const& at, LfgPostInput input) {
    TRY(validate_lfg_post_input(input));
    auto body = lfg_post_input_to_value(std::move(input));
    TRY(lfg_send_post_mutation(at.desktop, at.social, http::Method::Post, "/api/v2/lfg", std::move(body)));
    return reload_saved_post(at);
}

LfgResult lfg_update(LfgContext const& at, std::string_view id, LfgPostInput input) {
    TRY(validate_service_id(id, kPostKind));
    TRY(validate_lfg_post_input(input));
    auto body = lfg_post_input_to_value(std::move(input));
    TRY(lfg_send_post_mutation(at.desktop, at.social, http::Method::Patch, post_path(id), std::move(body)));
    return reload_saved_post(at);
}

// Closing is sent as an ordinary update with the status "closed", so it needs all the post's
// fields. They come from the locally stored list, and a post that is not there is refused without
// a request. The revision sent is the caller's, not the stored one.
LfgResult lfg_close(LfgContext const& at, std::string_view id, std::int64_t expected_revision) {
    TRY(validate_service_id(id, kPostKind));
    TRY(check_revision(expected_revision));
    std::optional<LfgPost> stored;
    {
        auto state = at.social.lfg_state.lock();
        auto found = std::find_if(state->posts.begin(), state->posts.end(),
                                  [&](LfgPost const& post) { return post.id == id; });
        // Copied so that the lock can be released before the request, and so that the moves below
        // do not empty the stored post.
        if (found != state->posts.end())
            stored = clone_lfg_post(*found);
    }
    if (!stored)
        return std::unexpected(command_error_new("post_changed", "Reload that post and try again."));
    // The stored values go back as they are, without the input rules.
    LfgPostInput close{
        .title = std::move(stored->title),
        .description = std::move(stored->description),
        .region = std::move(stored->region),
        .language = std::move(stored->language),
        .activity = std::move(stored->activity),
        .mic_required = stored->mic_required,
        .capacity = stored->capacity,
        .expires_hours = 1,
        .room_code = std::move(stored->room_code),
        .expected_revision = expected_revision,
        .status = "closed",
    };
    TRY(lfg_send_post_mutation(at.desktop, at.social, http::Method::Patch, post_path(id),
                               lfg_post_input_to_value(std::move(close))));
    return reload(at);
}

LfgResult lfg_delete(LfgContext const& at, std::string_view id, std::int64_t expected_revision) {
    TRY(validate_service_id(id, kPostKind));
    TRY(check_revision(expected_revision));
    json::Object body;
    body.set("expectedRevision", expected_revision);
    TRY(lfg_send_mutation(at.desktop, at.social, http::Method::Delete, post_path(id),
                          json::Value(std::move(body))));
    return reload(at);
}

// Answers with the post's requests, not with the post list the other commands return. The decision
// has to match one of the two words exactly, so "accept" is refused.
LfgResult lfg_decide_request(LfgContext const& at, std::string_view id, std::string_view requester_sid,
                             std::string_view decision) {
    TRY(validate_service_id(id, kPostKind));
    TRY(validate_player_id(requester_sid));
    if (decision != "accepted" && decision != "declined")
        return std::unexpected(command_error_new("bad_decision", "Choose accept or decline."));
    json::Object body;
    body.set("decision", decision);
    TRY(lfg_send_mutation(at.desktop, at.social, http::Method::Patch,
                          post_path(id) + "/requests/" + std::string(requester_sid),
                          json::Value(std::move(body))));
    // An acceptance changes the post too (its members and revision): the
    // posts come again first, or the owner's next close or delete would send
    // a revision the service no longer has.
    TRY(reload(at));
    return lfg_load_requests(at.app, at.desktop, at.social, id, std::nullopt);
}

// Checks the account again after the waits, so that a code fetched for one account is not used to
// join a room under another. The generation taken at the start is the one every later check
// compares with.
LfgResult lfg_join(LfgContext const& at, std::string_view id, std::int64_t expected_revision,
                   WallClock const& clock) {
    TRY(validate_service_id(id, kPostKind));
    TRY(check_revision(expected_revision));
    auto account = TRY(social_account_snapshot(at.desktop));
    std::uint64_t const generation = account.account_generation;
    TRY(check_joining_account(at, generation));

    // The post as the service has it now; the revision first, so a
    // post that changed and also closed reads as changed.
    auto post =
        TRY(lfg_send_post_mutation(at.desktop, at.social, http::Method::Get, post_path(id), std::nullopt));
    // With an expected revision of 4 and a fetched one of 5, the answer is post_changed, even if
    // the post has also been closed.
    if (post.revision != expected_revision)
        return std::unexpected(
            command_error_new("post_changed", "That squad post changed. Reload before joining."));
    // The clock value is capped before the cast, so a huge one cannot turn negative and make an
    // old post look open. A post expiring at 1000 is already expired when now is 1000.
    auto const now = static_cast<std::int64_t>(std::min<std::uint64_t>(unix_millis_now(clock), INT64_MAX));
    if (post.status != "open" || post.expires_at <= now)
        return std::unexpected(command_error_new("post_expired", "That squad post is closed or expired."));
    // Another player typed the code: only one the room join takes is passed on.
    std::optional<std::string> code;
    if (post.room_code)
        code = room_normalise_code(*post.room_code);
    // Covers both a post without a code and one whose code the normaliser does not accept.
    if (!code)
        return std::unexpected(
            command_error_new("invite_unavailable", "That room invitation is unavailable."));

    TRY(check_joining_account(at, generation));
    auto view = TRY(reload(at));
    // The reload may have waited, so the account is compared once more just before the event. The
    // event comes last: a failed reload or a changed account returns without requesting the join.
    TRY(check_joining_account(at, generation));
    json::Object payload;
    payload.set("code", std::move(*code));
    (void)emit_join_room_requested(at.app, json::Value(std::move(payload)));
    return view;
}

LfgResult lfg_request(LfgContext const& at, std::string_view id) {
    TRY(validate_service_id(id, kPostKind));
    TRY(lfg_send_mutation(at.desktop, at.social, http::Method::Post, post_path(id) + "/requests",
                          json::Value(json::Object{})));
    return reload(at);
}

// Names the requester as "me" in the path, so no player id is needed and no body is sent.
LfgResult lfg_withdraw(LfgContext const& at, std::string_view id) {
    TRY(validate_service_id(id, kPostKind));
    TRY(lfg_send_mutation(at.desktop, at.social, http::Method::Delete, post_path(id) + "/requests/me",
                          std::nullopt));
    return reload(at);
}

LfgResult lfg_report(LfgContext const& at, std::string_view id, std::string_view reason) {
    TRY(validate_service_id(id, kPostKind));
    // The limit counts Unicode scalars, not bytes: 512 two-byte characters pass although they take
    // 1024 bytes, and 513 of any kind are refused. A reason of blanks alone is refused too.
    if (is_blank(reason) || utf8_scalar_count(reason) > 512)
        return std::unexpected(
            command_error_new("bad_reason", "Report reason must be between 1 and 512 characters."));
    json::Object body;
    body.set("reason", reason);
    TRY(lfg_send_mutation(at.desktop, at.social, http::Method::Post, post_path(id) + "/report",
                          json::Value(std::move(body))));
    return reload(at);
}

// Block and unblock use the same path and differ only in the method, Put or Delete. The id is used
// as given; lfg_block_owner is the entry that checks it first.
LfgResult lfg_set_block(LfgContext const& at, std::string_view owner_sid, LfgBlockChange change) {
    auto const method = change == LfgBlockChange::Block ? http::Method::Put : http::Method::Delete;
    TRY(lfg_send_mutation(at.desktop, at.social, method, "/api/v2/lfg/blocks/" + std::string(owner_sid),
                          std::nullopt));
    return reload(at);
}

LfgResult lfg_block_owner(LfgContext const& at, std::string_view owner_sid, LfgBlockChange change) {
    TRY(validate_player_id(owner_sid));
    return lfg_set_block(at, owner_sid, change);
}

} // namespace roost
