#pragma once

// What dev-service keeps of squad posts, and the rules its routes share:
// posts held as the JSON objects the service answers with (so that a planted
// post stays exactly as planted), the join requests, blocks and reports
// beside them, how a post reads for a given reader, and the squad-post
// limits a body must keep.

#include "base/json_decode.hpp"
#include "base/json_value.hpp"
#include "tools/dev-service/accounts.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost::dev::lfg {

inline constexpr std::int64_t hour_ms = 3'600'000;

[[nodiscard]] std::int64_t system_ms();
// "sq-" and twelve Base64url characters.
[[nodiscard]] std::string new_post_id();

// A member of a post object, when it has that type.
[[nodiscard]] std::optional<std::string_view> text_at(json::Value const& value, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> int_at(json::Value const& value, std::string_view key);
// The text, or null.
[[nodiscard]] json::Value optional_text(std::optional<std::string> const& text);
// The owner's id, or "".
[[nodiscard]] std::string_view owner_of(json::Value const& post);

// ---- what the service keeps ----

struct RequestRecord {
    std::string post_id;
    std::string requester_sid;
    std::string requester_name;
    std::string status;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct BlockRecord {
    std::string blocker_sid;
    std::string owner_sid;
    std::optional<std::string> owner_name;
    std::int64_t created_at = 0;
};

struct ReportRecord {
    std::string post_id;
    std::string reporter_sid;
    std::string reason;
    std::int64_t created_at = 0;
};

struct Store {
    std::mutex mutex;
    std::vector<json::Value> posts;
    std::vector<RequestRecord> requests;
    std::vector<BlockRecord> blocks;
    std::vector<ReportRecord> reports;
    std::optional<std::size_t> page_size;
    std::int64_t clock_offset_ms = 0;

    [[nodiscard]] std::int64_t now() const { return system_ms() + clock_offset_ms; }

    json::Value* find(std::string_view id) {
        auto it = std::find_if(posts.begin(), posts.end(),
                               [&](json::Value const& post) { return text_at(post, "id") == id; });
        return it == posts.end() ? nullptr : &*it;
    }

    void put(json::Value post) {
        auto id = std::string(*text_at(post, "id"));
        if (auto* held = find(id))
            *held = std::move(post);
        else
            posts.push_back(std::move(post));
    }

    RequestRecord* request_of(std::string_view post_id, std::string_view sid) {
        auto it = std::find_if(requests.begin(), requests.end(), [&](RequestRecord const& r) {
            return r.post_id == post_id && r.requester_sid == sid;
        });
        return it == requests.end() ? nullptr : &*it;
    }

    [[nodiscard]] bool blocked(std::string_view blocker, std::string_view owner) const {
        return std::any_of(blocks.begin(), blocks.end(), [&](BlockRecord const& b) {
            return b.blocker_sid == blocker && b.owner_sid == owner;
        });
    }

    void forget_posts() {
        posts.clear();
        requests.clear();
    }
};

[[nodiscard]] json::Value request_value(RequestRecord const& r);
[[nodiscard]] json::Value block_value(BlockRecord const& b);
// The post as `reader` (none: signed out) may see it: `ownedByMe`, the
// reader's own `requestStatus`, and `roomCode` only for the owner and
// accepted requesters.
[[nodiscard]] json::Value post_for(Store& store, json::Value post, Account const* reader);

// A post's input, read strictly (unknown keys refused).
struct PostInput {
    std::string title;
    std::string description;
    std::string region;
    std::string language;
    std::string activity;
    bool mic_required = false;
    std::uint8_t capacity = 0;
    std::uint8_t expires_hours = 0;
    std::optional<std::string> room_code;
    std::optional<std::int64_t> expected_revision;
    std::optional<std::string> status;
};

json::Result<void> json_decode(json::Decoder& d, PostInput& in);
// The first squad-post limit the input breaks, as the message to answer.
[[nodiscard]] std::optional<std::string_view> broken_limit(PostInput const& in);

// A new post of `owner`'s: "open", one member, revision 1, in the record's
// key order.
[[nodiscard]] json::Value new_post(std::string id, Account const& owner, PostInput in, std::int64_t now);
// The owner's change: the input's fields, a fresh expiry from its hours.
void apply_input(json::Object& post, PostInput in, std::int64_t now);
void bump_revision(json::Value& post, std::int64_t now);
// A requester who joins (accepted) or leaves (withdrew an accepted request).
enum class Membership : std::uint8_t { Joins, Leaves };
void change_member(json::Value& post, std::string const& name, Membership change, std::int64_t now);

// Other players' posts for `make run`.
void seed_samples(Store& store);

} // namespace roost::dev::lfg
