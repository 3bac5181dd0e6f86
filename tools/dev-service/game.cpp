/*
 * Stands in for a game's login backend and for the web API that links accounts to it, with its
 * state in one in-memory world behind one mutex. A client joins the queue, trades its token for a
 * new one at each check until it is let in, then spends the last token as a pass, with a Steam
 * ticket, to get a game and a social token. A one-use intent and these two tokens make the link,
 * which reads and syncs then work on. Control routes shape the queue, plan answers in advance or
 * choose a scenario that changes what the routes serve.
 */
#include "tools/dev-service/game.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <thread>

namespace roost::dev {

namespace {

constexpr std::string_view kShardId = "3f6c2a9e-8b1d-4c7e-9a50-2d4e6f8a1b3c";
constexpr std::string_view kStubTicketPrefix = "roost-steam-stub-ticket:";
constexpr std::string_view kQaTicket = "0a1b2c3d";
constexpr std::uint64_t kIntentLifetimeMs = 5 * 60 * 1000;
constexpr auto kQaSlowSync = std::chrono::milliseconds(1500);
// Ticket checks of a QA place that is never let in (more than a day's worth).
constexpr std::uint64_t kQaNeverAdmitted = 1'000'000;
// The scenario control route accepts only these names. The handlers compare some of them letter by
// letter, and the queue ones by their common prefix, so a rename has to be made in both places.
constexpr std::array<std::string_view, 10> kQaScenarios = {
    "game-account-connected",          "game-account-home",         "game-account-servers",
    "game-account-disconnected",       "game-account-link",         "game-account-queue",
    "game-account-queue-save",         "game-account-queue-resume", "game-account-queue-admission",
    "game-account-progression-expired"};

// Wall-clock time in milliseconds since the Unix epoch, used for intent expiry and for the
// `fetchedAt` values sent to clients.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The 32 raw bytes, not hex text. They serve as map keys here, so the world holds no token or
// intent in the form the client knows it.
std::string digest(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), out.data());
    return std::string(reinterpret_cast<char const*>(out.data()), out.size());
}

// URL-safe Base64 text without padding of `bytes` random bytes.
std::string random_token(std::size_t bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto b : raw) {
        acc = (acc << 8) | b;
        bits += 8;
        // At most 4 bits are left over from the byte before, so no more than 12 are live here.
        // Older bits stay higher up in `acc` until they shift out, and the mask hides them. Three
        // bytes give four characters.
        while (bits >= 6) {
            out.push_back(alphabet[(acc >> (bits - 6)) & 63]);
            bits -= 6;
        }
    }
    // The last 2 or 4 bits are filled up with zeros on the right. 32 bytes are 256 bits: 42 full
    // characters and 4 bits over, so 43 characters; 24 bytes come out even at 32.
    if (bits > 0)
        out.push_back(alphabet[(acc << (6 - bits)) & 63]);
    return out;
}

// Takes either letter case; "4a" becomes the one byte 74. An odd length or a character that is not
// hex refuses the whole text, while an empty text decodes to an empty string.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// The host a request came to, without its port.
std::string request_host(Request const& request) {
    auto host = request.header("Host").value_or("");
    // An IPv6 host has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty.
    if (host.starts_with('['))
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// What a place starts from when it joins. Position, wait and number of checks are copied into the
// place, so later changes do not reach those already waiting; `poll_ms` is read again for every
// answer, so its changes do.
struct QueueShape {
    std::uint64_t position = 0;
    std::uint64_t eta_ms = 0;
    // Without a value the answer carries null for the poll time.
    std::optional<std::uint64_t> poll_ms = 15'000;
    // Ticket checks before the place is let in; 0 lets it in at once.
    std::uint64_t admit_after = 0;
};

// One waiting client. `step` is how far the position falls at each check; it is worked out at
// joining and kept from then on.
struct Place {
    std::uint64_t position = 0;
    std::uint64_t eta_ms = 0;
    std::uint64_t checks_left = 0;
    std::uint64_t step = 0;
};

// An answer prepared by a test for one path. An empty `method` fits any method. `status` goes out
// with a given body as well as with an error, and a body wins over `code`.
struct Plan {
    std::string method;
    std::string path;
    int status = 500;
    std::optional<std::string> code;
    // Answered as it stands (200) in place of the route.
    std::optional<std::string> body;
    // Uses left; the plan leaves the list when this reaches 0.
    std::uint64_t times = 1;
};

// `syncs` counts the successful syncs since linking and drives the made-up progress.
// `needs_relink` is set by a refused sync and stays set until the account is linked anew or the
// control route clears it.
struct AccountLink {
    std::string display_name;
    std::uint64_t fetched_at = 0;
    std::uint64_t syncs = 0;
    bool needs_relink = false;
};

// The mutex guards all the other members. The route handlers share one world, and a token's digest
// is either in `places` or in `passes`, depending on whether it still waits or already admits.
struct GameWorld {
    std::mutex mutex;
    QueueShape shape;
    // Keyed by the digest of the place's current token.
    std::map<std::string, Place> places;
    // Digests of the admitting tokens not yet used.
    std::map<std::string, bool> passes;
    // Digest of a game or social token → the SteamID it is bound to ("" for any).
    std::map<std::string, std::string> game_tokens;
    // Digest of a link intent → the account that asked for it, and its expiry.
    std::map<std::string, std::pair<std::string, std::uint64_t>> intents;
    // Keyed by the account's SteamID, as `relink` is.
    std::map<std::string, AccountLink> links;
    bool health_enabled = true;
    bool health_key_configured = true;
    // The next sync of these accounts answers needs_relink.
    std::map<std::string, bool> relink;
    // Searched from the front, so of two plans for the same request the older one is used up
    // first.
    std::deque<Plan> plans;
    // The QA capture scenario the game backend and the account API serve
    // ("" for none): its fixture account, queue, servers and syncs.
    std::string scenario;
    // These two counters pace the scenarios whose answers change from call to call. They go back
    // to 0 when a scenario is chosen.
    std::uint64_t scenario_syncs = 0;
    std::uint64_t scenario_server_lists = 0;

    // The caller must hold the mutex. The path must match exactly, with no prefixes. If a plan
    // with two uses is followed by another for the same request, the first answers twice and then
    // the second takes over. With no plan that fits, nothing is returned and the route runs.
    std::optional<Response> planned(Request const& request) {
        for (auto it = plans.begin(); it != plans.end(); ++it) {
            if (it->path != request.path || (!it->method.empty() && it->method != request.method))
                continue;
            // Copied first, because erasing the plan would leave nothing to answer from. The copy
            // is taken before the count goes down, but only its answer is used.
            auto plan = *it;
            if (--it->times == 0)
                plans.erase(it);
            if (plan.body)
                return Response::json(plan.status, *plan.body);
            return Response::error(plan.status, plan.code.value_or("planned"), "Planned by the test.");
        }
        return std::nullopt;
    }
};

// The same `token` member serves both outcomes: the next place token while waiting, the pass once
// allowed in. An admitted answer reports 0 for position and wait whatever the place holds. The
// wait is sent as text, the position as a number.
std::string queue_answer(std::string const& token, Place const& place, QueueShape const& shape,
                         bool allowed) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("token", token);
    w.member_u64("positionInQueue", allowed ? 0 : place.position);
    w.member("eta", std::to_string(allowed ? 0 : place.eta_ms));
    if (shape.poll_ms)
        w.member_u64("pollNextDuration", *shape.poll_ms);
    else
        w.member_null("pollNextDuration");
    w.member_bool("isAllowedIn", allowed);
    w.end_object();
    return out;
}

// Made-up progress that grows with each sync, so answers before and after one differ. Two syncs
// add 2,500 to every role's XP, taking Infantry from 482,110 to 484,610, and 1,000 to the cash,
// making 1,255,300. Amounts are sent as text, and the levels do not move.
json::Value snapshot_of(AccountLink const& link) {
    auto xp = [&](std::uint64_t base) { return std::to_string(base + link.syncs * 1250); };
    auto component = [&](char const* role, std::uint64_t base, int level) {
        return json::Object{{"xpId", std::string("Attribute.Meta.XP.Role.") + role},
                            {"amount", xp(base)},
                            {"rewardedLevel", level}};
    };
    json::Array components{component("Infantry", 482'110, 23), component("Medic", 215'400, 14),
                           component("Recon", 98'020, 9), component("Driver", 61'300, 6)};
    return json::Object{
        {"wallet", json::Object{{"cash", std::to_string(1'254'300 + link.syncs * 500)}, {"goldBars", "37"}}},
        {"season", 4},
        {"mastery", json::Object{{"components", std::move(components)}}}};
}

// The QA fixture account: an unverified binding, 10,000 cash, no gold bars,
// no mastery yet. Once its game connection has expired it still carries the
// roles the service observed before.
json::Value qa_snapshot(bool expired) {
    json::Object snapshot{{"wallet", json::Object{{"cash", "10000"}, {"goldBars", "0"}}},
                          {"season", nullptr},
                          {"mastery", nullptr}};
    if (expired)
        snapshot.set(
            "observedProgression",
            json::Object{{"roles", json::Array{json::Object{
                                       {"id", "support"}, {"xpAmount", "4848"}, {"rewardedLevel", 3}}}}});
    return snapshot;
}

// Has the same members as the ordinary view, but the binding is never verified. A link that needs
// renewal is also marked stale and gets the observed roles in its snapshot; the sync count has no
// effect here.
std::string qa_view_of(AccountLink const& link) {
    return json::to_string(
        json::Value(json::Object{{"bindVerified", false},
                                 {"displayName", link.display_name},
                                 {"fetchedAt", link.fetched_at},
                                 {"linked", true},
                                 {"snapshot", qa_snapshot(link.needs_relink)},
                                 {"stale", link.needs_relink},
                                 {"status", link.needs_relink ? "needs_relink" : "unverified"}}));
}

// Any scenario name, not just the link ones, switches to the fixture view. In the ordinary view a
// link that needs renewal changes only `status`; `stale` stays false.
std::string view_of(AccountLink const& link, std::string const& scenario = {}) {
    if (!scenario.empty())
        return qa_view_of(link);
    return json::to_string(
        json::Value(json::Object{{"bindVerified", true},
                                 {"displayName", link.display_name},
                                 {"fetchedAt", link.fetched_at},
                                 {"linked", true},
                                 {"snapshot", snapshot_of(link)},
                                 {"stale", false},
                                 {"status", link.needs_relink ? "needs_relink" : "linked"}}));
}

// Builds a row with common defaults, such as 64 players, 4 reserved places and levels 0 to 100,
// which the fixture list overwrites afterwards. An absent variant is written as null, and
// progression persists only on official servers.
json::Value server_row(std::string id, std::string name, std::string zone, std::string map, int players,
                       bool official, bool passworded, std::optional<std::string> variant) {
    return json::Object{{"id", std::move(id)},
                        {"name", std::move(name)},
                        {"official", official},
                        {"zone", std::move(zone)},
                        {"map", std::move(map)},
                        {"variant", variant ? json::Value(*variant) : json::Value(nullptr)},
                        {"experience", "standard"},
                        {"sky", "day"},
                        {"players", players},
                        {"maxPlayers", 64},
                        {"reserved", 4},
                        {"passworded", passworded},
                        {"levelMin", 0},
                        {"levelMax", 100},
                        {"cl", "1.6.41207"},
                        {"persistProgression", official}};
}

// The QA server list: a full community server in Madrid and an official one
// of no map yet and no level cap, whose blanks the page fills in.
std::string qa_servers_of(std::string const& region, bool cached) {
    json::Value madrid =
        server_row("qa-mad-01", "Madrid", "es-madrid", "bakurani", 34, false, false, std::nullopt);
    madrid.as_object().set("maxPlayers", 100);
    madrid.as_object().set("reserved", 0);
    // The empty map text is only a filler for the parameter; it is replaced by null below.
    json::Value community =
        server_row("qa-com-01", "QA Community", "es-madrid", "", 0, true, false, std::nullopt);
    community.as_object().set("map", nullptr);
    community.as_object().set("maxPlayers", 30);
    community.as_object().set("reserved", 0);
    community.as_object().set("levelMax", 0);
    // The rows are the same for every region; the one asked for is only echoed.
    return json::to_string(
        json::Value(json::Object{{"servers", json::Array{std::move(madrid), std::move(community)}},
                                 {"region", region},
                                 {"fetchedAt", now_ms()},
                                 {"cached", cached}}));
}

// A region that is not listed here gets an empty list with status 200, not an error.
std::string servers_of(std::string const& region) {
    json::Array rows;
    if (region == "na-central") {
        rows.push_back(server_row("na-c-01", "NA Central #1 Official", "us-chicago", "bakurani", 58, true,
                                  false, "conquest"));
        rows.push_back(server_row("na-c-02", "NA Central #2 Official", "us-chicago", "ozeti", 41, true, false,
                                  "frontline"));
        rows.push_back(server_row("na-c-07", "Roost Squad Night", "us-dallas", "zestafona", 23, false, true,
                                  std::nullopt));
        rows.push_back(
            server_row("na-c-11", "Midwest Milsim", "us-kansas", "bakurani", 12, false, false, "milsim"));
    } else if (region == "eu-west") {
        rows.push_back(server_row("eu-w-01", "EU West #1 Official", "nl-amsterdam", "ozeti", 62, true, false,
                                  "conquest"));
        rows.push_back(server_row("eu-w-04", "Tarnock Veterans", "de-frankfurt", "zestafona", 30, false, true,
                                  "frontline"));
    }
    return json::to_string(json::Value(json::Object{
        {"servers", std::move(rows)}, {"region", region}, {"fetchedAt", now_ms()}, {"cached", false}}));
}

// The SteamID a ticket names: "" for the QA placeholder, nothing when unusable.
std::optional<std::string> ticket_steam_id(std::string_view ticket_hex) {
    // Compared before decoding: the placeholder is valid hex but lacks the prefix, so the check
    // below would refuse it. The empty result means a session bound to no account, which is not
    // the same as no result.
    if (ticket_hex == kQaTicket)
        return std::string();
    auto bytes = from_hex(ticket_hex);
    // A usable ticket is the hex form of the prefix followed directly by the SteamID.
    if (!bytes || !bytes->starts_with(kStubTicketPrefix))
        return std::nullopt;
    auto sid = bytes->substr(kStubTicketPrefix.size());
    // Exactly 17 digits and nothing after them, so trailing bytes make the ticket unusable.
    if (sid.size() != 17 || sid.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return sid;
}

// A missing member and one of another type look the same to the caller; numbers are not turned
// into text.
std::optional<std::string> text_member(json::Value const& body, std::string_view key) {
    auto const* v = body.find(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->as_string();
}

// Text holding digits does not count as a number.
std::optional<std::uint64_t> u64_member(json::Value const& object, std::string_view key) {
    auto const* v = object.find(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->as_number().to_u64();
}

} // namespace

// Creates the world and registers every route on it. Each handler holds a shared pointer, so the
// world lives as long as the routes do. The backend routes lock the mutex themselves, while the
// account routes get the lock and the plan lookup from a wrapper.
void register_game_routes(ServiceContext& context) {
    auto world = std::make_shared<GameWorld>();
    auto& routes = context.routes;

    // The two names usually reach the same machine but count as two origins here: the info and
    // queue routes answer on the first, signing in on the second. The origin is checked before the
    // plans, so a request to the wrong host gets a 404 and uses up no plan.
    auto on_game_origin = [](Request const& r) { return request_host(r) == "127.0.0.1"; };
    auto on_social_origin = [](Request const& r) { return request_host(r) == "localhost"; };
    auto not_here = [] { return Response::error(404, "not_found", "No such route on this origin."); };

    // ---- the game backend ----

    routes.add("GET", "/v1/info", [=](Request& r) {
        if (!on_game_origin(r))
            return not_here();
        std::lock_guard lock(world->mutex);
        if (auto planned = world->planned(r))
            return *planned;
        return Response::json(
            200, json::to_string(json::Value(json::Object{
                     {"gameShardId", std::string(kShardId)},
                     {"shards",
                      json::Array{json::Object{{"gameShardId", std::string(kShardId)}, {"name", "live-na"}}}},
                     {"version", "1.6.41207"}})));
    });

    routes.add("POST", "/v1/loginqueue/getinqueuev1", [=](Request& r) {
        if (!on_game_origin(r))
            return not_here();
        std::lock_guard lock(world->mutex);
        if (auto planned = world->planned(r))
            return *planned;
        // A reference into the world, valid because the mutex stays locked until the handler
        // returns.
        auto const& shape = world->shape;
        auto token = random_token(24);
        // The step spreads the position over the checks: position 10 with 3 checks gives 10 / 3 =
        // 3. It is at least 1, so position 9 with 1,000,000 checks still moves. With no checks
        // there is no division by zero, and the place is never stored.
        Place place{shape.position, shape.eta_ms, shape.admit_after,
                    shape.admit_after ? std::max<std::uint64_t>(1, shape.position / shape.admit_after) : 0};
        bool allowed = shape.admit_after == 0;
        // Let in at once, the first token is already a pass and needs no check.
        if (allowed)
            world->passes[digest(token)] = true;
        else
            world->places[digest(token)] = place;
        return Response::json(200, queue_answer(token, place, shape, allowed));
    });

    routes.add("POST", "/v1/loginqueue/checkticketv1", [=](Request& r) {
        if (!on_game_origin(r))
            return not_here();
        std::lock_guard lock(world->mutex);
        if (auto planned = world->planned(r))
            return *planned;
        auto body = json::parse(r.body);
        auto token = body ? text_member(*body, "token") : std::nullopt;
        if (!token)
            return Response::error(400, "invalid_request", "A queue token is required.");
        auto found = world->places.find(digest(*token));
        if (found == world->places.end())
            return Response::error(401, "queue_token_invalid", "The queue token is not known.");
        // Copied before the entry is erased. Each token is good for one check, so sending an old
        // one again answers 401 and the client must carry on with the renewed one.
        auto place = found->second;
        world->places.erase(found);
        place.checks_left = place.checks_left ? place.checks_left - 1 : 0;
        // While checks remain, the position never falls below 1; only admission makes it 0. From
        // 10 with a step of 3 and 3 checks, the answers are 7, 4 and then 0 with admission.
        place.position =
            place.checks_left ? (place.position > place.step ? place.position - place.step : 1) : 0;
        // `checks_left` has already gone down, so adding 1 gives the count before this check, and
        // the wait shrinks evenly: 90,000 with 3 checks becomes 90,000 * 2 / 3 = 60,000, then
        // 60,000 * 1 / 2 = 30,000, then 0.
        place.eta_ms = place.checks_left ? place.eta_ms * place.checks_left / (place.checks_left + 1) : 0;
        auto renewed = random_token(24);
        bool allowed = place.checks_left == 0;
        if (allowed)
            world->passes[digest(renewed)] = true;
        else
            world->places[digest(renewed)] = place;
        return Response::json(200, queue_answer(renewed, place, world->shape, allowed));
    });

    routes.add("POST", "/v1/account/authenticateorcreatev2", [=](Request& r) {
        if (!on_social_origin(r))
            return not_here();
        std::lock_guard lock(world->mutex);
        if (auto planned = world->planned(r))
            return *planned;
        auto body = json::parse(r.body);
        if (!body || !body->is_object())
            return Response::error(400, "invalid_request", "A JSON object is required.");
        auto pass = text_member(*body, "loginQueuePassToken");
        auto shard = text_member(*body, "gameShardId");
        auto provider = text_member(*body, "providerId");
        auto ticket = text_member(*body, "providerToken");
        // Looking up the pass also spends it. This comes before the checks of shard, provider and
        // ticket, so a request refused by one of those has used its pass, and the client has to
        // queue again.
        if (!pass || world->passes.erase(digest(*pass)) == 0)
            return Response::error(401, "pass_invalid", "The login queue pass is not valid.");
        // An absent member compares unequal to the expected text, so it is refused like a wrong
        // one.
        if (shard != kShardId || provider != "STEAM")
            return Response::error(400, "invalid_request", "Unknown shard or provider.");
        auto sid = ticket ? ticket_steam_id(*ticket) : std::nullopt;
        if (!sid)
            return Response::error(401, "ticket_invalid", "The Steam ticket was refused.");
        auto game = random_token(32), social = random_token(32);
        // Both tokens are bound to the SteamID from the ticket, or to none for the placeholder.
        // Linking does not use them up, so the same pair can serve for a later link.
        world->game_tokens[digest(game)] = *sid;
        world->game_tokens[digest(social)] = *sid;
        return Response::json(
            200, json::to_string(json::Value(json::Object{
                     {"pragmaTokens", json::Object{{"pragmaGameToken", game}, {"pragmaSocialToken", social}}},
                     {"player", json::Object{{"displayName", "RoostDeveloper#4417"}}}})));
    });

    // ---- the web service's game-account API ----

    auto with_plans = [world](auto handler) {
        return [world, handler](Request& r, Account const& account) {
            std::lock_guard lock(world->mutex);
            if (auto planned = world->planned(r))
                return *planned;
            return handler(r, account);
        };
    };

    routes.add("GET", "/api/v2/game/health",
               signed_in(context, with_plans([world](Request&, Account const&) {
                             return Response::json(
                                 200, json::to_string(json::Value(
                                          json::Object{{"enabled", world->health_enabled},
                                                       {"keyConfigured", world->health_key_configured}})));
                         })));

    routes.add("POST", "/api/v2/game/link-intent",
               signed_in(context, with_plans([world](Request&, Account const& who) {
                             auto id = random_token(32);
                             auto expires = now_ms() + kIntentLifetimeMs;
                             // An account may have several intents open at once. The client gets
                             // the plain id, and the map keeps its digest with the owner and an
                             // expiry 300,000 ms ahead.
                             world->intents[digest(id)] = {who.sid, expires};
                             return Response::json(200, json::to_string(json::Value(json::Object{
                                                            {"attemptId", id}, {"expiresAt", expires}})));
                         })));

    routes.add(
        "POST", "/api/v2/game/link",
        signed_in(context, with_plans([world](Request& r, Account const& who) {
                      auto body = json::parse(r.body);
                      if (!body || !body->is_object())
                          return Response::error(400, "invalid_request", "A JSON object is required.");
                      auto id = text_member(*body, "attemptId");
                      auto game = text_member(*body, "pragmaGameToken");
                      auto social = text_member(*body, "pragmaSocialToken");
                      // Checked before the intent is looked up, so an incomplete request does not
                      // use it up.
                      if (!id || !game || !social)
                          return Response::error(400, "invalid_request",
                                                 "attemptId and both game tokens are required.");
                      auto intent = world->intents.find(digest(*id));
                      // An unknown intent, one of another account and an expired one get the same
                      // answer. At the exact millisecond of its expiry an intent no longer counts.
                      if (intent == world->intents.end() || intent->second.first != who.sid ||
                          intent->second.second <= now_ms())
                          return Response::error(409, "busy", "The link attempt is unknown or has expired.");
                      // Spent before the tokens are checked, so a retry after a refused token
                      // needs a new intent.
                      world->intents.erase(intent);
                      // Both tokens must be known, and each must be bound to this account or to
                      // none. A refusal returns before the link is touched, so an earlier link
                      // survives a failed attempt.
                      for (auto const* token : {&*game, &*social}) {
                          auto bound = world->game_tokens.find(digest(*token));
                          if (bound == world->game_tokens.end())
                              return Response::error(401, "invalid_token", "The game session is not known.");
                          if (!bound->second.empty() && bound->second != who.sid)
                              return Response::error(409, "account_mismatch",
                                                     "This game session belongs to another account.");
                      }
                      auto& link = world->links[who.sid];
                      // Replaces the whole link, so linking again starts with 0 syncs and no need
                      // for renewal.
                      link = AccountLink{.display_name = who.name, .fetched_at = now_ms()};
                      return Response::json(200, view_of(link, world->scenario));
                  })));

    routes.add("GET", "/api/v2/game/me",
               signed_in(context, with_plans([world](Request&, Account const& who) {
                             auto found = world->links.find(who.sid);
                             if (found == world->links.end() &&
                                 world->scenario == "game-account-progression-expired") {
                                 // The QA account was linked before this run, and its game
                                 // connection has expired since: its next sync says so.
                                 found = world->links
                                             .emplace(who.sid, AccountLink{.display_name = who.name,
                                                                           .fetched_at = now_ms()})
                                             .first;
                                 // This read still shows the link as unverified. The mark makes
                                 // the next sync fail and set `needs_relink`, and from then on
                                 // reads are stale and carry the observed roles.
                                 world->relink[who.sid] = true;
                             }
                             // Having no link is a normal answer for a read, whereas a sync
                             // without one gets a 404.
                             if (found == world->links.end())
                                 return Response::json(200, R"({"linked":false})");
                             return Response::json(200, view_of(found->second, world->scenario));
                         })));

    // Kept in a variable because the route below may have to wait before it runs. The scenario
    // cases come first, as they override the ordinary outcome for a linked account.
    auto sync = with_plans([world](Request&, Account const& who) {
        auto found = world->links.find(who.sid);
        // Later syncs in this scenario find no link and get the 404 below, until the account links
        // again.
        if (world->scenario == "game-account-disconnected" && found != world->links.end()) {
            // The account was unlinked elsewhere: the sync finds no link.
            world->links.erase(found);
            return Response::json(200, R"({"linked":false})");
        }
        // The counter moves only in this scenario and only for a linked account, because && stops
        // at the first false part. The first sync makes it 1 and goes on; the second makes it 2
        // and fails, as do those after it.
        if (world->scenario == "game-account-link" && found != world->links.end() &&
            ++world->scenario_syncs > 1)
            return Response::error(503, "service_unavailable",
                                   "The account service is temporarily unavailable.");
        if (found == world->links.end())
            return Response::error(404, "not_linked", "No game account is linked.");
        auto& link = found->second;
        // Looking up the mark adds a false one for an account that had none, which reads the same
        // as no mark. Once refused, the link itself remembers it, and neither its sync count nor
        // its fetch time changes.
        if (world->relink[who.sid] || link.needs_relink) {
            link.needs_relink = true;
            return Response::error(409, "needs_relink", "The game session must be renewed.");
        }
        // The count feeds the snapshot, so this answer already shows the higher figures.
        ++link.syncs;
        link.fetched_at = now_ms();
        return Response::json(200, view_of(link, world->scenario));
    });
    routes.add("POST", "/api/v2/game/sync", signed_in(context, [world, sync](Request& r, Account const& who) {
                   // The QA link scenario's first sync takes its time, so that the
                   // page's busy state can be seen.
                   bool slow = false;
                   {
                       // The lock covers only this look at the state. Held through the wait, it
                       // would stall every other game route for 1.5 seconds, and `sync` locks the
                       // same mutex again. The counter is only read here; `sync` raises it, and
                       // only for a linked account, so syncs before there is a link are slow too.
                       std::lock_guard lock(world->mutex);
                       slow = world->scenario == "game-account-link" && world->scenario_syncs == 0;
                   }
                   if (slow)
                       std::this_thread::sleep_for(kQaSlowSync);
                   return sync(r, who);
               }));

    routes.add("GET", "/api/v2/game/servers",
               signed_in(context, with_plans([world](Request& r, Account const&) {
                             auto region = r.query_param("region");
                             // Checked before the scenario, so a request without a region does not
                             // advance the count of lists.
                             if (!region || region->empty())
                                 return Response::error(400, "invalid_request", "A region is required.");
                             // The count runs over all accounts and regions together: the first
                             // list says `cached` false, the second true, and from the third on
                             // the answer is 503 until a scenario is chosen again.
                             if (world->scenario == "game-account-servers") {
                                 // Fresh, then cached, then failing.
                                 auto n = ++world->scenario_server_lists;
                                 if (n > 2)
                                     return Response::error(503, "upstream_unavailable",
                                                            "The server list is unavailable.");
                                 return Response::json(200, qa_servers_of(*region, n == 2));
                             }
                             return Response::json(200, servers_of(*region));
                         })));

    routes.add("DELETE", "/api/v2/game/link",
               signed_in(context, with_plans([world](Request&, Account const& who) {
                             // Erasing what is not there does nothing, so unlinking twice gives
                             // the same answer. The pending renewal mark goes with the link, while
                             // the game tokens stay known.
                             world->links.erase(who.sid);
                             world->relink.erase(who.sid);
                             return Response::no_content();
                         })));

    // ---- control ----

    context.control_routes.add("POST", "/__control/game", [world](Request& r) {
        // The sections below are independent. One that is missing or of the wrong type is skipped,
        // its state stays as it was, and the answer is still ok.
        auto body = json::parse(r.body);
        if (!body || !body->is_object())
            return Response::error(400, "invalid_request", "A JSON object is required.");
        std::lock_guard lock(world->mutex);
        if (auto const* queue = body->find("queue"); queue && queue->is_object()) {
            // Starts from the defaults rather than the current shape, so a member left out is
            // reset. Sending only a position gives a wait of 0, a poll time of 15,000 and
            // admission at once.
            QueueShape shape;
            shape.position = u64_member(*queue, "position").value_or(0);
            shape.eta_ms = u64_member(*queue, "etaMs").value_or(0);
            // Left out, the poll time stays at 15,000; an explicit null removes it, so the answers
            // carry null.
            if (auto const* poll = queue->find("pollMs"))
                shape.poll_ms = poll->is_null() ? std::nullopt : u64_member(*queue, "pollMs");
            shape.admit_after = u64_member(*queue, "admitAfter").value_or(0);
            world->shape = shape;
        }
        if (auto const* expire = body->find("expireQueue");
            expire && expire->is_bool() && expire->as_bool()) {
            // Waiting tokens and unused passes both go, so a client at either stage is refused
            // with 401 and must queue again. Game tokens already handed out are kept.
            world->places.clear();
            world->passes.clear();
        }
        if (auto const* health = body->find("health"); health && health->is_object()) {
            // A flag left out counts as true and does not keep its last value: sending only
            // `enabled` false turns `keyConfigured` back on.
            auto flag = [&](std::string_view key, bool fallback) {
                auto const* v = health->find(key);
                return v && v->is_bool() ? v->as_bool() : fallback;
            };
            world->health_enabled = flag("enabled", true);
            world->health_key_configured = flag("keyConfigured", true);
        }
        if (auto const* relink = body->find("relink"); relink && relink->is_object()) {
            for (auto const& [sid, on] : relink->as_object()) {
                // Switching the mark off must also clear the flag on the link, because a sync is
                // refused when either of them is set.
                world->relink[sid] = on.is_bool() && on.as_bool();
                if (auto link = world->links.find(sid); link != world->links.end() && !world->relink[sid])
                    link->second.needs_relink = false;
            }
        }
        // New plans go behind those already waiting. A plan left without details fits any method,
        // has status 500 and is used once.
        if (auto const* plans = body->find("plans"); plans && plans->is_array()) {
            for (auto const& p : plans->as_array()) {
                Plan plan;
                plan.method = text_member(p, "method").value_or("");
                plan.path = text_member(p, "path").value_or("");
                plan.status = static_cast<int>(u64_member(p, "status").value_or(500));
                plan.code = text_member(p, "error");
                plan.body = text_member(p, "body");
                plan.times = u64_member(p, "times").value_or(1);
                world->plans.push_back(std::move(plan));
            }
        }
        // Runs after the plans are added, so a request with both leaves no plans at all.
        if (auto const* clear = body->find("clearPlans"); clear && clear->is_bool() && clear->as_bool())
            world->plans.clear();
        return Response::json(200, R"({"ok":true})");
    });

    // A QA capture scenario's fixtures; the game link's own rules stay. A
    // switch forgets the links, their renewals and the planned answers, and
    // keeps the places in the login queue, which a later run resumes.
    context.control_routes.add("POST", "/__control/game/scenario", [world](Request& r) {
        auto body = json::parse(r.body);
        auto name = body && body->is_object() ? text_member(*body, "name") : std::nullopt;
        // A missing name is refused like an unknown one, and nothing changes in either case. The
        // empty name is not in the list, so a scenario can be swapped for another here but not
        // switched off.
        if (!name || std::find(kQaScenarios.begin(), kQaScenarios.end(), *name) == kQaScenarios.end())
            return Response::error(400, "invalid_request", "A game-account scenario name is required.");
        std::lock_guard lock(world->mutex);
        world->scenario = *name;
        world->scenario_syncs = 0;
        world->scenario_server_lists = 0;
        // Passes and game tokens are left alone, as the places are, so a client that has already
        // signed in to the game can link again with a new intent.
        world->links.clear();
        world->relink.clear();
        world->intents.clear();
        world->plans.clear();
        world->health_enabled = true;
        world->health_key_configured = true;
        // The fixture queue: place 9, 90 s, its next check two minutes away
        // and never let in; admission lets a place in at its next check.
        bool queued = name->starts_with("game-account-queue");
        bool admitted = *name == "game-account-queue-admission";
        // In the admission scenario a new place waits at 9 and its first check lets it in. In the
        // other queue scenarios it stays in line, and outside them every count is 0, so joining
        // admits at once.
        world->shape = QueueShape{.position = queued ? 9u : 0u,
                                  .eta_ms = queued ? 90'000u : 0u,
                                  .poll_ms = queued ? 120'000u : 15'000u,
                                  .admit_after = admitted ? 1u
                                                 : queued ? kQaNeverAdmitted
                                                          : 0u};
        // Places from an earlier run keep their position and step but take on the new number of
        // checks. With 1 left the next check admits; with 1,000,000 left a wait of 90,000 falls
        // only to 89,999 at the next one. Scenarios without a queue also keep old places waiting.
        for (auto& [token, place] : world->places)
            place.checks_left = admitted ? 1 : kQaNeverAdmitted;
        return Response::json(200, R"({"ok":true})");
    });

    // Reports counts rather than the digests themselves, and the links in SteamID order, as the
    // map keeps them. `needsRelink` shows the flag on the link, so a renewal that is marked but
    // not yet met by a sync still reads false.
    context.control_routes.add("GET", "/__control/game", [world](Request&) {
        std::lock_guard lock(world->mutex);
        json::Array linked;
        for (auto const& [sid, link] : world->links)
            linked.push_back(json::Object{{"sid", sid}, {"needsRelink", link.needs_relink}});
        return Response::json(
            200, json::to_string(json::Value(json::Object{{"places", world->places.size()},
                                                          {"passes", world->passes.size()},
                                                          {"gameTokens", world->game_tokens.size()},
                                                          {"links", std::move(linked)},
                                                          {"plans", world->plans.size()}})));
    });
}

} // namespace roost::dev
