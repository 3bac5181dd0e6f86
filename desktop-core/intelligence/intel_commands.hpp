#pragma once

// The six intelligence commands, in the frame every one of them shares:
//
// 1. The request is numbered under its kind before its values are checked,
//    so a refused value still makes an older request of the kind stale.
// 2. A refused value answers invalid_request with its own message.
// 3. The feed is retrieved without any lock (retrieve_feed).
// 4. The answer is committed under the core lock only once the account and
//    the kind's newest request still match (stale_account, stale_request);
//    a live answer's cache file is written before that, and stays.
// 5. The answer is {accountGeneration, requestGeneration, data}.
//
// The three progression commands share the kind "intelligence-progression".
// The manual ones store their change under the core and intelligence locks
// (core first) before they retrieve the feed, so a later staleness keeps it.

#include "app-native/intelligence/intel_feed.hpp"
#include "app-native/intelligence/leaderboard_feed.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view intelligence_market_kind = "intelligence-market";
inline constexpr std::string_view intelligence_status_kind = "intelligence-status";
inline constexpr std::string_view intelligence_leaderboard_kind = "intelligence-leaderboard";
inline constexpr std::string_view intelligence_progression_kind = "intelligence-progression";

// Where the feeds come from.
struct IntelCommandOptions {
    // The data service's origin (https, or http on loopback), without a trailing "/".
    std::string origin;
    // The page of the published career XP table.
    std::string career_source;
    FeedFetchOptions fetch;
};

using IntelAnswer = std::expected<std::string, CommandError>;

[[nodiscard]] IntelAnswer core_intelligence_market(DesktopState& state, std::string_view range,
                                                   IntelCommandOptions const& options);
[[nodiscard]] IntelAnswer core_intelligence_server_status(DesktopState& state,
                                                          IntelCommandOptions const& options);
[[nodiscard]] IntelAnswer core_intelligence_leaderboard(DesktopState& state, LeaderboardQuery const& query,
                                                        IntelCommandOptions const& options);
// `role` absent keeps the current selection.
[[nodiscard]] IntelAnswer core_intelligence_progression(DesktopState& state, std::optional<std::string> role,
                                                        IntelCommandOptions const& options);
[[nodiscard]] IntelAnswer core_intelligence_set_manual(DesktopState& state, std::string_view role,
                                                       std::int64_t level, std::int64_t goal,
                                                       IntelCommandOptions const& options);
[[nodiscard]] IntelAnswer core_intelligence_reset_manual(DesktopState& state,
                                                         IntelCommandOptions const& options);

} // namespace roost
