/*
 * Keeps an in-memory world of listed players, presence leases, friends and room invitations, and
 * answers the HTTP routes over it. The handlers share one SocialWorld; request bodies are decoded
 * first, then applied under its one mutex. A client reads its epoch, sends heartbeats with that
 * epoch and a lease id to be listed, and needs the live lease to create or change an invitation.
 * Nothing runs on a timer: expiry is worked out from the clock when a lease or an invitation is
 * looked at. The control routes seed, inspect and clear the same state.
 */
#include "tools/dev-service/social_world.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace roost::dev {

namespace {

// A player who sends no heartbeat for this long, 45 seconds, shows as offline. The control key
// leaseLifetimeMs replaces the value until reset().
constexpr std::int64_t default_lease_lifetime_ms = 45'000;
constexpr std::int64_t default_invite_lifetime_ms = 10 * 60'000;
// A larger limit is refused, not cut down to this.
constexpr std::size_t page_limit_max = 100;
// The error text in players() spells out 300, so the two have to change together.
constexpr std::size_t ids_max = 300;

// Leases and invitations run on the machine's clock and not on ServiceContext::now_ms(), so moving
// the service's clock does not expire them. Their lifetimes can be shortened through control()
// instead.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- request bodies, read strictly ----

struct HeartbeatBody {
    // Has to equal the account's epoch in PresenceRecord, or the heartbeat is answered 409.
    std::uint64_t epoch = 0;
    // Made up by the client: the server hands none out, and only stores and compares it.
    std::string lease_id;
    bool rapid = false;
    std::string status;
};

// Body of DELETE /api/v2/presence. The epoch may be left out, and end_lease() goes by the lease id
// alone.
struct LeaseEnd {
    std::string lease_id;
    std::optional<std::uint64_t> epoch;
};

// The lease id shows that the sender is listed and live. The idempotency key lets a client repeat
// the request after a lost answer without making a second invitation.
struct InviteCreate {
    std::string idempotency_key;
    std::string lease_id;
    std::string recipient_id;
    std::string room_code;
};

// The revision is the one the client last saw, so a decision based on an outdated view is refused
// instead of applied.
struct InviteDecision {
    std::string decision;
    std::int64_t expected_revision = 0;
    std::string lease_id;
};

// Sent as the body of the DELETE request, because a revocation passes the same revision and lease
// checks as a decision.
struct InviteRevoke {
    std::int64_t expected_revision = 0;
    std::string lease_id;
};

// Objects only, with no member beyond their own.
constexpr json::RecordRules strict(std::string_view type_name) {
    return {.type_name = type_name,
            .unknown = json::UnknownFields::Refuse,
            .array_form = json::ArrayForm::Refused};
}

constexpr auto heartbeat_record = json::record<HeartbeatBody>(
    strict("Heartbeat"), json::required("epoch", &HeartbeatBody::epoch),
    json::required("leaseId", &HeartbeatBody::lease_id), json::required("rapid", &HeartbeatBody::rapid),
    json::required("status", &HeartbeatBody::status));
constexpr auto lease_end_record =
    json::record<LeaseEnd>(strict("PresenceDeletion"), json::required("leaseId", &LeaseEnd::lease_id),
                           json::defaulted("epoch", &LeaseEnd::epoch, json::as<std::uint64_t>));
constexpr auto create_record = json::record<InviteCreate>(
    strict("InviteCreate"), json::required("idempotencyKey", &InviteCreate::idempotency_key),
    json::required("leaseId", &InviteCreate::lease_id),
    json::required("recipientId", &InviteCreate::recipient_id),
    json::required("roomCode", &InviteCreate::room_code));
constexpr auto decision_record = json::record<InviteDecision>(
    strict("InviteDecision"), json::required("decision", &InviteDecision::decision),
    json::required("expectedRevision", &InviteDecision::expected_revision),
    json::required("leaseId", &InviteDecision::lease_id));
constexpr auto revoke_record = json::record<InviteRevoke>(
    strict("InviteRevoke"), json::required("expectedRevision", &InviteRevoke::expected_revision),
    json::required("leaseId", &InviteRevoke::lease_id));

// ---- the world ----

struct ListedPlayer {
    // Unique within m_listed, since listed_entry() is the one place that adds an entry.
    std::string sid;
    std::string name;
    std::optional<std::string> avatar;
    std::string status = "available";
    // A real account's live lease; seeded players have none.
    std::optional<std::string> lease_id;
    // Read only while lease_id is set. A lapsed lease does not remove the entry; it stays in the
    // list and shows as offline.
    std::int64_t lease_expires_ms = 0;
    // Seeded players are online for as long as control says.
    bool seeded_online = false;
    // Unix ms of the last heartbeat, or the seeded time; written as null when there is none.
    std::optional<std::int64_t> last_seen_ms;
    std::uint64_t order = 0;
};

// What has to outlast a listing. end_lease() removes the ListedPlayer but leaves this record, so
// the epoch, the retired leases and the end of the session still bind the account's next
// heartbeat.
struct PresenceRecord {
    std::uint64_t epoch = 1;
    std::optional<std::string> lease_id;
    // Ids that may not list the account again: those a newer lease replaced and those the client
    // ended. Only reset() empties it.
    std::set<std::string> retired_leases;
    // Tokens of this account issued at or before this second are ended.
    std::optional<std::int64_t> session_ended_at;
};

// An account without such a record is answered as visible, with an empty list.
struct FriendsRecord {
    bool visible = true;
    json::Array friends;
};

// Holds account ids only. Names and avatars are looked up by person_of() each time the invitation
// is written, so a renamed player shows under the new name.
struct InviteRecord {
    std::string id;
    std::string sender;
    std::string recipient;
    // Leaves "pending" once, for accepted, declined, revoked or expired, and then stays as it is.
    // Only settle() and change_invite() change it.
    std::string status = "pending";
    std::string room_code;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t expires_at = 0;
    // Goes up by one with the change of status, so a client can tell that its copy is out of date:
    // 1 while pending, 2 once closed.
    std::int64_t revision = 1;
    std::string idempotency_key;
};

struct Person {
    std::string name;
    std::optional<std::string> avatar;
};

// One mutex guards all the members that change. The request methods take it, and the private
// helpers that read or change them expect it to be held. change_invite() is the exception: it
// locks for decide_invite() and revoke_invite(). The mutex is not recursive, so a method that
// holds it must not call another that locks.
class SocialWorld {
public:
    explicit SocialWorld(ServiceContext& context) : m_context(context) {}

    // --- presence ---

    Response epoch(Account const& who) {
        std::lock_guard lock(m_mutex);
        std::string out;
        json::Writer w(out);
        w.begin_object();
        // The index adds a record for an account seen for the first time, which then reports epoch
        // 1.
        w.member_u64("epoch", m_presence[who.sid].epoch);
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // Lists the caller or renews the listing. An ended session is refused first, then a changed
    // epoch, then a retired lease, and nothing is listed until all three checks have passed.
    Response heartbeat(Request& request, Account const& who) {
        auto body = json::decode_record(request.body, heartbeat_record);
        if (!body)
            return Response::error(400, invalid_body_code, body.error().to_string());
        if (body->lease_id.empty())
            return Response::error(400, invalid_body_code, "A lease id is required.");
        if (body->status != "available" && body->status != "in_squad")
            return Response::error(400, invalid_body_code, "Unknown presence status.");
        auto issued_at = token_issued_at(request);
        std::lock_guard lock(m_mutex);
        auto& record = m_presence[who.sid];
        // Both times are in seconds and the bound is inclusive: with a session ended at 1000, a
        // token issued at 1000 is refused and one issued at 1001 passes.
        if (record.session_ended_at && issued_at && *issued_at <= *record.session_ended_at)
            return Response::error(401, "stale_session", "This session has ended. Sign in again.");
        if (body->epoch != record.epoch)
            return Response::error(409, "stale_presence_epoch", "Presence epoch changed; list again.");
        if (record.retired_leases.contains(body->lease_id))
            return Response::error(409, "stale_lease", "A newer presence replaced this one.");
        // A new lease id overtakes the account's lease.
        if (record.lease_id && *record.lease_id != body->lease_id)
            record.retired_leases.insert(*record.lease_id);
        // With lease A on record, a heartbeat with B retires A and stores B. A later heartbeat
        // with A then fails the check above, so two clients of one account cannot keep displacing
        // each other.
        record.lease_id = body->lease_id;
        auto now = now_ms();
        // A reference into the m_listed vector, good only until another entry is added.
        // person_of() just reads, so it may be called while this is held.
        auto& player = listed_entry(who.sid);
        auto person = person_of(who.sid);
        player.name = person.name;
        player.avatar = person.avatar;
        player.status = body->status;
        player.lease_id = body->lease_id;
        // Each heartbeat counts the full lifetime from now: at the default, one that arrives at
        // 100,000 ms holds until 145,000 ms.
        player.lease_expires_ms = now + m_lease_lifetime_ms;
        player.last_seen_ms = now;
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member_bool("visible", true);
        w.member("status", player.status);
        w.member_i64("expiresAt", player.lease_expires_ms);
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // Retires the lease id whether or not it is the account's current one, so a heartbeat that
    // arrives after the DELETE cannot bring the listing back.
    Response end_lease(Request& request, Account const& who) {
        auto body = json::decode_record(request.body, lease_end_record);
        if (!body)
            return Response::error(400, invalid_body_code, body.error().to_string());
        if (body->lease_id.empty())
            return Response::error(400, invalid_body_code, "A lease id is required.");
        std::lock_guard lock(m_mutex);
        auto& record = m_presence[who.sid];
        // That lease only: a newer listing of the account stays. Removing
        // what is already gone is no error.
        record.retired_leases.insert(body->lease_id);
        // An empty optional never equals a string, so an account without a lease goes straight to
        // the 204.
        if (record.lease_id == body->lease_id) {
            record.lease_id.reset();
            std::erase_if(m_listed, [&](ListedPlayer const& p) { return p.sid == who.sid; });
        }
        return Response::no_content();
    }

    // --- directory ---

    Response players(Request& request, Account const& who) {
        // Held until the answer is written, because chosen points into m_listed and a new entry
        // could move the vector.
        std::lock_guard lock(m_mutex);
        auto now = now_ms();
        std::vector<ListedPlayer const*> chosen;
        std::optional<std::string> next;
        // With ids, limit and cursor are ignored and nextCursor stays null. Ids that are not
        // listed drop out without an error, and the others keep the order asked for.
        if (auto ids = request.query_param("ids")) {
            std::vector<std::string> wanted;
            for (auto piece : split_commas(*ids))
                wanted.emplace_back(piece);
            if (wanted.size() > ids_max)
                return Response::error(400, invalid_body_code, "At most 300 ids may be asked for at once.");
            for (auto const& id : wanted)
                if (auto const* p = find_listed(id))
                    chosen.push_back(p);
        } else {
            auto limit = page_limit(request);
            if (!limit)
                return Response::error(400, invalid_body_code, "The page size is invalid.");
            auto offset = cursor_offset(request, "pl");
            if (!offset)
                return Response::error(400, "bad_cursor", "That page cursor is invalid.");
            // The offset is an index into m_listed. With 120 entries and a limit of 50, the first
            // page hands out pl50 and the second pl100; the third has 20 rows and no cursor, as
            // 100 + 20 is not below 120. An offset past the end gives an empty page.
            for (std::size_t i = *offset; i < m_listed.size() && chosen.size() < *limit; ++i)
                chosen.push_back(&m_listed[i]);
            if (*offset + chosen.size() < m_listed.size())
                next = "pl" + std::to_string(*offset + chosen.size());
        }
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("players");
        w.begin_array();
        for (auto const* p : chosen)
            write_player(w, *p, who.sid, now);
        w.end_array();
        w.member_or_null("nextCursor", next);
        w.end_object();
        return Response::json(200, std::move(out));
    }

    Response friends(Account const& who) {
        std::lock_guard lock(m_mutex);
        auto found = m_friends.find(who.sid);
        json::Object answer;
        answer.set("friendsVisible", json::Value(found == m_friends.end() || found->second.visible));
        answer.set("friends", found == m_friends.end() ? json::Value(json::Array{})
                                                       : json::Value(found->second.friends));
        return Response::json(200, json::to_string(json::Value(std::move(answer))));
    }

    // --- invitations ---

    Response list_invites(Request& request, Account const& who) {
        auto box = request.query_param("box");
        if (!box || (*box != "incoming" && *box != "outgoing"))
            return Response::error(400, invalid_body_code, "Choose the incoming or the outgoing box.");
        auto limit = page_limit(request);
        if (!limit)
            return Response::error(400, invalid_body_code, "The page size is invalid.");
        auto offset = cursor_offset(request, "iv");
        if (!offset)
            return Response::error(400, "bad_cursor", "That page cursor is invalid.");
        std::lock_guard lock(m_mutex);
        auto now = now_ms();
        // Pointers rather than copies, so that settle() below changes the stored invitations
        // themselves.
        std::vector<InviteRecord*> mine;
        // Newest first.
        for (auto it = m_invites.rbegin(); it != m_invites.rend(); ++it) {
            bool ours = *box == "incoming" ? it->recipient == who.sid : it->sender == who.sid;
            if (ours)
                mine.push_back(&*it);
        }
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("invites");
        w.begin_array();
        // Cuts the page to what there is: with 70 matches, offset 50 and limit 50, min(70, 100)
        // gives 70, so 20 are written and no cursor follows.
        std::size_t end = std::min(mine.size(), *offset + *limit);
        // Only the invitations on this page are settled. The others keep their stored status until
        // something else looks at them.
        for (std::size_t i = *offset; i < end; ++i)
            write_invite(w, settle(*mine[i], now));
        w.end_array();
        if (end < mine.size())
            w.member("nextCursor", "iv" + std::to_string(end));
        else
            w.member_null("nextCursor");
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // The order of the checks decides the answer: the lease, then a repeat of an earlier request,
    // then the recipient and the room. A repeat thus gets the stored invitation with 200 even if
    // the recipient has left the list or the room has closed since.
    Response create_invite(Request& request, Account const& who) {
        auto body = json::decode_record(request.body, create_record);
        if (!body)
            return Response::error(400, invalid_body_code, body.error().to_string());
        if (body->idempotency_key.empty() || body->idempotency_key.size() > 64)
            return Response::error(400, invalid_body_code, "An idempotency key is required.");
        // The code goes to room_exists and into the invitation in upper case, so ab12 and AB12
        // name the same room.
        std::string room = ascii_uppercase(body->room_code);
        // Asked before the lock is taken, so the hook never runs while m_mutex is held. An unset
        // hook counts as no room. The result is used only after the checks that take precedence.
        bool room_held = m_context.room_exists && m_context.room_exists(room);
        std::lock_guard lock(m_mutex);
        auto now = now_ms();
        if (auto refused = check_lease(who.sid, body->lease_id, now))
            return std::move(*refused);
        // Keys are kept apart by sender, so two accounts may use the same one. A late repeat can
        // come back as expired, since the stored invitation is settled first.
        for (auto& invite : m_invites)
            if (invite.sender == who.sid && invite.idempotency_key == body->idempotency_key)
                return invite_answer(200, settle(invite, now));
        if (body->recipient_id == who.sid)
            return Response::error(422, "invalid_recipient", "You cannot invite yourself.");
        // Being listed is enough; the recipient need not be online.
        if (!find_listed(body->recipient_id))
            return Response::error(404, "player_unavailable", "That player is not listed right now.");
        if (!room_held)
            return Response::error(404, "room_not_found", "That room is not open on the room server.");
        InviteRecord invite;
        // Counts up in hexadecimal, padded to eight digits: the tenth invitation is inv0000000a.
        // reset() leaves the counter alone, so an id from before a reset does not come back for
        // another invitation.
        invite.id = fmt::format("inv{:08x}", ++m_next_invite);
        invite.sender = who.sid;
        invite.recipient = body->recipient_id;
        invite.room_code = room;
        invite.created_at = invite.updated_at = now;
        invite.expires_at = now + m_invite_lifetime_ms;
        invite.idempotency_key = body->idempotency_key;
        m_invites.push_back(std::move(invite));
        // The local invite has been moved from, so the answer is built from the stored one.
        return invite_answer(201, m_invites.back());
    }

    // Takes no lock, as change_invite() does that itself.
    Response decide_invite(Request& request, Account const& who) {
        auto body = json::decode_record(request.body, decision_record);
        if (!body)
            return Response::error(400, invalid_body_code, body.error().to_string());
        if (body->decision != "accepted" && body->decision != "declined")
            return Response::error(400, invalid_body_code, "Choose accepted or declined.");
        return change_invite(request.param("id"), who, body->lease_id, body->expected_revision,
                             Party::Recipient, body->decision);
    }

    // Works only for the sender and only while the invitation is pending. The invitation is not
    // erased; it stays in both boxes as revoked.
    Response revoke_invite(Request& request, Account const& who) {
        auto body = json::decode_record(request.body, revoke_record);
        if (!body)
            return Response::error(400, invalid_body_code, body.error().to_string());
        return change_invite(request.param("id"), who, body->lease_id, body->expected_revision, Party::Sender,
                             "revoked");
    }

    // --- control ---

    Response control(Request& request) {
        // A body may carry several keys. They are applied in the order of the blocks below,
        // whatever their order in the body, so one request can seed a player and then advance its
        // epoch.
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object())
            return Response::error(400, invalid_body_code, "The control body is not a JSON object.");
        // A new control key needs an entry here, with the array size to match, besides its block
        // below; otherwise it is refused as unknown.
        static constexpr std::array<std::string_view, 7> known = {
            "players",    "generatePlayers", "friends",         "advanceEpoch",
            "endSession", "leaseLifetimeMs", "inviteLifetimeMs"};
        // Runs before anything is applied, so a misspelt key changes nothing.
        for (auto const& [key, value] : body->as_object())
            if (std::find(known.begin(), known.end(), key) == known.end())
                return Response::error(400, invalid_body_code, "Unknown control key " + key + ".");
        std::lock_guard lock(m_mutex);
        auto const& object = body->as_object();
        if (auto const* seeded = object.find("players")) {
            if (!seeded->is_array())
                return Response::error(400, invalid_body_code, "`players` is a list.");
            for (auto const& entry : seeded->as_array())
                if (auto refused = seed_player(entry))
                    return std::move(*refused);
        }
        if (auto const* count = object.find("generatePlayers")) {
            auto n = json::decode_value<std::uint32_t>(*count);
            if (!n || *n > 100'000)
                return Response::error(400, invalid_body_code, "`generatePlayers` is a count up to 100000.");
            generate_players(*n);
        }
        if (auto const* friends = object.find("friends"))
            if (auto refused = seed_friends(*friends))
                return std::move(*refused);
        if (auto const* sid = object.find("advanceEpoch")) {
            if (!sid->is_string())
                return Response::error(400, invalid_body_code, "`advanceEpoch` is an account id.");
            // The account need not have been seen before: its new record starts at 1 and goes to
            // 2. A client on the old epoch gets 409 at its next heartbeat, while a lease it
            // already holds runs on until it expires.
            m_presence[sid->as_string()].epoch += 1;
        }
        if (auto const* sid = object.find("endSession")) {
            if (!sid->is_string())
                return Response::error(400, invalid_body_code, "`endSession` is an account id.");
            // Seconds on the accounts' clock, which follows the service's clock, and not the
            // now_ms() of this namespace. Only heartbeat() looks at it.
            m_presence[sid->as_string()].session_ended_at = m_context.accounts.now();
        }
        // Pairs each key with the member it sets. Deadlines are stored as absolute times, so a new
        // lifetime counts only for later heartbeats and invitations. With 0 the next lease is over
        // at once, since online() wants now to be below the expiry.
        for (auto [key, target] : {std::pair{"leaseLifetimeMs", &m_lease_lifetime_ms},
                                   std::pair{"inviteLifetimeMs", &m_invite_lifetime_ms}}) {
            if (auto const* value = object.find(key)) {
                auto ms = json::decode_value<std::int64_t>(*value);
                if (!ms)
                    return Response::error(400, invalid_body_code,
                                           std::string("`") + key + "` is milliseconds.");
                *target = *ms;
            }
        }
        return Response::json(200, R"({"ok":true})");
    }

    Response snapshot() {
        std::lock_guard lock(m_mutex);
        auto now = now_ms();
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("players");
        w.begin_array();
        for (auto const& p : m_listed)
            write_player(w, p, "", now);
        w.end_array();
        w.key("invites");
        w.begin_array();
        // Not a pure read: an invitation found past its expiry is changed here just as in
        // list_invites().
        for (auto& invite : m_invites)
            write_invite(w, settle(invite, now));
        w.end_array();
        w.key("epochs");
        w.begin_object();
        for (auto const& [sid, record] : m_presence)
            w.member_u64(sid, record.epoch);
        w.end_object();
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // Forgets epochs, retired leases and ended sessions too, so every account starts again at
    // epoch 1. Demo players are not seeded again.
    void reset() {
        std::lock_guard lock(m_mutex);
        m_listed.clear();
        m_presence.clear();
        m_friends.clear();
        m_invites.clear();
        m_lease_lifetime_ms = default_lease_lifetime_ms;
        m_invite_lifetime_ms = default_invite_lifetime_ms;
    }

    void seed_demo();

private:
    enum class Party { Sender, Recipient };

    // Skips empty pieces, so "a,,b," gives a and b. The pieces are views into text, so a caller
    // that keeps them longer has to copy them.
    static std::vector<std::string_view> split_commas(std::string_view text) {
        std::vector<std::string_view> out;
        while (!text.empty()) {
            auto comma = text.find(',');
            auto piece = text.substr(0, comma);
            if (!piece.empty())
                out.push_back(piece);
            if (comma == std::string_view::npos)
                break;
            text.remove_prefix(comma + 1);
        }
        return out;
    }

    // Gives 50 without a limit parameter, and nothing for a bad one, which the callers turn into a
    // 400. The whole text has to be the number: 20 passes, while 20x, 0 and 101 are refused.
    static std::optional<std::size_t> page_limit(Request const& request) {
        auto text = request.query_param("limit");
        if (!text)
            return 50;
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > page_limit_max)
            return std::nullopt;
        return value;
    }

    // The prefix keeps the cursors of the two lists apart: for the prefix pl, pl50 gives 50 and
    // iv50 is refused. No cursor means offset 0, the first page.
    static std::optional<std::size_t> cursor_offset(Request const& request, std::string_view prefix) {
        auto text = request.query_param("cursor");
        if (!text)
            return 0;
        if (!text->starts_with(prefix))
            return std::nullopt;
        std::size_t value = 0;
        auto digits = std::string_view(*text).substr(prefix.size());
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

    // Gives nothing without a bearer token or without a grant for it.
    std::optional<std::int64_t> token_issued_at(Request const& request) const {
        auto token = request.bearer_token();
        if (!token)
            return std::nullopt;
        auto found = m_context.accounts.lookup(*token);
        if (!found.grant)
            return std::nullopt;
        return found.grant->iat;
    }

    // Finds the entry or adds one at the back. A new entry has no lease and is not seeded online,
    // so it counts as offline until the caller fills it in. Adding may move the vector, which ends
    // pointers and references taken earlier.
    ListedPlayer& listed_entry(std::string const& sid) {
        for (auto& p : m_listed)
            if (p.sid == sid)
                return p;
        ListedPlayer player;
        player.sid = sid;
        player.order = ++m_next_order;
        m_listed.push_back(std::move(player));
        return m_listed.back();
    }

    // The pointer is good only while m_mutex is held and no entry is added or erased.
    ListedPlayer const* find_listed(std::string_view sid) const {
        for (auto const& p : m_listed)
            if (p.sid == sid)
                return &p;
        return nullptr;
    }

    static bool online(ListedPlayer const& p, std::int64_t now) {
        // A lease outranks the seeded flag. The expiry itself is already offline: a lease until
        // 145,000 is live at 144,999 and over at 145,000.
        return p.lease_id ? now < p.lease_expires_ms : p.seeded_online;
    }

    // The account's own data comes first, then the listing, which covers seeded players without an
    // account, then the bare id. An invitation can therefore still be written after one of its
    // people has left the list.
    Person person_of(std::string_view sid) const {
        if (auto account = m_context.accounts.find(sid))
            return {account->name, account->avatar};
        if (auto const* listed = find_listed(sid))
            return {listed->name, listed->avatar};
        return {std::string(sid), std::nullopt};
    }

    void write_player(json::Writer& w, ListedPlayer const& p, std::string_view caller,
                      std::int64_t now) const {
        w.begin_object();
        w.member("id", p.sid);
        w.member("name", p.name);
        w.member_or_null("avatar", p.avatar);
        w.member("status", p.status);
        w.member_bool("isSelf", p.sid == caller);
        w.member_bool("online", online(p, now));
        if (p.last_seen_ms)
            w.member_i64("lastSeenAt", *p.last_seen_ms);
        else
            w.member_null("lastSeenAt");
        w.end_object();
    }

    void write_person(json::Writer& w, std::string_view key, std::string const& sid) const {
        auto person = person_of(sid);
        w.key(key);
        w.begin_object();
        w.member("id", sid);
        w.member("name", person.name);
        w.member_or_null("avatar", person.avatar);
        w.end_object();
    }

    void write_invite(json::Writer& w, InviteRecord const& invite) const {
        w.begin_object();
        w.member("id", invite.id);
        write_person(w, "sender", invite.sender);
        write_person(w, "recipient", invite.recipient);
        w.member("status", invite.status);
        w.member("roomCode", invite.room_code);
        w.member_i64("createdAt", invite.created_at);
        w.member_i64("updatedAt", invite.updated_at);
        w.member_i64("expiresAt", invite.expires_at);
        w.member_i64("revision", invite.revision);
        w.end_object();
    }

    Response invite_answer(int status, InviteRecord const& invite) const {
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("invite");
        write_invite(w, invite);
        w.end_object();
        return Response::json(status, std::move(out));
    }

    // A pending invitation past its expiry becomes "expired".
    static InviteRecord& settle(InviteRecord& invite, std::int64_t now) {
        // An invitation made at 1,000,000 with the default lifetime of 600,000 ms is expired from
        // 1,600,000 on, that millisecond included. Settling twice is harmless, as the status is no
        // longer pending the second time.
        if (invite.status == "pending" && now >= invite.expires_at) {
            invite.status = "expired";
            invite.revision += 1;
            // The time it ran out and not the time this was noticed, so the value does not depend
            // on who looks first.
            invite.updated_at = invite.expires_at;
        }
        return invite;
    }

    // Returns the refusal, or nothing when the lease is good: it has to be the account's current
    // one, and the account has to be listed and online. The order of the tests matters, as the
    // record is checked against end() and the listing against null before either is read.
    std::optional<Response> check_lease(std::string const& sid, std::string_view lease_id, std::int64_t now) {
        auto record = m_presence.find(sid);
        auto const* listed = find_listed(sid);
        if (record == m_presence.end() || record->second.lease_id != lease_id || !listed ||
            !online(*listed, now))
            return Response::error(409, "stale_lease",
                                   "Your presence lease is not live. List yourself again.");
        return std::nullopt;
    }

    // The shared path of accepting, declining and revoking. It finds the invitation, then checks
    // the party, the caller's lease, the revision and the status in that order, and the first
    // failure decides the answer.
    Response change_invite(std::string const& id, Account const& who, std::string_view lease_id,
                           std::int64_t expected_revision, Party party, std::string_view new_status) {
        std::lock_guard lock(m_mutex);
        auto now = now_ms();
        auto found = std::find_if(m_invites.begin(), m_invites.end(),
                                  [&](InviteRecord const& invite) { return invite.id == id; });
        if (found == m_invites.end())
            return Response::error(404, "not_found", "That invitation does not exist.");
        // Settled before the checks, so an expiry counts as a change: revision 1 becomes 2. A
        // client that still expects 1 gets revision_conflict, and one that expects 2 gets
        // invite_expired.
        auto& invite = settle(*found, now);
        if ((party == Party::Recipient ? invite.recipient : invite.sender) != who.sid)
            return Response::error(403, "forbidden", "That invitation is not yours to change.");
        if (auto refused = check_lease(who.sid, lease_id, now))
            return std::move(*refused);
        if (invite.revision != expected_revision)
            return Response::error(409, "revision_conflict",
                                   "That invitation changed. Reload and try again.");
        if (invite.status == "expired")
            return Response::error(409, "invite_expired", "That room invitation has expired.");
        if (invite.status != "pending")
            return Response::error(409, "invite_closed", "That invitation is no longer open.");
        // Reached only from pending, so of two decisions sent with revision 1 the first succeeds
        // and the second gets revision_conflict.
        invite.status = std::string(new_status);
        invite.revision += 1;
        invite.updated_at = now;
        return invite_answer(200, invite);
    }

    std::optional<Response> seed_player(json::Value const& entry) {
        // Gives nothing for a missing key, a value that is not a string or an entry that is not an
        // object. The test of id and name below thus also stops a non-object entry before
        // entry.find() is called on it directly.
        auto text = [&](std::string_view key) -> std::optional<std::string> {
            auto const* v = entry.is_object() ? entry.find(key) : nullptr;
            return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
        };
        auto id = text("id");
        auto name = text("name");
        if (!id || !name)
            return Response::error(400, invalid_body_code, "A seeded player needs an `id` and a `name`.");
        // Seeding an id again updates its entry in place.
        auto& player = listed_entry(*id);
        player.name = *name;
        player.avatar = text("avatar");
        player.status = text("status").value_or("available");
        auto const* on = entry.find("online");
        // Online unless told otherwise: a missing key gives true, and a value other than true
        // gives false.
        player.seeded_online = !on || (on->is_bool() && on->as_bool());
        // A lease left over from a heartbeat would otherwise go on deciding online() and hide the
        // seeded flag.
        player.lease_id.reset();
        // A missing or null time leaves the stored one as it was.
        if (auto const* seen = entry.find("lastSeenAt"); seen && !seen->is_null()) {
            auto value = json::decode_value<std::int64_t>(*seen);
            if (!value)
                return Response::error(400, invalid_body_code, "`lastSeenAt` is milliseconds.");
            player.last_seen_ms = *value;
        }
        return std::nullopt;
    }

    void generate_players(std::uint32_t count) {
        static constexpr std::array<std::string_view, 16> first = {
            "Kestrel", "Vanta", "Marrow", "Osprey", "Tundra", "Cinder", "Halcyon", "Basalt",
            "Quill",   "Rook",  "Sable",  "Juno",   "Drift",  "Ember",  "Talon",   "Wren"};
        for (std::uint32_t i = 0; i < count; ++i) {
            // The id depends on i alone: 0 gives 76561198000000000, 1 the next number. A second
            // call therefore updates the same players instead of adding more.
            auto& player = listed_entry(fmt::format("7656119{:010}", 8'000'000'000ULL + i));
            // The rules below mix the states by index. For i = 3 they give "Osprey 0004", in_squad
            // as 3 % 3 is 0, offline as 3 % 4 is 3, and last seen three minutes ago.
            player.name = fmt::format("{} {:04}", first[i % first.size()], i + 1);
            player.status = i % 3 == 0 ? "in_squad" : "available";
            player.seeded_online = i % 4 != 3;
            player.last_seen_ms = now_ms() - std::int64_t(i % 60) * 60'000;
        }
    }

    // Changes only what the body names: without visible or friends the stored value stays. A
    // visible that is not a boolean counts as false.
    std::optional<Response> seed_friends(json::Value const& value) {
        auto const* of = value.is_object() ? value.find("of") : nullptr;
        if (!of || !of->is_string())
            return Response::error(400, invalid_body_code, "`friends` needs `of`, the account id.");
        auto& record = m_friends[of->as_string()];
        if (auto const* visible = value.find("visible"))
            record.visible = visible->is_bool() && visible->as_bool();
        if (auto const* list = value.find("friends")) {
            if (!list->is_array())
                return Response::error(400, invalid_body_code, "`friends.friends` is a list.");
            // Kept as given, so a test may seed what a strict client refuses.
            record.friends = list->as_array();
        }
        return std::nullopt;
    }

    // The handlers that keep this world alive sit in the context's own routers.
    ServiceContext& m_context;
    std::mutex m_mutex;
    // In order of first listing, which is also the paging order. An account that ended its lease
    // gives up its place and is added at the back when it returns.
    std::vector<ListedPlayer> m_listed;
    std::map<std::string, PresenceRecord, std::less<>> m_presence;
    std::map<std::string, FriendsRecord, std::less<>> m_friends;
    // Oldest first. Closed invitations stay, and only reset() removes them.
    std::vector<InviteRecord> m_invites;
    std::uint64_t m_next_order = 0;
    std::uint64_t m_next_invite = 0;
    std::int64_t m_lease_lifetime_ms = default_lease_lifetime_ms;
    std::int64_t m_invite_lifetime_ms = default_invite_lifetime_ms;
};

// Lists nine players and gives the default account seven friends: the first five of the table and
// the two named after the loop.
void SocialWorld::seed_demo() {
    struct Demo {
        std::string_view sid, name, status;
        bool online;
        // This and game go only into the friends list, so they are read just for the first five
        // entries.
        int steam_state;
        std::string_view game;
    };
    // Listed app players; the first five are also Steam friends of the
    // default account, beside two friends who never use the app.
    static constexpr std::array<Demo, 9> demo = {{
        {"76561190000000101", "Kestrel", "available", true, 1, "TARNOCK"},
        {"76561190000000102", "Vanta", "in_squad", true, 1, "TARNOCK"},
        {"76561190000000103", "Marrow", "available", false, 0, ""},
        {"76561190000000104", "Osprey", "available", true, 3, ""},
        {"76561190000000105", "Halcyon", "in_squad", true, 1, "TARNOCK"},
        {"76561190000000106", "Basalt", "available", true, 0, ""},
        {"76561190000000107", "Quill", "in_squad", true, 0, ""},
        {"76561190000000108", "Sable", "available", false, 0, ""},
        {"76561190000000109", "Juno", "available", true, 0, ""},
    }};
    std::lock_guard lock(m_mutex);
    json::Array friends;
    auto now = now_ms();
    for (std::size_t i = 0; i < demo.size(); ++i) {
        auto const& d = demo[i];
        auto& player = listed_entry(std::string(d.sid));
        player.name = std::string(d.name);
        player.status = std::string(d.status);
        player.seeded_online = d.online;
        // Spaces the times seven minutes apart: the first player was seen now, the ninth 56
        // minutes ago.
        player.last_seen_ms = now - std::int64_t(i) * 7 * 60'000;
        // Goes by position, so the Steam friends have to stay at the front of the table.
        if (i < 5) {
            json::Object entry;
            entry.set("id", json::Value(d.sid));
            entry.set("name", json::Value(d.name));
            entry.set("avatar", json::Value(nullptr));
            entry.set("steamState", json::Value(d.steam_state));
            entry.set("game", d.game.empty() ? json::Value(nullptr) : json::Value(d.game));
            friends.push_back(json::Value(std::move(entry)));
        }
    }
    // These two are not added to m_listed, so inviting them is answered with player_unavailable
    // unless they get listed some other way.
    for (auto [sid, name, state] :
         {std::tuple{"76561190000000201", "Tamsin", 1}, std::tuple{"76561190000000202", "Ivo", 0}}) {
        json::Object entry;
        entry.set("id", json::Value(sid));
        entry.set("name", json::Value(name));
        entry.set("avatar", json::Value(nullptr));
        entry.set("steamState", json::Value(state));
        entry.set("game", state ? json::Value("Deep Rock Galactic") : json::Value(nullptr));
        friends.push_back(json::Value(std::move(entry)));
    }
    m_friends[std::string(default_sid)] = FriendsRecord{.visible = true, .friends = std::move(friends)};
}

} // namespace

void register_social_world_routes(ServiceContext& context, bool demo) {
    // Each handler holds a copy of this pointer, which keeps the world alive after the function
    // returns. Nothing is put into context.state, so a restart loses whatever was listed or
    // invited.
    auto world = std::make_shared<SocialWorld>(context);
    if (demo)
        world->seed_demo();
    auto& routes = context.routes;
    routes.add("GET", "/api/v2/presence/epoch",
               signed_in(context, [world](Request&, Account const& who) { return world->epoch(who); }));
    routes.add("PUT", "/api/v2/presence", signed_in(context, [world](Request& r, Account const& who) {
                   return world->heartbeat(r, who);
               }));
    routes.add("DELETE", "/api/v2/presence", signed_in(context, [world](Request& r, Account const& who) {
                   return world->end_lease(r, who);
               }));
    routes.add("GET", "/api/v2/players", signed_in(context, [world](Request& r, Account const& who) {
                   return world->players(r, who);
               }));
    routes.add("GET", "/api/v2/players/friends",
               signed_in(context, [world](Request&, Account const& who) { return world->friends(who); }));
    routes.add("GET", "/api/v2/presence/invites", signed_in(context, [world](Request& r, Account const& who) {
                   return world->list_invites(r, who);
               }));
    routes.add(
        "POST", "/api/v2/presence/invites",
        signed_in(context, [world](Request& r, Account const& who) { return world->create_invite(r, who); }));
    routes.add(
        "PATCH", "/api/v2/presence/invites/{id}",
        signed_in(context, [world](Request& r, Account const& who) { return world->decide_invite(r, who); }));
    routes.add(
        "DELETE", "/api/v2/presence/invites/{id}",
        signed_in(context, [world](Request& r, Account const& who) { return world->revoke_invite(r, who); }));
    // These handlers are not wrapped in signed_in, as they act on accounts named in the body or on
    // the whole world and need no caller.
    auto& control = context.control_routes;
    control.add("POST", "/__control/social", [world](Request& r) { return world->control(r); });
    control.add("GET", "/__control/social", [world](Request&) { return world->snapshot(); });
    control.add("DELETE", "/__control/social", [world](Request&) {
        world->reset();
        return Response::no_content();
    });
}

} // namespace roost::dev
