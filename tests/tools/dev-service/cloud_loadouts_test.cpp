// dev-service's cloud loadouts as a strict peer sees them over the wire: the
// bodies it refuses, how it names new loadouts, what others may see, and the
// answer shapes that tests drive through the control endpoint.

#include "base/http.hpp"
#include "base/json.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "support/cloud_control.hpp"
#include "support/dev_service.hpp"
#include "support/dev_service_suite.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using roost::test::CloudControl;
using roost::test::DevServiceProcess;
namespace http = roost::http;
namespace json = roost::json;
using namespace std::chrono_literals;

// Sets the id and name alone and leaves the other fields at their defaults. The result is spliced
// unquoted into request bodies as the value of "document", so it has to be one complete JSON
// object.
std::string document_json(std::string id, std::string name = "Ranger") {
    roost::LoadoutDocument d;
    d.id = std::move(id);
    d.name = std::move(name);
    return *roost::loadout_json_encode_document(d);
}

// The tests share the service behind s_service, so each one depends on SetUp to clear what ran
// before it. Several count loadouts exactly, for example one in the whole store or none in the
// community list, and a leftover from another test would break them.
class CloudLoadouts : public roost::test::TlsDevServiceSuite<CloudLoadouts> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a service that did not
        // start is reported here instead of being dereferenced below.
        ASSERT_TRUE(s_service);
        m_control = std::make_unique<CloudControl>(*s_service);
        // The reset comes before the two accounts are made, so both tokens belong to the state the
        // test then runs against.
        m_control->reset();
        m_token = m_control->account("76561190000000001", "Roost Developer");
        m_other = m_control->account("76561190000000002", "Squad Mate");
        // The calls below go to the HTTPS address, and extra_ca_file is what lets the client
        // accept the service's certificate. The 16 MiB cap leaves plenty of room for the padded
        // answers of 100000 bytes.
        auto client = http::Client::create({.connect_timeout = 5s,
                                            .total_timeout = 10s,
                                            .max_body_bytes = 16 * 1024 * 1024,
                                            .extra_ca_file = DevServiceProcess::ca_file()});
        ASSERT_TRUE(client);
        m_client = std::move(*client);
    }

    // Sends one request and hands back the answer whatever its status, so refusals can be checked
    // like successes. A body of nullopt sends a plain request, while an empty string still goes
    // through with_json as an empty JSON body; the "no delete body" case depends on that
    // difference. A token of nullopt leaves out the Authorization header.
    http::Response call(http::Method method, std::string const& path, std::optional<std::string> body,
                        std::optional<std::string> token) {
        http::Request request = body ? http::Request::with_json(method, s_service->https_base() + path, *body)
                                     : http::Request{.method = method, .url = s_service->https_base() + path};
        if (token)
            request.bearer(*token);
        auto answer = m_client->send(request);
        // A transport failure is recorded without stopping the test, and the caller then gets a
        // default-constructed response to go on with.
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        return answer ? std::move(*answer) : http::Response{};
    }

    // Uses the id as the idempotency key too, so creates with different ids do not replay each
    // other. It expects 201, so a replay, which answers 200, counts as a failure here.
    json::Value create(std::string const& id, std::string const& token) {
        auto answer =
            call(http::Method::Post, "/api/v2/loadouts",
                 R"({"document":)" + document_json(id) + R"(,"idempotencyKey":")" + id + R"("})", token);
        EXPECT_EQ(answer.status, 201) << answer.body;
        auto value = json::parse(answer.body);
        return value ? std::move(*value) : json::Value();
    }

    // Takes the id the service assigned from an answer shaped like {"loadout":{"id":...}}. A
    // missing member or one that is not a string gives an empty string, so callers can compare or
    // assert without testing pointers.
    static std::string loadout_id(json::Value const& answer) {
        auto const* loadout = answer.find("loadout");
        auto const* id = loadout ? loadout->find("id") : nullptr;
        return id && id->is_string() ? id->as_string() : "";
    }

    // GoogleTest builds a new fixture object for each test, so these members are filled again by
    // every SetUp.
    std::unique_ptr<CloudControl> m_control;
    std::unique_ptr<http::Client> m_client;
    // Bearer token of the account ending in 1, which owns the loadouts in these tests; m_other
    // belongs to the second account and plays the stranger.
    std::string m_token;
    std::string m_other;
};

// Each case departs from an acceptable request in one respect, so its 400 can be put down to that
// one departure.
TEST_F(CloudLoadouts, BodiesAreReadStrictly) {
    // The PATCH, DELETE, share-current and publish cases need a loadout that exists, or an unknown
    // id could be the reason for the refusal.
    auto id = loadout_id(create("loadout-strict", m_token));
    struct Case {
        std::string what;
        http::Method method;
        std::string path;
        std::string body;
        int status;
    };
    std::string const doc = document_json(id);
    // Where a case sends expectedRevision 1, that is the loadout's current revision, so the
    // refusal cannot be a revision conflict.
    Case const cases[] = {
        {"unknown key", http::Method::Post, "/api/v2/loadouts",
         R"({"document":)" + doc + R"(,"idempotencyKey":"k","extra":1})", 400},
        {"no key", http::Method::Post, "/api/v2/loadouts", R"({"document":)" + doc + "}", 400},
        {"empty key", http::Method::Post, "/api/v2/loadouts",
         R"({"document":)" + doc + R"(,"idempotencyKey":""})", 400},
        {"no revision", http::Method::Patch, "/api/v2/loadouts/" + id, R"({"document":)" + doc + "}", 400},
        {"signed revision", http::Method::Delete, "/api/v2/loadouts/" + id, R"({"expectedRevision":-1})",
         400},
        {"no delete body", http::Method::Delete, "/api/v2/loadouts/" + id, "", 400},
        {"capital visibility", http::Method::Patch, "/api/v2/loadouts/" + id + "/visibility",
         R"({"visibility":"Public","expectedRevision":1})", 400},
        {"private share-current", http::Method::Post, "/api/v2/loadouts/" + id + "/share-current",
         R"({"document":)" + doc + R"(,"visibility":"private","expectedRevision":1})", 400},
        {"repeated key", http::Method::Post, "/api/v2/loadouts/" + id + "/publish",
         R"({"expectedRevision":1,"expectedRevision":1})", 400},
    };
    for (auto const& c : cases) {
        // Adds the case's name to each failure in this pass, including one reported inside call().
        SCOPED_TRACE(c.what);
        auto answer = call(c.method, c.path, c.body, m_token);
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    // Nothing above changed the loadout.
    auto all = m_control->loadouts();
    // A size of one shows that the refused POSTs created nothing and the refused DELETEs removed
    // nothing. It is an ASSERT because the next line reads all[0].
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].find("loadout")->find("revision")->as_number().to_u64(), 1u);

    // This body is complete and valid, so the missing token alone accounts for the 401. The GET
    // below repeats the check with a token that is present but unknown.
    EXPECT_EQ(call(http::Method::Post, "/api/v2/loadouts",
                   R"({"document":)" + doc + R"(,"idempotencyKey":"k"})", std::nullopt)
                  .status,
              401);
    EXPECT_EQ(call(http::Method::Get, "/api/v2/loadouts/mine", std::nullopt, "not-a-token").status, 401);
}

// Follows one key through its life: a create, a replay, the same key under another account, then a
// delete and a fresh create. The document stays the same throughout, so the outcome depends on the
// key, the account and whether the loadout still exists.
TEST_F(CloudLoadouts, NewLoadoutsGetIdsOfTheirOwnAndARepeatedKeyReplays) {
    // Returns the raw answer because the status matters here: 201 for a new loadout, 200 for a
    // replay. The create() helper would reject the replay.
    auto post = [&](std::string const& key, std::string const& token) {
        return call(http::Method::Post, "/api/v2/loadouts",
                    R"({"document":)" + document_json("loadout-mine") + R"(,"idempotencyKey":")" + key +
                        "\"}",
                    token);
    };
    auto first = json::parse(post("loadout-mine", m_token).body);
    ASSERT_TRUE(first);
    std::string const id = loadout_id(*first);
    // Never the document's own id, so local and cloud ids never coincide.
    EXPECT_TRUE(id.starts_with("cl-")) << id;
    // The new id is also written into the returned document, replacing the "loadout-mine" that was
    // sent.
    EXPECT_EQ(first->find("loadout")->find("document")->find("id")->as_string(), id);
    // The same key again answers the loadout it made; another account's key is its own.
    auto again = post("loadout-mine", m_token);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(loadout_id(*json::parse(again.body)), id);
    auto other = post("loadout-mine", m_other);
    EXPECT_EQ(other.status, 201);
    EXPECT_NE(loadout_id(*json::parse(other.body)), id);
    // A deleted loadout frees its key: the same create makes a new one.
    ASSERT_EQ(
        call(http::Method::Delete, "/api/v2/loadouts/" + id, R"({"expectedRevision":1})", m_token).status,
        200);
    auto renewed = post("loadout-mine", m_token);
    EXPECT_EQ(renewed.status, 201);
    EXPECT_NE(loadout_id(*json::parse(renewed.body)), id);
}

// Takes one loadout from unlisted to public and back. Each change raises the revision by one,
// which is why the calls pass 1, 2 and 3 in that order; leaving one out means renumbering those
// after it.
TEST_F(CloudLoadouts, OthersSeeOnlyPublicLoadouts) {
    auto id = loadout_id(create("loadout-seen", m_token));
    // Changes the visibility as the owner and returns the share token, or an empty string when the
    // answer has none.
    auto visibility = [&](std::string const& word, std::uint64_t revision) {
        auto answer =
            call(http::Method::Patch, "/api/v2/loadouts/" + id + "/visibility",
                 R"({"visibility":")" + word + R"(","expectedRevision":)" + std::to_string(revision) + "}",
                 m_token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto value = json::parse(answer.body);
        auto const* token = value->find("shareToken");
        return token && token->is_string() ? token->as_string() : std::string();
    };
    // Reads the community list with no token, so it counts what an anonymous reader is shown.
    auto community_size = [&] {
        auto answer = call(http::Method::Get, "/api/v2/loadouts", std::nullopt, std::nullopt);
        return json::parse(answer.body)->find("loadouts")->as_array().size();
    };

    auto first = visibility("unlisted", 1);
    EXPECT_FALSE(first.empty());
    // Having a share token does not open the plain id route: another account still gets 404 while
    // the loadout is unlisted.
    EXPECT_EQ(call(http::Method::Get, "/api/v2/loadouts/" + id, std::nullopt, m_other).status, 404);
    EXPECT_EQ(community_size(), 0u);

    EXPECT_EQ(visibility("public", 2), "");
    auto seen = call(http::Method::Get, "/api/v2/loadouts/" + id, std::nullopt, m_other);
    EXPECT_EQ(seen.status, 200);
    // Searches the raw text, so a shareToken key at any depth fails the check, even one whose
    // value is null.
    EXPECT_EQ(seen.body.find("shareToken"), std::string::npos);
    EXPECT_EQ(community_size(), 1u);

    // Back to unlisted: the old link stays revoked.
    auto second = visibility("unlisted", 3);
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

// A list card's summary names the primary weapon, and someone else's card
// sums up the published snapshot, never the owner's newer draft.
TEST_F(CloudLoadouts, CardSummariesNameThePrimaryWeaponOfWhatTheReaderMaySee) {
    roost::LoadoutDocument published;
    published.id = "loadout-summed";
    published.name = "Scout";
    published.equipment.push_back(
        {.instance_id = "eq-1",
         .item_id = "Id.Item.A91",
         .location = roost::EquipmentLocation::plain(roost::EquipmentLocationKind::primary)});
    // Seeding with publish set makes the public snapshot in one step. The PATCH below then changes
    // the draft without publishing it, so the two versions differ.
    auto seeded = m_control->seed(
        R"({"ownerId":"76561190000000001","ownerName":"Roost Developer","document":)" +
        *roost::loadout_json_encode_document(published) + R"(,"visibility":"public","publish":true})");
    auto id = loadout_id(seeded);
    ASSERT_FALSE(id.empty());
    // Read from the answer instead of assumed to be 1, because the seed publishes as well as
    // creates.
    auto revision = seeded.find("loadout")->find("revision")->as_number().to_u64().value_or(0);

    auto draft = published;
    // The service gave the loadout an id of its own, so the draft has to carry that one and not
    // "loadout-summed".
    draft.id = id;
    draft.name = "Secret draft";
    draft.equipment[0].item_id = "Id.Item.HK416";
    auto patched = call(http::Method::Patch, "/api/v2/loadouts/" + id,
                        R"({"document":)" + *roost::loadout_json_encode_document(draft) +
                            R"(,"expectedRevision":)" + std::to_string(revision) + "}",
                        m_token);
    ASSERT_EQ(patched.status, 200) << patched.body;

    // Reads the first card of one of two lists: with a token the owner's own list, without one the
    // community list. The same extraction serves both, so the results differ only by what each
    // reader may see.
    auto summary_of = [&](std::optional<std::string> token) {
        auto answer = call(http::Method::Get, token ? "/api/v2/loadouts/mine" : "/api/v2/loadouts",
                           std::nullopt, token);
        auto list = json::parse(answer.body);
        EXPECT_TRUE(list) << answer.body;
        // A reference into the parsed list, so list has to stay alive for as long as summary and
        // text are used.
        auto const& summary = *list->find("loadouts")->as_array().at(0).find("summary");
        auto text = [&](char const* key) {
            auto const* value = summary.is_object() ? summary.find(key) : nullptr;
            return value && value->is_string() ? value->as_string() : std::string("<none>");
        };
        return std::pair{text("name"), text("primaryItemId")};
    };
    EXPECT_EQ(summary_of(std::nullopt), (std::pair<std::string, std::string>{"Scout", "Id.Item.A91"}));
    EXPECT_EQ(summary_of(m_token), (std::pair<std::string, std::string>{"Secret draft", "Id.Item.HK416"}));
    // Repeats the check as a signed-in stranger and over the whole body, so the draft's name may
    // not turn up outside the summary either.
    auto community = call(http::Method::Get, "/api/v2/loadouts", std::nullopt, m_other);
    EXPECT_EQ(community.body.find("Secret draft"), std::string::npos) << community.body;
}

TEST_F(CloudLoadouts, PaddedAnswersKeepTheirSizeWithAndWithoutALength) {
    auto id = loadout_id(create("loadout-pad", m_token));
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        // A new shape is set in each pass, ahead of the one GET it is meant for.
        m_control->shape(R"({"kind":"pad","bytes":100000,"chunked":)" +
                         std::string(chunked ? "true" : "false") + "}");
        auto answer = call(http::Method::Get, "/api/v2/loadouts/" + id, std::nullopt, m_token);
        EXPECT_EQ(answer.status, 200);
        // The 100000 bytes are the size of the whole body, not an amount added to the loadout's
        // own JSON.
        EXPECT_EQ(answer.body.size(), 100000u);
        // A chunked answer has to come without Content-Length and the other one with it, so this
        // single comparison covers both passes.
        EXPECT_EQ(answer.headers.contains("Content-Length"), !chunked);
        EXPECT_TRUE(json::parse(answer.body)) << "padding keeps the answer valid JSON";
    }
}

// Combines a shape limited to two uses with pages of one card. Requests one and two each return
// one card with the false owner and use the shape up; request three gets the first page again, now
// with the real owner.
TEST_F(CloudLoadouts, ShapesCountTheirUsesAndPagesTheirCursor) {
    create("loadout-a", m_token);
    create("loadout-b", m_token);
    m_control->shape(R"({"kind":"wrongOwner","path":"/api/v2/loadouts/mine","times":2})");
    // The page size of 1 takes effect although the requests below ask for limit=24.
    m_control->page_size(1);
    std::vector<std::string> owners;
    std::string cursor;
    for (int i = 0; i < 3; ++i) {
        auto answer =
            call(http::Method::Get, "/api/v2/loadouts/mine?limit=24" + cursor, std::nullopt, m_token);
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto page = json::parse(answer.body);
        for (auto const& card : page->find("loadouts")->as_array())
            owners.push_back(card.find("owner")->find("id")->as_string());
        auto const* next = page->find("nextCursor");
        // Holds the complete query suffix, so it can be appended as it is. The second page is the
        // last and its nextCursor is not a string, which empties the suffix and makes the third
        // request start from the beginning.
        cursor = next->is_string() ? "&cursor=" + next->as_string() : "";
    }
    // Two pages of one card; the third request starts over.
    EXPECT_EQ(owners,
              (std::vector<std::string>{"76561190000009999", "76561190000009999", "76561190000000001"}));

    // A cursor the service cannot read is refused by name instead of being treated as a request
    // for the first page.
    auto bad = call(http::Method::Get, "/api/v2/loadouts/mine?cursor=zz", std::nullopt, m_token);
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("invalid_cursor"), std::string::npos);
}

TEST_F(CloudLoadouts, ControlRefusesWhatItCannotDo) {
    // The control calls go over plain HTTP, so this client needs no extra certificate authority.
    http::ClientOptions plain{.connect_timeout = 5s, .total_timeout = 10s};
    auto client = http::Client::create(plain);
    ASSERT_TRUE(client);
    // All four bodies are well-formed JSON, so what they ask for is the reason they are refused:
    // an unknown kind, a member that "pad" does not take (its size is given as "bytes"), a page
    // size of zero, and a seed with an empty document.
    for (auto const& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/__control/loadouts/faults", R"({"kind":"explode"})"},
             {"/__control/loadouts/faults", R"({"kind":"pad","size":3})"},
             {"/__control/loadouts/config", R"({"pageSize":0})"},
             {"/__control/loadouts", R"({"document":{}})"},
         }) {
        SCOPED_TRACE(body);
        auto answer = (*client)->send(
            http::Request::with_json(http::Method::Post, s_service->http_base() + path, body));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << answer->body;
    }
}

} // namespace
