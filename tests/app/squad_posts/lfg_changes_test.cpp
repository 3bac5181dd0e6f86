// Publishing, editing, closing and deleting squad posts and deciding their
// join requests, through the dispatcher against dev-service over HTTPS: the
// order in which each command refuses, the exact bodies it sends, the view it
// answers, and what happens when the service took the change but the reload
// failed or the account changed meanwhile.

#include "app/social/social_account.hpp"
#include "tests/app/squad_posts/lfg_fixture.hpp"

#include <functional>

namespace roost {
namespace {

using testing::input_json;
using testing::kJoinerSid;
using testing::kOwnerSid;
using testing::post_json;

// The tests run commands through ok(), whose result they read as a view, or refused(), whose
// result they read as an error, and then look in sent() for what reached the service.
class LfgChanges : public testing::LfgCommandSuite<LfgChanges> {
protected:
    // Signs the owner in and publishes one post; answers its id and revision.
    std::pair<std::string, std::int64_t> publish(std::string_view extra = "") {
        // `extra` is appended inside the input object and so begins with a comma, as in
        // ,"roomCode":"AB-CDE". The single post expected below holds only while the owner has no
        // other.
        sign_in(kOwnerSid, "Kestrel");
        auto view = ok("roost_lfg_create", R"({"input":)" + input_json(extra) + "}");
        auto const& posts = view.find("posts")->as_array();
        EXPECT_EQ(posts.size(), 1u);
        return {text(posts.at(0), "id"), number(posts.at(0), "revision")};
    }
    // "<requester>:<status>" of each loaded join request of post `id` in a view.
    static std::vector<std::string> requests_in(json::Value const& view, std::string const& id) {
        // A post missing from the view and a post with no requests loaded both give an empty list.
        std::vector<std::string> out;
        for (auto const& post : view.find("posts")->as_array())
            if (text(post, "id") == id)
                for (auto const& request : post.find("requests")->as_array())
                    out.push_back(text(request, "requesterSid") + ":" + text(request, "status"));
        return out;
    }
    // The revision is written as a bare number, so id_rev("sq-x", -1) gives
    // {"id":"sq-x","expectedRevision":-1} and a negative value reaches the command's own check.
    static std::string id_rev(std::string_view id, std::int64_t revision) {
        return fmt::format(R"({{"id":"{}","expectedRevision":{}}})", id, revision);
    }
};

TEST_F(LfgChanges, CreatePublishesWithTwoNullsAndOpensMyPosts) {
    auto [id, revision] = publish();
    auto log = sent("/api/v2/lfg");
    ASSERT_FALSE(log.empty());
    // The first entry is the create, as the reload follows it. The body is compared as text, so
    // key order counts, and both nulls must be written out rather than left away.
    EXPECT_EQ(body_of(log[0]),
              R"({"activity":"Tactical","capacity":4,"description":"Quiet play","expectedRevision":null,)"
              R"("expiresHours":4,"language":"en","micRequired":true,"region":"EU","roomCode":null,)"
              R"("title":"Night push"})");
    // The reload asked for the owner's own posts.
    EXPECT_EQ(target_of(log.back()), "/api/v2/lfg?limit=60&view=my-posts");
    EXPECT_EQ(revision, 1);
    // The emitted event is read here, not the command's answer: windows that did not make the call
    // learn of the new post from it.
    auto view = json::parse(lfg_events().back().payload).value();
    EXPECT_EQ(text(view, "view"), "my_posts");
    EXPECT_TRUE(view.find("posts")->as_array()[0].find("ownedByMe")->as_bool());
}

TEST_F(LfgChanges, TheInputIsJudgedBeforeTheSessionAndTheIdBeforeTheInput) {
    // Nobody is signed in, so bad_post proves the order: with the session checked first, this
    // would be signed_out like the next call, whose input is good.
    EXPECT_EQ(
        refused("roost_lfg_create", R"({"input":)" + input_json(R"(,"roomCode":"AB-CDE")") + "}"),
        command_error_new("bad_post", "Review the squad title, filters, capacity, expiry, and room code."));
    EXPECT_EQ(refused("roost_lfg_create", R"({"input":)" + input_json() + "}"),
              command_error_new("signed_out", "Sign in with Steam to use this feature."));
    // One id is too long and the other holds a slash. The input sent with them breaks the rules
    // too and there is no session, so invalid_identifier shows that the id is judged before both.
    for (auto const& id : {std::string(65, 'a'), std::string("a/b")}) {
        EXPECT_EQ(refused("roost_lfg_update", R"({"id":")" + id +
                                                  R"(","input":{"title":"   ","description":"",)"
                                                  R"("region":"x","language":"","activity":"",)"
                                                  R"("micRequired":false,"capacity":0,"expiresHours":0}})"),
                  command_error_new("invalid_identifier", "That squad post identifier is invalid."));
    }
    // A number the input type cannot hold never reaches the rules.
    auto reply =
        call("roost_lfg_create",
             R"({"input":)" +
                 input_json().replace(input_json().find("\"capacity\":4"), 12, "\"capacity\":300") + "}");
    // The capacity of 300 is turned away as plain text, not as a command error with a code such as
    // bad_post, because decoding the arguments fails first.
    EXPECT_EQ(reply.kind, ReplyKind::RejectText) << reply.body;
    EXPECT_TRUE(sent("/api/v2/lfg").empty());
}

TEST_F(LfgChanges, ASavedPostWhoseReloadFailsIsReportedAsSaved) {
    sign_in(kOwnerSid, "Kestrel");
    // The rule names GET only, so the POST that creates the post goes through and just the reload
    // after it fails.
    control->fault(R"({"path":"/api/v2/lfg","method":"GET","status":503})");
    auto error = refused("roost_lfg_create", R"({"input":)" + input_json() + "}");
    auto expected = command_error_new("post_saved_reload_failed",
                                      "Your squad post was saved, but the list could not be reloaded.");
    // command_error_new takes only a code and a message, so the retry flag is set separately
    // before comparing.
    expected.retryable = true;
    EXPECT_EQ(error, expected);
    EXPECT_EQ(control->posts().size(), 1u);
    // The state has turned to the owner's posts although their reload failed.
    EXPECT_EQ(social->lfg_state.lock()->view, "my_posts");
}

TEST_F(LfgChanges, ASignOutWhileTheServiceAnswersACreateChangesNothing) {
    sign_in(kOwnerSid, "Kestrel");
    auto rule = control->fault(R"({"path":"/api/v2/lfg","method":"POST","hold":true})");
    // start() does not wait for the reply, which lets the test sign out while the command is in
    // flight.
    auto pending = start("roost_lfg_create", R"({"input":)" + input_json() + "}");
    // Signing out before the POST has arrived could end in signed_out instead, so the test first
    // makes sure that the request is held.
    ASSERT_TRUE(control->wait_held(rule));
    sign_out();
    control->release(rule);
    EXPECT_EQ(error_of(wait(pending)),
              command_error_new("stale_account", "Account changed while updating a squad."));
    EXPECT_EQ(social->lfg_state.lock()->view, "browse");
    EXPECT_TRUE(lfg_events().empty());
    // The one request is the create itself: once the account has changed, no reload is sent.
    EXPECT_EQ(sent("/api/v2/lfg").size(), 1u);
}

TEST_F(LfgChanges, UpdateAndDeletePassTheServicesRevisionCheckThrough) {
    auto [id, revision] = publish();
    auto edited =
        ok("roost_lfg_update",
           fmt::format(R"({{"id":"{}","input":{}}})", id,
                       input_json(fmt::format(R"(,"expectedRevision":{},"roomCode":"abc234")", revision))));
    // The edit named the current revision, so the service accepted it and counted up, from 1 to 2
    // for a newly published post.
    EXPECT_EQ(number(edited.find("posts")->as_array()[0], "revision"), revision + 1);
    EXPECT_EQ(text(edited.find("posts")->as_array()[0], "roomCode"), "abc234");

    // Sends the old revision a second time. The post is now one ahead, and the service's own
    // conflict code comes back unchanged.
    auto stale = refused("roost_lfg_update",
                         fmt::format(R"({{"id":"{}","input":{}}})", id,
                                     input_json(fmt::format(R"(,"expectedRevision":{})", revision))));
    EXPECT_EQ(stale.code, "revision_conflict");

    EXPECT_EQ(refused("roost_lfg_delete", id_rev(id, -1)).code, "bad_revision");
    // Both arguments are bad here, and the id is the one reported.
    EXPECT_EQ(refused("roost_lfg_delete", id_rev(std::string(65, 'x'), -1)).code, "invalid_identifier");
    // The refused edit and deletes changed nothing, so the revision to name is still the one from
    // the successful edit.
    auto gone = ok("roost_lfg_delete", id_rev(id, revision + 1));
    EXPECT_TRUE(post_ids(gone).empty());
    // sent() picks by path and not by method, so the delete is taken from the end of the log.
    auto deletes = sent("/api/v2/lfg/" + id);
    ASSERT_FALSE(deletes.empty());
    EXPECT_EQ(body_of(deletes.back()), fmt::format(R"({{"expectedRevision":{}}})", revision + 1));
}

TEST_F(LfgChanges, CloseSendsTheStoredPostBackClosed) {
    // Not listed: refused before anything is sent, signed out or not.
    EXPECT_EQ(refused("roost_lfg_close", id_rev("sq-x", 1)),
              command_error_new("post_changed", "Reload that post and try again."));
    // The post is unlisted as well, so bad_revision shows that the revision is checked before the
    // list is searched.
    EXPECT_EQ(refused("roost_lfg_close", id_rev("sq-x", -1)).code, "bad_revision");
    EXPECT_TRUE(sent("/api/v2/lfg/sq-x").empty());

    sign_in(kOwnerSid, "Kestrel");
    // Closing builds its body from the post held in the state, so the planted post must be loaded
    // by a snapshot first.
    control->plant(post_json({.id = "sq-c", .revision = 7}));
    ok("roost_lfg_snapshot", R"({"view":"my_posts"})");
    control->clear_requests();
    // The argument goes out, not the stored revision; the service refuses it.
    EXPECT_EQ(refused("roost_lfg_close", id_rev("sq-c", 5)).code, "revision_conflict");
    auto log = sent("/api/v2/lfg/sq-c");
    ASSERT_EQ(log.size(), 1u);
    // Closing sends the post's fields along with the new status, not the status alone. Revision 5
    // comes from the argument, while the stored post has 7.
    EXPECT_EQ(body_of(log[0]), R"({"activity":"Tactical","capacity":4,"description":"","expectedRevision":5,)"
                               R"("expiresHours":1,"language":"en","micRequired":false,"region":"EU",)"
                               R"("roomCode":null,"status":"closed","title":"Night push"})");
    // The conflict left the stored post in place, so the right revision works at once without
    // another snapshot.
    auto closed = ok("roost_lfg_close", id_rev("sq-c", 7));
    EXPECT_EQ(text(closed.find("posts")->as_array()[0], "status"), "closed");

    // Listed but signed out: the sender's refusal.
    sign_out();
    // Signing out leaves the post in the state, so the search finds it and the refusal comes
    // later, when sending needs a session. The unlisted post above gave post_changed instead.
    EXPECT_EQ(refused("roost_lfg_close", id_rev("sq-c", 8)).code, "signed_out");
}

// The service runs the change, then the connection that a listing used
// before closes without its answer. The change was made once; the command
// says the service was not reached, and its own retry decides what follows.
TEST_F(LfgChanges, AChangeWhoseAnswerIsLostIsSentOnceAndReportedUnreached) {
    // `held` counts what the service has stored. It is a function because the count must be taken
    // after the command ran, not when the table is built.
    struct Case {
        char const* command;
        std::string args;
        char const* method;
        char const* path;
        std::function<std::size_t()> held;
    };
    // Two posts are planted before each case, so the create case subtracts them: 3 posts
    // afterwards give 1. The other counts start at zero after the reset.
    Case const cases[] = {
        {"roost_lfg_create", R"({"input":)" + input_json() + "}", "POST", "/api/v2/lfg",
         [&] { return control->posts().size() - 2; }},
        {"roost_lfg_request", R"({"id":"sq-1"})", "POST", "/api/v2/lfg/sq-1/requests",
         [&] { return control->join_requests().size(); }},
        {"roost_lfg_report", R"({"id":"sq-1","reason":"spam"})", "POST", "/api/v2/lfg/sq-1/report",
         [&] { return control->reports().size(); }},
        {"roost_lfg_close", id_rev("sq-2", 1), "PATCH", "/api/v2/lfg/sq-2",
         [&] {
             std::size_t closed = 0;
             for (auto const& post : control->posts())
                 closed += text(post, "id") == "sq-2" && text(post, "status") == "closed";
             return closed;
         }},
    };
    auto unreached = command_error_new("social_offline", "Could not reach the TARNOCK ROOST service.");
    unreached.retryable = true;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        control->reset();
        control->plant(post_json({.id = "sq-1"}));
        control->plant(post_json({.id = "sq-2", .owner = kJoinerSid}));
        sign_in();
        // Besides using the connection once, this listing puts the posts into the state, without
        // which the close case would stop at post_changed and send nothing.
        ok("roost_lfg_snapshot", R"({"view":"browse"})");
        control->fault(fmt::format(R"({{"path":"{}","method":"{}","dropAnswer":true}})", c.path, c.method));
        EXPECT_EQ(refused(c.command, c.args), unreached);
        std::size_t sends = 0;
        // The create shares its path with the listing, so only entries with the case's own method
        // are counted.
        for (auto const& entry : sent(c.path))
            sends += text(entry, "method") == c.method;
        EXPECT_EQ(sends, 1u);
        // Together with the single send, this shows that the change took effect although the
        // command reported an error.
        EXPECT_EQ(c.held(), 1u);
    }
}

TEST_F(LfgChanges, RequestsLoadOntoTheirPostAndADecisionReloadsTheFirstPage) {
    auto [id, revision] = publish();
    // Each asker needs an own account, as the request is made in the name of whoever is signed in.
    // The digit completes a 17-digit id.
    std::vector<std::string> askers;
    for (int i = 0; i < 3; ++i) {
        askers.push_back(fmt::format("7656119000000040{}", i));
        sign_in(askers.back(), fmt::format("Asker {}", i));
        ok("roost_lfg_request", R"({"id":")" + id + R"("})");
    }
    sign_in(kOwnerSid, "Kestrel");
    // The sign-ins in between replaced the owner's session, so the owner's posts are loaded again
    // to have a post that the requests can be attached to.
    ok("roost_lfg_snapshot", R"({"view":"my_posts"})");

    // Three requests at two a page make a page of two with a cursor and a last page of one
    // without.
    control->page_size(2);
    auto first = ok("roost_lfg_list_requests", R"({"id":")" + id + R"(","cursor":null})");
    auto post = first.find("posts")->as_array()[0];
    EXPECT_EQ(post.find("requests")->as_array().size(), 2u);
    auto cursor = text(post, "requestsNextCursor");
    ASSERT_FALSE(cursor.empty());
    auto second = ok("roost_lfg_list_requests", R"({"id":")" + id + R"(","cursor":")" + cursor + R"("})");
    post = second.find("posts")->as_array()[0];
    // The second page is appended to the first, 2 + 1 = 3, and the last asker comes last.
    ASSERT_EQ(post.find("requests")->as_array().size(), 3u);
    EXPECT_EQ(text(post.find("requests")->as_array()[2], "requesterSid"), askers[2]);
    EXPECT_TRUE(post.find("requestsNextCursor")->is_null());
    EXPECT_EQ(number(second, "requestId"), number(first, "requestId") + 1);

    // Deciding replaces them with the first page again.
    auto decided =
        ok("roost_lfg_decide_request",
           fmt::format(R"({{"id":"{}","requesterSid":"{}","decision":"accepted"}})", id, askers[0]));
    post = decided.find("posts")->as_array()[0];
    auto const& requests = post.find("requests")->as_array();
    // The three loaded requests shrink to one page of two, so the earlier second page is gone and
    // must be asked for again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(text(requests[0], "status"), "accepted");
    auto patch = sent("/api/v2/lfg/" + id + "/requests/" + askers[0]);
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(body_of(patch[0]), R"({"decision":"accepted"})");
    // The post comes as the service now has it, so the owner's next
    // change names the revision the acceptance made.
    EXPECT_EQ(number(post, "memberCount"), 2);
    // Accepting changes the post itself, to two members and the next revision. A view that kept
    // the old revision would make the close below fail with a conflict.
    EXPECT_EQ(number(post, "revision"), revision + 1);
    auto closed = ok("roost_lfg_close", id_rev(id, revision + 1));
    EXPECT_EQ(text(closed.find("posts")->as_array()[0], "status"), "closed");
}

// The owner's open list of join requests outlives the reloads of the posts
// that every change and tab makes, until the requests are loaded again.
TEST_F(LfgChanges, LoadedRequestsStayWithTheirPostAcrossReloadsOfThePosts) {
    auto [id, revision] = publish();
    sign_in(kJoinerSid, "Marrow");
    ok("roost_lfg_request", R"({"id":")" + id + R"("})");
    sign_in(kOwnerSid, "Kestrel");
    // The creation time of 0 makes this the older post, a second one to change while the first
    // keeps its requests.
    control->plant(post_json({.id = "sq-other", .created_at = 0}));
    ok("roost_lfg_snapshot", R"({"view":"my_posts"})");
    ok("roost_lfg_list_requests", R"({"id":")" + id + R"(","cursor":null})");

    auto requests_of = [&](json::Value const& view) { return requests_in(view, id); };
    std::vector<std::string> const pending = {std::string(kJoinerSid) + ":pending"};
    // The close touches only sq-other but reloads the whole list, and the freshly loaded posts
    // must get back the requests loaded earlier.
    EXPECT_EQ(requests_of(ok("roost_lfg_close", id_rev("sq-other", 1))), pending);
    EXPECT_EQ(requests_of(ok("roost_lfg_snapshot", R"({"view":"my_posts"})")), pending);

    // Another account's view starts empty.
    sign_in(kOwnerSid, "Kestrel");
    // The same player signs in again, yet the requests are gone: they belong to one sign-in and
    // not to the player's id.
    EXPECT_TRUE(requests_of(ok("roost_lfg_snapshot", R"({"view":"my_posts"})")).empty());
}

// A post on a later page keeps its loaded join requests when a first-page
// reload leaves it out and the next page brings it back.
TEST_F(LfgChanges, LoadedRequestsOfALaterPagesPostOutliveAFirstPageReload) {
    auto [id, revision] = publish();
    sign_in(kJoinerSid, "Marrow");
    ok("roost_lfg_request", R"({"id":")" + id + R"("})");
    sign_in(kOwnerSid, "Kestrel");
    // The late creation time sorts this post first. With one post a page, the published one falls
    // to the second page.
    control->plant(post_json({.id = "sq-newer", .created_at = 4'000'000'000'000}));
    control->page_size(1);

    auto requests_of = [&](json::Value const& view) { return requests_in(view, id); };
    auto next_page = [&](json::Value const& view) {
        auto cursor = text(view, "nextCursor");
        EXPECT_FALSE(cursor.empty());
        return ok("roost_lfg_list",
                  R"({"view":"my_posts","filters":{"region":"Any","activity":"Any","micRequired":false},)"
                  R"("cursor":")" +
                      cursor + R"("})");
    };
    auto first = ok("roost_lfg_snapshot", R"({"view":"my_posts"})");
    ASSERT_EQ(post_ids(first), std::vector<std::string>{"sq-newer"});
    // The next page is added to the posts already shown, so both are listed when the requests are
    // loaded.
    ASSERT_EQ(post_ids(next_page(first)), (std::vector<std::string>{"sq-newer", id}));
    std::vector<std::string> const pending = {std::string(kJoinerSid) + ":pending"};
    ASSERT_EQ(requests_of(ok("roost_lfg_list_requests", R"({"id":")" + id + R"(","cursor":null})")), pending);

    // A change reloads the first page, which leaves the post out; the next
    // page lists it again with what was loaded for it.
    auto reloaded = ok("roost_lfg_close", id_rev("sq-newer", 1));
    // The published post is now absent from the view, so its requests can only return below if
    // they were kept apart from the listed posts.
    ASSERT_EQ(post_ids(reloaded), std::vector<std::string>{"sq-newer"});
    auto again = next_page(reloaded);
    ASSERT_EQ(post_ids(again), (std::vector<std::string>{"sq-newer", id}));
    EXPECT_EQ(requests_of(again), pending);
}

TEST_F(LfgChanges, DecisionsAndRequestListsRefuseBadArgumentsUnsent) {
    // With a session in place, a missing sign-in cannot be what keeps these calls from being sent.
    sign_in(kOwnerSid, "Kestrel");
    // The decision must match exactly: a shortened word, a capital letter and a trailing space are
    // each refused.
    for (auto decision : {"accept", "Accepted", "declined "})
        EXPECT_EQ(refused("roost_lfg_decide_request",
                          fmt::format(R"({{"id":"sq-1","requesterSid":"{}","decision":"{}"}})", kJoinerSid,
                                      decision)),
                  command_error_new("bad_decision", "Choose accept or decline."))
            << decision;
    // The first id is one digit short. The second has the full 17 characters but ends in a letter.
    for (auto sid : {"7656119000000030", "7656119000000030a"})
        EXPECT_EQ(refused("roost_lfg_decide_request",
                          fmt::format(R"({{"id":"sq-1","requesterSid":"{}","decision":"accepted"}})", sid))
                      .code,
                  "invalid_player");
    // The values bring their own quotes because the template has none. An empty cursor is refused,
    // unlike null, which asks for the first page.
    for (auto cursor : {"\"\"", "\"a+b\"", "\"a=b\"", "\"a b\""})
        EXPECT_EQ(
            refused("roost_lfg_list_requests", fmt::format(R"({{"id":"sq-1","cursor":{}}})", cursor)).code,
            "bad_cursor");
    for (auto const& entry : control->requests())
        EXPECT_FALSE(text(entry, "path").starts_with("/api/v2/lfg")) << text(entry, "path");
}

TEST_F(LfgChanges, RequestsOfAnUnlistedPostAreDroppedButTheViewMovesOn) {
    auto [id, revision] = publish();
    // Another view is shown: the post is not stored.
    ok("roost_lfg_snapshot", R"({"view":"blocked"})");
    // The counts are taken after the switch to the blocked view, so only the effect of the
    // requests load is measured.
    auto const events = lfg_events().size();
    // The lock lives only for this statement, so it is free again when the command needs the
    // state.
    auto before = social->lfg_state.lock()->request_id;
    // The cursor is left out altogether here, which is accepted like null.
    auto view = ok("roost_lfg_list_requests", R"({"id":")" + id + R"("})");
    EXPECT_EQ(number(view, "requestId"), std::int64_t(before + 1));
    EXPECT_EQ(lfg_events().size(), events + 1);

    // A state of another account generation is reset by the requests load.
    {
        // The inner block releases the lock before the next command, which would otherwise wait
        // for it.
        auto state = social->lfg_state.lock();
        state->account_generation = 999;
    }
    view = ok("roost_lfg_list_requests", R"({"id":")" + id + R"("})");
    // The reset starts the counter over, and this load is the first on the new state, hence 1
    // rather than one more than before.
    EXPECT_EQ(number(view, "requestId"), 1);
    // Only join requests were asked for, so the posts of the reset state still count as not
    // loaded.
    EXPECT_EQ(text(view, "state"), "idle");
    EXPECT_EQ(number(view, "accountGeneration"), std::int64_t(generation));
}

} // namespace
} // namespace roost
