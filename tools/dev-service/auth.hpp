#pragma once

// Sign-in and the bearer-token check shared by every authenticated route.

#include "tools/dev-service/service.hpp"

#include <expected>

namespace roost::dev {

inline constexpr std::string_view default_sid = "76561190000000001";
inline constexpr std::string_view default_name = "Roost Developer";

// The account of the request's bearer token, or the 401 answer to send.
[[nodiscard]] std::expected<Account, Response> require_account(ServiceContext& context,
                                                               Request const& request);

// Accepts only `http://` to a loopback host with a port and no path beyond
// "/", no query, fragment or user information; answers it without a trailing "/".
[[nodiscard]] std::optional<std::string> loopback_return_address(std::string_view to);

// Where the sign-in sends the browser back, as the real service does: the
// loopback root that `to` names (the rule above, except that a query is
// allowed) with the path /auth/done and `to`'s query kept exactly as sent,
// ready for the result's key (it ends in "?" or "&").
[[nodiscard]] std::optional<std::string> sign_in_callback_prefix(std::string_view to);

} // namespace roost::dev
