/*
 * Feeds hand-written JSON to the readers for a single post, a page and a list of requests, and
 * checks what they accept, fill in and refuse. The posts start from one complete text, to which
 * the tests add fields before the closing brace or from which they cut keys. A reader returns a
 * value or an error, so a test asserts success before it looks inside.
 */
#include "app/squad_posts/lfg_records.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// The fifteen required keys; `extra` goes before the closing brace.
std::string post_json(std::string const& extra = "", std::string const& id = "p1") {
    // A non-empty extra must begin with its own comma, and id goes in unescaped. The negative
    // createdAt is expected to be read as it is.
    return R"({"id":")" + id +
           R"(","owner":{"id":"76561190000000002","name":"Lead"},"title":"Raid","description":"",)"
           R"("region":"eu","language":"en","activity":"raid","micRequired":true,"status":"open",)"
           R"("capacity":4,"memberCount":1,"createdAt":-5,"updatedAt":2,"expiresAt":3,"revision":9)" +
           extra + "}";
}

std::string wire(std::string const& post) {
    return R"({"post":)" + post + "}";
}

TEST(LfgRecords, RequiredKeysAloneReadWithTheDefaults) {
    auto read = read_lfg_post_wire(wire(post_json()));
    ASSERT_TRUE(read) << read.error().to_string();
    auto const& p = read->post;
    EXPECT_EQ(p.id, "p1");
    EXPECT_EQ(p.owner.name, "Lead");
    EXPECT_TRUE(p.mic_required);
    EXPECT_EQ(p.capacity, 4);
    EXPECT_EQ(p.created_at, -5);
    EXPECT_EQ(p.revision, 9);
    EXPECT_FALSE(p.owned_by_me);
    EXPECT_FALSE(p.request_status);
    // Absent members stay unset, which differs from a list that is present and empty. Absent
    // requests, by contrast, read as an empty list.
    EXPECT_FALSE(p.members);
    EXPECT_FALSE(p.room_code);
    EXPECT_TRUE(p.requests.empty());
    EXPECT_FALSE(p.requests_next_cursor);
}

TEST(LfgRecords, OptionalFieldsAndNulls) {
    // For requestStatus, roomCode and requestsNextCursor, null reads like an absent key.
    auto read = read_lfg_post_wire(wire(post_json(
        R"(,"requestStatus":null,"roomCode":null,"members":[],"requestsNextCursor":null,"ownedByMe":true,)"
        R"("requests":[{"postId":"p1","requesterSid":"s","requesterName":"n","status":"pending",)"
        R"("createdAt":1,"updatedAt":2}])")));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(read->post.request_status);
    EXPECT_FALSE(read->post.room_code);
    ASSERT_TRUE(read->post.members);
    EXPECT_TRUE(read->post.members->empty());
    EXPECT_TRUE(read->post.owned_by_me);
    ASSERT_EQ(read->post.requests.size(), 1u);
    EXPECT_EQ(read->post.requests[0].requester_sid, "s");

    auto copy = clone_lfg_post(read->post);
    EXPECT_EQ(copy.requests[0].requester_name, "n");
    EXPECT_EQ(copy.owner.id, read->post.owner.id);
}

TEST(LfgRecords, MalformedPostsAreRefusedWhole) {
    struct Case {
        char const* name;
        std::string body;
        bool ok;
    };
    // ownedByMe and requests may be absent but not null. A repeated title is refused, while an
    // unknown key may come twice and hold anything nested. 9223372036854775808 is 2^63, one more
    // than a signed 64-bit integer holds. Only whitespace may follow the envelope.
    for (auto const& c : std::vector<Case>{
             {"null ownedByMe", wire(post_json(R"(,"ownedByMe":null)")), false},
             {"null requests", wire(post_json(R"(,"requests":null)")), false},
             {"unknown nested key twice", wire(post_json(R"(,"extra":{"a":[[1],[{"b":null}]]},"extra":[])")),
              true},
             {"two titles", wire(post_json(R"(,"title":"again")")), false},
             {"revision past i64", wire(post_json(R"(,"revision":9223372036854775808)")), false},
             {"empty envelope", "{}", false},
             {"null post", R"({"post":null})", false},
             {"trailing value", wire(post_json()) + " {}", false},
             {"trailing space", wire(post_json()) + " \n\t", true},
         }) {
        EXPECT_EQ(read_lfg_post_wire(c.body).has_value(), c.ok) << c.name;
    }
    // Ranges of one integer field, on a post that lacks it otherwise.
    auto without = [](std::string text, std::string const& key) {
        // The cut runs from the comma before the key to just before the comma after its value:
        // ,"capacity":4,"memberCount":1 becomes ,"memberCount":1. The value itself must hold no
        // comma.
        auto at = text.find(key);
        auto end = text.find(',', at);
        text.erase(at - 1, end - at + 1);
        return text;
    };
    auto no_capacity = without(post_json(), "\"capacity\"");
    auto with = [&](char const* value) {
        // The field returns as the last one and appears just once, so a refusal is about its value
        // and not a repeated key.
        auto text = no_capacity;
        text.insert(text.size() - 1, std::string(",\"capacity\":") + value);
        return wire(text);
    };
    // The range is that of an unsigned byte, with 0 and 255 inside and 256 and -1 outside. 4.0 and
    // 4e0 equal 4 but are refused, so the spelling counts too.
    EXPECT_TRUE(read_lfg_post_wire(with("0")));
    EXPECT_TRUE(read_lfg_post_wire(with("255")));
    EXPECT_FALSE(read_lfg_post_wire(with("256")));
    EXPECT_FALSE(read_lfg_post_wire(with("-1")));
    EXPECT_FALSE(read_lfg_post_wire(with("4.0")));
    EXPECT_FALSE(read_lfg_post_wire(with("4e0")));
    EXPECT_FALSE(read_lfg_post_wire(wire(without(post_json(), "\"id\""))));
}

TEST(LfgRecords, PagesAndRequestLists) {
    auto empty = read_lfg_page_wire("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->posts.empty());
    EXPECT_FALSE(empty->next_cursor);
    EXPECT_TRUE(empty->blocks.empty());
    EXPECT_FALSE(read_lfg_page_wire(R"({"posts":null})"));

    auto blocks = read_lfg_page_wire(R"({"blocks":[{"ownerSid":"s","createdAt":1}],"nextCursor":"c"})");
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->blocks.size(), 1u);
    EXPECT_FALSE(blocks->blocks[0].owner_name);
    EXPECT_EQ(blocks->next_cursor, "c");

    // One malformed post refuses the page.
    std::string page = R"({"posts":[)";
    for (int i = 0; i < 59; ++i)
        page += post_json("", "p" + std::to_string(i)) + ",";
    std::string last = post_json();
    // Cuts the ten characters "id":"p1", after the opening brace, which leaves a well-formed
    // object without an id. The 59 good posts before it do not save the page.
    last.erase(1, std::string(R"("id":"p1",)").size());
    page += last + "]}";
    EXPECT_FALSE(read_lfg_page_wire(page));

    // A page may leave out its lists, but here the requests key is required, even for an empty
    // list.
    EXPECT_FALSE(read_lfg_requests_wire("{}"));
    auto requests = read_lfg_requests_wire(R"({"requests":[]})");
    ASSERT_TRUE(requests);
    EXPECT_TRUE(requests->requests.empty());
    EXPECT_FALSE(requests->next_cursor);
}

} // namespace
} // namespace roost
