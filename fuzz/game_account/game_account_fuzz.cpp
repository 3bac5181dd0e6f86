// Fuzz target for the game-account answer readers, in libFuzzer form: the
// first byte chooses the answer ("a" the web service's account snapshot, "q"
// a login-queue place of the game's backend, "s" its shard, "t" its account
// tokens, anything else the account snapshot), the rest is the body, read as
// the clients read it. Beyond "never crash":
//  - an account view is {"linked":false} or the seven members of a linked
//    account with a known status, verified when it is "linked", copied from
//    the answer, and written it is JSON;
//  - a queue place carries a usable token and a poll delay within its bounds;
//  - a shard is one id of the shard form;
//  - both account tokens are usable.

#include "app/game_link/game_link_api.hpp"
#include "app/game_link/game_protocol.hpp"
#include "base/json_decode.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "fuzz/fuzz_entry.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace roost;
using fuzz::broken;

void fuzz_account(std::string_view body) {
    auto answer = json::decode_text<json::Value>(body);
    if (!answer)
        return;
    auto view = game_account_view_read(*answer);
    if (!view)
        return;
    if (!view->is_object())
        broken("view is not an object");
    auto const& members = view->as_object().members();
    auto const* linked = view->find("linked");
    if (!linked || !linked->is_bool())
        broken("view without its linked flag");
    if (!linked->as_bool()) {
        if (members.size() != 1)
            broken("an unlinked view shows more than its flag");
    } else {
        static constexpr std::array<std::string_view, 7> keys = {
            "bindVerified", "displayName", "fetchedAt", "linked", "snapshot", "stale", "status"};
        if (members.size() != keys.size())
            broken("a linked view without its seven members");
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (members[i].key != keys[i])
                broken("a linked view out of its key order");
            if (members[i].key != "linked" && !(members[i].value == *answer->find(keys[i])))
                broken("a member that is not the answer's");
        }
        auto const& status = view->find("status")->as_string();
        if (status != "linked" && status != "unverified" && status != "needs_relink")
            broken("unknown status");
        if (game_account_status_is_linked(*view->find("status")) && !view->find("bindVerified")->as_bool())
            broken("a linked account that is not verified");
    }
    std::string out;
    json::Writer w(out);
    w.value(*view);
    if (!json::validate(out))
        broken("view is not JSON");
}

// The backend's bodies, read as its client reads them.
std::optional<json::Value> backend_value(std::string_view body) {
    auto value = json::parse(body, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

void fuzz_queue(std::string_view body) {
    auto value = backend_value(body);
    if (!value)
        return;
    auto status = game_protocol_read_queue(*value);
    if (!status)
        return;
    if (!game_protocol_token_ok(status->token))
        broken("a queue place without a usable token");
    if (status->poll_delay_ms < 15'000 || status->poll_delay_ms > 120'000)
        broken("a poll delay out of its bounds");
}

void fuzz_shard(std::string_view body) {
    auto value = backend_value(body);
    if (!value)
        return;
    auto shard = game_protocol_read_shard(*value);
    if (shard && !game_shard_id_ok(*shard))
        broken("a shard id of another form");
}

void fuzz_tokens(std::string_view body) {
    auto value = backend_value(body);
    if (!value)
        return;
    auto tokens = game_protocol_read_tokens(*value);
    if (tokens &&
        (!game_protocol_token_ok(tokens->game_token) || !game_protocol_token_ok(tokens->social_token)))
        broken("an account token that is not usable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    return fuzz::fuzz_tagged(data, size, {{'q', fuzz_queue}, {'s', fuzz_shard}, {'t', fuzz_tokens}},
                             fuzz_account);
}
