#pragma once

// The loopback overrides of the game link. A QA launch may point the game
// backend's two services (the game base and the social base) at test servers
// on this machine. The override works all or nothing: no override variable
// at all leaves the built-in bases; otherwise every variable must be set and
// valid, in a disposable profile, or the configuration is rejected. Start-up
// uses it as a gate, and the game-link client picks its bases from it on
// each link attempt. Nothing is cached: every call reads the environment and
// the file system afresh.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// An accepted override: the two bases exactly as the environment gave them.
struct GameLinkQaConfig {
    std::string game_base;
    std::string social_base;
};

// A rejected override; it carries no reason, by design.
struct GameLinkQaRejected {};

// No override (nothing), an accepted one, or a rejection. `service_base`,
// when given, must be a loopback base too.
[[nodiscard]] std::expected<std::optional<GameLinkQaConfig>, GameLinkQaRejected>
game_link_qa_config(std::optional<std::string_view> service_base);

// BASTION_DATA_DIR is an existing folder "tarnockroost-qa-…" (exactly this
// case, longer than the prefix) strictly below the temporary folder once
// links are resolved, reached without a symbolic link anywhere on its path,
// and private to this user. Stricter than `qa_owned_temp_profile`.
[[nodiscard]] bool game_link_qa_disposable_profile();

// "http://" on localhost, 127.0.0.0/8 or [::1], any port, no user, password,
// query or fragment, and the path "/" (or none).
[[nodiscard]] bool qa_loopback_base_ok(std::string_view text);

} // namespace roost
