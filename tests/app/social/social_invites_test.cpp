// Room invitations between two signed-in players against the stand-in
// service: inviting, listing, accepting, cancelling and following an
// invitation into its room, the order in which the commands check their
// inputs, and answers that arrive after the presence moved on.

#include "app/social/social_invites.hpp"
#include "tests/app/social/social_app.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using testing::kAlice;
using testing::kBruno;
using testing::SocialApp;
using testing::text_of;
using testing::u64_of;

std::string code_of(HeadlessShell::Reply const& reply) {
    auto value = json::decode_text<json::Value>(reply.body);
    return value ? text_of(*value, "code") : reply.body;
}

json::Value view_of(HeadlessShell::Reply const& reply) {
    EXPECT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    auto value = json::decode_text<json::Value>(reply.body);
    return value ? std::move(*value) : json::Value();
}

json::Array const& items(json::Value const& view, std::string_view page) {
    return view.find(page)->find("items")->as_array();
}

struct SocialInvitesTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir root;
    testing::SocialWorld world;
    std::unique_ptr<SocialApp> alice;
    std::unique_ptr<SocialApp> bruno;
    std::string room;

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
        ASSERT_TRUE(world.service.ok()) << world.service.error();
        world.reset();
        alice = app_for(kAlice, "Alice");
        bruno = app_for(kBruno, "Bruno");
        auto made = world.service.control(http::Method::Post, "/api/rooms", R"({"team":"Kestrel"})");
        room = text_of(json::decode_text<json::Value>(made.body).value(), "code");
        ASSERT_EQ(room.size(), 6u) << made.body;
    }
    void TearDown() override { world.reset(); }

    std::unique_ptr<SocialApp> app_for(std::string const& sid, std::string const& name) {
        auto app = std::make_unique<SocialApp>(world.service.base());
        app->sign_in_as(sid, world.service.new_token(sid, name));
        return app;
    }
    void list(SocialApp& app) {
        ASSERT_EQ(app.call("roost_social_set_discovery", R"({"visible":true})").kind, ReplyKind::Resolve);
    }
    void in_room(SocialApp& app) { (*app.settings->lock())->room = RoomRef{room, "Kestrel", "command"}; }

    // Alice, listed and in the room, invites listed Bruno; answers the invitation.
    json::Value invite_bruno() {
        list(*alice);
        list(*bruno);
        in_room(*alice);
        auto view =
            view_of(alice->call("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno)));
        EXPECT_FALSE(items(view, "outgoing").empty());
        return items(view, "outgoing").empty() ? json::Value() : items(view, "outgoing").back();
    }
    json::Value bruno_incoming() {
        return view_of(bruno->call("roost_social_list_invites", R"({"boxName":"incoming","cursor":null})"));
    }
    std::string decide(std::string const& id, std::string const& decision, std::int64_t revision) {
        return code_of(bruno->call(
            "roost_social_decide_invite",
            fmt::format(R"({{"id":"{}","decision":"{}","expectedRevision":{}}})", id, decision, revision)));
    }
};

TEST_F(SocialInvitesTest, AnInvitationGoesFromTheSenderToTheRecipientAndIntoTheRoom) {
    auto invite = invite_bruno();
    auto id = text_of(invite, "id");
    EXPECT_EQ(text_of(invite, "status"), "pending");
    EXPECT_EQ(text_of(invite, "roomCode"), room);
    EXPECT_EQ(text_of(*invite.find("sender"), "name"), "Alice");
    EXPECT_EQ(text_of(*invite.find("recipient"), "name"), "Bruno");
    auto posted = world.service.requests("POST", "/api/v2/presence/invites");
    ASSERT_EQ(posted.size(), 1u);
    auto body = json::decode_text<json::Value>(text_of(posted[0], "body")).value();
    EXPECT_EQ(text_of(body, "leaseId"), *alice->social->presence.lock()->lease_id);
    EXPECT_EQ(text_of(body, "recipientId"), kBruno);
    EXPECT_EQ(text_of(body, "roomCode"), room);
    EXPECT_EQ(text_of(body, "idempotencyKey").size(), 24u);
    EXPECT_EQ(text_of(posted[0], "body").find(R"({"idempotencyKey":)"), 0u);

    // A second invitation is a new one (a new idempotency key each time).
    view_of(alice->call("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno)));
    posted = world.service.requests("POST", "/api/v2/presence/invites");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NE(text_of(json::decode_text<json::Value>(text_of(posted[1], "body")).value(), "idempotencyKey"),
              text_of(body, "idempotencyKey"));

    // Bruno sees both, accepts the first; the accepted copy replaces its item in place.
    auto incoming = bruno_incoming();
    ASSERT_EQ(items(incoming, "incoming").size(), 2u);
    EXPECT_EQ(text_of(*incoming.find("incoming"), "state"), "ready");
    auto accepted =
        view_of(bruno->call("roost_social_decide_invite",
                            fmt::format(R"({{"id":"{}","decision":"accepted","expectedRevision":1}})", id)));
    ASSERT_EQ(items(accepted, "incoming").size(), 2u);
    auto const& first = items(accepted, "incoming")[1];
    EXPECT_EQ(text_of(first, "id"), id);
    EXPECT_EQ(text_of(first, "status"), "accepted");
    auto revision = u64_of(first, "revision");
    EXPECT_EQ(revision, 2u);

    // The join asks the main window alone to enter the room; nothing else goes out.
    bruno->shell.clear_events();
    auto requests = world.service_requests();
    auto joined =
        bruno->call("roost_social_join_invite", fmt::format(R"({{"id":"{}","expectedRevision":2}})", id));
    EXPECT_EQ(joined.kind, ReplyKind::Resolve) << joined.body;
    auto events = bruno->shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "roost://join-room-requested");
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[0].payload, R"({"code":")" + room + R"("})");
    EXPECT_EQ(world.service_requests(), requests);

    // Alice cancels the other one; it stays in "Sent" as the service answered it.
    auto sent = view_of(alice->call("roost_social_list_invites", R"({"boxName":"outgoing"})"));
    auto second = items(sent, "outgoing")[0];
    ASSERT_EQ(text_of(second, "status"), "pending");
    auto revoked = view_of(alice->call("roost_social_revoke_invite",
                                       fmt::format(R"({{"id":"{}","expectedRevision":{}}})",
                                                   text_of(second, "id"), u64_of(second, "revision"))));
    EXPECT_EQ(items(revoked, "outgoing").size(), 2u);
    EXPECT_EQ(text_of(items(revoked, "outgoing")[0], "status"), "revoked");
}

TEST_F(SocialInvitesTest, TheServiceDecidesWhoMayChangeAnInvitationAndAtWhichRevision) {
    auto id = text_of(invite_bruno(), "id");
    bruno_incoming();
    // Only the recipient decides, only the sender cancels.
    auto own = alice->call("roost_social_decide_invite",
                           fmt::format(R"({{"id":"{}","decision":"accepted","expectedRevision":1}})", id));
    EXPECT_EQ(code_of(own), "forbidden");
    EXPECT_EQ(code_of(bruno->call("roost_social_revoke_invite",
                                  fmt::format(R"({{"id":"{}","expectedRevision":1}})", id))),
              "forbidden");
    EXPECT_EQ(decide(id, "declined", 7), "revision_conflict");
    EXPECT_EQ(decide(id, "declined", 1), "");
    EXPECT_EQ(text_of(items(bruno_incoming(), "incoming")[0], "status"), "declined");
}

TEST_F(SocialInvitesTest, EachCommandChecksItsInputsBeforeAnythingElse) {
    // The recipient first, whoever is signed in; then the listing; then the room.
    testing::sign_out(*alice->desktop, 40);
    EXPECT_EQ(code_of(alice->call("roost_social_invite", R"({"recipientId":"7656119000000030"})")),
              "invalid_player");
    alice->sign_in_as(kAlice, world.service.new_token(kAlice, "Alice"));
    EXPECT_EQ(code_of(alice->call("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno))),
              "invisible");
    list(*alice);
    EXPECT_EQ(code_of(alice->call("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno))),
              "room_required");
    alice->settings->poison();
    EXPECT_EQ(code_of(alice->call("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno))),
              "room_unavailable");

    // Decide: the id, then the revision, then the decision, then the lease.
    EXPECT_EQ(decide("has space", "maybe", -1), "invalid_identifier");
    EXPECT_EQ(decide(std::string(65, 'a'), "accepted", 1), "invalid_identifier");
    EXPECT_EQ(decide("i1", "maybe", -1), "bad_revision");
    EXPECT_EQ(decide("i1", "Accepted", 1), "invalid_decision");
    EXPECT_EQ(decide("i1", "accepted", 1), "stale_lease");
    EXPECT_EQ(code_of(bruno->call("roost_social_revoke_invite", R"({"id":"i1","expectedRevision":0})")),
              "stale_lease");
    EXPECT_EQ(code_of(bruno->call("roost_social_revoke_invite", R"({"id":"i.1","expectedRevision":0})")),
              "invalid_identifier");

    // Lists: the box by its exact word, the cursor before any request.
    auto before = world.count("GET", "/api/v2/presence/invites");
    EXPECT_EQ(code_of(bruno->call("roost_social_list_invites", R"({"boxName":"Incoming"})")), "bad_box");
    EXPECT_EQ(code_of(bruno->call("roost_social_list_invites", R"({"boxName":"incoming","cursor":"a/b"})")),
              "bad_cursor");
    EXPECT_EQ(world.count("GET", "/api/v2/presence/invites"), before);
}

TEST_F(SocialInvitesTest, OnlyAnAcceptedUnexpiredCopyWithARoomCodeIsFollowed) {
    auto id = text_of(invite_bruno(), "id");
    bruno_incoming();
    auto join = [&](std::int64_t revision) {
        return code_of(bruno->call("roost_social_join_invite",
                                   fmt::format(R"({{"id":"{}","expectedRevision":{}}})", id, revision)));
    };
    // Still pending, then accepted but asked with another revision.
    EXPECT_EQ(join(1), "invite_changed");
    ASSERT_EQ(decide(id, "accepted", 1), "");
    EXPECT_EQ(join(1), "invite_changed");
    EXPECT_EQ(join(-1), "bad_revision");
    // An outgoing invitation is not the sender's to join.
    EXPECT_EQ(code_of(alice->call("roost_social_join_invite",
                                  fmt::format(R"({{"id":"{}","expectedRevision":2}})", id))),
              "invite_changed");

    // To the millisecond: at the expiry it has expired, one before it has not.
    std::int64_t expires = 0;
    {
        auto presence = bruno->social->presence.lock();
        expires = presence->incoming.items[0].expires_at;
    }
    bruno->wall.set(WallTime{} + std::chrono::milliseconds(expires));
    EXPECT_EQ(join(2), "invite_expired");
    bruno->wall.set(WallTime{} + std::chrono::milliseconds(expires - 1));
    EXPECT_EQ(join(2), "");
    // The expiry is the service's time: a computer clock two hours ahead, as
    // the service's answers taught the desktop, does not end it early.
    bruno->wall.set(WallTime{} + std::chrono::milliseconds(expires - 1) + std::chrono::hours(2));
    bruno->desktop->service_clock().observe(bruno->wall.now(), WallTime{} +
                                                                   std::chrono::milliseconds(expires - 1) -
                                                                   std::chrono::milliseconds(500));
    EXPECT_EQ(join(2), "");

    // A room code that is no room code counts as none.
    for (std::optional<std::string> code :
         {std::optional<std::string>(), std::optional<std::string>("../etc")}) {
        bruno->social->presence.lock()->incoming.items[0].room_code = code;
        EXPECT_EQ(join(2), "invite_expired");
    }
    EXPECT_EQ(bruno->shell.events_named("roost://join-room-requested").size(), 2u);
}

TEST_F(SocialInvitesTest, AChangeForAPresenceThatMovedOnIsNeverSentOrStored) {
    invite_bruno();
    auto sent_before = world.count("POST", "/api/v2/presence/invites");

    // Before: a body whose lease is not the presence's sends nothing.
    json::Object body;
    body.set("leaseId", json::Value("not-the-lease"));
    auto stale = send_invitation_mutation(alice->shell, *alice->desktop, *alice->social, http::Method::Post,
                                          "/api/v2/presence/invites", std::move(body));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "Presence changed before updating the invitation.");
    EXPECT_EQ(world.count("POST", "/api/v2/presence/invites"), sent_before);

    // While: the service keeps its change, the desktop stores nothing of it.
    auto outgoing = alice->social->presence.lock()->outgoing;
    auto held = world.service.fault(R"({"path":"/api/v2/presence/invites","method":"POST","hold":true})");
    auto call = alice->shell.invoke("roost_social_invite", fmt::format(R"({{"recipientId":"{}"}})", kBruno));
    ASSERT_TRUE(world.service.wait_held(held));
    alice->social->presence_revision.fetch_add(1);
    world.release(held);
    auto reply = alice->shell.wait_reply(call, 40s).value();
    EXPECT_EQ(code_of(reply), "stale_request");
    EXPECT_NE(reply.body.find("Presence changed while updating the invitation."), std::string::npos);
    EXPECT_EQ(alice->social->presence.lock()->outgoing, outgoing);

    // A list that returns after the presence moved answers the view as it is.
    held = world.service.fault(R"({"path":"/api/v2/presence/invites","method":"GET","hold":true})");
    alice->shell.clear_events();
    call = alice->shell.invoke("roost_social_list_invites", R"({"boxName":"outgoing"})");
    ASSERT_TRUE(world.service.wait_held(held));
    alice->social->presence_revision.fetch_add(1);
    world.release(held);
    reply = alice->shell.wait_reply(call, 40s).value();
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(alice->social->presence.lock()->outgoing, outgoing);
    EXPECT_TRUE(alice->social_events().empty());
}

} // namespace
} // namespace roost
