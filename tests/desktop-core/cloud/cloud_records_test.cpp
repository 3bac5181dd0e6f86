// The cloud loadout records and errors without a network: error bodies to
// kinds, which service codes survive, what may be retried, and the strict
// reading of answers.

#include "desktop-core/cloud/cloud_client.hpp"
#include "desktop-core/cloud/cloud_records.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

// One row per answer: a status and body go in, and a kind, code and message must come out. An
// empty `code` means that no service code survived.
struct EnvelopeCase {
    std::uint16_t status;
    std::string body;
    CloudErrorKind kind;
    std::string code;
    std::string message;
};

// The status alone picks the kind: 401 and 403, 404, 409, 422 and 429 have their own, and the
// other statuses listed end as `rejected`. The body adds only text, and in these rows a code
// survives only under `rejected`. The messages sent with 401 and 404 are dropped as well.
TEST(CloudErrorEnvelope, StatusAndBodyGiveOneKind) {
    // The two members fall back separately when the envelope is readable: 500 with only `error`
    // keeps "maintenance" and gets "server returned 500" as its message. An unreadable envelope
    // loses both, even if one member looked fine.
    EnvelopeCase const cases[] = {
        {401, R"({"error":"x","message":"y"})", CloudErrorKind::unauthorized, "", ""},
        {403, "not json", CloudErrorKind::unauthorized, "", ""},
        {404, R"({"message":"gone"})", CloudErrorKind::not_found, "", ""},
        {409, R"({"message":"newer"})", CloudErrorKind::revision_conflict, "", "newer"},
        {409, "", CloudErrorKind::revision_conflict, "", "server returned 409"},
        // A null message is a wrong type: the whole envelope falls back.
        {409, R"({"error":"kept_word","message":null})", CloudErrorKind::revision_conflict, "",
         "server returned 409"},
        {422, R"({"message":"Add a weapon.","issues":[{"path":"x"}],"other":1})",
         CloudErrorKind::unpublishable, "", "Add a weapon."},
        {429, R"({"message":"Slow down."})", CloudErrorKind::rate_limited, "", "Slow down."},
        {400, R"({"error":"bad_field","message":"Name missing."})", CloudErrorKind::rejected, "bad_field",
         "Name missing."},
        {500, "", CloudErrorKind::rejected, "", "server returned 500"},
        {500, R"({"error":"maintenance"})", CloudErrorKind::rejected, "maintenance", "server returned 500"},
        // Text after the value, a repeated key, a non-object: unreadable.
        {500, R"({"error":"maintenance","message":"m"} x)", CloudErrorKind::rejected, "",
         "server returned 500"},
        {500, R"({"error":"a","error":"b"})", CloudErrorKind::rejected, "", "server returned 500"},
        {502, R"(["maintenance","m"])", CloudErrorKind::rejected, "", "server returned 502"},
        {500, R"({"issues":{}})", CloudErrorKind::rejected, "", "server returned 500"},
        // A redirect is never followed: it is a refusal like any other.
        {302, "", CloudErrorKind::rejected, "", "server returned 302"},
    };
    // Several rows share a status, so the trace needs the body as well to tell which one failed.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        auto error = cloud_error_envelope(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        // The status has to survive the mapping, because the retry decision for a `rejected` error
        // is made from it later.
        EXPECT_EQ(error.status, c.status);
    }
}

// A service code is kept when it has 1 to 64 characters out of lower-case letters, digits and
// underscores and is not a reserved word. Each row is checked twice: by the predicate alone, and
// on the whole way from an error body to the command error.
TEST(CloudServiceCode, KeptOnlyWhenWellFormedAndNotOurOwn) {
    struct Case {
        std::string code;
        bool kept;
    };
    // The rows from `stale_operation` down are well formed and refused all the same. Words such as
    // `network`, `unauthorized` and `revision_conflict` are codes the client gives for its own
    // error kinds, so a service body using them could pass for a different failure.
    Case const cases[] = {
        {"maintenance", true},
        {"quota_exceeded_2", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Maintenance", false},
        {"bad-word", false},
        {"two words", false},
        {"caf\xc3\xa9", false},
        {"stale_operation", false},
        {"stale_account", false},
        {"operation_pending", false},
        {"storage_error", false},
        {"state_unavailable", false},
        {"network", false},
        {"unauthorized", false},
        {"revision_conflict", false},
        {"invalid_response", false},
        {"partial_success", false},
        {"sync_required", false},
        {"invalid_cursor", false},
        {"settings_conflict", false},
        {"unsaved_changes", false},
        {"cloud_copy_present", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cloud_service_code_kept(c.code), c.kept);
        // Status 400 maps to `rejected`, the kind that lets a code through. The code is pasted
        // into the JSON text unescaped, so a new row must not hold a quote or a backslash.
        auto command =
            cloud_error_to_command_error(cloud_error_envelope(400, R"({"error":")" + c.code + R"("})"));
        // A dropped code leaves the word of the kind in its place: "Maintenance" comes out as
        // "rejected", while "maintenance" comes out unchanged.
        EXPECT_EQ(command.code, c.kept ? c.code : "rejected");
    }
}

// Rate limits and network failures may be retried, and a rejection only from status 500 up. The
// message is fixed text for some kinds, a prefix plus the service's text for a revision conflict,
// and the service's text alone for others. `detail` does not show up in the message.
TEST(CloudErrorToCommandError, CodesMessagesAndRetries) {
    struct Case {
        CloudError error;
        std::string code;
        std::string message;
        bool retryable;
    };
    // Members a row leaves out keep their defaults, so the network row has no status from a
    // server. The rows with 499 and 500 sit on both sides of the retry boundary.
    Case const cases[] = {
        {{.kind = CloudErrorKind::unauthorized, .status = 401},
         "unauthorized",
         "Sign in again to sync loadouts.",
         false},
        {{.kind = CloudErrorKind::not_found, .status = 404},
         "not_found",
         "That loadout is no longer available.",
         false},
        {{.kind = CloudErrorKind::revision_conflict, .message = "server returned 409", .status = 409},
         "revision_conflict",
         "A newer cloud revision exists. server returned 409",
         false},
        {{.kind = CloudErrorKind::unpublishable, .message = "Add a weapon.", .status = 422},
         "unpublishable",
         "Add a weapon.",
         false},
        {{.kind = CloudErrorKind::rate_limited, .message = "Slow down.", .status = 429},
         "rate_limited",
         "Slow down.",
         true},
        {{.kind = CloudErrorKind::rejected, .message = "m", .status = 400}, "rejected", "m", false},
        {{.kind = CloudErrorKind::rejected, .code = "bad_field", .message = "m", .status = 499},
         "bad_field",
         "m",
         false},
        {{.kind = CloudErrorKind::rejected, .code = "maintenance", .message = "m", .status = 500},
         "maintenance",
         "m",
         true},
        {{.kind = CloudErrorKind::rejected, .message = "server returned 503", .status = 503},
         "rejected",
         "server returned 503",
         true},
        {{.kind = CloudErrorKind::network, .detail = "TimedOut"},
         "network",
         "Could not reach loadout sync.",
         true},
        {{.kind = CloudErrorKind::invalid_response, .detail = "missing field `loadout`"},
         "invalid_response",
         "The loadout service returned an unusable response.",
         false},
        {cloud_invalid_request("The loadout ID is malformed."), "invalid_request",
         "The loadout ID is malformed.", false},
    };
    for (auto const& c : cases) {
        // Kind and status together name the row, since four rows are `rejected` and differ in
        // their status.
        SCOPED_TRACE(std::string(cloud_error_kind_word(c.error.kind)) + " " + std::to_string(c.error.status));
        auto command = cloud_error_to_command_error(c.error);
        EXPECT_EQ(command.code, c.code);
        EXPECT_EQ(command.message, c.message);
        EXPECT_EQ(command.retryable, c.retryable);
        // None of these errors points at a single input field, not even the one about a malformed
        // loadout ID.
        EXPECT_FALSE(command.field);
    }
}

// IDs hold 1 to 64 letters, digits, hyphens and underscores. Dot, slash and percent sign, which
// carry meaning in a URL path, are refused, and so are bytes outside ASCII.
TEST(CloudIdentifiers, IdsAndTokensKeepToTheirAlphabet) {
    EXPECT_TRUE(cloud_id_valid(std::string(64, 'a')));
    EXPECT_TRUE(cloud_id_valid("loadout-00ff_Z9"));
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                            std::string("caf\xc3\xa9"), std::string("a b"), std::string("a%2e")})
        EXPECT_FALSE(cloud_id_valid(bad)) << bad;
    // Share tokens may be longer than IDs: 256 characters pass and 257 do not. A `#` is refused,
    // as it would start the fragment of a link.
    EXPECT_TRUE(cloud_share_token_valid(std::string(256, 'Z')));
    EXPECT_FALSE(cloud_share_token_valid(std::string(257, 'Z')));
    EXPECT_FALSE(cloud_share_token_valid(""));
    EXPECT_FALSE(cloud_share_token_valid("abc#def"));
}

// The join strips all slashes at the end of the base and then appends the path, which brings its
// own leading slash. A path inside the base, such as `/base`, stays. A base that is empty or only
// slashes leaves the path alone.
TEST(CloudUrlJoin, TrailingSlashesGo) {
    EXPECT_EQ(cloud_url_join("https://h:1//", "/api/v2/loadouts"), "https://h:1/api/v2/loadouts");
    EXPECT_EQ(cloud_url_join("https://h:1///", "/api/v2/loadouts"), "https://h:1/api/v2/loadouts");
    EXPECT_EQ(cloud_url_join("https://h:1/base", "/x"), "https://h:1/base/x");
    EXPECT_EQ(cloud_url_join("", "/api/v2/loadouts"), "/api/v2/loadouts");
    EXPECT_EQ(cloud_url_join("///", "/p"), "/p");
}

// ---- answers ----

std::string document_json() {
    // Only the ID and the name are set. The app's own encoder writes the rest, so the answers
    // below follow the document format without spelling it out here.
    LoadoutDocument document;
    document.id = "cl-1";
    document.name = "Ranger";
    return *loadout_json_encode_document(document);
}

// The arguments are pasted in as raw JSON. That is why `visibility` brings its own quotes and
// `revision` can be "-1" or "1.5", and why `extra` must begin with a comma: it lands right after
// the document.
std::string loadout_json(std::string const& extra = "", std::string const& visibility = R"("private")",
                         std::string const& revision = "3") {
    // `createdAt` is -1 on purpose: a time may be negative, while a negative revision makes the
    // answer unusable.
    return R"({"id":"cl-1","owner":{"id":"76561190000000001","name":"Dev"},"visibility":)" + visibility +
           R"(,"revision":)" + revision + R"(,"createdAt":-1,"updatedAt":2,"document":)" + document_json() +
           extra + "}";
}

// The same answer is read twice, once without `shareToken` and once with a null one. Both must
// mean that there is no token.
TEST(CloudRecords, AMutationResultWithItsDefaults) {
    for (std::string token_part : {std::string(), std::string(R"(,"shareToken":null)")}) {
        // Whitespace before and after the JSON value is allowed. Any other trailing text is
        // refused in the test of unusable answers.
        auto result = cloud_parse_mutation(" \n{\"loadout\":" + loadout_json() + token_part + "}\t\r\n");
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->loadout.id, "cl-1");
        EXPECT_EQ(result->loadout.owner, (CloudOwner{"76561190000000001", "Dev"}));
        EXPECT_EQ(result->loadout.revision, 3u);
        EXPECT_EQ(result->loadout.createdAt, -1);
        // The record leaves these members out, and each takes its empty form: no time, null
        // summaries and a false flag.
        EXPECT_FALSE(result->loadout.publishedAt);
        EXPECT_TRUE(result->loadout.summary.is_null());
        EXPECT_TRUE(result->loadout.publishedSummary.is_null());
        EXPECT_FALSE(result->loadout.hasPublished);
        EXPECT_EQ(result->loadout.document.name, "Ranger");
        EXPECT_FALSE(result->shareToken);
    }
    // Here the token comes before the loadout, so the reader may not depend on the order of
    // members.
    auto shared = cloud_parse_mutation(
        R"({"shareToken":"tok_-9","loadout":)" +
        loadout_json(R"(,"summary":{"n":[1]},"hasPublished":true,"publishedAt":7)", R"("unlisted")") + "}");
    ASSERT_TRUE(shared) << shared.error().to_string();
    EXPECT_EQ(shared->shareToken, "tok_-9");
    EXPECT_EQ(shared->loadout.visibility, LoadoutVisibility::unlisted);
    EXPECT_TRUE(shared->loadout.hasPublished);
    EXPECT_EQ(shared->loadout.publishedAt, 7);
    // The summary stays a plain JSON value, so the test asks only for its type.
    EXPECT_TRUE(shared->loadout.summary.is_object());
}

// The loop sees that a body was refused but not why. A new row should therefore stay readable
// apart from the fault it names, or it could pass for the wrong reason.
TEST(CloudRecords, UnusableAnswers) {
    auto const doc = document_json();
    // This fragment has no commas around it; the rows that splice it in supply them.
    std::string const owner = R"("owner":{"id":"o","name":"n"})";
    struct Case {
        std::string what;
        std::string body;
    };
    // The repeated `revision` has the same value, 3, both times and is still refused. A null
    // document is refused here as well, although a card in a page may have one.
    Case const cases[] = {
        {"empty", ""},
        {"text after the value", R"({"loadout":)" + loadout_json() + "} x"},
        {"negative revision", R"({"loadout":)" + loadout_json("", R"("private")", "-1") + "}"},
        {"fractional revision", R"({"loadout":)" + loadout_json("", R"("private")", "1.5") + "}"},
        {"capital visibility", R"({"loadout":)" + loadout_json("", R"("Public")") + "}"},
        {"unknown visibility", R"({"loadout":)" + loadout_json("", R"("friends")") + "}"},
        {"null document",
         R"({"loadout":{"id":"cl-1",)" + owner +
             R"(,"visibility":"public","revision":1,"createdAt":1,"updatedAt":1,"document":null}})"},
        {"no owner, no document",
         R"({"loadout":{"id":"cl-1","visibility":"public","revision":1,"createdAt":1,)"
         R"("updatedAt":1}})"},
        {"fractional time", R"({"loadout":)" + loadout_json(R"(,"publishedAt":1.5)") + "}"},
        {"repeated key", R"({"loadout":)" + loadout_json(R"(,"revision":3)") + "}"},
        {"malformed id",
         R"({"loadout":{"id":"../x",)" + owner +
             R"(,"visibility":"public","revision":1,"createdAt":1,"updatedAt":1,"document":)" + doc + "}}"},
        {"token outside the link alphabet", R"({"shareToken":"a b","loadout":)" + loadout_json() + "}"},
        {"over-long token",
         R"({"shareToken":")" + std::string(257, 't') + R"(","loadout":)" + loadout_json() + "}"},
        {"array form", "[" + loadout_json() + ",null]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cloud_parse_mutation(c.body));
    }
    // More than one required member is missing, and the message has to name `owner` so that the
    // failure can be traced.
    auto missing = cloud_parse_mutation(R"({"loadout":{"id":"cl-1","visibility":"public"}})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("owner"), std::string::npos) << missing.error().to_string();
}

TEST(CloudRecords, PagesAndCards) {
    // The card has a null document and no name, which a page accepts. Its text must start with the
    // opening brace, because a later step cuts off that one character.
    std::string const card =
        R"({"id":"cl-2","owner":{"id":"o","name":"n"},"visibility":"public","revision":4,)"
        R"("createdAt":1,"updatedAt":2,"document":null})";
    auto page = cloud_parse_page(R"({"loadouts":[)" + card + "]}");
    ASSERT_TRUE(page) << page.error().to_string();
    ASSERT_EQ(page->loadouts.size(), 1u);
    EXPECT_FALSE(page->nextCursor);
    EXPECT_FALSE(page->loadouts[0].document);
    EXPECT_FALSE(page->loadouts[0].name);
    EXPECT_FALSE(page->loadouts[0].hasPublished);
    // A card without a document cannot become a full loadout, so the conversion yields nothing.
    EXPECT_FALSE(cloud_loadout_from_card(page->loadouts[0]));

    // `substr(1)` removes the card's opening brace, so its members continue the object begun here.
    // The result holds `document` twice, first filled and then null.
    auto with_doc = cloud_parse_page(R"({"nextCursor":"o24","loadouts":[{"name":"Ranger","document":)" +
                                     document_json() + "," + card.substr(1) + "]}");
    // The card above repeats `document`: the page is unusable as a whole.
    EXPECT_FALSE(with_doc);

    // The same kind of card with `document` given once is readable, and now the conversion to a
    // loadout succeeds.
    auto full = cloud_parse_page(
        R"({"nextCursor":"o24","loadouts":[{"name":"Ranger","id":"cl-3","document":)" + document_json() +
        R"(,"owner":{"id":"o","name":"n"},"visibility":"unlisted","revision":4,)"
        R"("createdAt":1,"updatedAt":2}]})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->nextCursor, "o24");
    auto loadout = cloud_loadout_from_card(full->loadouts[0]);
    ASSERT_TRUE(loadout);
    EXPECT_EQ(loadout->id, "cl-3");
    EXPECT_EQ(loadout->document.name, "Ranger");

    // Each round parses the card afresh, so exactly one member is missing at a time.
    for (std::string missing : {"id", "owner", "visibility", "revision", "createdAt", "updatedAt"}) {
        auto value = json::parse(card);
        value->as_object().erase(missing);
        // The stored key order is kept, so the text differs from the card only by the erased
        // member.
        auto text = json::to_string(*value, {.key_order = json::KeyOrder::AsStored});
        EXPECT_FALSE(cloud_parse_page(R"({"loadouts":[)" + text + "]}")) << missing;
    }
    // A page needs its `loadouts` member, and an object does not stand in for the array.
    EXPECT_FALSE(cloud_parse_page(R"({"nextCursor":null})"));
    EXPECT_FALSE(cloud_parse_page(R"({"loadouts":{}})"));
}

} // namespace
} // namespace roost
