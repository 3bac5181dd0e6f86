/*
 * Turns the presence state into the JSON record the front end reads. The snapshot copies the shown
 * fields while the caller holds the lock, and the writers then work on that copy alone. Command
 * answers and pushed events take their text from the same function, so both have one form. Keys
 * appear in the order of the writer calls, so moving a call changes the output.
 */
#include "app/social/social_view.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

// The state, cursor and message are the same for every kind of page; only the entries differ.
// `write_item` runs inside the open array and has to write one complete value per call. A page
// without entries still gets an empty array.
template <typename Item, typename WriteItem>
void write_page(json::Writer& w, std::string_view key, SocialPage<Item> const& page, WriteItem write_item) {
    w.key(key);
    w.begin_object();
    w.member("state", page.state);
    w.key("items");
    w.begin_array();
    for (auto const& item : page.items)
        write_item(w, item);
    w.end_array();
    w.member_or_null("nextCursor", page.next_cursor);
    w.member_or_null("message", page.message);
    w.end_object();
}

void write_friend(json::Writer& w, FriendEntry const& entry) {
    w.begin_object();
    w.member("id", entry.id);
    w.member("name", entry.name);
    w.member_or_null("avatar", entry.avatar);
    w.member_u64("steamState", entry.steam_state);
    w.member_or_null("game", entry.game);
    w.member_bool("appOnline", entry.app_online);
    w.member_or_null("appStatus", entry.app_status);
    w.member_bool("isSelf", entry.is_self);
    w.end_object();
}

// Unlike the item writers, this one writes its own key, because a person is a named member of an
// invitation and not an array element.
void write_person(json::Writer& w, std::string_view key, InvitePerson const& person) {
    w.key(key);
    w.begin_object();
    w.member("id", person.id);
    w.member("name", person.name);
    w.member_or_null("avatar", person.avatar);
    w.end_object();
}

} // namespace

void social_write_player(json::Writer& w, Player const& player) {
    w.begin_object();
    w.member("id", player.id);
    w.member("name", player.name);
    w.member_or_null("avatar", player.avatar);
    w.member("status", player.status);
    w.member_bool("isSelf", player.is_self);
    w.member_bool("online", player.online);
    // Both branches write the key, so a player without a known time gets null and the object keeps
    // the same set of keys.
    if (player.last_seen_at)
        w.member_i64("lastSeenAt", *player.last_seen_at);
    else
        w.member_null("lastSeenAt");
    w.end_object();
}

void social_write_invite(json::Writer& w, Invite const& invite) {
    w.begin_object();
    w.member("id", invite.id);
    write_person(w, "sender", invite.sender);
    write_person(w, "recipient", invite.recipient);
    w.member("status", invite.status);
    if (invite.room_code)
        w.member("roomCode", *invite.room_code);
    w.member_i64("createdAt", invite.created_at);
    w.member_i64("updatedAt", invite.updated_at);
    w.member_i64("expiresAt", invite.expires_at);
    w.member_i64("revision", invite.revision);
    w.end_object();
}

// `signed_in` is passed in because the presence state does not hold it. The lease, epoch, interval
// marks and failure counts are not copied. Discovery follows `visible`, not `listed`, so a fresh
// state whose choice is not yet taken shows as invisible.
SocialView social_view_snapshot(PresenceState const& presence, bool signed_in) {
    SocialView view;
    view.account_generation = presence.account_generation;
    view.request_id = presence.request_id;
    view.signed_in = signed_in;
    view.discovery_visible = presence.visible;
    view.status = presence.status;
    view.friends = presence.friends;
    view.friends_visible = presence.friends_visible;
    view.roster = presence.roster;
    view.incoming = presence.incoming;
    view.outgoing = presence.outgoing;
    view.message = presence.message;
    return view;
}

void serialize_social_view(SocialView const& view, json::Writer& w) {
    w.begin_object();
    w.member_u64("schemaVersion", 1);
    w.member_u64("accountGeneration", view.account_generation);
    w.member_u64("requestId", view.request_id);
    w.member_bool("signedIn", view.signed_in);
    w.member("discovery", view.discovery_visible ? "visible" : "invisible");
    w.member("status", view.status);
    write_page(w, "friends", view.friends, write_friend);
    // Tests whether a value is present, not the value itself: a known false is written as false,
    // and only an unknown one drops the key.
    if (view.friends_visible)
        w.member_bool("friendsVisible", *view.friends_visible);
    write_page(w, "roster", view.roster, social_write_player);
    write_page(w, "incoming", view.incoming, social_write_invite);
    write_page(w, "outgoing", view.outgoing, social_write_invite);
    w.member_or_null("message", view.message);
    w.end_object();
}

std::string social_view_to_text(SocialView const& view) {
    std::string out;
    json::Writer w(out);
    serialize_social_view(view, w);
    return out;
}

std::string social_view_to_response(SocialView view) {
    return social_view_to_text(view);
}

// For the same view, the event carries the same text as a command's answer.
EmitResult emit_social_event(Shell& app, SocialView const& view) {
    return emit_text_event(app, event_names::kSocial, social_view_to_text(view));
}

} // namespace roost
