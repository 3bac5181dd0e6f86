#pragma once

// String escaping for the few bodies that the server assembles by hand (error
// bodies, the request log); everything a peer parses strictly goes through
// base/json. Both forward to base so the escaping and the UTF-8 rule are the
// ones the app itself uses.

#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <string>
#include <string_view>

namespace roost::dev {

inline void append_json_string(std::string& out, std::string_view text) {
    json::append_string(out, text);
}

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
    return roost::is_valid_utf8(text);
}

} // namespace roost::dev
