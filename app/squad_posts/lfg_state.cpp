/*
 * Builds the default squad-post state and turns a state into the JSON text the front end reads.
 * Two routes give the same text: lfg_view_snapshot copies the state into an LfgView for
 * serialize_lfg_view, while lfg_state_view_text reads the state in place. Both fill a ViewParts
 * and pass it to write_view, so the key order and the null rules live in one spot. Nothing here
 * takes a lock, so the state must not change while either route reads it.
 */
#include "app/squad_posts/lfg_state.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

void serialize_lfg_request(LfgRequest const& request, json::Writer& w) {
    w.begin_object();
    w.member("postId", request.post_id);
    w.member("requesterSid", request.requester_sid);
    w.member("requesterName", request.requester_name);
    w.member("status", request.status);
    w.member_i64("createdAt", request.created_at);
    w.member_i64("updatedAt", request.updated_at);
    w.end_object();
}

void serialize_lfg_post(LfgPost const& post, json::Writer& w) {
    w.begin_object();
    w.member("id", post.id);
    w.key("owner");
    w.begin_object();
    w.member("id", post.owner.id);
    w.member("name", post.owner.name);
    w.end_object();
    w.member("title", post.title);
    w.member("description", post.description);
    w.member("region", post.region);
    w.member("language", post.language);
    w.member("activity", post.activity);
    w.member_bool("micRequired", post.mic_required);
    w.member_u64("capacity", post.capacity);
    w.member_u64("memberCount", post.member_count);
    w.member_i64("createdAt", post.created_at);
    w.member_i64("updatedAt", post.updated_at);
    w.member_i64("expiresAt", post.expires_at);
    w.member("status", post.status);
    w.member_i64("revision", post.revision);
    w.member_bool("ownedByMe", post.owned_by_me);
    w.member_or_null("requestStatus", post.request_status);
    w.key("members");
    // An absent member list is written as null and a present but empty one as [], so the reader
    // can tell "not given" from "nobody". The requests below have no such difference and are
    // written as an array even when none are loaded.
    if (post.members) {
        w.begin_array();
        for (auto const& member : *post.members)
            w.string(member);
        w.end_array();
    } else {
        w.null();
    }
    w.member_or_null("roomCode", post.room_code);
    w.key("requests");
    w.begin_array();
    for (auto const& request : post.requests)
        serialize_lfg_request(request, w);
    w.end_array();
    w.member_or_null("requestsNextCursor", post.requests_next_cursor);
    w.end_object();
}

} // namespace

LfgFilters lfg_filters_default() {
    return LfgFilters{};
}

LfgState lfg_state_default() {
    return LfgState{};
}

// The request id starts again at 0 here, so two accounts can produce equal request ids; only
// together with the generation does an id name one load.
LfgState lfg_state_for_account(std::uint64_t generation) {
    auto state = lfg_state_default();
    state.account_generation = generation;
    return state;
}

// Copies everything a view shows. The held requests stay behind in the state, since they belong to
// posts that are not listed, and the state's `status` becomes the view's `state`.
LfgView lfg_view_snapshot(LfgState const& state, bool signed_in) {
    LfgView view;
    view.account_generation = state.account_generation;
    view.request_id = state.request_id;
    view.signed_in = signed_in;
    view.view = state.view;
    view.state = state.status;
    view.posts.reserve(state.posts.size());
    for (auto const& post : state.posts)
        view.posts.push_back(clone_lfg_post(post));
    view.blocks = state.blocks;
    view.next_cursor = state.next_cursor;
    // The state has one cursor for whichever view is selected. With cursor "c2", the blocked view
    // carries "c2" in both cursor fields; the browse view carries it in next_cursor and leaves
    // this one empty.
    if (state.view == kLfgViewBlocked)
        view.blocks_next_cursor = state.next_cursor;
    view.filters = state.filters;
    return view;
}

void serialize_lfg_filters(LfgFilters const& filters, json::Writer& w) {
    w.begin_object();
    w.member("region", filters.region);
    w.member("activity", filters.activity);
    w.member_bool("micRequired", filters.mic_required);
    w.end_object();
}

void serialize_lfg_blocks(std::vector<LfgBlock> const& blocks, json::Writer& w) {
    w.begin_array();
    for (auto const& block : blocks) {
        w.begin_object();
        w.member("ownerSid", block.owner_sid);
        w.member_or_null("ownerName", block.owner_name);
        w.member_i64("createdAt", block.created_at);
        w.end_object();
    }
    w.end_array();
}

namespace {

// What a view holds, whether copied out (LfgView) or still in the state.
struct ViewParts {
    // The strings, lists, cursors and filters are references into the caller's view or state, so a
    // ViewParts must not outlive the call it is built for.
    std::uint64_t account_generation;
    std::uint64_t request_id;
    bool signed_in;
    std::string const& view;
    std::string const& state;
    std::vector<LfgPost> const& posts;
    std::vector<LfgBlock> const& blocks;
    std::optional<std::string> const& next_cursor;
    std::optional<std::string> const& blocks_next_cursor;
    LfgFilters const& filters;
};

void write_view(ViewParts const& v, json::Writer& w) {
    w.begin_object();
    w.member_u64("schemaVersion", 1);
    w.member_u64("accountGeneration", v.account_generation);
    w.member_u64("requestId", v.request_id);
    w.member_bool("signedIn", v.signed_in);
    w.member("view", v.view);
    w.member("state", v.state);
    w.key("posts");
    w.begin_array();
    for (auto const& post : v.posts)
        serialize_lfg_post(post, w);
    w.end_array();
    w.key("blocks");
    serialize_lfg_blocks(v.blocks, w);
    w.member_or_null("nextCursor", v.next_cursor);
    w.member_or_null("blocksNextCursor", v.blocks_next_cursor);
    w.key("filters");
    serialize_lfg_filters(v.filters, w);
    w.member_null("message");
    w.end_object();
}

} // namespace

void serialize_lfg_view(LfgView const& view, json::Writer& w) {
    // The values are matched to ViewParts by position. Neighbours such as the two ids, `view` and
    // `state`, or the two cursors share a type, so a swapped pair would still compile and end up
    // under the wrong keys.
    write_view({view.account_generation, view.request_id, view.signed_in, view.view, view.state, view.posts,
                view.blocks, view.next_cursor, view.blocks_next_cursor, view.filters},
               w);
}

std::string lfg_state_view_text(LfgState const& state, bool signed_in) {
    // With this object both arms of the conditional below are const lvalues of one type, so the
    // reference binds to the stored cursor itself and no string is copied.
    static std::optional<std::string> const none;
    // The reservation is an estimate and no limit: 20 posts reserve 512 + 20 * 1024 = 20992 bytes,
    // and a longer text simply makes the string grow.
    std::string out;
    // Written once per load; a post takes about a kilobyte.
    out.reserve(512 + 1024 * state.posts.size());
    json::Writer w(out);
    write_view({state.account_generation, state.request_id, signed_in, state.view, state.status, state.posts,
                state.blocks, state.next_cursor, state.view == kLfgViewBlocked ? state.next_cursor : none,
                state.filters},
               w);
    return out;
}

std::string lfg_view_to_response(LfgView view) {
    std::string out;
    json::Writer w(out);
    serialize_lfg_view(view, w);
    return out;
}

} // namespace roost
