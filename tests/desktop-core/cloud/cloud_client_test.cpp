// The cloud loadout client against dev-service over HTTPS with the test CA:
// every endpoint's main path, its stale-revision and foreign-owner refusals,
// the body caps at their exact edges, the deadline, redirects, and the checks
// that refuse a request before anything is sent.

#include "desktop-core/cloud/cloud_client.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "support/cloud_control.hpp"
#include "support/dev_service.hpp"
#include "support/dev_service_suite.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

using test::CloudControl;
using test::DevServiceProcess;
using namespace std::chrono_literals;

// The first account owns what create() makes. The second is the stranger whose changes are refused
// and, in the listing test, the owner of the one public loadout.
constexpr std::string_view owner_sid = "76561190000000001";
constexpr std::string_view other_sid = "76561190000000002";

// Builds a small local document with fixed contents. Its revision 4 is independent of the cloud
// count, which starts at 1: after a first publish the tests expect a document revision of 2, so
// the number must come from the service and not from here.
LoadoutDocument document(std::string id, std::string name = "Ranger") {
    LoadoutDocument d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.revision = 4;
    d.createdAt = "epoch-ms:1";
    d.updatedAt = "epoch-ms:2";
    return d;
}

// Gives each test a reset service, two signed-in accounts and a client configuration that trusts
// the test CA. Tests drive the client through m_service and use m_control on the other side: to
// read the request log, to seed or remove loadouts, and to make the service answer wrongly. Tests
// that need other settings change a copy of m_service.
class CloudClient : public test::TlsDevServiceSuite<CloudClient> {
protected:
    // The reset comes before the accounts, so that both tokens belong to the state the test runs
    // in. Tests count loadouts and logged requests, and so rely on starting from that state.
    void SetUp() override {
        ASSERT_TRUE(s_service);
        m_control = std::make_unique<CloudControl>(*s_service);
        m_control->reset();
        m_token = m_control->account(owner_sid, "Roost Developer");
        m_other = m_control->account(other_sid, "Squad Mate");
        ASSERT_FALSE(m_token.empty());
        // The trailing slash is deliberate input: the listing test expects the target
        // /api/v2/loadouts/mine?limit=24, so the client has to join base and path without doubling
        // the slash.
        m_service.base = s_service->https_base() + "/";
        // The service's certificate comes from the test CA, so the client needs this extra root
        // for the TLS handshake to succeed.
        m_service.http.extra_ca_file = DevServiceProcess::ca_file();
        // Watchdog for every request of a test: nothing here waits for the
        // real 30 s deadline.
        m_service.total_timeout = 10s;
    }

    // Uses id both as the document's local id and as the idempotency key, so a second call with
    // the same id in one test would return the first loadout. The cloud id to use afterwards is
    // the one in the result. A failure is recorded without stopping the test and yields an empty
    // result.
    MutationResult create(std::string id, std::string name = "Ranger") {
        auto created = cloud_create_loadout(m_service, m_token, document(id, std::move(name)), id);
        EXPECT_TRUE(created) << (created ? "" : created.error().detail);
        return created ? std::move(*created) : MutationResult{};
    }

    // Counts logged requests by path prefix, so lists, single loadouts and sub-resources such as
    // /publish are all included. Entries without a string path add nothing.
    std::size_t loadout_requests() {
        std::size_t n = 0;
        for (auto const& entry : m_control->requests()) {
            auto const* path = entry.find("path");
            n += path && path->is_string() && path->as_string().starts_with("/api/v2/loadouts");
        }
        return n;
    }

    std::unique_ptr<CloudControl> m_control;
    // Bearer of the owner account; m_other holds the token of the second one.
    std::string m_token;
    std::string m_other;
    CloudService m_service;
};

TEST_F(CloudClient, CreateIsIdempotentAndUpdateMovesTheRevision) {
    auto created = create("loadout-0001");
    EXPECT_NE(created.loadout.id, "loadout-0001") << "the service names its copy itself";
    EXPECT_EQ(created.loadout.document.id, created.loadout.id);
    EXPECT_EQ(created.loadout.owner, (CloudOwner{std::string(owner_sid), "Roost Developer"}));
    EXPECT_EQ(created.loadout.visibility, LoadoutVisibility::private_);
    // A new loadout is private at revision 1, whatever revision the document carried, and has no
    // share token yet.
    EXPECT_EQ(created.loadout.revision, 1u);
    EXPECT_FALSE(created.shareToken);

    // The same key after a lost answer gives the same loadout, not a second one.
    auto again =
        cloud_create_loadout(m_service, m_token, document("loadout-0001", "Renamed"), "loadout-0001");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->loadout.id, created.loadout.id);
    // The retry sent the name Renamed, but the key decides: the stored document comes back
    // unchanged.
    EXPECT_EQ(again->loadout.document.name, "Ranger");
    EXPECT_EQ(m_control->loadouts().size(), 1u);

    // The path takes the cloud id while the document still carries its local one. The last
    // argument is the revision the caller believes is current; 1 matches, so the service moves to
    // 2.
    auto updated =
        cloud_update_loadout(m_service, m_token, created.loadout.id, document("loadout-0001", "Scout"), 1);
    ASSERT_TRUE(updated) << updated.error().detail;
    EXPECT_EQ(updated->loadout.revision, 2u);
    EXPECT_EQ(updated->loadout.document.name, "Scout");

    // The front entry is the first create of this test. Its body must open with the document and
    // close with the key, with no spaces between them.
    auto requests = m_control->requests("/api/v2/loadouts");
    ASSERT_FALSE(requests.empty());
    auto const* body = requests.front().find("body");
    ASSERT_TRUE(body && body->is_string());
    EXPECT_TRUE(body->as_string().starts_with(R"({"document":{)")) << body->as_string();
    EXPECT_TRUE(body->as_string().ends_with(R"(},"idempotencyKey":"loadout-0001"})")) << body->as_string();
}

// Compares whole bodies as text, so key order and spacing count. Each successful change raises the
// revision by one, which is why the expected revisions run from 1 to 6 and the calls cannot be
// reordered freely: rotation also needs the loadout to be unlisted first.
TEST_F(CloudClient, RequestBodiesAreCompactAndKeyedInOrder) {
    auto id = create("loadout-bodies").loadout.id;
    // The expected document text comes from the encoder itself, which leaves the wrapper around it
    // as the thing under test.
    auto doc = *loadout_json_encode_document(document(id));
    auto last_body = [&](std::string const& path, std::string_view method) {
        std::string body = "<none>";
        for (auto const& entry : m_control->requests(path))
            if (entry.find("method")->as_string() == method)
                body = entry.find("body")->as_string();
        return body;
    };
    ASSERT_TRUE(cloud_update_loadout(m_service, m_token, id, document(id), 1));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id, "PATCH"),
              R"({"document":)" + doc + R"(,"expectedRevision":1})");
    ASSERT_TRUE(cloud_set_visibility(m_service, m_token, id, LoadoutVisibility::unlisted, 2));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id + "/visibility", "PATCH"),
              R"({"visibility":"unlisted","expectedRevision":2})");
    ASSERT_TRUE(cloud_rotate_share_token(m_service, m_token, id, 3));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id + "/share-token", "POST"), R"({"expectedRevision":3})");
    ASSERT_TRUE(cloud_publish(m_service, m_token, id, 4));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id + "/publish", "POST"), R"({"expectedRevision":4})");
    ASSERT_TRUE(cloud_share_current(m_service, m_token, id, document(id), LoadoutVisibility::public_, 5));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id + "/share-current", "POST"),
              R"({"document":)" + doc + R"(,"visibility":"public","expectedRevision":5})");
    ASSERT_TRUE(cloud_delete_loadout(m_service, m_token, id, 6));
    EXPECT_EQ(last_body("/api/v2/loadouts/" + id, "DELETE"), R"({"expectedRevision":6})");
    // Searches the headers as one serialized text, so the match does not depend on how a header
    // name is capitalised.
    for (auto const& entry : m_control->requests("/api/v2/loadouts/" + id)) {
        auto headers = json::to_string(*entry.find("headers"));
        EXPECT_NE(headers.find("application/json"), std::string::npos) << headers;
    }
}

// Runs the same four attempts against each changing endpoint: a stale revision, another account,
// an unknown id, and at last a correct call.
TEST_F(CloudClient, EveryChangeRefusesAStaleRevisionAndAnotherOwner) {
    struct Case {
        std::string name;
        std::function<std::expected<void, CloudError>(CloudService const&, std::string const& token,
                                                      std::string const& id, std::uint64_t revision)>
            call;
    };
    // The endpoints return different success types. Dropping the value gives them one signature
    // for the table and keeps the error; the delete call has no value to drop and is used
    // directly.
    auto drop = [](auto result) -> std::expected<void, CloudError> {
        if (!result)
            return std::unexpected(result.error());
        return {};
    };
    Case const cases[] = {
        {"update", [&](auto const& s, auto const& t, auto const& id,
                       auto r) { return drop(cloud_update_loadout(s, t, id, document(id), r)); }},
        {"delete", [&](auto const& s, auto const& t, auto const& id,
                       auto r) { return cloud_delete_loadout(s, t, id, r); }},
        {"publish", [&](auto const& s, auto const& t, auto const& id,
                        auto r) { return drop(cloud_publish(s, t, id, r)); }},
        {"visibility",
         [&](auto const& s, auto const& t, auto const& id, auto r) {
             return drop(cloud_set_visibility(s, t, id, LoadoutVisibility::public_, r));
         }},
        {"share-current",
         [&](auto const& s, auto const& t, auto const& id, auto r) {
             return drop(cloud_share_current(s, t, id, document(id), LoadoutVisibility::public_, r));
         }},
        {"share-token", [&](auto const& s, auto const& t, auto const& id,
                            auto r) { return drop(cloud_rotate_share_token(s, t, id, r)); }},
    };
    // The case name is part of the idempotency key, so every case gets a loadout of its own at
    // revision 1, untouched by the case before.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const id = create("loadout-" + c.name).loadout.id;
        // Rotation needs an unlisted loadout: at revision 2 afterwards.
        std::uint64_t revision = 1;
        if (c.name == "share-token") {
            ASSERT_TRUE(cloud_set_visibility(m_service, m_token, id, LoadoutVisibility::unlisted, 1));
            revision = 2;
        }

        // One behind the current revision: 0 for most cases, 1 for share-token. The revision is at
        // least 1 here, so the unsigned subtraction cannot wrap. The message must name the current
        // revision, not the one that was sent.
        auto stale = c.call(m_service, m_token, id, revision - 1);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().kind, CloudErrorKind::revision_conflict);
        EXPECT_EQ(cloud_error_to_command_error(stale.error()).message,
                  "A newer cloud revision exists. The loadout is at revision " + std::to_string(revision) +
                      ".");

        // Sent with the correct revision, so ownership is the one thing left to refuse. A change
        // by a stranger reports unauthorized, whereas reading a private loadout reports not_found.
        auto foreign = c.call(m_service, m_other, id, revision);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error().kind, CloudErrorKind::unauthorized);

        auto unknown = c.call(m_service, m_token, "loadout-missing", revision);
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().kind, CloudErrorKind::not_found);

        // The correct call comes last. It succeeds with the same revision as before, which shows
        // that the refused attempts did not move it, and for the delete case the loadout has to
        // exist until now.
        EXPECT_TRUE(c.call(m_service, m_token, id, revision));
    }
}

// Follows one loadout through revisions 1 to 5, each step passing the revision the previous one
// left behind.
TEST_F(CloudClient, PublishVisibilityRotationAndShareCurrent) {
    auto id = create("loadout-share").loadout.id;

    auto published = cloud_publish(m_service, m_token, id, 1);
    ASSERT_TRUE(published) << published.error().detail;
    EXPECT_TRUE(published->loadout.hasPublished);
    EXPECT_EQ(published->loadout.revision, 2u);
    EXPECT_EQ(published->loadout.document.revision, 2u);
    EXPECT_TRUE(published->loadout.publishedAt);
    // Publishing stores a snapshot but leaves the loadout private, so there is still no token.
    EXPECT_FALSE(published->shareToken);

    auto unlisted = cloud_set_visibility(m_service, m_token, id, LoadoutVisibility::unlisted, 2);
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->loadout.visibility, LoadoutVisibility::unlisted);
    // Becoming unlisted is what brings a share token into the answer.
    ASSERT_TRUE(unlisted->shareToken);
    EXPECT_TRUE(cloud_share_token_valid(*unlisted->shareToken));

    auto rotated = cloud_rotate_share_token(m_service, m_token, id, 3);
    ASSERT_TRUE(rotated);
    ASSERT_TRUE(rotated->shareToken);
    // Rotation has to replace the token; returning the old one would leave the earlier link in
    // use.
    EXPECT_NE(*rotated->shareToken, *unlisted->shareToken);
    EXPECT_EQ(rotated->loadout.revision, 4u);

    // Saves the new document, publishes it and changes the visibility in one request, so the
    // revision rises by a single step from 4 to 5. The loadout goes from unlisted to public, and
    // the answer no longer has a token.
    auto shared =
        cloud_share_current(m_service, m_token, id, document(id, "Shared"), LoadoutVisibility::public_, 4);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->loadout.visibility, LoadoutVisibility::public_);
    EXPECT_EQ(shared->loadout.revision, 5u);
    EXPECT_EQ(shared->loadout.document.revision, 5u);
    EXPECT_EQ(shared->loadout.document.name, "Shared");
    EXPECT_TRUE(shared->loadout.hasPublished);
    EXPECT_FALSE(shared->shareToken);

    // A private loadout has no link to rotate.
    auto other = create("loadout-private").loadout.id;
    auto refused = cloud_rotate_share_token(m_service, m_token, other, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CloudErrorKind::unpublishable);
}

TEST_F(CloudClient, GetShowsOwnLoadoutsAndOnlyPublicOnesOfOthers) {
    auto id = create("loadout-get").loadout.id;
    auto own = cloud_get_loadout(m_service, m_token, id);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->loadout.id, id);

    // A signed-in stranger and an anonymous caller get the same not_found, so the answer does not
    // tell them that the id exists.
    for (std::optional<std::string_view> token :
         {std::optional<std::string_view>(m_other), std::optional<std::string_view>()}) {
        auto hidden = cloud_get_loadout(m_service, token, id);
        ASSERT_FALSE(hidden);
        EXPECT_EQ(hidden.error().kind, CloudErrorKind::not_found);
    }
    // The order matters: the snapshot is taken while the name is Ranger, the draft is renamed
    // afterwards, and then the loadout is opened to others. The three calls use up revisions 1, 2
    // and 3.
    ASSERT_TRUE(cloud_publish(m_service, m_token, id, 1));
    ASSERT_TRUE(cloud_update_loadout(m_service, m_token, id, document(id, "Draft after publish"), 2));
    ASSERT_TRUE(cloud_set_visibility(m_service, m_token, id, LoadoutVisibility::public_, 3));
    auto seen = cloud_get_loadout(m_service, std::nullopt, id);
    ASSERT_TRUE(seen) << seen.error().detail;
    // Others see the published snapshot, not the owner's later draft.
    EXPECT_EQ(seen->loadout.document.name, "Ranger");
    EXPECT_EQ(seen->loadout.owner.id, owner_sid);

    // The last logged request is the anonymous read above. The search leaves out the first letter
    // of the header name so that both Authorization and authorization would be found.
    auto logged = m_control->requests("/api/v2/loadouts/" + id);
    ASSERT_FALSE(logged.empty());
    auto const* headers = logged.back().find("headers");
    ASSERT_TRUE(headers);
    EXPECT_EQ(json::to_string(*headers).find("uthorization"), std::string::npos) << json::to_string(*headers);
}

TEST_F(CloudClient, DeleteTakesAnySuccessAndThenFindsNothing) {
    auto id = create("loadout-delete").loadout.id;
    ASSERT_TRUE(cloud_delete_loadout(m_service, m_token, id, 1));
    // Repeating a delete is not silently accepted: the client passes on not_found and leaves it to
    // the caller to decide what that means.
    auto again = cloud_delete_loadout(m_service, m_token, id, 1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, CloudErrorKind::not_found);

    // Whatever comes with a success status, the delete went through.
    auto id2 = create("loadout-delete-2").loadout.id;
    // Covers no body, an empty body and one that is not JSON. Delete goes by the status, so none
    // of them may turn into invalid_response as they would for a list.
    for (std::string rule :
         {R"("status":204)", R"("status":200,"body":"")", R"("status":202,"body":"<ok/>")"}) {
        SCOPED_TRACE(rule);
        m_control->fault(R"({"path":"/api/v2/loadouts/)" + id2 + R"(","method":"DELETE",)" + rule + "}");
        EXPECT_TRUE(cloud_delete_loadout(m_service, m_token, id2, 1));
    }

    // Deleted elsewhere meanwhile: the service no longer knows it.
    auto id3 = create("loadout-delete-3").loadout.id;
    // Removes the loadout through the control side, so the client still holds a revision that was
    // valid a moment ago.
    m_control->remove(id3);
    auto gone = cloud_delete_loadout(m_service, m_token, id3, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, CloudErrorKind::not_found);
}

TEST_F(CloudClient, ListsPageByCursor) {
    for (int i = 0; i < 3; ++i)
        create("loadout-page-" + std::to_string(i), "Kit " + std::to_string(i));
    // A public loadout of the second account. It must be missing from the owner's list, and it is
    // the sole entry of the community list because the three kits are private.
    m_control->seed(R"({"ownerId":"76561190000000002","visibility":"public","publish":true,"document":)" +
                    *loadout_json_encode_document(document("loadout-theirs", "Theirs")) + "}");
    // Splits the three kits into pages of two and one. The client still asks for limit=24; the
    // service's smaller page size is what forces a second request.
    m_control->page_size(2);

    std::vector<std::string> names;
    std::optional<std::string> cursor;
    int pages = 0;
    // Feeds each nextCursor into the next call until none is returned. The limit of ten pages ends
    // the loop if the service keeps handing out cursors.
    do {
        auto page = cloud_list_page(m_service, cloud_mine_path, m_token, cursor);
        ASSERT_TRUE(page) << page.error().detail;
        for (auto const& card : page->loadouts)
            names.push_back(card.name.value_or("?"));
        cursor = page->nextCursor;
    } while (cursor && ++pages < 10);
    EXPECT_EQ(names, (std::vector<std::string>{"Kit 0", "Kit 1", "Kit 2"}));

    auto community = cloud_list_page(m_service, cloud_community_path, std::nullopt, std::nullopt);
    ASSERT_TRUE(community);
    ASSERT_EQ(community->loadouts.size(), 1u);
    EXPECT_EQ(community->loadouts[0].owner.id, other_sid);
    EXPECT_FALSE(community->nextCursor);

    auto targets = m_control->requests("/api/v2/loadouts/mine");
    // The first request has no cursor parameter at all; the second repeats the service's cursor as
    // it was received.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].find("target")->as_string(), "/api/v2/loadouts/mine?limit=24");
    EXPECT_EQ(targets[1].find("target")->as_string(), "/api/v2/loadouts/mine?limit=24&cursor=o2");

    // A cursor is form-encoded; one the service does not know is its refusal.
    auto odd =
        cloud_list_page(m_service, cloud_community_path, std::nullopt, "a b&c/" + std::string(506, 'x'));
    // The cursor has 6 + 506 = 512 characters, the longest the client sends. The limit applies
    // before encoding: escaping & and / adds two characters each, making 516 on the wire, and the
    // space becomes a plus sign.
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind, CloudErrorKind::rejected);
    EXPECT_EQ(odd.error().status, 400);
    // The service's word is one of the program's own codes: it does not pass.
    EXPECT_EQ(cloud_error_to_command_error(odd.error()).code, "rejected");
    auto logged = m_control->requests("/api/v2/loadouts");
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().find("target")->as_string().starts_with(
        "/api/v2/loadouts?limit=24&cursor=a+b%26c%2Fxxx"));
}

// Tries the limit and one byte more, both with an announced length and chunked. A chunked answer
// announces no total, so there the client has to count the bytes as they arrive.
TEST_F(CloudClient, SuccessBodiesAreCappedAtEightMebibytesExactly) {
    auto id = create("loadout-big").loadout.id;
    struct Case {
        std::size_t bytes;
        bool chunked;
        bool accepted;
    };
    Case const cases[] = {
        {cloud_success_body_limit, false, true},
        {cloud_success_body_limit + 1, false, false},
        {cloud_success_body_limit, true, true},
        {cloud_success_body_limit + 1, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.chunked ? " chunked" : " with length"));
        // Pads the service's real answer to the given size. It stays parseable, so the two cases
        // at the limit must give a usable loadout.
        m_control->shape(R"({"kind":"pad","path":"/api/v2/loadouts/)" + id + R"(","bytes":)" +
                         std::to_string(c.bytes) + R"(,"chunked":)" + (c.chunked ? "true" : "false") + "}");
        auto answer = cloud_get_loadout(m_service, m_token, id);
        EXPECT_EQ(answer.has_value(), c.accepted);
        if (!answer) {
            EXPECT_EQ(answer.error().kind, CloudErrorKind::invalid_response);
            // 8388608 is 8 * 1024 * 1024.
            EXPECT_EQ(answer.error().detail, "response exceeded the 8388608 byte client limit");
        }
    }
    // An announced length over the limit is refused at the head: the
    // missing bytes are never waited for, so this is not a broken transfer.
    m_control->fault(R"({"path":"/api/v2/loadouts/)" + id +
                     R"(","status":200,"body":"{}","declaredLength":8388609})");
    auto announced = cloud_get_loadout(m_service, m_token, id);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().kind, CloudErrorKind::invalid_response);
}

// Error bodies have a much smaller cap than successful ones: 64 * 1024 = 65536 bytes.
TEST_F(CloudClient, ErrorBodiesAreCappedAtSixtyFourKibibytes) {
    std::string const path = "/api/v2/loadouts/mine";
    struct Case {
        std::string rule;
        CloudErrorKind kind;
    };
    // At exactly 65536 bytes the status still decides and the result is rejected. One byte more
    // gives invalid_response whatever the status is, even for 429, which otherwise reports
    // rate_limited. The last case merely announces the excess length.
    Case const cases[] = {
        {R"("status":500,"body":"{\"error\":\"maintenance\"}","bodySize":65536)", CloudErrorKind::rejected},
        {R"("status":500,"body":"{\"error\":\"maintenance\"}","bodySize":65537)",
         CloudErrorKind::invalid_response},
        {R"("status":409,"bodySize":65537)", CloudErrorKind::invalid_response},
        {R"("status":500,"chunkedBytes":65536)", CloudErrorKind::rejected},
        {R"("status":500,"chunkedBytes":65537)", CloudErrorKind::invalid_response},
        {R"("status":429,"body":"{}","declaredLength":65537)", CloudErrorKind::invalid_response},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rule);
        m_control->fault(R"({"path":")" + path + R"(",)" + c.rule + "}");
        auto page = cloud_list_page(m_service, cloud_mine_path, m_token, std::nullopt);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().kind, c.kind);
        if (c.kind == CloudErrorKind::invalid_response) {
            EXPECT_EQ(page.error().detail, "response exceeded the 65536 byte client limit");
        }
    }
}

TEST_F(CloudClient, StatusesAndServiceCodesOverTheWire) {
    struct Case {
        std::string rule;
        std::string code;
        bool retryable;
    };
    // A well-formed service code such as maintenance passes through. One that clashes with the
    // program's own codes, or is not a valid code like "Bad Word", becomes rejected. Without a
    // usable code the status decides: 403 gives unauthorized and 429 rate_limited. Server errors,
    // rate limits and broken connections are retryable; a complete but unparseable success body is
    // not.
    Case const cases[] = {
        {R"("status":500,"body":"{\"error\":\"maintenance\",\"message\":\"Back soon.\"}")", "maintenance",
         true},
        {R"("status":503,"body":"{\"error\":\"stale_operation\",\"message\":\"x\"}")", "rejected", true},
        {R"("status":400,"body":"{\"error\":\"Bad Word\"}")", "rejected", false},
        {R"("status":429,"body":"{\"message\":\"Slow down.\"}")", "rate_limited", true},
        {R"("status":403)", "unauthorized", false},
        {R"("status":200,"body":"{\"loadouts\":[]")", "invalid_response", false},
        {R"("status":200,"body":"")", "invalid_response", false},
        {R"("drop":true)", "network", true},
        // The body breaking off after the head is a network failure, not an unusable answer.
        {R"("status":200,"body":"{\"loadouts\":[]}","truncateAt":5)", "network", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rule);
        m_control->fault(R"({"path":"/api/v2/loadouts/mine",)" + c.rule + "}");
        auto page = cloud_list_page(m_service, cloud_mine_path, m_token, std::nullopt);
        ASSERT_FALSE(page);
        // Checked after conversion, since the code and the retryable flag are what the rest of the
        // program gets to see.
        auto command = cloud_error_to_command_error(page.error());
        EXPECT_EQ(command.code, c.code);
        EXPECT_EQ(command.retryable, c.retryable);
    }
}

TEST_F(CloudClient, DamagedAnswersAreUnusable) {
    auto id = create("loadout-damaged").loadout.id;
    // An unlisted loadout has a share token, which the shareToken rules below need in order to
    // spoil it. This also puts the revision at 2.
    ASSERT_TRUE(cloud_set_visibility(m_service, m_token, id, LoadoutVisibility::unlisted, 1));
    // Each rule breaks one thing: JSON syntax, key uniqueness, token form, revision range or id
    // form. With the revision at 2, a delta of -100 gives -98, which no unsigned revision can
    // hold.
    std::string const rules[] = {
        R"({"kind":"duplicateKey"})",
        R"({"kind":"malformed"})",
        R"({"kind":"malformed","text":"<html>busy</html>"})",
        R"({"kind":"shareToken","value":"not a token"})",
        R"({"kind":"shareToken","value":""})",
        R"({"kind":"wrongRevision","delta":-100})",
        R"({"kind":"wrongId","value":"../../other"})",
    };
    for (auto const& rule : rules) {
        SCOPED_TRACE(rule);
        m_control->shape(rule);
        auto answer = cloud_get_loadout(m_service, m_token, id);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, CloudErrorKind::invalid_response);
    }
    // Shapes that keep the answer readable reach the caller, which checks them.
    m_control->shape(R"({"kind":"wrongOwner","value":"76561190000000009"})");
    // The altered owner is still a well-formed id, so the client returns it as it is. Comparing it
    // with the signed-in account is left to the caller.
    auto foreign = cloud_get_loadout(m_service, m_token, id);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->loadout.owner.id, "76561190000000009");
}

TEST_F(CloudClient, AStallEndsAtTheDeadlineAsNetwork) {
    // The service would answer after 31 s; the injected deadline stands in
    // for the 30 s one.
    m_control->fault(R"({"path":"/api/v2/loadouts/mine","delayMs":31000})");
    // Works on a copy so that the fixture's own deadline stays at 10 s. At 300 ms the call gives
    // up long before the delayed answer, and a timeout counts as a retryable network failure.
    auto service = m_service;
    service.total_timeout = 300ms;
    auto page = cloud_list_page(service, cloud_mine_path, m_token, std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, CloudErrorKind::network);
    EXPECT_TRUE(cloud_error_to_command_error(page.error()).retryable);
}

TEST_F(CloudClient, RedirectsAreNotFollowed) {
    auto id = create("loadout-redirect").loadout.id;
    // Status 307 tells a client to repeat the same method and body at the new location, so
    // following it would send the document there as well.
    m_control->fault(R"({"path":"/api/v2/loadouts/)" + id + R"(","status":307,"headers":{"Location":")" +
                     s_service->https_base() + R"(/api/v2/loadouts/elsewhere"}})");
    // Forgets the create request, so the count of 1 at the end is the update alone.
    m_control->clear_requests();
    auto answer = cloud_update_loadout(m_service, m_token, id, document(id), 1);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, CloudErrorKind::rejected);
    // The redirect reaches the caller as a plain refusal that keeps its status.
    EXPECT_EQ(answer.error().status, 307);
    EXPECT_TRUE(m_control->requests("/api/v2/loadouts/elsewhere").empty());
    EXPECT_EQ(loadout_requests(), 1u);
}

TEST_F(CloudClient, PreSendChecksSendNothing) {
    CloudService plain = m_service;
    // The .invalid domain is reserved and does not resolve. A request that did go out would end as
    // a network error, not as the invalid_request expected for a token over plain HTTP.
    plain.base = "http://roost-cloud.invalid";
    CloudService broken = m_service;
    // Cannot be parsed as a URL. It is used without a token, and the expected result is a network
    // error with no message of its own.
    broken.base = "not a url";
    auto const doc = document("loadout-x");
    struct Case {
        std::string what;
        std::function<std::optional<CloudError>()> call;
        CloudErrorKind kind;
        std::string message;
    };
    // Reduces the different result types to their error. An unexpected success becomes nullopt and
    // fails the ASSERT_TRUE in the loop.
    auto error_of = [](auto result) -> std::optional<CloudError> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    std::string const malformed = "The loadout ID is malformed.";
    // The cursor of 513 and the key of 129 characters are one over their limits. The malformed ids
    // are empty, 65 characters long, or hold characters such as /, ?, # or a dot, several of which
    // would change the meaning of the request URL.
    Case const cases[] = {
        {"long cursor",
         [&] {
             return error_of(cloud_list_page(m_service, cloud_mine_path, m_token, std::string(513, 'c')));
         },
         CloudErrorKind::invalid_request, "The page cursor is too long."},
        {"empty key", [&] { return error_of(cloud_create_loadout(m_service, m_token, doc, "")); },
         CloudErrorKind::invalid_request, "The save retry key is missing or too long."},
        {"long key",
         [&] { return error_of(cloud_create_loadout(m_service, m_token, doc, std::string(129, 'k'))); },
         CloudErrorKind::invalid_request, "The save retry key is missing or too long."},
        {"update id", [&] { return error_of(cloud_update_loadout(m_service, m_token, "a/../b", doc, 1)); },
         CloudErrorKind::invalid_request, malformed},
        {"long id",
         [&] { return error_of(cloud_update_loadout(m_service, m_token, std::string(65, 'a'), doc, 1)); },
         CloudErrorKind::invalid_request, malformed},
        {"get id", [&] { return error_of(cloud_get_loadout(m_service, m_token, "")); },
         CloudErrorKind::invalid_request, malformed},
        {"delete id", [&] { return error_of(cloud_delete_loadout(m_service, m_token, "x?y", 1)); },
         CloudErrorKind::invalid_request, malformed},
        {"rotate id", [&] { return error_of(cloud_rotate_share_token(m_service, m_token, "x#y", 1)); },
         CloudErrorKind::invalid_request, malformed},
        {"publish id", [&] { return error_of(cloud_publish(m_service, m_token, "caf\xc3\xa9", 1)); },
         CloudErrorKind::invalid_request, malformed},
        {"visibility id",
         [&] {
             return error_of(cloud_set_visibility(m_service, m_token, "a.b", LoadoutVisibility::public_, 1));
         },
         CloudErrorKind::invalid_request, malformed},
        {"share-current private",
         [&] {
             // The id is well formed, so the private visibility alone causes the refusal.
             return error_of(
                 cloud_share_current(m_service, m_token, "ok", doc, LoadoutVisibility::private_, 1));
         },
         CloudErrorKind::invalid_request, "Private drafts use the visibility endpoint."},
        {"share-current id",
         [&] {
             return error_of(
                 cloud_share_current(m_service, m_token, "a b", doc, LoadoutVisibility::unlisted, 1));
         },
         CloudErrorKind::invalid_request, malformed},
        {"token over plain http",
         [&] { return error_of(cloud_list_page(plain, cloud_mine_path, m_token, std::nullopt)); },
         CloudErrorKind::invalid_request, "Loadout sync needs a secure connection to the loadout service."},
        {"no url",
         [&] { return error_of(cloud_list_page(broken, cloud_community_path, std::nullopt, std::nullopt)); },
         CloudErrorKind::network, ""},
    };
    // Cleared just before the loop so that the zero below covers these cases and nothing earlier.
    m_control->clear_requests();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto error = c.call();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->message, c.message);
    }
    EXPECT_EQ(loadout_requests(), 0u);

    // The edges that are allowed go out.
    auto edge_cursor = cloud_list_page(m_service, cloud_mine_path, m_token, std::string(512, 'c'));
    // 512 characters pass the client's check. The refusal now comes from the service, which does
    // not know the cursor, so the kind is rejected and not invalid_request.
    ASSERT_FALSE(edge_cursor);
    EXPECT_EQ(edge_cursor.error().kind, CloudErrorKind::rejected);
    EXPECT_TRUE(cloud_create_loadout(m_service, m_token, doc, std::string(128, 'k')));
    // One list request and one create; the key of 128 characters was accepted.
    EXPECT_EQ(loadout_requests(), 2u);
}

} // namespace
} // namespace roost
