#pragma once

// String escaping for the few bodies that the server assembles by hand (error
// bodies, the request log); everything a peer parses strictly goes through
// base/json.

#include <string>
#include <string_view>

namespace roost::dev {

void append_json_string(std::string& out, std::string_view text);

} // namespace roost::dev

namespace roost::dev {

[[nodiscard]] bool is_valid_utf8(std::string_view text);

} // namespace roost::dev
