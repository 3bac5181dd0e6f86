#pragma once

// The squad-post state that the social state keeps for the squad finder, the
// browse filters, and `LfgView`, the view the front end receives as
// `roost://lfg` and as the answer of every squad-post command.
//
// The state belongs to one account generation. Loads fill it; an account
// change replaces it whole by its defaults (status "idle", request id 0) for
// the new generation. The view is a deep copy, so it is built under the
// state lock and sent after the lock is released.

#include "app/squad_posts/lfg_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

namespace json {
class Writer;
}

// The four views by their IPC names.
inline constexpr std::string_view kLfgViewBrowse = "browse";
inline constexpr std::string_view kLfgViewBlocked = "blocked";
inline constexpr std::string_view kLfgViewMyPosts = "my_posts";
inline constexpr std::string_view kLfgViewMyRequests = "my_requests";

inline constexpr std::string_view kLfgStatusIdle = "idle";
inline constexpr std::string_view kLfgStatusReady = "ready";

struct LfgFilters {
    std::string region{"Any"};
    std::string activity{"Any"};
    bool mic_required = false;

    friend bool operator==(LfgFilters const&, LfgFilters const&) = default;
};

// The join requests loaded for a post that a first-page reload left out of
// the stored posts (it sits on a later page now, or in another view): they go
// back onto the post when a page lists it again.
struct LfgHeldRequests {
    std::string post_id;
    std::vector<LfgRequest> requests;
    std::optional<std::string> next_cursor;
};

struct LfgState {
    std::string view{kLfgViewBrowse};
    std::string status{kLfgStatusIdle};
    std::vector<LfgPost> posts;
    std::vector<LfgBlock> blocks;
    LfgFilters filters;
    std::optional<std::string> next_cursor;
    std::vector<LfgHeldRequests> held_requests;
    std::uint64_t account_generation = 0;
    std::uint64_t request_id = 0;
};

struct LfgView {
    std::uint64_t account_generation = 0;
    std::uint64_t request_id = 0;
    bool signed_in = false;
    std::string view;
    std::string state;
    std::vector<LfgPost> posts;
    std::vector<LfgBlock> blocks;
    std::optional<std::string> next_cursor;
    std::optional<std::string> blocks_next_cursor;
    LfgFilters filters;
};

[[nodiscard]] LfgFilters lfg_filters_default();
[[nodiscard]] LfgState lfg_state_default();

// The account change's reset: the defaults, marked with `generation`.
[[nodiscard]] LfgState lfg_state_for_account(std::uint64_t generation);

// A deep copy of the state as a view; the caller holds the state lock.
[[nodiscard]] LfgView lfg_view_snapshot(LfgState const& state, bool signed_in);

// The compact JSON object, keys in their fixed order, every absent optional
// value written as null; `message` is always null.
void serialize_lfg_view(LfgView const& view, json::Writer& writer);
void serialize_lfg_filters(LfgFilters const& filters, json::Writer& writer);
void serialize_lfg_blocks(std::vector<LfgBlock> const& blocks, json::Writer& writer);
[[nodiscard]] std::string lfg_view_to_response(LfgView view);
// The same text as serialize_lfg_view of lfg_view_snapshot(state, signed_in),
// written straight from the state (no copy); the caller holds the state lock.
[[nodiscard]] std::string lfg_state_view_text(LfgState const& state, bool signed_in);

} // namespace roost
