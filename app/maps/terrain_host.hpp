#pragma once

// The host the Maps & Artillery page reads terrain heights from. It is the
// build's artillery data site, the same origin the content security policy
// lets pages connect to; a QA launch may name a loopback origin instead
// (TARNOCKROOST_QA_ARTILLERY_ORIGIN), so tests reach a stand-in service.
// The program hands the host to its pages in a script that runs before any
// of theirs.

#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The origin of an http or https address on 127.0.0.1 or localhost, with an
// optional port and nothing after it but "/"; none for anything else.
[[nodiscard]] std::optional<std::string> loopback_origin(std::string_view text);

// `configured`, or in a QA launch a usable TARNOCKROOST_QA_ARTILLERY_ORIGIN.
// Reads the environment on every call.
[[nodiscard]] std::string terrain_host_origin(std::string_view configured);

// The page script that sets `window.BASTION_ARTILLERY_ORIGIN` to `origin`.
[[nodiscard]] std::string terrain_host_page_script(std::string_view origin);

} // namespace roost
