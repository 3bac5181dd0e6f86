// Loading squad posts through the dispatcher against dev-service over HTTPS:
// the exact queries of each view and filter, browsing signed out, paging and
// the merge by id, ownership taken from ids, the request id, one load at a
// time, an account change during the wait, and hostile answers that must
// leave the stored list as it was.

#include "app/social/social_account.hpp"
#include "app/social/social_client.hpp"
#include "tests/app/squad_posts/lfg_fixture.hpp"

#include <future>

namespace roost {
namespace {

using testing::kJoinerSid;
using testing::kOwnerSid;
using testing::post_json;
using testing::PostFields;

// Each test runs load commands and then reads with sent what reached the service. That log adds up
// over a test, so a count that stays the same shows that a refusal came before any request.
class LfgLoad : public testing::LfgCommandSuite<LfgLoad> {
protected:
    // The cursor goes between quotes unescaped, so callers pass only text that can stand inside a
    // JSON string. No cursor gives null, the first page, while an empty string gives "", which is
    // refused as bad_cursor.
    static std::string list_args(std::string_view view, std::string_view region = "Any",
                                 std::string_view activity = "Any", bool mic = false,
                                 std::optional<std::string> cursor = std::nullopt) {
        return fmt::format(
            R"({{"view":"{}","filters":{{"region":"{}","activity":"{}","micRequired":{}}},"cursor":{}}})",
            view, region, activity, mic, cursor ? "\"" + *cursor + "\"" : "null");
    }
    // An empty log gives an empty string, because back() on an empty container is undefined; the
    // caller's comparison then fails in the normal way.
    std::string last_target() {
        auto log = sent("/api/v2/lfg");
        return log.empty() ? std::string() : target_of(log.back());
    }
};

TEST_F(LfgLoad, BrowsingSignedOutSendsNoTokenAndTheOtherViewsNeedASession) {
    control->plant(post_json({.id = "sq-a"}));
    auto view = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    EXPECT_EQ(post_ids(view), std::vector<std::string>{"sq-a"});
    EXPECT_FALSE(view.find("signedIn")->as_bool());
    EXPECT_EQ(text(view, "state"), "ready");
    auto log = sent("/api/v2/lfg");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(target_of(log[0]), "/api/v2/lfg?limit=60");
    EXPECT_FALSE(has_header(log[0], "Authorization"));

    // Browse has just worked in the same state and these names are valid, so the missing session
    // alone causes the refusal.
    for (auto view_name : {"my_posts", "my_requests", "blocked"}) {
        auto error = refused("roost_lfg_snapshot", fmt::format(R"({{"view":"{}"}})", view_name));
        EXPECT_EQ(error, command_error_new("signed_out", "Sign in with Steam to manage squad posts."))
            << view_name;
    }
    EXPECT_EQ(sent("/api/v2/lfg").size(), 1u);
}

TEST_F(LfgLoad, EachViewAndFilterSendsItsExactQuery) {
    sign_in();
    struct Case {
        std::string args;
        char const* target;
    };
    // "Any" and false leave their parameter out, so the OCE row sends the region alone. Only
    // browse sends filters: the second blocked row sets all three, yet its target holds just the
    // limit, the view and the cursor. Names change on the way, my_posts to my-posts and blocked to
    // blocks.
    Case const cases[] = {
        {list_args("browse"), "/api/v2/lfg?limit=60"},
        {list_args("browse", "EU", "Tactical", true),
         "/api/v2/lfg?limit=60&region=EU&activity=Tactical&micRequired=true"},
        {list_args("browse", "OCE", "Any", false), "/api/v2/lfg?limit=60&region=OCE"},
        {list_args("blocked"), "/api/v2/lfg?limit=60&view=blocks"},
        {list_args("blocked", "EU", "Casual", true, "bGZnOjYw"),
         "/api/v2/lfg?limit=60&view=blocks&cursor=bGZnOjYw"},
        {list_args("my_posts", "NA"), "/api/v2/lfg?limit=60&view=my-posts"},
        {list_args("my_requests"), "/api/v2/lfg?limit=60&view=my-requests"},
    };
    for (auto const& c : cases) {
        auto view = ok("roost_lfg_list", c.args);
        EXPECT_EQ(last_target(), c.target) << c.args;
        auto log = sent("/api/v2/lfg");
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(has_header(log.back(), "Authorization"));
    }
    // The filters are stored even for views that do not send them.
    auto view = ok("roost_lfg_list", list_args("my_posts", "SA", "Learning", true));
    // The whole text is compared, so key order counts: the expected keys are alphabetical, though
    // list_args writes region first.
    EXPECT_EQ(json::to_string(*view.find("filters")),
              R"({"activity":"Learning","micRequired":true,"region":"SA"})");
    // The snapshot goes back to the default filters.
    view = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    EXPECT_EQ(json::to_string(*view.find("filters")),
              R"({"activity":"Any","micRequired":false,"region":"Any"})");
}

TEST_F(LfgLoad, BadViewsFiltersAndCursorsSendNothing) {
    sign_in();
    // Names match by exact case, so Browse, na and casual fail where browse, NA and Casual pass.
    // The last row shows that a region is checked even for my_posts, which would not send it.
    for (auto const& args : {list_args("Browse"), list_args("browse", "na"),
                             list_args("browse", "Any", "casual"), list_args("my_posts", "Mars")}) {
        EXPECT_EQ(refused("roost_lfg_list", args),
                  command_error_new("bad_filter", "That squad view or filter is invalid."))
            << args;
    }
    // One character over the limit of 256, then nothing at all, then three cursors with a
    // character outside the allowed set: an equals sign, a space and a letter of two UTF-8 bytes.
    for (std::string cursor : {std::string(257, 'a'), std::string(), std::string("a=b"), std::string("a b"),
                               std::string("caf\xc3\xa9")}) {
        EXPECT_EQ(refused("roost_lfg_list", list_args("browse", "Any", "Any", false, cursor)).code,
                  "bad_cursor")
            << cursor;
    }
    EXPECT_TRUE(sent("/api/v2/lfg").empty());
    // 256 allowed characters go out (the service does not know the cursor).
    auto reply = call("roost_lfg_list", list_args("browse", "Any", "Any", false, std::string(256, 'Z')));
    // The service answers with the same code as the local check, so it is the count, going from 0
    // to 1, that shows this cursor went out.
    EXPECT_EQ(sent("/api/v2/lfg").size(), 1u);
    EXPECT_EQ(error_of(reply).code, "bad_cursor") << reply.body;
    // A missing filter key is the argument layer's refusal.
    reply = call("roost_lfg_list",
                 R"({"view":"browse","filters":{"region":"Any","activity":"Any"},"cursor":null})");
    EXPECT_EQ(reply.kind, ReplyKind::RejectText);
}

TEST_F(LfgLoad, PagesMergeByIdAndAFirstPageReplacesTheList) {
    sign_in(kOwnerSid, "Kestrel");
    control->page_size(2);
    // Creation times 100, 99 and 98 make sq-0 the newest, and the newest come first. With two
    // posts to a page, the first load returns sq-0 and sq-1 and leaves sq-2 behind the cursor.
    for (int i = 0; i < 3; ++i)
        control->plant(post_json({.id = fmt::format("sq-{}", i), .created_at = 100 - i}));
    auto first = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    EXPECT_EQ(post_ids(first), (std::vector<std::string>{"sq-0", "sq-1"}));
    auto cursor = text(first, "nextCursor");
    ASSERT_FALSE(cursor.empty());
    EXPECT_TRUE(first.find("blocksNextCursor")->is_null());

    // The next page, answered with one post already listed and one new one:
    // the known one keeps its place, the new one goes to the end.
    control->fault(R"({"path":"/api/v2/lfg","method":"GET","body":)" +
                   json::to_string(json::Value("{\"posts\":[" + post_json({.id = "sq-9"}) + "," +
                                               post_json({.id = "sq-0", .title = "Renamed"}) + "]}")) +
                   "}");
    // The cursor makes this load a merge. The planted answer stands in for the service's own
    // second page, so sq-2 does not appear, and it has no nextCursor, so the view's cursor becomes
    // null.
    auto second = ok("roost_lfg_list", list_args("browse", "Any", "Any", false, cursor));
    EXPECT_EQ(post_ids(second), (std::vector<std::string>{"sq-0", "sq-1", "sq-9"}));
    EXPECT_EQ(text(second.find("posts")->as_array()[0], "title"), "Renamed");
    EXPECT_TRUE(second.find("nextCursor")->is_null());

    // A snapshot carries no cursor, so it replaces the list and sq-9 is gone. The planted answer
    // served one request, and this page comes from the service's own posts again.
    auto again = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    EXPECT_EQ(post_ids(again), (std::vector<std::string>{"sq-0", "sq-1"}));
}

TEST_F(LfgLoad, OwnershipComesFromTheIdsAndTheRequestIdMovesOnSuccessOnly) {
    sign_in(kOwnerSid, "Kestrel");
    // The service claims the reverse of the truth for both posts.
    std::string const page =
        "{\"posts\":[" + post_json({.id = "mine", .extra = R"(,"ownedByMe":false)"}) + "," +
        post_json({.id = "theirs", .owner = kJoinerSid, .extra = R"(,"ownedByMe":true)"}) + "]}";
    // The page is JSON that travels as a string inside the rule, so writing it out through a Value
    // escapes its quotes.
    control->fault(R"({"path":"/api/v2/lfg","method":"GET","body":)" + json::to_string(json::Value(page)) +
                   "}");
    auto view = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    auto const& posts = view.find("posts")->as_array();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[0].find("ownedByMe")->as_bool());
    EXPECT_FALSE(posts[1].find("ownedByMe")->as_bool());
    EXPECT_EQ(number(view, "requestId"), 1);
    EXPECT_EQ(number(view, "accountGeneration"), std::int64_t(generation));

    control->fault(
        R"({"path":"/api/v2/lfg","method":"GET","status":503,"body":"<html>down</html>","contentType":"text/html"})");
    auto error = refused("roost_lfg_snapshot", R"({"view":"browse"})");
    auto expected = command_error_new("request_rejected", "The service rejected this action.");
    expected.retryable = true;
    EXPECT_EQ(error, expected);
    // The first load took 1 and the 503 took no number, so this second success gets 2.
    EXPECT_EQ(number(ok("roost_lfg_snapshot", R"({"view":"browse"})"), "requestId"), 2);
}

TEST_F(LfgLoad, HostileAnswersAreRefusedAndLoseNothing) {
    sign_in();
    control->plant(post_json({.id = "kept"}));
    auto before = ok("roost_lfg_snapshot", R"({"view":"browse"})");
    ASSERT_EQ(post_ids(before), std::vector<std::string>{"kept"});
    // Counted after the good load, so any growth later on would come from a refused one.
    auto const events = lfg_events().size();

    std::string sixty = "{\"posts\":[";
    for (int i = 0; i < 59; ++i)
        sixty += post_json({.id = fmt::format("p{}", i)}) + ",";
    std::string last = post_json({.id = "p59"});
    // The sixtieth post loses all the text before its owner key. The + 1 skips the comma, so a key
    // follows the new opening brace and the JSON stays well formed. Sixty is also the limit in the
    // query, so the number of posts is no reason to refuse the page.
    sixty += "{" + last.substr(last.find(",\"owner\"") + 1) + "]}";

    std::string title_twice = post_json({});
    // The last character is the closing brace, so the second title lands inside the object.
    title_twice.insert(title_twice.size() - 1, R"(,"title":"again")");
    std::string capacity_float = post_json({});
    // The 12 characters are the quoted key, the colon and the 4. If the fixture's post lacked this
    // text, find would return npos and replace would throw std::out_of_range.
    capacity_float.replace(capacity_float.find("\"capacity\":4"), 12, "\"capacity\":4.0");

    auto body_rule = [](std::string const& body) {
        return R"({"path":"/api/v2/lfg","method":"GET","body":)" + json::to_string(json::Value(body)) + "}";
    };
    auto retry = [](CommandError error) {
        error.retryable = true;
        return error;
    };
    struct Case {
        std::string rule;
        CommandError error;
    };
    // 2097153 is 2 * 1024 * 1024 + 1, one byte past the limit. Only the cut-off body and the 503
    // are marked retryable; oversized and malformed answers are not.
    Case const cases[] = {
        {R"({"path":"/api/v2/lfg","method":"GET","status":200,"bodySize":2097153})",
         command_error_new("response_too_large", "The service response was too large.")},
        {R"({"path":"/api/v2/lfg","method":"GET","truncateAt":10})",
         retry(command_error_new("social_offline", "The service response was interrupted."))},
        {R"({"path":"/api/v2/lfg","method":"GET","status":503,"body":"<html>busy</html>","contentType":"text/html"})",
         retry(command_error_new("request_rejected", "The service rejected this action."))},
        {body_rule("{\"posts\":[" + title_twice + "]}"), social_bad_response_error()},
        {body_rule("{\"posts\":[" + capacity_float + "]}"), social_bad_response_error()},
        {body_rule(sixty), social_bad_response_error()},
        {body_rule(""), social_bad_response_error()},
        {body_rule("{\"posts\":null}"), social_bad_response_error()},
        {body_rule("{} {}"), social_bad_response_error()},
    };
    for (auto const& c : cases) {
        // The load below must use up this rule, or the next row would meet the wrong answer.
        control->fault(c.rule);
        EXPECT_EQ(refused("roost_lfg_snapshot", R"({"view":"browse"})"), c.error) << c.rule.substr(0, 120);
    }
    EXPECT_EQ(lfg_events().size(), events);
    // Exactly 2 MiB is read (a padded object is an empty page).
    control->fault(R"({"path":"/api/v2/lfg","method":"GET","status":200,"bodySize":2097152})");
    // This load empties the list and takes one request id, and the load in the last check takes
    // the next. The nine refusals add nothing, so the id goes from 1 to 3.
    EXPECT_TRUE(post_ids(ok("roost_lfg_snapshot", R"({"view":"browse"})")).empty());
    // What failed stored nothing: the request id moved by the one success only.
    EXPECT_EQ(number(ok("roost_lfg_snapshot", R"({"view":"browse"})"), "requestId"),
              number(before, "requestId") + 2);
}

TEST_F(LfgLoad, ASignOutDuringTheWaitDropsTheAnswer) {
    sign_in();
    control->plant(post_json({.id = "late"}));
    auto rule = control->fault(R"({"path":"/api/v2/lfg","method":"GET","hold":true})");
    auto pending = start("roost_lfg_snapshot", R"({"view":"browse"})");
    // Once the service holds the request, the sign-out below is sure to fall between sending and
    // answering.
    ASSERT_TRUE(control->wait_held(rule));

    sign_out();
    social_reconcile_account(shell, *social, *desktop);
    // The reset event must be in the log before it is copied and the answer released. Otherwise it
    // could arrive later and look like an event of the dropped load.
    ASSERT_TRUE(shell.wait_for_events("roost://lfg", 1));
    auto const reset = lfg_events();
    control->release(rule);

    EXPECT_EQ(error_of(wait(pending)),
              command_error_new("stale_account", "Account changed while loading squad posts."));
    EXPECT_EQ(lfg_events().size(), reset.size());
    // The local keeps the state locked to the end of the test. The late answer must leave the new
    // account generation and the request id of 0 as they are.
    auto state = social->lfg_state.lock();
    EXPECT_TRUE(state->posts.empty());
    EXPECT_EQ(state->account_generation, generation);
    EXPECT_EQ(state->request_id, 0u);
}

TEST_F(LfgLoad, LoadsRunOneAtATimeAndViewsLeaveInCommitOrder) {
    sign_in();
    auto rule = control->fault(R"({"path":"/api/v2/lfg","method":"GET","hold":true})");
    auto first = start("roost_lfg_snapshot", R"({"view":"browse"})");
    // The first load is under way once the service has its request, so the second cannot overtake
    // it.
    ASSERT_TRUE(control->wait_held(rule));
    auto second = start("roost_lfg_snapshot", R"({"view":"my_posts"})");
    // The second waits for the load lock, so it commits after the first.
    control->release(rule);
    auto a = json::parse(wait(first).body).value();
    auto b = json::parse(wait(second).body).value();
    EXPECT_EQ(number(a, "requestId"), 1);
    EXPECT_EQ(number(b, "requestId"), 2);
    auto events = lfg_events();
    // One event for each load, in the same order as the ids 1 and 2.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].payload.find(R"("requestId":1)"), std::string::npos);
    EXPECT_NE(events[1].payload.find(R"("view":"my_posts")"), std::string::npos);
}

} // namespace
} // namespace roost
