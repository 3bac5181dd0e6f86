// dev-service's squad posts as peers see them over the wire: the acting
// player is the token's, never the body's; owners alone change their posts
// and decide requests; revisions guard every change; room codes reach only
// owners and accepted requesters; browsing works without a token; blocks
// hide posts; bodies are read strictly; every success carries JSON.

#include "base/http.hpp"
#include "base/json.hpp"
#include "support/dev_service.hpp"
#include "support/dev_service_suite.hpp"
#include "support/lfg_control.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using roost::test::DevServiceProcess;
namespace http = roost::http;
namespace json = roost::json;
using namespace std::chrono_literals;

// Three players for three roles: the one who posts, the one who asks to join, and a third who is
// neither or who competes for the place.
constexpr char const* kOwner = "76561190000000501";
constexpr char const* kAsker = "76561190000000502";
constexpr char const* kOther = "76561190000000503";

// A valid post body. The extra text goes in after the last member, so it must begin with a comma.
// The doubled braces are literal ones for fmt. The capacity counts the owner, so the default of 2
// leaves one free place.
std::string input(std::string_view extra = "", int capacity = 2) {
    return fmt::format(
        R"({{"title":"Ridge","description":"","region":"EU","language":"en","activity":"Tactical",)"
        R"("micRequired":false,"capacity":{},"expiresHours":2{}}})",
        capacity, extra);
}

// The service process is shared by the whole suite, so each test must start by resetting it.
class LfgService : public roost::test::TlsDevServiceSuite<LfgService> {
protected:
    void SetUp() override {
        ASSERT_TRUE(s_service);
        control = std::make_unique<roost::test::LfgControl>(*s_service);
        control->reset();
        owner = control->account(kOwner, "Kestrel");
        asker = control->account(kAsker, "Marrow");
        other = control->account(kOther, "Ostrava");
        // The service is reached over TLS, and its certificate is accepted through the extra CA
        // file.
        client = std::move(
            http::Client::create({.total_timeout = 10s, .extra_ca_file = DevServiceProcess::ca_file()})
                .value());
    }

    // Without a token no authorization is sent, and without a body the request is plain. A
    // transport failure is recorded here and yields an empty response, so the caller can go on.
    http::Response call(http::Method method, std::string const& path, std::optional<std::string> const& token,
                        std::optional<std::string> body = std::nullopt) {
        auto url = s_service->https_base() + path;
        auto request =
            body ? http::Request::with_json(method, url, *body) : http::Request{.method = method, .url = url};
        if (token)
            request.bearer(*token);
        auto answer = client->send(request);
        EXPECT_TRUE(answer);
        if (answer && answer->is_success()) {
            EXPECT_TRUE(json::parse(answer->body)) << path << " answered " << answer->body;
        }
        return answer ? *answer : http::Response{};
    }
    static json::Value parsed(http::Response const& answer) {
        return json::parse(answer.body).value_or(json::Value{});
    }
    // Yields an empty string when there is no error text, so a comparison with an expected code
    // fails cleanly instead of following a null pointer.
    static std::string code(http::Response const& answer) {
        auto const body = parsed(answer);
        auto const* error = body.find("error");
        return error && error->is_string() ? error->as_string() : std::string();
    }
    // Creates a post as the owner; answers it.
    json::Value create(std::string_view extra = "", int capacity = 2) {
        auto answer = call(http::Method::Post, "/api/v2/lfg", owner, input(extra, capacity));
        EXPECT_EQ(answer.status, 201) << answer.body;
        return member(parsed(answer), "post");
    }
    // The token matters even for reading, since the room code and request status in the answer
    // depend on who asks.
    json::Value read(std::string const& id, std::string const& token) {
        return member(parsed(call(http::Method::Get, "/api/v2/lfg/" + id, token)), "post");
    }
    // Returns a copy, because callers pass in temporaries and a pointer into one would dangle.
    static json::Value member(json::Value const& value, std::string_view key) {
        auto const* found = value.find(key);
        return found ? *found : json::Value{};
    }
    static std::string id_of(json::Value const& post) { return post.find("id")->as_string(); }
    static std::int64_t revision_of(json::Value const& post) {
        return *post.find("revision")->as_number().to_i64();
    }

    std::unique_ptr<roost::test::LfgControl> control;
    std::unique_ptr<http::Client> client;
    // These hold the bearer tokens of the three players, not their ids.
    std::string owner, asker, other;
};

TEST_F(LfgService, ANewPostBelongsToTheTokenAndOnlyItsOwnerChangesIt) {
    // An owner named in the body is refused, not believed.
    auto forged = call(http::Method::Post, "/api/v2/lfg", asker,
                       input(fmt::format(R"(,"owner":{{"id":"{}","name":"x"}})", kOwner)));
    EXPECT_EQ(forged.status, 400);
    EXPECT_EQ(code(forged), "invalid_request");

    auto post = create(R"(,"roomCode":"ABC234")");
    EXPECT_EQ(post.find("owner")->find("id")->as_string(), kOwner);
    EXPECT_EQ(post.find("status")->as_string(), "open");
    EXPECT_EQ(revision_of(post), 1);
    // The owner counts as the first member.
    EXPECT_EQ(*post.find("memberCount")->as_number().to_i64(), 1);
    // Times are in milliseconds, so the two hours asked for come to 7,200,000.
    EXPECT_EQ(*post.find("expiresAt")->as_number().to_i64() - *post.find("createdAt")->as_number().to_i64(),
              2 * 3'600'000);
    auto const id = id_of(post);

    // A change sends the full post again, with the revision the sender last saw and the new
    // status.
    auto patch = [&](std::string const& token, std::int64_t revision, std::string_view status = "open") {
        return call(http::Method::Patch, "/api/v2/lfg/" + id, token,
                    input(fmt::format(R"(,"expectedRevision":{},"status":"{}")", revision, status)));
    };
    // The revision is right in these refused attempts, so only the player or the status is at
    // fault. None of them raises the revision, which is why the owner's change below still
    // succeeds with 1.
    EXPECT_EQ(patch(asker, 1).status, 403);
    EXPECT_EQ(code(patch(asker, 1)), "forbidden");
    EXPECT_EQ(patch(owner, 1, "paused").status, 400);
    auto closed = patch(owner, 1, "closed");
    EXPECT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(revision_of(member(parsed(closed), "post")), 2);
    // Closing the post raised it to revision 2, so a change based on 1 is stale.
    EXPECT_EQ(code(patch(owner, 1)), "revision_conflict");

    // Deleting is guarded by a revision too, carried in the request's body.
    auto remove = [&](std::string const& token, std::int64_t revision) {
        return call(http::Method::Delete, "/api/v2/lfg/" + id, token,
                    fmt::format(R"({{"expectedRevision":{}}})", revision));
    };
    EXPECT_EQ(remove(other, 2).status, 403);
    EXPECT_EQ(remove(owner, 1).status, 409);
    EXPECT_EQ(remove(owner, 2).status, 200);
    EXPECT_EQ(call(http::Method::Get, "/api/v2/lfg/" + id, owner).status, 404);
}

TEST_F(LfgService, BodiesAreReadStrictlyAndWithinTheSquadPostLimits) {
    // Each body breaks one rule in turn: a repeated member, a blank title, a room code with a
    // dash, a capacity of 13, a lower-case region, missing members and text that isn't JSON. The
    // replaced lengths include the quotes, so "Ridge" counts 7 and "EU" 4.
    for (auto const& body :
         {input(R"(,"title":"twice")"), input().replace(input().find("\"Ridge\""), 7, "\"  \""),
          input(R"(,"roomCode":"AB-234")"), input("", 13),
          input().replace(input().find("\"EU\""), 4, "\"eu\""), std::string("{}"), std::string("not json")}) {
        auto answer = call(http::Method::Post, "/api/v2/lfg", owner, body);
        EXPECT_EQ(answer.status, 400) << body;
    }
    auto post = create();
    // Asking to join takes an empty object; an unknown member is refused rather than ignored.
    EXPECT_EQ(
        call(http::Method::Post, "/api/v2/lfg/" + id_of(post) + "/requests", asker, R"({"x":1})").status,
        400);
    // A reason made of spaces alone counts as empty, while one that merely has spaces around it is
    // accepted below.
    EXPECT_EQ(call(http::Method::Post, "/api/v2/lfg/" + id_of(post) + "/report", asker, R"({"reason":"   "})")
                  .status,
              400);
    EXPECT_EQ(call(http::Method::Post, "/api/v2/lfg/" + id_of(post) + "/report", asker,
                   R"({"reason":")" + std::string(513, 'r') + R"("})")
                  .status,
              400);
    EXPECT_EQ(
        call(http::Method::Post, "/api/v2/lfg/" + id_of(post) + "/report", asker, R"({"reason":" spam "})")
            .status,
        201);
    // The first stored report is the accepted one, so the refused ones left no trace. Its reporter
    // comes from the token; the body never named one.
    EXPECT_EQ(control->reports().at(0).find("reporterSid")->as_string(), kAsker);
}

TEST_F(LfgService, RequestsAcceptanceAndTheRoomCodeOnlyTheirOwnersSee) {
    // One place is free, yet two players ask for it, so accepting one must shut out the other.
    auto post = create(R"(,"roomCode":"ABC234")", 2);
    auto const id = id_of(post);
    auto const requests = "/api/v2/lfg/" + id + "/requests";

    EXPECT_EQ(code(call(http::Method::Post, requests, owner, "{}")), "own_post");
    EXPECT_EQ(call(http::Method::Post, requests, asker, "{}").status, 201);
    EXPECT_EQ(code(call(http::Method::Post, requests, asker, "{}")), "already_requested");
    // A pending request takes no place, so the second player can still ask.
    EXPECT_EQ(call(http::Method::Post, requests, other, "{}").status, 201);

    // The room code: the owner's, never a pending requester's or a stranger's.
    EXPECT_EQ(read(id, owner).find("roomCode")->as_string(), "ABC234");
    // The member is present but null, so a reader can't take it for a post without the field.
    EXPECT_TRUE(read(id, asker).find("roomCode")->is_null());
    EXPECT_EQ(read(id, asker).find("requestStatus")->as_string(), "pending");

    EXPECT_EQ(call(http::Method::Get, requests, asker).status, 403);
    auto listed = parsed(call(http::Method::Get, requests, owner));
    ASSERT_EQ(listed.find("requests")->as_array().size(), 2u);

    // The path names the player being decided on, and the token says who is deciding.
    auto decide = [&](char const* sid, std::string const& token, std::string_view decision) {
        return call(http::Method::Patch, requests + "/" + sid, token,
                    fmt::format(R"({{"decision":"{}"}})", decision));
    };
    EXPECT_EQ(decide(kAsker, asker, "accepted").status, 403);
    EXPECT_EQ(decide(kAsker, owner, "maybe").status, 400);
    EXPECT_EQ(decide(kAsker, owner, "accepted").status, 200);
    auto joined = read(id, asker);
    EXPECT_EQ(joined.find("roomCode")->as_string(), "ABC234");
    EXPECT_EQ(*joined.find("memberCount")->as_number().to_i64(), 2);
    // The two requests left the revision at 1; accepting one raised it to 2, along with the member
    // count.
    EXPECT_EQ(revision_of(joined), 2);
    // Full now: the other request cannot be accepted, nor can a new one be made.
    EXPECT_EQ(code(decide(kOther, owner, "accepted")), "squad_full");
    // The failed acceptance left this request pending, so it can still be declined. After that the
    // decision is final.
    EXPECT_EQ(decide(kOther, owner, "declined").status, 200);
    EXPECT_EQ(code(decide(kOther, owner, "accepted")), "request_decided");

    // Withdrawing an accepted request frees the place.
    EXPECT_EQ(call(http::Method::Delete, requests + "/me", asker).status, 200);
    EXPECT_EQ(*read(id, owner).find("memberCount")->as_number().to_i64(), 1);
    EXPECT_EQ(call(http::Method::Delete, requests + "/me", asker).status, 404);
}

TEST_F(LfgService, BrowsingListsOpenUnexpiredPostsAndHidesBlockedOwners) {
    auto mine = create();
    // A null status is accepted when creating; the post is then closed by the change that follows.
    auto closed = create(R"(,"status":null)");
    call(http::Method::Patch, "/api/v2/lfg/" + id_of(closed), owner,
         input(R"(,"expectedRevision":1,"status":"closed")"));
    // Planted posts skip the checks that a created one goes through: this one lacks a description
    // and a language and writes its capacity as 4.0. Its expiry lies far enough ahead to outlast
    // the clock shift below.
    control->plant(
        R"({"id":"planted","owner":{"id":")" + std::string(kOther) +
        R"(","name":"Ostrava"},"title":"Odd","region":"NA","activity":"Casual","status":"open",)"
        R"("micRequired":true,"capacity":4.0,"createdAt":1,"expiresAt":4102444800000,"revision":1})");

    // Collects the ids in the order of the answer, so the comparisons below check the order as
    // well as the content.
    auto ids = [&](std::string const& query, std::optional<std::string> token) {
        std::vector<std::string> out;
        auto answer = call(http::Method::Get, "/api/v2/lfg" + query, token);
        EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
        auto const page = parsed(answer);
        if (auto const* posts = page.find("posts"))
            for (auto const& post : posts->as_array())
                out.push_back(post.find("id")->as_string());
        return out;
    };
    EXPECT_EQ(ids("?limit=60", std::nullopt), (std::vector<std::string>{id_of(mine), "planted"}));
    EXPECT_EQ(ids("?limit=60&region=NA&micRequired=true", std::nullopt), std::vector<std::string>{"planted"});
    EXPECT_EQ(ids("?limit=60&activity=Learning", std::nullopt), std::vector<std::string>{});
    // Browsing is open to anyone, but a player's own list needs a token to say whose it is.
    EXPECT_EQ(call(http::Method::Get, "/api/v2/lfg?limit=60&view=my-posts", std::nullopt).status, 401);
    // The owner's own list includes the closed post, which browsing leaves out.
    EXPECT_EQ(ids("?limit=60&view=my-posts", owner).size(), 2u);
    // The planted post keeps its odd number as planted.
    EXPECT_NE(
        call(http::Method::Get, "/api/v2/lfg?limit=60&region=NA", std::nullopt).body.find("\"capacity\":4.0"),
        std::string::npos);

    // Expired by the service's clock: gone from browsing, kept in the owner's list.
    control->clock_offset(3 * 3'600'000);
    // The clock is now three hours ahead and the post lasts two, so only the planted one remains.
    EXPECT_EQ(ids("?limit=60", std::nullopt), std::vector<std::string>{"planted"});
    EXPECT_EQ(code(call(http::Method::Post, "/api/v2/lfg/" + id_of(mine) + "/requests", asker, "{}")),
              "post_expired");
    // Back to real time, so that the owner's post is open again for the block checks below.
    control->clock_offset(0);

    // Players can't block themselves, and "123" isn't accepted as a player id.
    EXPECT_EQ(call(http::Method::Put, std::string("/api/v2/lfg/blocks/") + kAsker, asker).status, 400);
    EXPECT_EQ(call(http::Method::Put, "/api/v2/lfg/blocks/123", asker).status, 400);
    EXPECT_EQ(call(http::Method::Put, std::string("/api/v2/lfg/blocks/") + kOwner, asker).status, 200);
    // Only the blocked owner's post disappears; the planted one belongs to another player and
    // stays.
    EXPECT_EQ(ids("?limit=60", asker), std::vector<std::string>{"planted"});
    auto blocks = parsed(call(http::Method::Get, "/api/v2/lfg?limit=60&view=blocks", asker));
    ASSERT_EQ(blocks.find("blocks")->as_array().size(), 1u);
    EXPECT_EQ(blocks.find("blocks")->as_array()[0].find("ownerName")->as_string(), "Kestrel");
    EXPECT_EQ(call(http::Method::Delete, std::string("/api/v2/lfg/blocks/") + kOwner, asker).status, 200);
    // Lifting the block brings the hidden post back.
    EXPECT_EQ(ids("?limit=60", asker).size(), 2u);
}

TEST_F(LfgService, PagesFollowOpaqueCursors) {
    // The service's page size overrides the larger limit in the query, so five posts come in pages
    // of 2, 2 and 1.
    control->page_size(2);
    for (int i = 0; i < 5; ++i)
        create();
    std::vector<std::string> seen;
    std::string query = "?limit=60";
    for (int page = 0; page < 3; ++page) {
        auto answer = parsed(call(http::Method::Get, "/api/v2/lfg" + query, std::nullopt));
        for (auto const& post : answer.find("posts")->as_array())
            seen.push_back(post.find("id")->as_string());
        // The member is expected on the last page too, as null, which is how a reader knows to
        // stop.
        auto const* next = answer.find("nextCursor");
        if (page < 2) {
            ASSERT_TRUE(next->is_string());
            // The cursor is passed back exactly as received; the client reads nothing into it.
            query = "?limit=60&cursor=" + next->as_string();
        } else {
            EXPECT_TRUE(next->is_null());
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    // Five ids in total and five distinct ones together show that no post was repeated or skipped
    // between pages.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 5u);
    // A made-up cursor gets its own error code instead of quietly starting over at the first page.
    EXPECT_EQ(code(call(http::Method::Get, "/api/v2/lfg?limit=60&cursor=nope", std::nullopt)), "bad_cursor");
    EXPECT_EQ(call(http::Method::Get, "/api/v2/lfg?limit=0", std::nullopt).status, 400);
}

} // namespace
