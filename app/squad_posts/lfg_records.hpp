#pragma once

// The web service's squad-post records and the envelopes its answers wrap them
// in. They are read strictly: unknown keys are skipped, a known key given
// twice, a missing required key, null outside the optional fields, a value of
// another JSON type or an integer outside its type fail the whole answer, and
// nothing after the envelope but white space is allowed. The readers check
// shape and type only; the limits on what the program itself sends live with
// the squad-post input rules.
//
// Pure data and pure functions; any thread.

#include "base/json_decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct LfgPerson {
    std::string id;
    std::string name;
};

struct LfgRequest {
    std::string post_id;
    std::string requester_sid;
    std::string requester_name;
    std::string status;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct LfgBlock {
    std::string owner_sid;
    std::optional<std::string> owner_name;
    std::int64_t created_at = 0;
};

struct LfgPost {
    std::string id;
    LfgPerson owner;
    std::string title;
    std::string description;
    std::string region;
    std::string language;
    std::string activity;
    bool mic_required = false;
    std::string status;
    std::uint8_t capacity = 0;
    std::uint8_t member_count = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t expires_at = 0;
    std::int64_t revision = 0;
    bool owned_by_me = false;
    std::optional<std::string> request_status;
    std::optional<std::vector<std::string>> members;
    std::optional<std::string> room_code;
    std::vector<LfgRequest> requests;
    std::optional<std::string> requests_next_cursor;
};

struct LfgPostWire {
    LfgPost post;
};

struct LfgPageWire {
    std::vector<LfgPost> posts;
    std::optional<std::string> next_cursor;
    std::vector<LfgBlock> blocks;
};

struct LfgRequestsWire {
    std::vector<LfgRequest> requests;
    std::optional<std::string> next_cursor;
};

// Each reads one record at the decoder's position (an object, or an array of
// the fields in table order) and leaves the decoder after it.
[[nodiscard]] json::Result<LfgPerson> deserialize_lfg_person(json::Decoder& d);
[[nodiscard]] json::Result<LfgPost> deserialize_lfg_post(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<LfgRequest>> deserialize_lfg_requests(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<LfgBlock>> deserialize_lfg_blocks(json::Decoder& d);

// A whole answer body. The error's text is for tests only: callers answer
// their own "invalid data" error and never show or log it.
[[nodiscard]] json::Result<LfgPostWire> read_lfg_post_wire(std::string_view body);
[[nodiscard]] json::Result<LfgPageWire> read_lfg_page_wire(std::string_view body);
[[nodiscard]] json::Result<LfgRequestsWire> read_lfg_requests_wire(std::string_view body);

// A deep copy (records own everything they hold, so this is a plain copy).
[[nodiscard]] LfgPost clone_lfg_post(LfgPost const& post);

} // namespace roost
