#pragma once

// What a page fills in to publish or edit a squad post, the rules every
// create and update applies before anything leaves the program, and the
// request body made from it. Texts stay exactly as received: the rules judge
// them (a title's blankness after trimming, lengths in Unicode scalar values
// of the untrimmed text) but never rewrite them.
//
// Pure data and pure functions; any thread.

#include "base/command_error.hpp"
#include "base/json_decode.hpp"
#include "base/json_value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace roost {

struct LfgPostInput {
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
    // Set only by the close, to "closed".
    std::optional<std::string> status;
};

// The `input` argument: an object with the eleven keys (other keys ignored);
// a missing or null required key, a value of another type, or a number out
// of its type's range fails. A negative `expectedRevision` reads; the rules
// refuse it.
[[nodiscard]] json::Result<LfgPostInput> decode_lfg_post_input(json::Decoder& d);

// `bad_post` "Review the squad title, filters, capacity, expiry, and room
// code." for any broken rule.
[[nodiscard]] std::expected<void, CommandError> validate_lfg_post_input(LfgPostInput const& input);

// The body: every field under its key (`expectedRevision` and `roomCode`
// null when absent, `status` only when set).
[[nodiscard]] json::Value lfg_post_input_to_value(LfgPostInput input);

} // namespace roost
