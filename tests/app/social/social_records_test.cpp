// The social answers of the web service as the readers take or refuse them,
// and the players fixture of capture runs with its switch.

#include "app/social/social_qa.hpp"
#include "app/social/social_records.hpp"
#include "tests/app/env_guard.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

// One answer and whether the reader must take it. The text is printed on failure, so it serves as
// the name of the case.
struct Body {
    char const* text;
    bool accepted;
};

TEST(SocialRecords, PlayerPagesKeepTheirRequiredKeysTypesAndDefaults) {
    for (
        auto const& c : {
            Body{R"({"players":[],"nextCursor":null})", true},
            Body{R"({})", true},
            Body{R"({"players":null})", false},
            Body{R"({"players":[{"id":"1","name":"A","status":"available","isSelf":false}]})", true},
            Body{R"({"players":[{"id":"1","name":"A","status":"available"}]})", false},
            Body{R"({"players":[{"id":"1","name":"A","status":"x","isSelf":false,"online":null}]})", false},
            Body{R"({"players":[{"id":"1","name":"A","status":"x","isSelf":false,"lastSeenAt":1.5}]})",
                 false},
            Body{
                R"({"players":[{"id":"1","name":"A","status":"x","isSelf":false,"lastSeenAt":9223372036854775808}]})",
                false},
            Body{R"({"players":[{"id":"1","name":"A","name":"B","status":"x","isSelf":false}]})", false},
            Body{R"({"players":[["1","A",null,"available",false]]})", true},
            Body{R"({"players":[["1","A",null,"available"]]})", false},
            Body{R"({"players":[]} x)", false},
            // A member the reader skips is still JSON or the page is none.
            Body{"{\"extra\":\"\xff\"}", false},
            Body{R"({"extra":{"deep":["\ud800"]},"players":[]})", false},
            Body{R"({"players":[{"id":"1","name":"A","status":"x","isSelf":false,"more":[01]}]})", false},
            Body{R"({"players":[["1","A",null,"available",false,"\q"]]})", false},
        }) {
        EXPECT_EQ(read_players_wire(c.text).has_value(), c.accepted) << c.text;
    }

    // Adjacent literals join into one document that mixes both forms of a player with members the
    // reader does not know, at the top and inside a player.
    auto page = read_players_wire(
        R"({"extra":{"deep":[1,{"a":2}]},"players":[{"id":"1","name":"A","avatar":null,"status":"in_squad",)"
        R"("isSelf":true,"lastSeenAt":-1,"more":true},["2","B","https://x/b.png","available",false,true]],)"
        R"("nextCursor":"c2"})");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->players.size(), 2u);
    // The null avatar becomes no value, the missing online becomes false, and a negative time is
    // taken as it is.
    EXPECT_EQ(page->players[0], (Player{"1", "A", std::nullopt, "in_squad", true, false, -1}));
    // The array stops after online, the sixth value, so the seventh, the time last seen, is left
    // without a value.
    EXPECT_EQ(page->players[1],
              (Player{"2", "B", "https://x/b.png", "available", false, true, std::nullopt}));
    EXPECT_EQ(page->next_cursor, "c2");
}

TEST(SocialRecords, FriendsNeedTheirVisibilityAndASteamStateOfOneByte) {
    for (auto const& c : {
             // The visibility is required, while the list may be missing but not null. The state
             // must fit 0 to 255: 255 passes; 256, -1 and 1.0 do not. A friend as an array needs
             // all five values, so a game that is not known is written as null. That is stricter
             // than for a player, whose last two may be left out. The page itself may be an array
             // too, with the visibility first.
             Body{R"({"friendsVisible":false})", true},
             Body{R"({"friends":[]})", false},
             Body{R"({"friendsVisible":true,"friends":null})", false},
             Body{R"({"friendsVisible":true,"friends":[{"id":"1","name":"F","steamState":255}]})", true},
             Body{R"({"friendsVisible":true,"friends":[{"id":"1","name":"F","steamState":256}]})", false},
             Body{R"({"friendsVisible":true,"friends":[{"id":"1","name":"F","steamState":-1}]})", false},
             Body{R"({"friendsVisible":true,"friends":[{"id":"1","name":"F","steamState":1.0}]})", false},
             Body{R"({"friendsVisible":true,"friends":[["1","F",null,0,null]]})", true},
             Body{R"({"friendsVisible":true,"friends":[["1","F",null,1]]})", false},
             Body{R"([true,[["1","F",null,1,"TARNOCK"]]])", true},
         }) {
        EXPECT_EQ(read_friends_wire(c.text).has_value(), c.accepted) << c.text;
    }
}

TEST(SocialRecords, InvitationsAreWholeOrRefused) {
    // A complete invitation without a room code, which is optional in this form. Its revision is
    // negative on purpose, as the number is signed. The damaged copies below are made from this
    // text.
    std::string const one =
        R"({"id":"i1","sender":{"id":"1","name":"S"},"recipient":{"id":"2","name":"R","avatar":null},)"
        R"("status":"pending","createdAt":1,"updatedAt":2,"expiresAt":3,"revision":-3})";
    for (auto const& c : {
             Body{R"({"invites":[],"nextCursor":null})", true},
             Body{R"({})", true},
             Body{R"({"invites":null})", false},
         }) {
        EXPECT_EQ(read_invites_wire(c.text).has_value(), c.accepted) << c.text;
    }
    auto page = read_invites_wire(R"({"invites":[)" + one + "]}");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->invites[0].revision, -3);
    EXPECT_FALSE(page->invites[0].room_code);

    // One bad member anywhere refuses the whole answer.
    struct Damage {
        // The text to replace must occur in the invitation above exactly as written. If it is not
        // found, std::string::replace throws instead of damaging anything, so change both
        // together.
        char const* from;
        char const* to;
    };
    // In turn: a fraction for a time, a key given twice, a sender without a name, a revision of
    // 2^63, a time given as text, and an unknown member holding the byte 0xe9, which is not UTF-8
    // by itself.
    for (auto const& d : {
             Damage{R"("createdAt":1,)", R"("createdAt":1.5,)"},
             Damage{R"("status":"pending",)", R"("status":"pending","status":"x",)"},
             Damage{R"("name":"S")", R"("nick":"S")"},
             Damage{R"("revision":-3)", R"("revision":9223372036854775808)"},
             Damage{R"("expiresAt":3,)", R"("expiresAt":"3",)"},
             Damage{R"("status":"pending",)", "\"status\":\"pending\",\"note\":\"caf\xe9\","},
         }) {
        // A fresh copy each time, so a case carries only its own damage.
        std::string broken = one;
        broken.replace(broken.find(d.from), std::string_view(d.from).size(), d.to);
        // The sound invitation stands first, so a reader that kept what it had read before the
        // error would be caught here.
        EXPECT_FALSE(read_invites_wire(R"({"invites":[)" + one + "," + broken + "]}")) << broken;
    }
    // The array form holds exactly the nine values, in their order.
    auto wire =
        read_invite_wire(R"({"invite":["i2",["1","S",null],["2","R","a"],"accepted","ROOM42",1,2,3,4]})");
    ASSERT_TRUE(wire);
    // The room code comes fifth, between the status and the four numbers.
    EXPECT_EQ(wire->invite.room_code, "ROOM42");
    EXPECT_EQ(wire->invite.recipient.avatar, "a");
    // Eight values, with the room code left out. The object form may drop that key, but here its
    // place has to be filled, or every value after it would be read as another one.
    EXPECT_FALSE(read_invite_wire(R"({"invite":["i2",["1","S",null],["2","R","a"],"accepted",1,2,3,4]})"));
}

TEST(SocialRecords, PresenceAnswersAreStrict) {
    // Members the reader does not know are passed over. The epoch itself cannot be negative, as
    // the next cases show, while the expiry of a heartbeat can.
    EXPECT_EQ(read_presence_epoch_wire(R"({"epoch":7,"other":1})")->epoch, 7u);
    // Negative, a fraction, missing, a number given as text, and more text after the end of the
    // document.
    for (auto const* bad :
         {R"({"epoch":-1})", R"({"epoch":1.5})", R"({})", R"({"epoch":"7"})", R"({"epoch":7} 8)"})
        EXPECT_FALSE(read_presence_epoch_wire(bad)) << bad;

    auto beat = read_heartbeat_wire(R"({"visible":true,"status":"in_squad","expiresAt":-5})");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->expires_at, -5);
    // A missing expiry, a boolean given as text, and a key given twice with the same value.
    for (auto const* bad :
         {R"({"visible":true,"status":"x"})", R"({"visible":"true","status":"x","expiresAt":1})",
          R"({"visible":true,"visible":true,"status":"x","expiresAt":1})"})
        EXPECT_FALSE(read_heartbeat_wire(bad)) << bad;
}

// An empty list holds no bad id. The first player's 17 digits pass. The second has 16, which turns
// the whole list bad although the first entry is good. The friend's id has the right length but
// ends in a letter, so length alone is not enough.
TEST(SocialRecords, IdChecksStopAtTheFirstBadId) {
    std::vector<Player> players;
    EXPECT_FALSE(players_contain_invalid_id(players));
    players.push_back({"76561190000000001", "A", std::nullopt, "available", false, false, std::nullopt});
    EXPECT_FALSE(players_contain_invalid_id(players));
    players.push_back({"7656119000000001", "B", std::nullopt, "available", false, false, std::nullopt});
    EXPECT_TRUE(players_contain_invalid_id(players));
    std::vector<SteamFriendWire> friends{{"7656119000000000a", "F", std::nullopt, 1, std::nullopt}};
    EXPECT_TRUE(friends_contain_invalid_id(friends));
}

// ---- the players fixture ----

std::string fixture(std::string_view version = "1", std::string_view mode = R"("directory")",
                    std::string_view friends_state = R"("ready")",
                    std::string_view roster_state = R"("stale")",
                    std::string_view friend_id = R"("76561190000000001")") {
    // The arguments are pasted in as raw JSON, so a string must bring its own quotes. That lets a
    // caller put any value in any place. The unknown "extra" member is always there, which shows
    // in each accepted case that it is ignored.
    return std::string(R"({"schemaVersion":)") + std::string(version) + R"(,"mode":)" + std::string(mode) +
           R"(,"friends":{"state":)" + std::string(friends_state) + R"(,"items":[{"id":)" +
           std::string(friend_id) + R"(,"name":"F","steamState":1}]},"roster":{"state":)" +
           std::string(roster_state) +
           R"(,"message":null,"items":[{"id":"76561190000000002","name":"P","status":"available","isSelf":false}]},)"
           R"("extra":[1,2]})";
}

TEST(SocialQaFixture, OnlyAFileThatKeepsEveryRuleIsAFixture) {
    // White space after the document is allowed; a second document, tried below, is not.
    auto good = parse_qa_state_file(fixture() + "\n  ");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->mode, "directory");
    EXPECT_EQ(good->roster.items.size(), 1u);
    EXPECT_EQ(good->friends.items[0].steam_state, 1);
    // "private" is a state for the friends page. The roster refuses the same word below.
    EXPECT_TRUE(parse_qa_state_file(fixture("1", R"("friends-only")", R"("private")")));

    // In turn: two unknown versions, a mode in the wrong case, a state that does not exist, the
    // friends' "private" on the roster, an id of 16 digits, a second document behind the first,
    // and a file without its two pages.
    for (auto const& bad :
         {fixture("2"), fixture("256"), fixture("1", R"("Directory")"),
          fixture("1", R"("directory")", R"("offline")"),
          fixture("1", R"("directory")", R"("ready")", R"("private")"),
          fixture("1", R"("directory")", R"("ready")", R"("ready")", R"("7656119000000000")"),
          fixture() + " {}", std::string(R"({"schemaVersion":1,"mode":"empty"})")}) {
        EXPECT_FALSE(parse_qa_state_file(bad)) << bad;
    }
    // Pages without items are empty pages; the array form is the four values in order.
    auto bare = parse_qa_state_file(R"([1,"empty",{"state":"error"},["ready"]])");
    // The order is version, mode, friends, roster, and each page may have either form: here
    // friends is an object and the roster an array with its state first.
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->friends.items.empty());
    EXPECT_EQ(bare->roster.state, "ready");
}

TEST(SocialQaFixture, TheSwitchNeedsExactlyOneAndAPlainLoopbackBase) {
    testing::EnvGuard env;
    struct Case {
        char const* flag;
        char const* base;
        bool on;
    };
    for (auto const& c : {
             Case{"1", "http://127.0.0.1:8787", true},
             Case{"1", "http://LOCALHOST:1/some/path", true},
             Case{"1", "http://[::1]:9", true},
             Case{"1", "http://[0:0:0:0:0:0:0:1]", true},
             Case{"1", "https://127.0.0.1:8787", false},
             Case{"1", "http://127.0.0.2", false},
             Case{"1", "not a url", false},
             Case{"true", "http://127.0.0.1", false},
             Case{"1 ", "http://127.0.0.1", false},
             Case{"01", "http://127.0.0.1", false},
         }) {
        env.set("TARNOCKROOST_QA_FIXTURES", c.flag);
        EXPECT_EQ(social_qa_fixtures_enabled(c.base), c.on) << c.flag << " " << c.base;
    }
    // The base would pass here, so it is the missing variable alone that turns the switch off.
    env.unset("TARNOCKROOST_QA_FIXTURES");
    EXPECT_FALSE(social_qa_fixtures_enabled("http://127.0.0.1"));
}

TEST(SocialQaFixture, TheCycleReadsTheFileOfTheDataFolderAfresh) {
    testing::EnvGuard env;
    testing::TempDir dir;
    env.set("TARNOCKROOST_QA_FIXTURES", "1");
    env.set("BASTION_DATA_DIR", dir.path().string());
    // The switch is on but the folder is still empty: no file means no fixture.
    EXPECT_FALSE(load_social_qa_fixture("http://127.0.0.1:1"));
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next line reads it.
    std::ofstream(dir.path() / "players-qa-state.json") << fixture();
    // The same call as before now succeeds, so the earlier miss was not remembered.
    EXPECT_TRUE(load_social_qa_fixture("http://127.0.0.1:1"));
    // The file is still in place; the https base is enough to refuse it.
    EXPECT_FALSE(load_social_qa_fixture("https://127.0.0.1:1"));
    // A data folder that is not an absolute path yields no fixture.
    env.set("BASTION_DATA_DIR", "relative/folder");
    EXPECT_FALSE(load_social_qa_fixture("http://127.0.0.1:1"));

    // A page in the "error" state becomes a failed answer, as if the directory could not be
    // reached. Without a message of its own it gets the default text.
    QaRosterPage page{.state = "error", .message = std::nullopt, .items = {}};
    auto failed = qa_roster_page_result(page);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "social_offline");
    EXPECT_EQ(failed.error().message, "The player directory is unavailable.");
    // Differs from a real lost connection, which carries the same code but may be retried.
    EXPECT_FALSE(failed.error().retryable);
    page.message = "Down for the test.";
    EXPECT_EQ(qa_roster_page_result(page).error().message, "Down for the test.");
}

// With no fixture, a loopback capture's never-loaded friends list takes the
// directory's first other player, once; a list that was ever loaded, or a
// directory of the user alone, is left as it is.
TEST(SocialQaFixture, ASyntheticSteamFriendStandsInOnlyForAListNeverLoaded) {
    PresenceState presence;
    // The user's own entry stands first so that the test fails if simply the first entry is taken.
    // Bruno is the first that is not the user.
    presence.roster.items = {
        Player{.id = "76561190000000001", .name = "Me", .status = "available", .is_self = true},
        Player{.id = "76561190000000002", .name = "Bruno", .status = "in_squad", .online = true}};
    add_synthetic_steam_friend(presence);
    EXPECT_EQ(presence.friends.state, "ready");
    EXPECT_EQ(presence.friends.message, "Synthetic Steam friend used by the disposable loopback capture.");
    EXPECT_EQ(presence.friends_visible, true);
    ASSERT_EQ(presence.friends.items.size(), 1u);
    auto const& friend_entry = presence.friends.items[0];
    EXPECT_EQ(friend_entry.id, "76561190000000002");
    EXPECT_EQ(friend_entry.game, "TARNOCK");
    // Game and state are fixed values, as a roster entry has neither. The two app fields below
    // come from Bruno's entry.
    EXPECT_EQ(friend_entry.steam_state, 1);
    EXPECT_TRUE(friend_entry.app_online);
    EXPECT_EQ(friend_entry.app_status, "in_squad");

    PresenceState loaded;
    // The list is marked as loaded but has no items. It is the state, not the number of friends,
    // that decides, so a user who really has no friends is given none.
    loaded.friends.state = "ready";
    loaded.roster.items = presence.roster.items;
    add_synthetic_steam_friend(loaded);
    EXPECT_TRUE(loaded.friends.items.empty());

    PresenceState alone;
    // Nobody but the user is in the directory, so there is no one to copy and the state stays as
    // it began.
    alone.roster.items = {presence.roster.items[0]};
    add_synthetic_steam_friend(alone);
    EXPECT_EQ(alone.friends.state, "idle");
}

} // namespace
} // namespace roost
