/*
 * Talks to the squad-post service and keeps the shared `LfgState` in step with its answers. A load
 * takes `lfg_load_lock`, notes the account generation, sends, decodes, and then merges the page
 * under the `lfg_state` lock, where the view is also rendered and emitted. The load lock comes
 * before the state lock, and the state lock is not held during a request. Changes go through the
 * two mutation senders, which leave the stored list alone; `lfg_after_mutation` reloads it
 * afterwards. Account checks against the noted generation keep an answer from being committed for
 * a different account.
 */
#include "app/squad_posts/lfg_service.hpp"

#include "app/events.hpp"
#include "app/social/social_client.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace roost {

namespace {

constexpr std::string_view kLfgPath = "/api/v2/lfg";

struct ViewWord {
    std::string_view ipc;
    std::string_view service;
};

// This is also the list of valid views: one without a row here is refused by
// `validate_lfg_filters`. The spellings differ between the two sides, so `my_posts` is sent as
// `my-posts`.
constexpr std::array<ViewWord, 4> view_words = {{
    {kLfgViewBrowse, "browse"},
    {kLfgViewBlocked, "blocks"},
    {kLfgViewMyPosts, "my-posts"},
    {kLfgViewMyRequests, "my-requests"},
}};

constexpr std::array<std::string_view, 6> filter_regions = {"Any", "OCE", "NA", "EU", "SA", "AS"};
constexpr std::array<std::string_view, 4> filter_activities = {"Any", "Tactical", "Learning", "Casual"};

std::optional<std::string_view> service_word(std::string_view view) {
    for (auto const& word : view_words)
        if (word.ipc == view)
            return word.service;
    return std::nullopt;
}

// The cursor's meaning is the service's own, so only its shape is judged: 1 to 256 characters,
// each a letter, a digit, `_` or `-`.
bool cursor_ok(std::string_view cursor) {
    return !cursor.empty() && cursor.size() <= 256 && std::all_of(cursor.begin(), cursor.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// No cursor passes and stands for the first page; one that is present but empty is refused.
std::expected<void, CommandError> check_cursor(std::optional<std::string> const& cursor) {
    if (cursor && !cursor_ok(*cursor))
        return std::unexpected(
            command_error_new("bad_cursor", "That page cursor is invalid. Reload the list."));
    return {};
}

// The `&` goes only between pairs: `limit=60`, then `limit=60&cursor=ab`. The value is encoded but
// the key is not, so keys must be plain words that need no escaping.
void append_pair(std::string& query, std::string_view key, std::string_view value) {
    if (!query.empty())
        query += '&';
    query += key;
    query += '=';
    query += form_urlencode(value);
}

// What both senders share: the body of a 2xx answer, and the account
// generation the request was sent under.
struct SentBody {
    std::string body;
    std::uint64_t account_generation = 0;
};

std::expected<SentBody, CommandError> send_lfg_request(DesktopState& desktop, SocialState& social,
                                                       http::Method method, std::string_view path,
                                                       std::string_view query,
                                                       std::optional<json::Value> body) {
    // Without a session the call ends here, before anything is sent. Base address, token and
    // generation all come from this one session, so they belong to the same account.
    auto session = TRY(social_require_session(desktop));
    auto url = TRY(social_service_url(session.service_base, path));
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    auto request = social_build_request(method, std::move(url), session.token, std::move(body));
    auto answer = TRY(social_send_for_body(social.social_client(), request));
    return SentBody{std::move(answer), session.account_generation};
}

// After a successful decode.
std::expected<void, CommandError> check_sender_account(DesktopState& desktop, std::uint64_t generation) {
    return social_check_account(desktop, generation, "updating a squad");
}

// The common road of both mutation senders and `lfg_load_requests`. `read` gets a view of the body
// held in `sent`, which dies with this call, so the value it returns must own its data.
template <typename T, typename Read>
std::expected<T, CommandError> send_and_read(DesktopState& desktop, SocialState& social, http::Method method,
                                             std::string_view path, std::string_view query,
                                             std::optional<json::Value> body, Read read) {
    auto sent = TRY(send_lfg_request(desktop, social, method, path, query, std::move(body)));
    auto decoded = read(std::string_view(sent.body));
    // The decoder's own message is dropped here; callers get the general bad-response error.
    if (!decoded)
        return std::unexpected(social_bad_response_error());
    // When this refuses the answer to a change, the service may already have carried that change
    // out: only the answer is discarded.
    TRY(check_sender_account(desktop, sent.account_generation));
    return std::move(*decoded);
}

// Replaces the element with the same key in place, or appends it.
template <typename T, typename Key>
void merge_by(std::vector<T>& into, T item, Key key) {
    // Keeps one element per key without disturbing the order: A, B, C merged with a newer C and
    // then D gives A, B, newer C, D. `item` is moved only after the search, because its key may be
    // a view into it.
    auto found =
        std::find_if(into.begin(), into.end(), [&](T const& held) { return key(held) == key(item); });
    if (found != into.end())
        *found = std::move(item);
    else
        into.push_back(std::move(item));
}

// Join requests come by a load of their own, so a post listed again keeps
// those loaded for it (an owner's open list would empty on every reload of
// the posts), unless the service sent the post with requests of its own.
void keep_loaded_requests(LfgPost& post, std::vector<LfgPost> const& stored,
                          std::vector<LfgPost> const& replaced, std::vector<LfgHeldRequests> const& held) {
    // A next cursor alone also counts as requests sent by the service, and then the stored ones
    // are not brought back.
    if (!post.requests.empty() || post.requests_next_cursor)
        return;
    // On a first page the old list is in `replaced` and `stored` holds just the posts merged so
    // far; on a later page `replaced` is empty and `stored` has the earlier pages. The requests
    // are copied, since both lists are only borrowed.
    for (auto const* listed : {&stored, &replaced}) {
        auto found =
            std::find_if(listed->begin(), listed->end(), [&](LfgPost const& p) { return p.id == post.id; });
        if (found != listed->end() && (!found->requests.empty() || found->requests_next_cursor)) {
            post.requests = found->requests;
            post.requests_next_cursor = found->requests_next_cursor;
            return;
        }
    }
    // Last place to look: an earlier first-page reload dropped the post, and now it is listed
    // again.
    auto found = std::find_if(held.begin(), held.end(),
                              [&](LfgHeldRequests const& h) { return h.post_id == post.id; });
    if (found != held.end()) {
        post.requests = found->requests;
        post.requests_next_cursor = found->next_cursor;
    }
}

// After a page is merged: a post listed again takes its requests from the
// list (or from the service), and a post that a first-page reload dropped
// holds its loaded ones until a later page lists it.
void hold_unlisted_requests(LfgState& state, std::vector<LfgPost>& replaced) {
    // Looks at the merged list, so the function must run after the whole page has gone in.
    auto listed = [&](std::string_view id) {
        return std::any_of(state.posts.begin(), state.posts.end(),
                           [&](LfgPost const& p) { return p.id == id; });
    };
    // A listed post carries its requests itself; a leftover held copy could later bring back an
    // outdated set.
    std::erase_if(state.held_requests, [&](LfgHeldRequests const& h) { return listed(h.post_id); });
    // Example: A and B were listed and a first-page reload brings only A. B's requests are held
    // here, and when page two lists B, `keep_loaded_requests` gives them back. On a later page
    // `replaced` is empty and this loop does nothing.
    for (auto& post : replaced) {
        if (listed(post.id) || (post.requests.empty() && !post.requests_next_cursor))
            continue;
        // Any older holding goes first, so a post is held at most once.
        std::erase_if(state.held_requests, [&](LfgHeldRequests const& h) { return h.post_id == post.id; });
        state.held_requests.push_back(
            {std::move(post.id), std::move(post.requests), std::move(post.requests_next_cursor)});
    }
}

} // namespace

// The emit's result is ignored on purpose: the caller still answers the same view, so a lost event
// does not fail the command.
void emit_lfg_event(Shell& app, LfgViewText const& view) {
    (void)emit_text_event(app, event_names::kLfg, view.json);
}

// For changes the service answers with a post in its envelope. The post is handed to the caller
// and not merged into the stored list.
std::expected<LfgPost, CommandError> lfg_send_post_mutation(DesktopState& desktop, SocialState& social,
                                                            http::Method method, std::string_view path,
                                                            std::optional<json::Value> body) {
    auto wire = TRY(
        send_and_read<LfgPostWire>(desktop, social, method, path, {}, std::move(body), read_lfg_post_wire));
    return std::move(wire.post);
}

// For changes answered with something other than a post: any valid JSON is taken, but a body that
// is not JSON still counts as a bad response.
std::expected<json::Value, CommandError> lfg_send_mutation(DesktopState& desktop, SocialState& social,
                                                           http::Method method, std::string_view path,
                                                           std::optional<json::Value> body) {
    return send_and_read<json::Value>(
        desktop, social, method, path, {}, std::move(body),
        [](std::string_view text) { return json::decode_text<json::Value>(text); });
}

// Region and activity must be known words for every view, although only browse sends them.
std::expected<void, CommandError> validate_lfg_filters(std::string_view view, LfgFilters const& filters) {
    auto known = [](auto const& words, std::string_view word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    if (!service_word(view) || !known(filter_regions, filters.region) ||
        !known(filter_activities, filters.activity))
        return std::unexpected(command_error_new("bad_filter", "That squad view or filter is invalid."));
    return {};
}

std::expected<LfgViewText, CommandError> lfg_load_posts(Shell& app, DesktopState& desktop,
                                                        SocialState& social, std::string_view view,
                                                        LfgFilters const& filters,
                                                        std::optional<std::string> const& cursor) {
    // Before any lock.
    TRY(validate_lfg_filters(view, filters));
    // Holds a value here, because the check above refused any view without a service word.
    std::string_view const word = *service_word(view);
    bool const browse = view == kLfgViewBrowse;

    // One load at a time, released on every exit.
    auto load = social.lfg_load_lock.lock();

    // The account this load belongs to.
    auto account = TRY(social_account_snapshot(desktop));
    // The snapshot is taken after the load lock is won, so a load that had to queue works for the
    // account current at its turn.
    std::uint64_t const generation = account.account_generation;
    // An empty token counts as signed out. Browsing then goes on without a bearer, while the three
    // other views are refused.
    std::optional<std::string> token = account.token;
    if (token && token->empty())
        token.reset();
    if (!token && !browse)
        return std::unexpected(command_error_new("signed_out", "Sign in with Steam to manage squad posts."));

    TRY(check_cursor(cursor));

    // The query, in its fixed order.
    auto url = TRY(social_service_url(desktop.service_base(), kLfgPath));
    // Browsing with region `EU` and the microphone filter gives
    // `limit=60&region=EU&micRequired=true`; one's own posts give `limit=60&view=my-posts`. `Any`
    // and an unset microphone filter are left out of the query.
    std::string query;
    append_pair(query, "limit", "60");
    if (!browse)
        append_pair(query, "view", word);
    if (cursor)
        append_pair(query, "cursor", *cursor);
    if (browse) {
        if (filters.region != "Any")
            append_pair(query, "region", filters.region);
        if (filters.activity != "Any")
            append_pair(query, "activity", filters.activity);
        if (filters.mic_required)
            append_pair(query, "micRequired", "true");
    }
    url += '?';
    url += query;

    // The answer, still under the load lock.
    std::optional<std::string_view> bearer;
    // Only a view into `token`, which must therefore stay alive and unchanged until the request is
    // built.
    if (token)
        bearer = *token;
    auto request = social_build_request(http::Method::Get, std::move(url), bearer, std::nullopt);
    auto page = TRY(social_send_json(social.social_client(), request, read_lfg_page_wire));

    constexpr std::string_view action = "loading squad posts";
    TRY(social_check_account(desktop, generation, action));

    // Ownership is the ids', not the service's word.
    if (account.steam_id)
        for (auto& post : page.posts)
            post.owned_by_me = post.owner.id == *account.steam_id;

    // The commit, checked again under the state lock.
    auto state = social.lfg_state.lock();
    // The account may have changed between the check above and getting this lock; without a second
    // look, one account's posts could land in another's view.
    TRY(social_check_account(desktop, generation, action));

    // State left by another account is replaced whole, and before the old posts are set aside
    // below, so their requests cannot pass to this account's list.
    if (state->account_generation != generation)
        *state = lfg_state_for_account(generation);
    state->request_id = next_social_request_id(state->request_id);
    // View and filters are stored only once the load has succeeded, so a failed load leaves them
    // as they were and `lfg_after_mutation` repeats the last load that worked.
    state->view = std::string(view);
    state->filters = filters;
    state->status = std::string(kLfgStatusReady);

    std::vector<LfgPost> replaced;
    // A first page starts the list afresh, so posts the service no longer returns disappear. The
    // old ones are set aside just long enough to rescue their loaded requests.
    if (!cursor) {
        replaced = std::move(state->posts);
        state->posts.clear();
        state->blocks.clear();
    }
    for (auto& post : page.posts) {
        // Has to come before the merge, which overwrites the stored post together with the
        // requests loaded for it.
        keep_loaded_requests(post, state->posts, replaced, state->held_requests);
        merge_by(state->posts, std::move(post), [](LfgPost const& p) -> std::string_view { return p.id; });
    }
    hold_unlisted_requests(*state, replaced);
    for (auto& block : page.blocks)
        merge_by(state->blocks, std::move(block),
                 [](LfgBlock const& b) -> std::string_view { return b.owner_sid; });
    // An absent cursor clears the old one, which marks the end of the list.
    state->next_cursor = std::move(page.next_cursor);

    // Sent before the lock goes, so views leave in commit order.
    LfgViewText answer{lfg_state_view_text(*state, account.signed_in)};
    emit_lfg_event(app, answer);
    return answer;
}

std::expected<LfgViewText, CommandError> lfg_after_mutation(Shell& app, DesktopState& desktop,
                                                            SocialState& social) {
    std::string view;
    LfgFilters filters;
    {
        // Copied in a scope of its own: `lfg_load_posts` takes the load lock and then this lock,
        // so holding it across the call would reverse the lock order and take the same lock twice.
        auto state = social.lfg_state.lock();
        view = state->view;
        filters = state->filters;
    }
    // Without a cursor only the first page comes back; further pages have to be loaded again.
    return lfg_load_posts(app, desktop, social, view, filters, std::nullopt);
}

std::expected<LfgViewText, CommandError> lfg_load_requests(Shell& app, DesktopState& desktop,
                                                           SocialState& social, std::string_view post_id,
                                                           std::optional<std::string> const& cursor) {
    // The id becomes part of the request path, so its form is checked before the path is built.
    TRY(validate_service_id(post_id, "squad post"));
    TRY(check_cursor(cursor));

    auto load = social.lfg_load_lock.lock();
    auto account = TRY(social_account_snapshot(desktop));
    std::uint64_t const generation = account.account_generation;

    // Through the senders' road, with their account guard.
    std::string query;
    if (cursor)
        append_pair(query, "cursor", *cursor);
    std::string const path = std::string(kLfgPath) + "/" + std::string(post_id) + "/requests";
    auto page = TRY(send_and_read<LfgRequestsWire>(desktop, social, http::Method::Get, path, query,
                                                   std::nullopt, read_lfg_requests_wire));

    auto state = social.lfg_state.lock();
    TRY(social_check_account(desktop, generation, "loading squad requests"));
    if (state->account_generation != generation)
        *state = lfg_state_for_account(generation);

    // Requests of a post that is not listed have nowhere to go.
    auto post = std::find_if(state->posts.begin(), state->posts.end(),
                             [&](LfgPost const& p) { return p.id == post_id; });
    if (post != state->posts.end()) {
        // A first page replaces the set, so requests the service no longer returns disappear.
        // Later pages are merged by requester, which leaves one entry per player.
        if (!cursor)
            post->requests.clear();
        for (auto& request : page.requests)
            merge_by(post->requests, std::move(request),
                     [](LfgRequest const& r) -> std::string_view { return r.requester_sid; });
        post->requests_next_cursor = std::move(page.next_cursor);
    }

    // Reached even when the post is not listed: the view is still answered and emitted, just
    // without the loaded requests.
    state->request_id = next_social_request_id(state->request_id);
    // Signed in is a plain `true` because the send above fails without a session.
    LfgViewText answer{lfg_state_view_text(*state, true)};
    emit_lfg_event(app, answer);
    return answer;
}

} // namespace roost
