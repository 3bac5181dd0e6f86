// Fuzz target for the social answer readers, in libFuzzer form: the first
// byte chooses the answer ("p" a player directory page, "f" the Steam
// friends, "i" an invitations page, "v" one invitation, "e" the presence
// epoch, "h" a heartbeat, anything else the directory page), the rest is the
// body. Beyond "never crash": an accepted answer, written again in the
// service's object form (by the page view's writers of a player and an
// invitation, which show them in that form), reads back as the same records,
// so every field lands where the service put it; and what the readers took is
// text the page can be sent (the written form is JSON).

#include "app/social/social_records.hpp"
#include "app/social/social_view.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "fuzz/fuzz_entry.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace roost;
using fuzz::broken;

// A page of records in the service's object form: `key`'s array, then the
// cursor of the next page.
template <class Record>
std::string write_page(std::string_view key, std::vector<Record> const& records,
                       void (*write)(json::Writer&, Record const&),
                       std::optional<std::string> const& cursor) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key(key);
    w.begin_array();
    for (auto const& record : records)
        write(w, record);
    w.end_array();
    w.member_or_null("nextCursor", cursor);
    w.end_object();
    return out;
}

// Reads `written` back with `read` and checks it against `same`.
template <class Read, class Same>
void reads_back(std::string const& written, Read read, Same same) {
    if (!json::validate(written))
        broken("written answer is not JSON");
    auto back = read(written);
    if (!back)
        broken("written answer is refused");
    if (!same(*back))
        broken("answer does not read back equal");
}

void fuzz_players(std::string_view body) {
    auto page = read_players_wire(body);
    if (!page)
        return;
    reads_back(write_page("players", page->players, social_write_player, page->next_cursor),
               read_players_wire, [&](PlayersWire const& back) {
                   return back.players == page->players && back.next_cursor == page->next_cursor;
               });
}

void fuzz_friends(std::string_view body) {
    auto answer = read_friends_wire(body);
    if (!answer)
        return;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_bool("friendsVisible", answer->friends_visible);
    w.key("friends");
    w.begin_array();
    for (auto const& f : answer->friends) {
        auto const entry = friend_entry_from_wire(f);
        if (entry.id != f.id || entry.app_online || entry.is_self)
            broken("friend entry is not the service's record");
        w.begin_object();
        w.member("id", f.id);
        w.member("name", f.name);
        w.member_or_null("avatar", f.avatar);
        w.member_u64("steamState", f.steam_state);
        w.member_or_null("game", f.game);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    reads_back(out, read_friends_wire, [&](FriendsWire const& back) {
        return back.friends_visible == answer->friends_visible && back.friends == answer->friends;
    });
}

void fuzz_invites(std::string_view body) {
    auto page = read_invites_wire(body);
    if (!page)
        return;
    reads_back(write_page("invites", page->invites, social_write_invite, page->next_cursor),
               read_invites_wire, [&](InvitesWire const& back) {
                   return back.invites == page->invites && back.next_cursor == page->next_cursor;
               });
}

void fuzz_invite(std::string_view body) {
    auto answer = read_invite_wire(body);
    if (!answer)
        return;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("invite");
    social_write_invite(w, answer->invite);
    w.end_object();
    reads_back(out, read_invite_wire, [&](InviteWire const& back) { return back.invite == answer->invite; });
}

void fuzz_epoch(std::string_view body) {
    auto answer = read_presence_epoch_wire(body);
    if (!answer)
        return;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_u64("epoch", answer->epoch);
    w.end_object();
    reads_back(out, read_presence_epoch_wire,
               [&](PresenceEpochWire const& back) { return back.epoch == answer->epoch; });
}

void fuzz_heartbeat(std::string_view body) {
    auto answer = read_heartbeat_wire(body);
    if (!answer)
        return;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_bool("visible", answer->visible);
    w.member("status", answer->status);
    w.member_i64("expiresAt", answer->expires_at);
    w.end_object();
    reads_back(out, read_heartbeat_wire, [&](HeartbeatWire const& back) {
        return back.visible == answer->visible && back.status == answer->status &&
               back.expires_at == answer->expires_at;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    return fuzz::fuzz_tagged(data, size,
                             {{'f', fuzz_friends},
                              {'i', fuzz_invites},
                              {'v', fuzz_invite},
                              {'e', fuzz_epoch},
                              {'h', fuzz_heartbeat}},
                             fuzz_players);
}
