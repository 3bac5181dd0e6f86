/*
 * Serves a cloud store of loadouts from memory, with revision checks, publishing and share tokens,
 * plus control routes that seed it and plan damaged answers. A changing route decodes its body,
 * takes the store's mutex, finds the caller's loadout at the expected revision, applies the change
 * and builds the JSON answer while still locked. It then releases the mutex and passes the answer
 * to send(), which locks again to pick a matching fault and applies it to the outgoing answer
 * alone. The public routes and the control routes share one Store.
 */
#include "tools/dev-service/cloud_loadouts.hpp"

#include "base/json_decode.hpp"
#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/cloud/cloud_records.hpp"
#include "desktop-core/loadout/decode.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace roost::dev {

namespace {

// Wall-clock time, which can step backwards; touch() allows for that.
std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Random bytes as unpadded Base64url: 12 bytes become 16 characters and 24 become 32. The encoded
// length includes a NUL, which the resize removes.
std::string random_text(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string out(sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// One loadout with its working document and, once published, a separate snapshot of it.
// `share_token` is set exactly while the visibility is unlisted; set_visibility() keeps that rule,
// so change the visibility through it.
struct StoredLoadout {
    std::string id;
    std::string owner_id;
    std::string owner_name;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    // Starts at 1 and grows by one with each touch(). A client has to name the current value to
    // change or delete the loadout.
    std::uint64_t revision = 1;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    // Set together with `published` by publish(), so either both are present or neither is.
    std::optional<std::int64_t> published_at;
    LoadoutDocument document;
    std::optional<LoadoutDocument> published;
    std::optional<std::string> share_token;
};

// What goes wrong with an answer after its route ran.
enum class ShapeKind { Pad, Malformed, DuplicateKey, WrongOwner, WrongRevision, WrongId, ShareToken };

// One planned fault. An empty `remaining` means no limit, while 0 means used up: the rule then no
// longer applies but stays listed with its hits.
struct ShapeRule {
    std::string id;
    ShapeKind kind = ShapeKind::Pad;
    std::string path = "/api/v2/loadouts*";
    std::optional<std::string> method;
    std::optional<std::uint64_t> remaining = 1;
    std::uint64_t hits = 0;
    // Pad: the whole body's size; chunked: sent without a Content-Length.
    std::size_t bytes = 0;
    bool chunked = false;
    // Malformed: the body sent instead (default: the answer without its last byte).
    std::optional<std::string> text;
    // WrongOwner / WrongId / ShareToken: the value put in.
    std::optional<std::string> value;
    // WrongRevision: added to the answer's revision.
    std::int64_t delta = 1;
};

// Must stay in the order of ShapeKind, because the fault listing indexes this array with the
// enum's value: WrongRevision is 4 and gives "wrongRevision".
constexpr std::string_view shape_words[] = {"pad",           "malformed", "duplicateKey", "wrongOwner",
                                            "wrongRevision", "wrongId",   "shareToken"};

// The mutex guards all the other fields. The methods here do not lock, so the caller must hold the
// mutex already; it is not recursive, so locking inside them would deadlock.
struct Store {
    std::mutex mutex;
    std::vector<StoredLoadout> loadouts;
    // owner id + "\n" + key -> cloud id
    std::map<std::string, std::string, std::less<>> idempotency;
    // When set, an upper bound on the page size that list() uses, whatever limit the client asks
    // for.
    std::optional<std::size_t> page_size;
    std::vector<ShapeRule> shapes;
    std::uint64_t next_shape = 1;

    // The pointer leads into the vector. It is good only while the mutex is held and until a
    // loadout is added or erased. Null means no such id.
    StoredLoadout* find(std::string_view id) {
        auto it = std::ranges::find(loadouts, id, &StoredLoadout::id);
        return it == loadouts.end() ? nullptr : &*it;
    }

    // Opaque and unlike any document id, as the product's service issues
    // them: a client that mixes up its local and cloud ids shows here.
    std::string fresh_id() {
        // Draws again if the id is taken. An id is "cl-" and 16 random characters, 19 in all.
        while (true) {
            auto id = "cl-" + random_text(12);
            if (!find(id))
                return id;
        }
    }

    // The oldest rule that still applies wins, and one answer gets at most one rule. The result is
    // a copy that already counts this hit, so the caller can use it after the mutex is released.
    std::optional<ShapeRule> take_shape(std::string_view method, std::string_view path) {
        for (auto& rule : shapes) {
            // Used-up rules are skipped rather than erased, so that their hit counts can still be
            // read.
            if (rule.remaining && *rule.remaining == 0)
                continue;
            if (rule.method && *rule.method != method)
                continue;
            if (!path_matches(rule.path, path))
                continue;
            ++rule.hits;
            if (rule.remaining)
                --*rule.remaining;
            return rule;
        }
        return std::nullopt;
    }
};

// ---- the wire ----

json::Value document_value(LoadoutDocument const& document) {
    // Goes through text: the document is encoded and parsed again to get a JSON value. If either
    // step fails, the answer holds null in its place.
    auto text = loadout_json_encode_document(document);
    auto value = text ? json::parse(*text) : json::Result<json::Value>(json::Value());
    return value ? std::move(*value) : json::Value();
}

// What a list shows of a loadout without reading its document: clients take
// the card's name and the primary weapon (its picture and facts) from here.
json::Value summary_value(LoadoutDocument const& document) {
    json::Object summary;
    summary.push_back("name", json::Value(document.name));
    summary.push_back("equipment", json::Value(static_cast<std::uint64_t>(document.equipment.size())));
    summary.push_back("stacks", json::Value(static_cast<std::uint64_t>(document.stacks.size())));
    // The first piece in the primary slot counts. Without one, `primaryItemId` is left out rather
    // than set to null.
    auto primary = std::find_if(document.equipment.begin(), document.equipment.end(), [](auto const& piece) {
        return piece.location.kind == EquipmentLocationKind::primary;
    });
    if (primary != document.equipment.end())
        summary.push_back("primaryItemId", json::Value(primary->item_id));
    return summary;
}

// The loadout as its owner sees it, or (`foreign`) as anyone else does: the
// published snapshot when there is one.
json::Value loadout_value(StoredLoadout const& l, bool card, bool foreign) {
    // Name, document and summary below all read this one reference, so they describe the same
    // version of the loadout.
    LoadoutDocument const& document = foreign && l.published ? *l.published : l.document;
    json::Object o;
    o.push_back("id", json::Value(l.id));
    if (card)
        o.push_back("name", json::Value(document.name));
    json::Object owner;
    owner.push_back("id", json::Value(l.owner_id));
    owner.push_back("name", json::Value(l.owner_name));
    o.push_back("owner", std::move(owner));
    o.push_back("visibility", json::Value(loadout_visibility_word(l.visibility)));
    o.push_back("revision", json::Value(l.revision));
    o.push_back("createdAt", json::Value(l.created_at));
    o.push_back("updatedAt", json::Value(l.updated_at));
    // An unpublished loadout sends null here, and for `publishedSummary` below, so both keys are
    // present in every answer.
    o.push_back("publishedAt", l.published_at ? json::Value(*l.published_at) : json::Value());
    o.push_back("document", document_value(document));
    // Others never learn what the owner has not published, not even its name.
    o.push_back("summary", summary_value(document));
    o.push_back("publishedSummary", l.published ? summary_value(*l.published) : json::Value());
    o.push_back("hasPublished", json::Value(l.published.has_value()));
    return o;
}

// The answer to a create, a read or a change. The share token goes to the owner alone, and only
// while the loadout is unlisted; other readers get the loadout without it.
json::Value mutation_value(StoredLoadout const& l, bool foreign = false) {
    json::Object o;
    o.push_back("loadout", loadout_value(l, false, foreign));
    if (!foreign && l.visibility == LoadoutVisibility::unlisted && l.share_token)
        o.push_back("shareToken", json::Value(*l.share_token));
    return o;
}

// The object that carries the loadout fields: the mutation's loadout, or the
// first card of a page.
json::Object* loadout_object(json::Value& answer) {
    // The returned pointer leads into `answer`, so an edit through it changes what is sent. Null
    // comes back for an empty page and for the answer to a deletion, and the faults that need a
    // loadout then leave the answer alone, except for DuplicateKey.
    if (!answer.is_object())
        return nullptr;
    if (auto* loadout = answer.as_object().find("loadout"); loadout && loadout->is_object())
        return &loadout->as_object();
    if (auto* cards = answer.as_object().find("loadouts");
        cards && cards->is_array() && !cards->as_array().empty() && cards->as_array().front().is_object())
        return &cards->as_array().front().as_object();
    return nullptr;
}

// The body stays a JSON value until send(), so a fault can edit single members before it becomes
// text.
struct Answer {
    int status = 200;
    json::Value body;
};

// Call this without holding the store's mutex, which it takes itself. The route's change is
// already stored by then, so a damaged answer does not undo it. Refusals made with error() do not
// pass through here and so use up no fault.
Response send(Store& store, Request const& request, Answer answer) {
    std::optional<ShapeRule> shape;
    {
        // The lock covers the choice of the rule alone; the rest works on copies.
        std::lock_guard lock(store.mutex);
        shape = store.take_shape(request.method, request.path);
    }
    if (shape) {
        auto* loadout = loadout_object(answer.body);
        switch (shape->kind) {
        case ShapeKind::WrongOwner:
            if (auto* owner = loadout ? loadout->find("owner") : nullptr; owner && owner->is_object())
                owner->as_object().set("id", json::Value(shape->value.value_or("76561190000009999")));
            break;
        case ShapeKind::WrongRevision:
            if (auto* revision = loadout ? loadout->find("revision") : nullptr) {
                // Computed as signed, because the delta may be negative. Revision 3 with delta 1
                // is sent as 4, and with delta -5 as the negative number -2, which no stored
                // revision can be.
                auto moved =
                    static_cast<std::int64_t>(revision->as_number().to_u64().value_or(0)) + shape->delta;
                *revision = moved < 0 ? json::Value(moved) : json::Value(static_cast<std::uint64_t>(moved));
            }
            break;
        case ShapeKind::WrongId:
            if (loadout)
                loadout->set("id", json::Value(shape->value.value_or("cl-another-loadout")));
            break;
        case ShapeKind::ShareToken:
            // Put at the top level of the answer whether or not it had a token, so a list page or
            // a private loadout gets one too.
            if (answer.body.is_object())
                answer.body.as_object().set("shareToken", json::Value(shape->value.value_or("not a token")));
            break;
        case ShapeKind::DuplicateKey:
            // The same key twice with the same value: only a reader that
            // refuses repeated keys notices.
            if (loadout) {
                // Copied first, since appending to the object may move its members and leave a
                // reference to the old one dangling.
                auto id = *loadout->find("id");
                loadout->push_back("id", std::move(id));
            } else if (answer.body.is_object() && !answer.body.as_object().empty()) {
                // Answers without a loadout repeat their first member: `deleted` for a deletion,
                // `loadouts` for an empty page.
                auto first = answer.body.as_object().members().front();
                answer.body.as_object().push_back(first.key, first.value);
            }
            break;
        // Pad and Malformed work on the finished text, so they are handled after the body is
        // serialised.
        default:
            break;
        }
    }
    std::string text = json::to_string(answer.body, {.key_order = json::KeyOrder::AsStored});
    Response response = Response::json(answer.status, std::move(text));
    if (shape && shape->kind == ShapeKind::Pad) {
        // Trailing white space keeps the answer valid JSON of exactly the
        // asked size, so only a size cap can refuse it.
        if (response.body.size() < shape->bytes)
            response.body.append(shape->bytes - response.body.size(), ' ');
        // Applies even when nothing was padded, so a Pad rule with `bytes` left at 0 can change
        // just the way the answer is sent.
        response.chunked = shape->chunked;
    }
    if (shape && shape->kind == ShapeKind::Malformed) {
        if (shape->text)
            response.body = *shape->text;
        else if (!response.body.empty())
            response.body.pop_back();
    }
    return response;
}

Response error(int status, std::string_view code, std::string_view message) {
    return Response::error(status, code, message);
}

// ---- request bodies ----

struct CreateBody {
    LoadoutDocument document;
    std::string idempotency_key;
};
// `visibility` is filled in only when the body was read with share_record; update_record leaves it
// empty.
struct DocumentBody {
    LoadoutDocument document;
    std::optional<LoadoutVisibility> visibility;
    std::uint64_t expected_revision = 0;
};
struct RevisionBody {
    std::optional<LoadoutVisibility> visibility;
    std::uint64_t expected_revision = 0;
};

// Request bodies are objects only, with no member beyond their own.
constexpr json::RecordRules body_rules(std::string_view type_name) {
    // Refusing unknown members makes a misspelt or misplaced key a decoding error instead of
    // letting it pass unnoticed.
    return {.type_name = type_name,
            .unknown = json::UnknownFields::Refuse,
            .array_form = json::ArrayForm::Refused};
}

constexpr auto create_record =
    json::record<CreateBody>(body_rules("CreateLoadout"),
                             json::required("document", &CreateBody::document, loadout_cloud_decode_document),
                             json::required("idempotencyKey", &CreateBody::idempotency_key));

// {document, expectedRevision}, or with `visibility` between them.
constexpr auto update_record = json::record<DocumentBody>(
    body_rules("LoadoutChange"),
    json::required("document", &DocumentBody::document, loadout_cloud_decode_document),
    json::required("expectedRevision", &DocumentBody::expected_revision));
// Visibility is required here, which is what lets share_current() dereference it without a check.
constexpr auto share_record = json::record<DocumentBody>(
    body_rules("LoadoutChange"),
    json::required("document", &DocumentBody::document, loadout_cloud_decode_document),
    json::required("visibility", &DocumentBody::visibility, loadout_visibility_from_json),
    json::required("expectedRevision", &DocumentBody::expected_revision));

constexpr auto revision_record = json::record<RevisionBody>(
    body_rules("RevisionChange"), json::required("expectedRevision", &RevisionBody::expected_revision));
// Requires visibility as well; the handler of the visibility route depends on that when it
// dereferences the field.
constexpr auto visibility_record = json::record<RevisionBody>(
    body_rules("RevisionChange"),
    json::required("visibility", &RevisionBody::visibility, loadout_visibility_from_json),
    json::required("expectedRevision", &RevisionBody::expected_revision));

json::Result<CreateBody> read_create(json::Decoder& d) {
    return json::read_record(d, create_record);
}

// The flag selects the exact shape. Without it, a body that carries `visibility` is refused as
// having an unknown member.
json::Result<DocumentBody> read_document_body(json::Decoder& d, bool with_visibility) {
    if (with_visibility)
        return json::read_record(d, share_record);
    return json::read_record(d, update_record);
}

json::Result<RevisionBody> read_revision_body(json::Decoder& d, bool with_visibility) {
    if (with_visibility)
        return json::read_record(d, visibility_record);
    return json::read_record(d, revision_record);
}

// ---- the routes ----

struct Routes {
    // Held by reference, so the context must outlive every handler that keeps these routes.
    ServiceContext& context;
    std::shared_ptr<Store> store;

    // The caller's account when the request carries a token; a token that
    // is unknown or expired is refused like on every signed-in route.
    std::expected<std::optional<Account>, Response> optional_account(Request const& request) const {
        // Three results are possible: an empty optional for a request without a token, an account
        // for a valid token, and the 401 answer for a bad one. Callers check the outer result
        // first.
        if (!request.bearer_token())
            return std::optional<Account>{};
        auto account = require_account(context, request);
        if (!account)
            return std::unexpected(std::move(account.error()));
        return std::optional<Account>{std::move(*account)};
    }

    // With an account, lists all of that account's loadouts whatever their visibility. Without
    // one, lists the public loadouts of all owners as an outsider sees them.
    Response list(Request& request, std::optional<Account> const& mine) const {
        std::size_t limit = 24;
        if (auto text = request.query_param("limit")) {
            std::size_t value = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
            // The number must take up the whole text, so "24x" fails, as do "-1", 0 and anything
            // above 100. An absent limit means 24.
            if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > 100)
                return error(400, "invalid_limit", "The page limit must be 1 to 100.");
            limit = value;
        }
        std::size_t offset = 0;
        // A cursor is "o" followed by the offset of the next card, such as "o24". A bare "o" is
        // too short and is refused.
        if (auto cursor = request.query_param("cursor")) {
            auto [end, ec] =
                cursor->size() > 1 && cursor->front() == 'o'
                    ? std::from_chars(cursor->data() + 1, cursor->data() + cursor->size(), offset)
                    : std::from_chars_result{cursor->data(), std::errc::invalid_argument};
            if (ec != std::errc() || end != cursor->data() + cursor->size())
                return error(400, "invalid_cursor", "That page cursor is not one of ours.");
        }
        json::Array cards;
        std::optional<std::string> next;
        {
            std::lock_guard lock(store->mutex);
            // Can lower the limit but not raise it: a configured size of 2 turns a limit of 24
            // into pages of two cards, and a configured 50 leaves it at 24.
            if (store->page_size)
                limit = std::min(limit, *store->page_size);
            // Pointers into the store's vector, which is why the cards are built before the lock
            // is released.
            std::vector<StoredLoadout const*> matching;
            for (auto const& l : store->loadouts)
                if (mine ? l.owner_id == mine->sid : l.visibility == LoadoutVisibility::public_)
                    matching.push_back(&l);
            // An offset past the end adds no card and sets no next cursor, so the answer is an
            // empty last page rather than an error.
            for (std::size_t i = offset; i < matching.size() && cards.size() < limit; ++i)
                cards.push_back(
                    loadout_value(*matching[i], true, !mine || matching[i]->owner_id != mine->sid));
            // With 60 matches, offset 24 and 24 cards, the next cursor is "o48". The page after
            // that holds the last 12 cards and sends null.
            if (offset + cards.size() < matching.size())
                next = "o" + std::to_string(offset + cards.size());
        }
        json::Object page;
        page.push_back("loadouts", std::move(cards));
        page.push_back("nextCursor", next ? json::Value(*next) : json::Value());
        return send(*store, request, {200, std::move(page)});
    }

    // Safe to repeat: a second request with the same key and account gets the loadout that the
    // first one made, with status 200 instead of 201. The document in the repeated request is then
    // ignored, even if it differs.
    Response create(Request& request, Account const& account) const {
        auto body = json::decode_text(request.body, read_create);
        if (!body)
            return error(400, invalid_body_code, body.error().to_string());
        if (body->idempotency_key.empty() || body->idempotency_key.size() > 128)
            return error(400, invalid_body_code, "The idempotency key must be 1 to 128 bytes.");
        json::Value answer;
        // Doubles as a flag: it stays 201 until an existing loadout is found for the key.
        int status = 201;
        {
            std::lock_guard lock(store->mutex);
            // The account's sid is part of the key, so two accounts can use the same idempotency
            // key without getting each other's loadout.
            auto key = account.sid + "\n" + body->idempotency_key;
            if (auto it = store->idempotency.find(key); it != store->idempotency.end()) {
                // If the remembered id no longer leads to a loadout, the code falls through,
                // creates a new one and points the key at it.
                if (auto* existing = store->find(it->second)) {
                    status = 200;
                    answer = mutation_value(*existing);
                }
            }
            if (status == 201) {
                StoredLoadout l;
                l.id = store->fresh_id();
                l.owner_id = account.sid;
                l.owner_name = account.name;
                l.created_at = l.updated_at = unix_ms();
                l.document = std::move(body->document);
                // Replaces whatever id the client's document carried, so the stored document and
                // the loadout agree on the cloud id.
                l.document.id = l.id;
                store->idempotency[key] = l.id;
                // Built before the next line moves `l` into the store and leaves it empty.
                answer = mutation_value(l);
                store->loadouts.push_back(std::move(l));
            }
        }
        return send(*store, request, {status, std::move(answer)});
    }

    // Finds the caller's loadout at the expected revision, or the refusal.
    std::expected<StoredLoadout*, Response> owned(std::string_view id, Account const& account,
                                                  std::uint64_t expected_revision) const {
        // Call with the store's mutex held, and keep it while using the pointer. The checks run in
        // order: a missing id gives 404, another owner 403, and a stale revision 409, so another
        // account's request gets 403 whatever revision it names.
        auto* l = store->find(id);
        if (!l)
            return std::unexpected(error(404, "not_found", "That loadout does not exist."));
        if (l->owner_id != account.sid)
            return std::unexpected(error(403, "forbidden", "That loadout belongs to another account."));
        if (l->revision != expected_revision)
            return std::unexpected(error(409, "revision_conflict",
                                         "The loadout is at revision " + std::to_string(l->revision) + "."));
        return l;
    }

    // Marks a change: the revision goes up by one, and `updated_at` never goes back even if the
    // clock does.
    static void touch(StoredLoadout& l) {
        ++l.revision;
        l.updated_at = std::max(unix_ms(), l.updated_at);
    }

    // Call after touch() when the loadout was changed, because the snapshot takes over the current
    // revision and time. From revision 3, touch() makes 4 and the snapshot is marked 4. Later
    // edits to the document do not alter the snapshot.
    static void publish(StoredLoadout& l) {
        // The published snapshot names the revision that published it.
        l.document.revision = l.revision;
        l.published = l.document;
        l.published_at = l.updated_at;
    }

    // Entering the unlisted state makes a new token, while setting unlisted again keeps the
    // present one. Any other visibility drops the token, so going from unlisted to private and
    // back yields a different one. It does not raise the revision; callers do that with touch().
    static void set_visibility(StoredLoadout& l, LoadoutVisibility visibility) {
        if (visibility == LoadoutVisibility::unlisted && (l.visibility != visibility || !l.share_token))
            l.share_token = random_text(24);
        if (visibility != LoadoutVisibility::unlisted)
            l.share_token.reset();
        l.visibility = visibility;
    }

    // Replaces the working document and nothing else: visibility, share token and published
    // snapshot stay as they were, so outside readers keep seeing the snapshot, if there is one,
    // until the next publish.
    Response update(Request& request, Account const& account) const {
        auto body =
            json::decode_text(request.body, [](json::Decoder& d) { return read_document_body(d, false); });
        if (!body)
            return error(400, invalid_body_code, body.error().to_string());
        json::Value answer;
        {
            std::lock_guard lock(store->mutex);
            auto l = owned(request.param("id"), account, body->expected_revision);
            if (!l)
                return std::move(l.error());
            (*l)->document = std::move(body->document);
            (*l)->document.id = (*l)->id;
            touch(**l);
            // `l` points into the store, so the answer is built before the lock ends.
            answer = mutation_value(**l);
        }
        return send(*store, request, {200, std::move(answer)});
    }

    Response get(Request& request) const {
        auto account = optional_account(request);
        if (!account)
            return std::move(account.error());
        json::Value answer;
        {
            std::lock_guard lock(store->mutex);
            auto* l = store->find(request.param("id"));
            // False for a request without a token, which therefore gets the outsider's view.
            bool own = l && *account && (*account)->sid == l->owner_id;
            // A loadout that exists but is not public gets the same 404 as a missing one, so the
            // answer does not tell others that it exists. Unlisted loadouts are refused here too.
            if (!l || (!own && l->visibility != LoadoutVisibility::public_))
                return error(404, "not_found", "That loadout does not exist.");
            answer = mutation_value(*l, !own);
        }
        return send(*store, request, {200, std::move(answer)});
    }

    Response remove(Request& request, Account const& account) const {
        auto body =
            json::decode_text(request.body, [](json::Decoder& d) { return read_revision_body(d, false); });
        if (!body)
            return error(400, invalid_body_code, body.error().to_string());
        json::Object answer;
        {
            std::lock_guard lock(store->mutex);
            auto l = owned(request.param("id"), account, body->expected_revision);
            if (!l)
                return std::move(l.error());
            // Copied, because the erase below moves or destroys the element that `l` points to,
            // while the comparisons and the answer still need the id.
            std::string id = (*l)->id;
            std::erase_if(store->loadouts, [&](StoredLoadout const& s) { return s.id == id; });
            // Forgets the key that created the loadout, so a create with the same key makes a new
            // loadout under a new id.
            std::erase_if(store->idempotency, [&](auto const& entry) { return entry.second == id; });
            answer.push_back("deleted", json::Value(true));
            answer.push_back("id", json::Value(id));
        }
        return send(*store, request, {200, std::move(answer)});
    }

    // The revision-guarded changes without a document.
    template <class Change>
    Response change(Request& request, Account const& account, bool with_visibility, Change apply) const {
        // Shared frame for the share-token, publish and visibility routes: decode, lock, check
        // owner and revision, then run `apply`.
        auto body = json::decode_text(
            request.body, [&](json::Decoder& d) { return read_revision_body(d, with_visibility); });
        if (!body)
            return error(400, invalid_body_code, body.error().to_string());
        json::Value answer;
        {
            std::lock_guard lock(store->mutex);
            auto l = owned(request.param("id"), account, body->expected_revision);
            if (!l)
                return std::move(l.error());
            // `apply` runs with the mutex held and must not lock it again. It returns a refusal or
            // nothing. Nothing is rolled back, so it has to decide on a refusal before it changes
            // the loadout.
            if (auto refused = apply(**l, *body))
                return std::move(*refused);
            answer = mutation_value(**l);
        }
        return send(*store, request, {200, std::move(answer)});
    }

    // Stores a document, sets the visibility and publishes in one step under one lock, so the
    // revision goes up by one in total and no other request sees a state in between.
    Response share_current(Request& request, Account const& account) const {
        auto body =
            json::decode_text(request.body, [](json::Decoder& d) { return read_document_body(d, true); });
        if (!body)
            return error(400, invalid_body_code, body.error().to_string());
        // Checked before the store is touched, so a refused request changes nothing.
        if (body->visibility == LoadoutVisibility::private_)
            return error(400, invalid_body_code, "Private drafts use the visibility endpoint.");
        json::Value answer;
        {
            std::lock_guard lock(store->mutex);
            auto l = owned(request.param("id"), account, body->expected_revision);
            if (!l)
                return std::move(l.error());
            (*l)->document = std::move(body->document);
            (*l)->document.id = (*l)->id;
            set_visibility(**l, *body->visibility);
            // Has to stand before publish(), which copies the new revision and time into the
            // snapshot.
            touch(**l);
            publish(**l);
            answer = mutation_value(**l);
        }
        return send(*store, request, {200, std::move(answer)});
    }
};

// ---- control ----

// A fault that `persist`s lasts until it is removed; else it lasts `times`
// answers (one by default).
struct ShapeBody {
    ShapeRule rule;
    bool persist = false;
};

template <class V>
constexpr auto rule_member(V ShapeRule::*member, auto read) {
    return [member, read](json::Decoder& d, ShapeBody& body) -> json::Result<void> {
        body.rule.*member = TRY(read(d));
        return {};
    };
}

// Only `kind` is required; members left out keep the defaults of ShapeRule. `times` is stored as
// `remaining`, so leaving it out gives one damaged answer, and 0 gives a rule that does not fire.
constexpr auto shape_record = json::record<ShapeBody>(
    body_rules("LoadoutFault"),
    json::required("kind", json::nested(&ShapeBody::rule, &ShapeRule::kind),
                   json::word_of<ShapeKind>(shape_words)),
    json::defaulted("path", json::nested(&ShapeBody::rule, &ShapeRule::path)),
    json::defaulted("method", json::nested(&ShapeBody::rule, &ShapeRule::method), json::as<std::string>),
    json::defaulted("times", json::nested(&ShapeBody::rule, &ShapeRule::remaining), json::as<std::uint64_t>),
    json::defaulted("persist", &ShapeBody::persist),
    json::defaulted("bytes", json::nested(&ShapeBody::rule, &ShapeRule::bytes)),
    json::defaulted("chunked", json::nested(&ShapeBody::rule, &ShapeRule::chunked)),
    json::defaulted("text", json::nested(&ShapeBody::rule, &ShapeRule::text), json::as<std::string>),
    json::defaulted("value", json::nested(&ShapeBody::rule, &ShapeRule::value), json::as<std::string>),
    json::defaulted("delta", json::nested(&ShapeBody::rule, &ShapeRule::delta)));

json::Result<ShapeRule> read_shape(json::Decoder& d) {
    auto body = TRY(json::read_record(d, shape_record));
    // `persist` wins over `times`: clearing the count makes the rule unlimited even if both were
    // sent.
    if (body.persist)
        body.rule.remaining.reset();
    return std::move(body.rule);
}

// A loadout placed directly in the store. The owner is taken as given and need not be a known
// account, which allows loadouts by other people without signing them in.
struct Seed {
    std::string owner_id;
    std::string owner_name;
    LoadoutDocument document;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    bool publish = false;
};

constexpr auto seed_record =
    json::record<Seed>(body_rules("LoadoutSeed"), json::required("ownerId", &Seed::owner_id),
                       json::defaulted("ownerName", &Seed::owner_name),
                       json::required("document", &Seed::document, loadout_cloud_decode_document),
                       json::defaulted("visibility", &Seed::visibility, loadout_visibility_from_json),
                       json::defaulted("publish", &Seed::publish));

json::Result<Seed> read_seed(json::Decoder& d) {
    return json::read_record(d, seed_record);
}

// `pageSize` must be present but may be null, and null removes the cap.
struct ConfigBody {
    std::optional<std::size_t> page_size;
};

constexpr auto config_record = json::record<ConfigBody>(
    body_rules("LoadoutConfig"),
    json::required("pageSize", &ConfigBody::page_size,
                   json::optional_of([](json::Decoder& d) { return json::read_usize(d); })));

// Two layers: the outer result tells whether the body could be read, and the inner optional is
// empty when `pageSize` was null.
json::Result<std::optional<std::size_t>> read_config(json::Decoder& d) {
    return TRY(json::read_record(d, config_record)).page_size;
}

// Each handler holds its own shared pointer to the store. These answers are built directly and not
// through send(), so planned faults neither damage them nor get used up by them.
void register_control(ServiceContext& context, std::shared_ptr<Store> const& store) {
    auto& control = context.control_routes;
    control.add("POST", "/__control/loadouts/faults", [store](Request& request) {
        auto rule = json::decode_text(request.body, read_shape);
        if (!rule)
            return error(400, invalid_body_code, rule.error().to_string());
        std::lock_guard lock(store->mutex);
        // Gives "s1", "s2" and so on. The counter is not reset when rules are cleared, so an id is
        // not handed out twice by the same store.
        rule->id = "s" + std::to_string(store->next_shape++);
        store->shapes.push_back(*rule);
        json::Object answer;
        answer.push_back("id", json::Value(rule->id));
        return Response::json(200, json::to_string(answer, {.key_order = json::KeyOrder::AsStored}));
    });
    control.add("GET", "/__control/loadouts/faults", [store](Request&) {
        json::Array rules;
        std::lock_guard lock(store->mutex);
        for (auto const& rule : store->shapes) {
            json::Object o;
            o.push_back("id", json::Value(rule.id));
            o.push_back("kind", json::Value(shape_words[static_cast<std::size_t>(rule.kind)]));
            o.push_back("hits", json::Value(rule.hits));
            o.push_back("remaining", rule.remaining ? json::Value(*rule.remaining) : json::Value());
            rules.push_back(std::move(o));
        }
        return Response::json(
            200, json::to_string(json::Value(std::move(rules)), {.key_order = json::KeyOrder::AsStored}));
    });
    control.add("DELETE", "/__control/loadouts/faults", [store](Request&) {
        std::lock_guard lock(store->mutex);
        store->shapes.clear();
        return Response::no_content();
    });
    control.add("POST", "/__control/loadouts/config", [store](Request& request) {
        auto page_size = json::decode_text(request.body, read_config);
        // Zero is refused because a page could then hold no card: list() would answer an empty
        // page with the same cursor again, and a client following it would never finish.
        if (!page_size || (*page_size && **page_size == 0))
            return error(400, invalid_body_code, "pageSize is a positive integer or null.");
        std::lock_guard lock(store->mutex);
        store->page_size = *page_size;
        return Response::no_content();
    });
    control.add("POST", "/__control/loadouts", [store](Request& request) {
        auto seed = json::decode_text(request.body, read_seed);
        if (!seed)
            return error(400, invalid_body_code, seed.error().to_string());
        // Held from the choice of the id until the loadout is added, so no other request can take
        // the id in between.
        std::lock_guard lock(store->mutex);
        StoredLoadout l;
        l.id = store->fresh_id();
        l.owner_id = seed->owner_id;
        l.owner_name = seed->owner_name.empty() ? "Squad Mate" : seed->owner_name;
        l.created_at = l.updated_at = unix_ms();
        l.document = std::move(seed->document);
        l.document.id = l.id;
        // Goes through set_visibility() so that an unlisted seed gets its share token.
        Routes::set_visibility(l, seed->visibility);
        // No touch() here: a seeded loadout stays at revision 1, and its snapshot carries that
        // revision and the creation time.
        if (seed->publish)
            Routes::publish(l);
        auto answer = mutation_value(l);
        store->loadouts.push_back(std::move(l));
        return Response::json(200, json::to_string(answer, {.key_order = json::KeyOrder::AsStored}));
    });
    control.add("GET", "/__control/loadouts", [store](Request&) {
        json::Array all;
        std::lock_guard lock(store->mutex);
        for (auto const& l : store->loadouts) {
            // The owner's view, with the share token whatever the visibility.
            auto value = mutation_value(l);
            if (l.share_token)
                value.as_object().set("shareToken", json::Value(*l.share_token));
            all.push_back(std::move(value));
        }
        return Response::json(
            200, json::to_string(json::Value(std::move(all)), {.key_order = json::KeyOrder::AsStored}));
    });
    // Gone behind the client's back, as when another device deleted it.
    control.add("DELETE", "/__control/loadouts/{id}", [store](Request& request) {
        // Unlike the client's delete route, this checks neither owner nor revision. It also drops
        // the creation key, so a repeated create makes a new loadout.
        std::lock_guard lock(store->mutex);
        auto const& id = request.param("id");
        if (!store->find(id))
            return error(404, "not_found", "That loadout does not exist.");
        std::erase_if(store->loadouts, [&](StoredLoadout const& s) { return s.id == id; });
        std::erase_if(store->idempotency, [&](auto const& entry) { return entry.second == id; });
        return Response::no_content();
    });
    control.add("DELETE", "/__control/loadouts", [store](Request&) {
        std::lock_guard lock(store->mutex);
        // Empties the store and lifts the page cap, but leaves the fault id counter running.
        store->loadouts.clear();
        store->idempotency.clear();
        store->page_size.reset();
        store->shapes.clear();
        return Response::no_content();
    });
}

} // namespace

// Both the handlers and the Routes object refer to the context without owning it, so it must stay
// alive as long as the routes do.
void register_cloud_loadout_routes(ServiceContext& context) {
    // Lives as long as the routes that hold it.
    auto routes = std::make_shared<Routes>(Routes{context, std::make_shared<Store>()});
    auto& r = context.routes;

    r.add("GET", "/api/v2/loadouts/mine",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->list(request, account);
          }));
    r.add("GET", "/api/v2/loadouts", [routes](Request& request) {
        // The account itself is not used; the call is there to answer 401 for a bad token. A
        // signed-in owner therefore sees their own public loadouts here as others do.
        auto account = routes->optional_account(request);
        if (!account)
            return std::move(account.error());
        // The community listing is the same for everyone.
        return routes->list(request, std::nullopt);
    });
    r.add("POST", "/api/v2/loadouts", signed_in(context, [routes](Request& request, Account const& account) {
              return routes->create(request, account);
          }));
    r.add("PATCH", "/api/v2/loadouts/{id}",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->update(request, account);
          }));
    r.add("GET", "/api/v2/loadouts/{id}", [routes](Request& request) { return routes->get(request); });
    r.add("DELETE", "/api/v2/loadouts/{id}",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->remove(request, account);
          }));
    r.add("POST", "/api/v2/loadouts/{id}/share-token",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->change(request, account, false,
                                    [](StoredLoadout& l, RevisionBody const&) -> std::optional<Response> {
                                        // Checked before anything changes, as change() requires.
                                        // It also keeps a token from being set on a loadout that
                                        // is not unlisted.
                                        if (l.visibility != LoadoutVisibility::unlisted)
                                            return error(422, "not_unlisted",
                                                         "Only unlisted loadouts have a link.");
                                        // Replaces the token at once, so the earlier one no longer
                                        // belongs to the loadout.
                                        l.share_token = random_text(24);
                                        Routes::touch(l);
                                        return std::nullopt;
                                    });
          }));
    r.add("POST", "/api/v2/loadouts/{id}/publish",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->change(request, account, false,
                                    [](StoredLoadout& l, RevisionBody const&) -> std::optional<Response> {
                                        // Comes first so that the snapshot is marked with the
                                        // raised revision, which is also the one in the answer.
                                        Routes::touch(l);
                                        Routes::publish(l);
                                        return std::nullopt;
                                    });
          }));
    r.add("PATCH", "/api/v2/loadouts/{id}/visibility",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->change(
                  request, account, true,
                  [](StoredLoadout& l, RevisionBody const& body) -> std::optional<Response> {
                      // The `true` passed above selects the record that requires visibility, so
                      // the field is set. The published snapshot is left alone: making a loadout
                      // public does not publish it, and making it private does not discard the
                      // snapshot.
                      Routes::set_visibility(l, *body.visibility);
                      Routes::touch(l);
                      return std::nullopt;
                  });
          }));
    r.add("POST", "/api/v2/loadouts/{id}/share-current",
          signed_in(context, [routes](Request& request, Account const& account) {
              return routes->share_current(request, account);
          }));

    // Passes on the same store, so what the control routes seed or plan shows up in the routes
    // above.
    register_control(context, routes->store);
}

} // namespace roost::dev
