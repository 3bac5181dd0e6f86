/*
 * Serves squad posts, join requests, reports and blocks from one in-memory store, with control
 * routes that seed, inspect and reset it. The handlers share that store through a shared pointer
 * and hold its mutex while they use it, because the helpers pass around raw pointers into its
 * vectors. A typical change checks the body first, then locks, finds the post, checks owner and
 * state, and only then edits, so a refusal at any of these steps leaves the post as it was. Lists
 * are gathered as pointers, cut to a page by slice_of and turned into JSON last.
 */
#include "tools/dev-service/lfg.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/lfg_store.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

namespace {

using namespace lfg;

// Builds {"key": value} around a finished value. AsStored keeps members in the order they were
// pushed instead of sorting them.
std::string wrapped(std::string_view key, json::Value value) {
    json::Object out;
    out.push_back(std::string(key), std::move(value));
    return json::to_string(json::Value(std::move(out)), {.key_order = json::KeyOrder::AsStored});
}

Response created(std::string_view key, json::Value value) {
    return Response::json(201, wrapped(key, std::move(value)));
}

Response ok(std::string_view key, json::Value value) {
    return Response::json(200, wrapped(key, std::move(value)));
}

Response invalid(std::string_view message) {
    return Response::error(400, invalid_body_code, message);
}

Response not_found() {
    return Response::error(404, "not_found", "Squad post not found.");
}

// ---- pages ----

std::string cursor_for(std::size_t offset) {
    // Offset 60 becomes the base64url form of "lfg:60". The prefix is what lets offset_of tell its
    // own cursors from other base64url text.
    return base64url_encode("lfg:" + std::to_string(offset));
}

// The inverse of cursor_for, giving nullopt for whatever it could not have written: bad base64url,
// a missing prefix, or a number that is absent, negative, too large or followed by more text, as
// in "lfg:12x".
std::optional<std::size_t> offset_of(std::string_view cursor) {
    auto text = base64url_decode(cursor);
    if (!text || !text->starts_with("lfg:"))
        return std::nullopt;
    std::size_t offset = 0;
    auto const* begin = text->data() + 4;
    auto const* end = text->data() + text->size();
    auto [at, ec] = std::from_chars(begin, end, offset);
    if (ec != std::errc() || at != end || begin == end)
        return std::nullopt;
    return offset;
}

// A half-open range [begin, end) into a list, with `next` set only while items remain after `end`.
struct Slice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::string> next;
};

// Works out the page from the limit and cursor parameters. With 130 items and a limit of 60 the
// pages are 0 to 60, 60 to 120 and 120 to 130, and the last has no next cursor. The cursor holds
// an offset rather than an item, so each page is cut from the list as it stands at that request.
std::expected<Slice, Response> slice_of(Request const& request, Store const& store, std::size_t total,
                                        std::size_t default_limit) {
    std::size_t limit = default_limit;
    if (auto text = request.query_param("limit")) {
        auto [at, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
        // Comparing `at` with the end refuses trailing text such as "20x", which from_chars alone
        // would read as 20.
        if (ec != std::errc() || at != text->data() + text->size() || limit < 1 || limit > 100)
            return std::unexpected(invalid("limit must be a number from 1 to 100."));
    }
    // The configured page size can only lower the limit: with it at 2, a request for 50 gets 2
    // items and a cursor, while a request for 1 still gets 1.
    if (store.page_size)
        limit = std::min(limit, *store.page_size);
    Slice slice;
    if (auto cursor = request.query_param("cursor")) {
        auto offset = offset_of(*cursor);
        if (!offset)
            return std::unexpected(
                Response::error(400, "bad_cursor", "That page cursor is not one of ours."));
        // A cursor can point past the end once items have been deleted. Clamping turns that into
        // an empty final page and keeps begin from exceeding end.
        slice.begin = std::min(*offset, total);
    }
    slice.end = std::min(total, slice.begin + limit);
    if (slice.end < total)
        slice.next = cursor_for(slice.end);
    return slice;
}

// The body of a delete, which must name the revision the caller last saw.
struct RevisionBody {
    std::int64_t expected_revision = 0;
};

// Record rules under which a member the record doesn't list makes the decode fail instead of being
// ignored.
constexpr json::RecordRules strict(std::string_view type_name) {
    return {.type_name = type_name, .unknown = json::UnknownFields::Refuse};
}

constexpr auto revision_record = json::record<RevisionBody>(
    strict("DeletePost"), json::required("expectedRevision", &RevisionBody::expected_revision));

json::Result<void> json_decode(json::Decoder& d, RevisionBody& body) {
    return json::read_record(d, revision_record, body);
}

// Decoding only ensures that a decision string is present. Which words count as a decision is
// checked by the route that takes it.
struct DecisionBody {
    std::string text;
};

constexpr auto decision_record =
    json::record<DecisionBody>(strict("Body"), json::required("decision", &DecisionBody::text));

json::Result<void> json_decode(json::Decoder& d, DecisionBody& body) {
    return json::read_record(d, decision_record, body);
}

// As with a decision, only the presence of the string is settled here; the report route checks
// blankness and length.
struct ReasonBody {
    std::string text;
};

constexpr auto reason_record =
    json::record<ReasonBody>(strict("Body"), json::required("reason", &ReasonBody::text));

json::Result<void> json_decode(json::Decoder& d, ReasonBody& body) {
    return json::read_record(d, reason_record, body);
}

// A join request carries no data of its own, since the post comes from the path and the requester
// from the sign-in. Under the strict rules {} decodes and an object with a member in it is
// refused.
struct EmptyBody {};

// No member at all.
constexpr auto empty_record = json::record<EmptyBody>(strict("JoinRequest"));

json::Result<void> json_decode(json::Decoder& d, EmptyBody& body) {
    return json::read_record(d, empty_record, body);
}

// Accepts exactly 17 ASCII digits. Comparing against '0' and '9' keeps the test independent of the
// locale and well defined for negative char values.
bool player_id(std::string_view sid) {
    return sid.size() == 17 &&
           std::all_of(sid.begin(), sid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has three outcomes: no Authorization header gives an empty optional, a header that
// require_account accepts gives the account, and one it refuses gives its error. A failed sign-in
// is therefore reported and never treated as an anonymous read.
std::expected<std::optional<Account>, Response> optional_account(ServiceContext& context,
                                                                 Request const& request) {
    if (!request.header("Authorization"))
        return std::optional<Account>{};
    auto account = require_account(context, request);
    if (!account)
        return std::unexpected(std::move(account.error()));
    return std::optional<Account>{std::move(*account)};
}

// The post `id` as its owner may change it: 404, 403 or the post.
std::expected<json::Value*, Response> owned_post(Store& store, Request const& request,
                                                 Account const& account) {
    // The caller must already hold the store's mutex and keep it while using the returned pointer,
    // which leads to the stored post itself. Existence is tested before ownership, so an unknown
    // id answers 404 to everyone.
    auto* post = store.find(request.param("id"));
    if (!post)
        return std::unexpected(not_found());
    if (owner_of(*post) != account.sid)
        return std::unexpected(Response::error(403, "forbidden", "Only the owner can do that."));
    return post;
}

// The answer when a caller's expectedRevision differs from the stored one, meaning the post was
// edited since it was read.
Response revision_conflict() {
    return Response::error(409, "revision_conflict", "That squad post changed. Reload it and try again.");
}

// A post expires at the very millisecond of expiresAt, as the comparison is strict; the join route
// draws the line at the same point. A post without a readable expiresAt counts as 0 and so as
// expired.
bool open_now(json::Value const& post, std::int64_t now) {
    return text_at(post, "status") == "open" && int_at(post, "expiresAt").value_or(0) > now;
}

// Newest first, then by id.
std::vector<json::Value const*> newest_first(Store const& store) {
    // The pointers lead into store.posts, so they hold only while the mutex is held and no post is
    // added or removed.
    std::vector<json::Value const*> out;
    out.reserve(store.posts.size());
    for (auto const& post : store.posts)
        out.push_back(&post);
    std::stable_sort(out.begin(), out.end(), [](json::Value const* a, json::Value const* b) {
        // A missing createdAt counts as 0 and sinks below dated posts. The id settles equal times,
        // which keeps the order, and with it the page boundaries, the same from one request to the
        // next.
        auto ta = int_at(*a, "createdAt").value_or(0);
        auto tb = int_at(*b, "createdAt").value_or(0);
        if (ta != tb)
            return ta > tb;
        return text_at(*a, "id").value_or("") < text_at(*b, "id").value_or("");
    });
    return out;
}

// Answers all four views with one page shape. The caller holds the store's mutex. The views other
// than browse need an account, while browse also works without one and then applies no blocks.
Response list_posts(ServiceContext& context, Store& store, Request& request) {
    auto reader = optional_account(context, request);
    if (!reader)
        return std::move(reader.error());
    // The first star opens the expected, the second the optional. The pointer refers into
    // `reader`, which lives until the function returns; null stands for an anonymous reader.
    Account const* who = *reader ? &**reader : nullptr;
    std::string const view = request.query_param("view").value_or("browse");
    if (view != "browse" && view != "my-posts" && view != "my-requests" && view != "blocks")
        return invalid("Unknown squad view.");
    // The later uses of who-> in the other three views rely on this check, as they don't test the
    // pointer again.
    if (view != "browse" && !who)
        return Response::error(401, "unauthorized", "Sign in to see this list.");

    std::int64_t const now = store.now();
    json::Array posts;
    json::Array blocks;
    std::optional<std::string> next;
    // Here the page is cut from the reader's own blocks in stored order. posts stays empty and the
    // cursor counts blocks.
    if (view == "blocks") {
        std::vector<BlockRecord const*> mine;
        for (auto const& block : store.blocks)
            if (block.blocker_sid == who->sid)
                mine.push_back(&block);
        auto slice = slice_of(request, store, mine.size(), 60);
        if (!slice)
            return std::move(slice.error());
        for (auto i = slice->begin; i < slice->end; ++i)
            blocks.push_back(block_value(*mine[i]));
        next = slice->next;
    } else {
        auto region = request.query_param("region");
        auto activity = request.query_param("activity");
        auto mic = request.query_param("micRequired");
        if (mic && *mic != "true" && *mic != "false")
            return invalid("micRequired is true or false.");
        // Decides whether a post belongs to the view. my-posts and my-requests return early, so
        // closed and expired posts stay visible there and the region, activity and microphone
        // filters apply to browse alone.
        auto listed = [&](json::Value const& post) {
            if (view == "my-posts")
                return owner_of(post) == who->sid;
            if (view == "my-requests")
                return store.request_of(text_at(post, "id").value_or(""), who->sid) != nullptr;
            // Browsing shows only open, unexpired posts. A signed-in reader also loses those whose
            // owner the store reports as blocked for them.
            if (!open_now(post, now) || (who && store.blocked(who->sid, owner_of(post))))
                return false;
            if (region && text_at(post, "region") != *region)
                return false;
            if (activity && text_at(post, "activity") != *activity)
                return false;
            auto const* needs_mic = post.find("micRequired");
            // Only micRequired=true narrows the list. With "false" or no parameter, posts with and
            // without the requirement pass. A post whose member is missing or not a boolean counts
            // as not requiring a microphone.
            return !(mic && *mic == "true") || (needs_mic && needs_mic->is_bool() && needs_mic->as_bool());
        };
        std::vector<json::Value const*> chosen;
        for (auto const* post : newest_first(store))
            if (listed(*post))
                chosen.push_back(post);
        // Slicing comes after filtering, so the total and the offsets count matching posts only
        // and a page is not thinned out by hidden ones.
        auto slice = slice_of(request, store, chosen.size(), 60);
        if (!slice)
            return std::move(slice.error());
        for (auto i = slice->begin; i < slice->end; ++i)
            posts.push_back(post_for(store, *chosen[i], who));
        next = slice->next;
        // The first page tells a signed-in reader whom they blocked.
        if (who && !request.query_param("cursor"))
            for (auto const& block : store.blocks)
                if (block.blocker_sid == who->sid)
                    blocks.push_back(block_value(block));
    }
    // All three members are written in every view, so a reader finds an empty array where a view
    // has nothing to put.
    json::Object page;
    page.push_back("posts", std::move(posts));
    page.push_back("nextCursor", optional_text(next));
    page.push_back("blocks", std::move(blocks));
    return Response::json(
        200, json::to_string(json::Value(std::move(page)), {.key_order = json::KeyOrder::AsStored}));
}

// Looks among the known accounts first, then falls back to the name inside a post by that player,
// which covers owners that exist only in seeded posts. nullopt means neither source knew a name.
std::optional<std::string> owner_name_of(ServiceContext& context, Store const& store, std::string_view sid) {
    for (auto const& account : context.accounts.list())
        if (account.sid == sid)
            return account.name;
    for (auto const& post : store.posts)
        if (owner_of(post) == sid)
            if (auto const* owner = post.find("owner"))
                if (auto name = text_at(*owner, "name"))
                    return std::string(*name);
    return std::nullopt;
}

} // namespace

// Adds the public routes and the control routes over one new store. The list and block handlers
// keep `context` by reference, so it has to outlive the routes.
void register_lfg_routes(ServiceContext& context) {
    // Lives as long as the routes that hold it.
    auto store = std::make_shared<Store>();
    if (context.options.sample_squads)
        seed_samples(*store);
    auto& routes = context.routes;

    routes.add("GET", "/api/v2/lfg", [&context, store](Request& request) {
        std::lock_guard lock(store->mutex);
        // The lock spans the whole call because list_posts works on raw pointers into the store
        // until the page has been written out.
        return list_posts(context, *store, request);
    });

    routes.add("POST", "/api/v2/lfg",
               signed_in_json<PostInput>(context, [store](Request&, Account const& account, PostInput in) {
                   if (auto broken = broken_limit(in))
                       return invalid(*broken);
                   // Status may be left out, but a post cannot be created closed; closing goes
                   // through PATCH.
                   if (in.status && *in.status != "open")
                       return invalid("A new post is open.");
                   std::lock_guard lock(store->mutex);
                   auto post = new_post(new_post_id(), account, std::move(in), store->now());
                   // The store takes a copy, which leaves the local value free to be moved into
                   // the answer.
                   store->posts.push_back(post);
                   return created("post", post_for(*store, std::move(post), &account));
               }));

    routes.add("GET", "/api/v2/lfg/{id}",
               signed_in(context, [store](Request& request, Account const& account) {
                   std::lock_guard lock(store->mutex);
                   auto const* post = store->find(request.param("id"));
                   if (!post)
                       return not_found();
                   // There is no test of status or expiry here, so a closed or expired post can
                   // still be read by its id.
                   return ok("post", post_for(*store, *post, &account));
               }));

    // Edits a post in place. All checks come before apply_input, so a refused edit changes
    // nothing.
    routes.add(
        "PATCH", "/api/v2/lfg/{id}",
        signed_in_json<PostInput>(context, [store](Request& request, Account const& account, PostInput in) {
            if (auto broken = broken_limit(in))
                return invalid(*broken);
            if (in.status && *in.status != "open" && *in.status != "closed")
                return invalid("A post is open or closed.");
            std::lock_guard lock(store->mutex);
            auto post = owned_post(*store, request, account);
            if (!post)
                return std::move(post.error());
            auto& held = **post;
            // expectedRevision is optional here. When two editors both send 3, the first edit goes
            // through and moves the revision on, and the second gets the conflict instead of
            // overwriting it. A post with no readable revision conflicts with whatever number is
            // sent.
            if (in.expected_revision && *in.expected_revision != int_at(held, "revision"))
                return revision_conflict();
            // Capacity may shrink to the current size but not below it: a squad of 3 accepts 3 and
            // refuses 2. A missing memberCount counts as 1.
            if (in.capacity < int_at(held, "memberCount").value_or(1))
                return Response::error(409, "capacity_too_small",
                                       "The squad already has more players than that.");
            auto const now = store->now();
            apply_input(held.as_object(), std::move(in), now);
            bump_revision(held, now);
            return ok("post", post_for(*store, held, &account));
        }));

    routes.add("DELETE", "/api/v2/lfg/{id}",
               signed_in_json<RevisionBody>(context, [store](Request& request, Account const& account,
                                                             RevisionBody body) {
                   std::lock_guard lock(store->mutex);
                   auto post = owned_post(*store, request, account);
                   if (!post)
                       return std::move(post.error());
                   // Unlike an edit, a delete must always carry the revision, so a post that
                   // changed unseen is not removed.
                   if (body.expected_revision != int_at(**post, "revision"))
                       return revision_conflict();
                   std::string const id = request.param("id");
                   std::erase_if(store->posts, [&](json::Value const& p) { return text_at(p, "id") == id; });
                   // Join requests go with their post, so none is left pointing at an id that no
                   // longer exists. Reports on the post are kept.
                   std::erase_if(store->requests, [&](RequestRecord const& r) { return r.post_id == id; });
                   json::Object answer;
                   answer.push_back("deleted", true);
                   answer.push_back("id", id);
                   return Response::json(200, json::to_string(json::Value(std::move(answer)),
                                                              {.key_order = json::KeyOrder::AsStored}));
               }));

    // ---- join requests ----

    routes.add(
        "POST", "/api/v2/lfg/{id}/requests",
        signed_in_json<EmptyBody>(context, [store](Request& request, Account const& account, EmptyBody) {
            std::lock_guard lock(store->mutex);
            auto* post = store->find(request.param("id"));
            if (!post)
                return not_found();
            auto const now = store->now();
            // The checks run in a fixed order and the first that applies picks the error code: a
            // post both closed and full answers post_closed.
            if (owner_of(*post) == account.sid)
                return Response::error(409, "own_post", "You cannot ask to join your own squad.");
            if (text_at(*post, "status") != "open")
                return Response::error(409, "post_closed", "That squad post is closed.");
            if (int_at(*post, "expiresAt").value_or(0) <= now)
                return Response::error(409, "post_expired", "That squad post has expired.");
            // With both numbers missing this compares 0 with 0, so such a post counts as full.
            if (int_at(*post, "memberCount").value_or(0) >= int_at(*post, "capacity").value_or(0))
                return Response::error(409, "squad_full", "That squad is full.");
            // A request that was already decided counts too, so a declined player has to withdraw
            // the old one before asking again.
            if (store->request_of(request.param("id"), account.sid))
                return Response::error(409, "already_requested", "You already asked to join this squad.");
            // The request starts as pending with both times equal. memberCount stays as it is
            // until the owner accepts.
            store->requests.push_back({request.param("id"), account.sid, account.name, "pending", now, now});
            return created("request", request_value(store->requests.back()));
        }));

    routes.add("DELETE", "/api/v2/lfg/{id}/requests/me",
               signed_in(context, [store](Request& request, Account const& account) {
                   std::lock_guard lock(store->mutex);
                   auto* post = store->find(request.param("id"));
                   if (!post)
                       return not_found();
                   auto* held = store->request_of(request.param("id"), account.sid);
                   if (!held)
                       return Response::error(404, "not_found", "You have not asked to join this squad.");
                   // Only an accepted requester was added to the squad, so only then is a member
                   // taken out. This has to precede the erase, which invalidates `held` and the
                   // name read through it.
                   if (held->status == "accepted")
                       change_member(*post, held->requester_name, Membership::Leaves, store->now());
                   // `held` points into the vector's own storage, so subtracting data() gives its
                   // index: a pointer to the third element yields 2.
                   store->requests.erase(store->requests.begin() + (held - store->requests.data()));
                   return ok("withdrawn", true);
               }));

    routes.add("GET", "/api/v2/lfg/{id}/requests",
               signed_in(context, [store](Request& request, Account const& account) {
                   std::lock_guard lock(store->mutex);
                   // Only the owner may see who asked to join; others get 403.
                   auto post = owned_post(*store, request, account);
                   if (!post)
                       return std::move(post.error());
                   std::vector<RequestRecord const*> on_post;
                   for (auto const& r : store->requests)
                       if (r.post_id == request.param("id"))
                           on_post.push_back(&r);
                   // Requests are paged in stored order, 50 at a time unless a limit is given, and
                   // decided ones are listed along with pending ones.
                   auto slice = slice_of(request, *store, on_post.size(), 50);
                   if (!slice)
                       return std::move(slice.error());
                   json::Array page;
                   for (auto i = slice->begin; i < slice->end; ++i)
                       page.push_back(request_value(*on_post[i]));
                   json::Object answer;
                   answer.push_back("requests", std::move(page));
                   answer.push_back("nextCursor", optional_text(slice->next));
                   return Response::json(200, json::to_string(json::Value(std::move(answer)),
                                                              {.key_order = json::KeyOrder::AsStored}));
               }));

    routes.add("PATCH", "/api/v2/lfg/{id}/requests/{requesterSid}",
               signed_in_json<DecisionBody>(context, [store](Request& request, Account const& account,
                                                             DecisionBody body) {
                   if (body.text != "accepted" && body.text != "declined")
                       return invalid("A decision is accepted or declined.");
                   std::lock_guard lock(store->mutex);
                   auto post = owned_post(*store, request, account);
                   if (!post)
                       return std::move(post.error());
                   auto* held = store->request_of(request.param("id"), request.param("requesterSid"));
                   if (!held)
                       return Response::error(404, "not_found", "There is no such request.");
                   // A decision is final: once accepted or declined, a second PATCH gets 409,
                   // which also keeps the same player from being added twice.
                   if (held->status != "pending")
                       return Response::error(409, "request_decided", "That request was already decided.");
                   auto const now = store->now();
                   if (body.text == "accepted") {
                       // Room is checked again on acceptance because several requests can wait for
                       // one place. With capacity 4 and 3 members, accepting the first of two
                       // fills the squad; accepting the second answers 409 and leaves it pending.
                       // Declining skips the check.
                       if (int_at(**post, "memberCount").value_or(0) >=
                           int_at(**post, "capacity").value_or(0))
                           return Response::error(409, "squad_full", "That squad is full.");
                       // The member joins before the status changes, both under the same lock, so
                       // no other request can see one without the other.
                       change_member(**post, held->requester_name, Membership::Joins, now);
                   }
                   held->status = body.text;
                   held->updated_at = now;
                   return ok("request", request_value(*held));
               }));

    // ---- reports and blocks ----

    routes.add("POST", "/api/v2/lfg/{id}/report",
               signed_in_json<ReasonBody>(
                   context, [store](Request& request, Account const& account, ReasonBody body) {
                       // The length counts Unicode scalars and not bytes, so 512 two-byte letters,
                       // 1024 bytes in all, still pass.
                       if (is_blank(body.text) || utf8_scalar_count(body.text) > 512)
                           return invalid("A reason has 1 to 512 characters.");
                       std::lock_guard lock(store->mutex);
                       std::string const id = request.param("id");
                       if (!store->find(id))
                           return not_found();
                       // One report per reporter and post: a second one is refused, not kept.
                       if (std::any_of(store->reports.begin(), store->reports.end(), [&](auto const& r) {
                               return r.post_id == id && r.reporter_sid == account.sid;
                           }))
                           return Response::error(409, "already_reported",
                                                  "You have already reported this post.");
                       store->reports.push_back({id, account.sid, body.text, store->now()});
                       return created("reported", true);
                   }));

    routes.add("PUT", "/api/v2/lfg/blocks/{ownerSid}",
               signed_in(context, [&context, store](Request& request, Account const& account) {
                   std::string const sid = request.param("ownerSid");
                   // Only the form of the id is checked. The player need not have an account or a
                   // post to be blocked.
                   if (!player_id(sid))
                       return invalid("A player id has 17 digits.");
                   if (sid == account.sid)
                       return invalid("You cannot block yourself.");
                   std::lock_guard lock(store->mutex);
                   auto it =
                       std::find_if(store->blocks.begin(), store->blocks.end(), [&](BlockRecord const& b) {
                           return b.blocker_sid == account.sid && b.owner_sid == sid;
                       });
                   // Blocking twice is harmless: the second call returns the existing record with
                   // its first time and name, and the list keeps one entry per pair.
                   if (it == store->blocks.end()) {
                       store->blocks.push_back(
                           {account.sid, sid, owner_name_of(context, *store, sid), store->now()});
                       // push_back may have moved the records and made `it` invalid, so it is
                       // taken anew from the end.
                       it = std::prev(store->blocks.end());
                   }
                   return ok("block", block_value(*it));
               }));

    routes.add("DELETE", "/api/v2/lfg/blocks/{ownerSid}",
               signed_in(context, [store](Request& request, Account const& account) {
                   std::lock_guard lock(store->mutex);
                   auto removed = std::erase_if(store->blocks, [&](BlockRecord const& b) {
                       return b.blocker_sid == account.sid && b.owner_sid == request.param("ownerSid");
                   });
                   // A count of zero means this account had no such block. An ill-formed id ends
                   // here too, since its form is not checked on removal.
                   if (removed == 0)
                       return Response::error(404, "not_found", "That player is not blocked.");
                   return ok("unblocked", true);
               }));

    // ---- control ----

    auto& control = context.control_routes;
    // Stores a post as given, asking only for an object with a string id. None of the limits of
    // the public route apply, so handlers that read posts must cope with missing members. KeepAll
    // lets repeated keys through as well.
    control.add("POST", "/__control/lfg/posts", [store](Request& request) {
        auto post =
            json::decode_text<json::Value>(request.body, {.duplicate_keys = json::DuplicateKeys::KeepAll});
        if (!post || !post->is_object())
            return invalid("A squad post is a JSON object.");
        auto id = text_at(*post, "id");
        if (!id)
            return invalid("A squad post needs a string id.");
        // `id` refers to text inside the post, so it is copied before the post is moved into the
        // store.
        std::string key(*id);
        std::lock_guard lock(store->mutex);
        store->put(std::move(*post));
        return ok("id", key);
    });
    control.add("GET", "/__control/lfg/posts", [store](Request&) {
        std::lock_guard lock(store->mutex);
        // Copies the stored posts whole, without the per-reader shaping that post_for does on the
        // public routes.
        return ok("posts", json::Array(store->posts));
    });
    control.add("DELETE", "/__control/lfg/posts", [store](Request&) {
        std::lock_guard lock(store->mutex);
        store->forget_posts();
        return Response::no_content();
    });
    // Goes further than the posts route above: blocks, reports, the page size cap and the clock
    // shift return to their starting state too. Samples are seeded at registration and not again
    // here.
    control.add("DELETE", "/__control/lfg", [store](Request&) {
        std::lock_guard lock(store->mutex);
        store->forget_posts();
        store->blocks.clear();
        store->reports.clear();
        store->page_size.reset();
        store->clock_offset_ms = 0;
        return Response::no_content();
    });
    // Members left out keep their current setting, so the page size and the clock can be set
    // separately.
    control.add("POST", "/__control/lfg/config", [store](Request& request) {
        auto config = json::decode_text<json::Value>(request.body);
        if (!config || !config->is_object())
            return invalid("The configuration is a JSON object.");
        std::lock_guard lock(store->mutex);
        if (auto const* size = config->find("pageSize")) {
            auto n = size->is_number() ? size->as_number().to_u64() : std::nullopt;
            // null removes the cap. Zero is refused because a page of no items would hand out the
            // same cursor forever.
            if (!size->is_null() && (!n || *n == 0))
                return invalid("pageSize is a positive number or null.");
            store->page_size = size->is_null() ? std::nullopt : std::optional<std::size_t>(*n);
        }
        if (auto const* offset = config->find("clockOffsetMs")) {
            auto n = offset->is_number() ? offset->as_number().to_i64() : std::nullopt;
            if (!n)
                return invalid("clockOffsetMs is a whole number.");
            store->clock_offset_ms = *n;
        }
        // Reports the store's time after the change, so the caller can build createdAt and
        // expiresAt values that match it.
        return ok("now", store->now());
    });
    control.add("GET", "/__control/lfg/requests", [store](Request&) {
        std::lock_guard lock(store->mutex);
        json::Array out;
        for (auto const& r : store->requests)
            out.push_back(request_value(r));
        return ok("requests", std::move(out));
    });
    // A join request as if its requester had asked and the owner had decided:
    // {"postId", "requesterSid", "requesterName"?, "status"}.
    control.add("POST", "/__control/lfg/requests", [store](Request& request) {
        // The record is taken on trust: the post need not exist, the status may be any text, and
        // an "accepted" one does not raise the post's memberCount.
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object())
            return invalid("A join request is a JSON object.");
        auto post_id = text_at(*body, "postId");
        auto requester = text_at(*body, "requesterSid");
        auto status = text_at(*body, "status");
        if (!post_id || !requester || !status)
            return invalid("A join request needs postId, requesterSid and status.");
        std::lock_guard lock(store->mutex);
        auto const now = store->now();
        RequestRecord record{.post_id = std::string(*post_id),
                             .requester_sid = std::string(*requester),
                             .requester_name = std::string(text_at(*body, "requesterName").value_or("")),
                             .status = std::string(*status),
                             .created_at = now,
                             .updated_at = now};
        // Replacing an earlier record keeps one per post and requester, which request_of depends
        // on. Both times start again from now.
        if (auto* held = store->request_of(record.post_id, record.requester_sid))
            *held = std::move(record);
        else
            store->requests.push_back(std::move(record));
        return Response::no_content();
    });
    // Lists reports on all posts, including posts deleted since they were reported.
    control.add("GET", "/__control/lfg/reports", [store](Request&) {
        std::lock_guard lock(store->mutex);
        json::Array out;
        for (auto const& r : store->reports) {
            json::Object report;
            report.push_back("postId", r.post_id);
            report.push_back("reporterSid", r.reporter_sid);
            report.push_back("reason", r.reason);
            report.push_back("createdAt", r.created_at);
            out.push_back(std::move(report));
        }
        return ok("reports", std::move(out));
    });
    control.add("GET", "/__control/lfg/blocks", [store](Request&) {
        std::lock_guard lock(store->mutex);
        json::Array out;
        for (auto const& b : store->blocks) {
            auto value = block_value(b);
            // The list mixes the blocks of all accounts, so each entry is given the blocker's id
            // to tell them apart.
            value.as_object().push_back("blockerSid", b.blocker_sid);
            out.push_back(std::move(value));
        }
        return ok("blocks", std::move(out));
    });
}

} // namespace roost::dev
