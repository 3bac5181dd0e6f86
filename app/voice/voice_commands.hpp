#pragma once

// The eleven voice and Discord commands, all asynchronous. The voice ones
// take `core` (the desktop state) and `state` (`VoiceState`), the Discord
// ones `core` and `state` (`DiscordState`); each is one request to the web
// service and answers its view (or null) or a `CommandError`.

#include "app/dispatcher.hpp"
#include "base/json_value.hpp"

#include <string>
#include <string_view>

namespace roost {

void register_voice_commands(Dispatcher& dispatcher);

// The body of `roost_voice_set_identity`: {"externalId": the text unchanged}.
[[nodiscard]] json::Value voice_identity_body(std::string_view external_id);

} // namespace roost
