// Acting on another player's squad post through the dispatcher against
// dev-service over HTTPS: asking to join and withdrawing, joining the room of
// a post (the checks in their order, the expiry by the injected clock, the
// room code the join passes on, and the events), reports and blocks.

#include "tests/app/squad_posts/lfg_fixture.hpp"

namespace roost {
namespace {

using testing::kJoinerSid;
using testing::kOwnerSid;
using testing::post_json;

// Equal to the time the fixture's clock starts at, in milliseconds, so an expiry of kNow + 1 has
// one millisecond left.
constexpr std::int64_t kNow = 2'000'000'000'000;

class LfgJoin : public testing::LfgCommandSuite<LfgJoin> {
protected:
    // The id is not escaped, so it must hold no quote or backslash; "a/b" is fine as JSON and
    // reaches the command's own check.
    static std::string join_args(std::string_view id, std::int64_t revision) {
        return fmt::format(R"({{"id":"{}","expectedRevision":{}}})", id, revision);
    }
    std::vector<HeadlessShell::RecordedEvent> joins() {
        return shell.events_named("roost://join-room-requested");
    }
};

TEST_F(LfgJoin, TheJoinChecksInItsOrderAndStoresNothingOnFailure) {
    // Nobody is signed in yet, so these codes show that the arguments are judged before the
    // account. Only the fourth call, with good arguments, gets as far as signed_out.
    EXPECT_EQ(
        refused("roost_lfg_join", join_args("sq-1", -1)),
        command_error_new("bad_revision", "That item revision is invalid. Reload before trying again."));
    EXPECT_EQ(refused("roost_lfg_join", join_args(std::string(65, 'a'), 1)).code, "invalid_identifier");
    EXPECT_EQ(refused("roost_lfg_join", join_args("a/b", 1)).code, "invalid_identifier");
    EXPECT_EQ(refused("roost_lfg_join", join_args("sq-1", 1)).code, "signed_out");
    // The refusals so far came from the desktop itself: the service was not asked for this post.
    EXPECT_TRUE(sent("/api/v2/lfg/sq-1").empty());

    sign_in();
    // The service's own answer is replaced by each case's post.
    control->plant(post_json({.id = "sq-1"}));
    // The fault's body is JSON text held in a JSON string, so the post is wrapped in a string
    // Value and serialised, which adds the quotes and escapes.
    auto answer = [&](std::string const& post) {
        control->fault(R"({"path":"/api/v2/lfg/sq-1","method":"GET","body":)" +
                       json::to_string(json::Value("{\"post\":" + post + "}")) + "}");
    };
    struct Case {
        std::string post;
        std::string code;
    };
    // Shows the order revision, status, expiry, room code. The first post fails on revision and
    // status and reports the revision. "Open" is not "open". An end equal to kNow is already over,
    // while kNow + 1 passes and lets the room code decide. ABC10X has six letters and digits,
    // which the post rules accept, yet the join refuses it.
    Case const cases[] = {
        // Changed and closed: the revision is judged first.
        {post_json({.id = "sq-1", .status = "closed", .revision = 2, .extra = R"(,"roomCode":"ABCDEF")"}),
         "post_changed"},
        {post_json({.id = "sq-1", .status = "Open", .extra = R"(,"roomCode":"ABCDEF")"}), "post_expired"},
        {post_json({.id = "sq-1", .expires_at = kNow, .extra = R"(,"roomCode":"ABCDEF")"}), "post_expired"},
        {post_json({.id = "sq-1", .expires_at = kNow + 1}), "invite_unavailable"},
        {post_json({.id = "sq-1", .expires_at = kNow + 1, .extra = R"(,"roomCode":null)"}),
         "invite_unavailable"},
        // A code the room join would refuse is not passed on.
        {post_json({.id = "sq-1", .expires_at = kNow + 1, .extra = R"(,"roomCode":"ABC10X")"}),
         "invite_unavailable"},
        {post_json({.id = "sq-1", .expires_at = kNow + 1, .extra = R"(,"roomCode":"ABCDEFG")"}),
         "invite_unavailable"},
    };
    for (auto const& c : cases) {
        answer(c.post);
        // The join expects revision 1, the default of PostFields, so only the first case differs
        // in it.
        EXPECT_EQ(refused("roost_lfg_join", join_args("sq-1", 1)).code, c.code) << c.post;
    }
    // A refused join announces neither a changed view nor a room to join.
    EXPECT_TRUE(lfg_events().empty());
    EXPECT_TRUE(joins().empty());
    // Nothing is stored before the reload.
    EXPECT_EQ(social->lfg_state.lock()->request_id, 0u);
}

TEST_F(LfgJoin, AJoinReloadsThenAsksTheMainWindowToJoinTheNormalisedCode) {
    sign_in();
    // Replaces only the answer for this one post, giving it a room code with spaces around it and
    // in lower case.
    control->fault(
        R"({"path":"/api/v2/lfg/sq-1","method":"GET","body":)" +
        json::to_string(json::Value(
            "{\"post\":" +
            post_json(
                {.id = "sq-1", .expires_at = kNow + 1, .revision = 3, .extra = R"(,"roomCode":" abc234 ")"}) +
            "}")) +
        "}");
    control->plant(post_json({.id = "sq-1", .expires_at = kNow + 1, .revision = 3}));
    auto view = ok("roost_lfg_join", join_args("sq-1", 3));
    EXPECT_EQ(text(view, "view"), "browse");
    // The request id starts at 0, so 1 means that the join stored one reload.
    EXPECT_EQ(number(view, "requestId"), 1);

    auto events = shell.events();
    // Stops the test on any other count, as both events are indexed below. Their order matters:
    // the view's change is announced first, with no target, then the room join, addressed to the
    // main window alone.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "roost://lfg");
    EXPECT_FALSE(events[0].target);
    EXPECT_EQ(events[1].event, "roost://join-room-requested");
    EXPECT_EQ(events[1].target, std::optional<std::string>("main"));
    // The code " abc234 " arrives trimmed and in upper case.
    EXPECT_EQ(events[1].payload, R"({"code":"ABC234"})");
}

TEST_F(LfgJoin, ExpiryIsJudgedByTheInjectedClockToTheMillisecond) {
    sign_in();
    control->plant(post_json({.id = "sq-1"}));
    auto post = post_json({.id = "sq-1", .expires_at = kNow + 5, .extra = R"(,"roomCode":"ABCDEF")"});
    // Set for two answers because the test joins twice and both calls must see the same post.
    control->fault(R"({"path":"/api/v2/lfg/sq-1","method":"GET","times":2,"body":)" +
                   json::to_string(json::Value("{\"post\":" + post + "}")) + "}");
    // The clock stands exactly at the post's end, which counts as expired; one millisecond earlier
    // the same post is joined.
    clock.set(WallTime{std::chrono::milliseconds(kNow + 5)});
    EXPECT_EQ(refused("roost_lfg_join", join_args("sq-1", 1)).code, "post_expired");
    clock.set(WallTime{std::chrono::milliseconds(kNow + 4)});
    EXPECT_EQ(call("roost_lfg_join", join_args("sq-1", 1)).kind, ReplyKind::Resolve);
}

// The post's end is the service's time: with the computer's clock two hours
// ahead of it, as the service's answers taught the desktop, a post with an
// hour left is still joined.
TEST_F(LfgJoin, ExpiryIsJudgedByTheServicesClock) {
    using namespace std::chrono_literals;
    sign_in();
    control->plant(post_json({.id = "sq-1"}));
    auto post = post_json({.id = "sq-1", .expires_at = kNow + 3'600'000, .extra = R"(,"roomCode":"ABCDEF")"});
    control->fault(R"({"path":"/api/v2/lfg/sq-1","method":"GET","body":)" +
                   json::to_string(json::Value("{\"post\":" + post + "}")) + "}");
    // By this clock alone the post would have ended an hour ago, as its end is kNow plus one hour.
    clock.set(WallTime{std::chrono::milliseconds(kNow)} + 2h);
    // Pairs the computer's time with the service's time at that moment. The gap is about two
    // hours, so by the service's time the post still has about an hour to run and the join must
    // succeed.
    desktop->service_clock().observe(clock.now(), WallTime{std::chrono::milliseconds(kNow)} - 500ms);
    EXPECT_EQ(call("roost_lfg_join", join_args("sq-1", 1)).kind, ReplyKind::Resolve);
}

TEST_F(LfgJoin, RequestWithdrawAndTheServicesRefusalsPassThrough) {
    control->plant(post_json({.id = "sq-1", .expires_at = 4'102'444'800'000}));
    sign_in();
    auto view = ok("roost_lfg_request", R"({"id":"sq-1"})");
    EXPECT_EQ(text(view.find("posts")->as_array()[0], "requestStatus"), "pending");
    // The path takes in only join requests, so one entry means the command posted once.
    auto posted = sent("/api/v2/lfg/sq-1/requests");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(body_of(posted[0]), "{}");
    // Walks the pairs by hand because the value matters here, and has_header tells only whether a
    // name is present.
    bool json_type = false;
    for (auto const& pair : posted[0].find("headers")->as_array())
        json_type = json_type || (ascii_equal_ignoring_case(pair.as_array()[0].as_string(), "Content-Type") &&
                                  pair.as_array()[1].as_string() == "application/json");
    EXPECT_TRUE(json_type);

    // The desktop does not stop a repeated request itself; the code is the service's own.
    EXPECT_EQ(refused("roost_lfg_request", R"({"id":"sq-1"})").code, "already_requested");

    view = ok("roost_lfg_withdraw", R"({"id":"sq-1"})");
    // The key stays in the view with a null value after a withdrawal, so find must not come back
    // empty here.
    EXPECT_TRUE(view.find("posts")->as_array()[0].find("requestStatus")->is_null());
    auto withdrawn = sent("/api/v2/lfg/sq-1/requests/me");
    ASSERT_EQ(withdrawn.size(), 1u);
    // A missing size would read as -1, so 0 shows that the request was logged with no body.
    EXPECT_EQ(number(withdrawn[0], "bodySize"), 0);

    EXPECT_EQ(refused("roost_lfg_request", R"({"id":"bad id"})").code, "invalid_identifier");
    EXPECT_EQ(refused("roost_lfg_withdraw", R"({"id":""})").code, "invalid_identifier");
}

TEST_F(LfgJoin, ReportsJudgeTheReasonAsReceivedAndSendItUnchanged) {
    control->plant(post_json({.id = "sq-1"}));
    sign_in();
    // 512 characters in 1024 bytes: the longest reason allowed, and one that a limit on bytes
    // would refuse.
    std::string two_byte_512;
    for (int i = 0; i < 512; ++i)
        two_byte_512 += "\xc3\xa9";
    struct Case {
        std::string id;
        std::string reason;
        char const* code;
    };
    // Blank text is refused, and so are 513 characters, whether 512 + 1 or two spaces + 511, since
    // length is counted before trimming. The last case has a bad id and a blank reason and reports
    // the id, so that is judged first.
    Case const refusals[] = {
        {"sq-1", " \t\n", "bad_reason"},
        {"sq-1", two_byte_512 + "x", "bad_reason"},
        {"sq-1", "  " + std::string(511, 'x'), "bad_reason"},
        {"bad id", "", "invalid_identifier"},
    };
    for (auto const& c : refusals) {
        // The reason goes through the serialiser because its tab and line break must be escaped
        // inside JSON.
        auto error = refused("roost_lfg_report", fmt::format(R"({{"id":"{}","reason":{}}})", c.id,
                                                             json::to_string(json::Value(c.reason))));
        EXPECT_EQ(error.code, c.code) << c.reason.size();
    }
    EXPECT_TRUE(sent("/api/v2/lfg/sq-1/report").empty());

    // A second post is needed, as one player can report a post only once.
    control->plant(post_json({.id = "sq-2"}));
    ok("roost_lfg_report", R"({"id":"sq-1","reason":" spam "})");
    ok("roost_lfg_report", R"({"id":"sq-2","reason":")" + two_byte_512 + R"("})");
    auto reports = control->reports();
    ASSERT_EQ(reports.size(), 2u);
    // The spaces around the word survive, so trimming decides only whether a reason is blank.
    EXPECT_EQ(text(reports[0], "reason"), " spam ");
    EXPECT_EQ(text(reports[0], "reporterSid"), kJoinerSid);
    EXPECT_EQ(text(reports[1], "reason"), two_byte_512);
}

// The service knows what a player already reported, whatever a page still
// remembers: a second report of one post is refused with the service's
// reason and not kept; another player's report of it still is.
TEST_F(LfgJoin, ASecondReportOfOnePostIsRefusedAndNotKept) {
    control->plant(post_json({.id = "sq-1"}));
    sign_in();
    ok("roost_lfg_report", R"({"id":"sq-1","reason":"spam"})");
    auto error = refused("roost_lfg_report", R"({"id":"sq-1","reason":"spam again"})");
    EXPECT_EQ(error, command_error_new("already_reported", "You have already reported this post."));
    // Both the count and the text matter: the second report must neither be added nor replace the
    // first.
    auto reports = control->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(text(reports[0], "reason"), "spam");

    // Switches accounts without signing out, under a higher generation, so the next report carries
    // another player's identity.
    sign_in("76561190000000303", "Thistle");
    ok("roost_lfg_report", R"({"id":"sq-1","reason":"spam"})");
    EXPECT_EQ(control->reports().size(), 2u);
}

TEST_F(LfgJoin, BlocksUsePutAndDeleteWithoutABodyAndReloadTheViewShown) {
    control->plant(post_json({.id = "sq-1"}));
    sign_in();
    // In turn 16 digits, 18 digits, then 17 characters with a letter or a plus sign in them: a
    // player id is exactly 17 digits, and length alone is not enough.
    for (auto sid : {"7656119000000030", "765611900000003011", "7656119000000030x", "+7656119000000030"})
        EXPECT_EQ(refused("roost_lfg_block", fmt::format(R"({{"ownerSid":"{}"}})", sid)),
                  command_error_new("invalid_player", "That player identifier is invalid."))
            << sid;

    // Makes browse the view shown, which is the one the block below reloads and answers with.
    ok("roost_lfg_snapshot", R"({"view":"browse"})");
    auto hidden = ok("roost_lfg_block", fmt::format(R"({{"ownerSid":"{}"}})", kOwnerSid));
    EXPECT_EQ(text(hidden, "view"), "browse");
    // The blocked owner's only post disappears at once, and the same answer already lists the
    // block.
    EXPECT_TRUE(post_ids(hidden).empty());
    ASSERT_EQ(hidden.find("blocks")->as_array().size(), 1u);
    EXPECT_EQ(text(hidden.find("blocks")->as_array()[0], "ownerSid"), kOwnerSid);

    // Changes the view shown, so the unblock answers with the blocked list, now empty, and not
    // with browse.
    auto blocked = ok("roost_lfg_snapshot", R"({"view":"blocked"})");
    ASSERT_EQ(blocked.find("blocks")->as_array().size(), 1u);
    auto unblocked = ok("roost_lfg_unblock", fmt::format(R"({{"ownerSid":"{}"}})", kOwnerSid));
    EXPECT_EQ(text(unblocked, "view"), "blocked");
    EXPECT_TRUE(unblocked.find("blocks")->as_array().empty());

    // Block and unblock share one path and differ only in method; the log is oldest first, so PUT
    // comes before DELETE.
    auto log = sent(std::string("/api/v2/lfg/blocks/") + kOwnerSid);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(text(log[0], "method"), "PUT");
    EXPECT_EQ(text(log[1], "method"), "DELETE");
    for (auto const& entry : log)
        EXPECT_EQ(number(entry, "bodySize"), 0);
    // Lifting the block brings the post back, so it was hidden and not removed.
    EXPECT_EQ(post_ids(ok("roost_lfg_snapshot", R"({"view":"browse"})")), std::vector<std::string>{"sq-1"});
}

} // namespace
} // namespace roost
