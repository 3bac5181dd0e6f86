#pragma once

// The squad-post side of the web-service client: the one road every change
// takes (the two senders), and the two loads that fill the squad-post state
// (a page of posts, a page of one post's join requests).
//
// A sender reads the session, sends one request with the bearer token under
// the social client's reply rules, decodes the answer, and only then checks
// that the account generation it started with is still current; it holds
// no lock and stores nothing. A load holds the social state's load lock for
// its whole run, so loads happen one at a time, and takes the state lock
// only after the answer, for the account check, the merge, the view and the
// `roost://lfg` emission; views therefore leave in the order their commits
// happened. Nothing that fails stores or emits anything.
//
// Everything here blocks on the network: worker threads only.

#include "app/social/social_state.hpp"
#include "app/squad_posts/lfg_records.hpp"
#include "app/squad_posts/lfg_state.hpp"
#include "base/command_error.hpp"
#include "base/http.hpp"
#include "base/json_value.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// A squad-post view as its JSON text: what `roost://lfg` carried, and what
// the command that made it answers (written once, straight from the state).
struct LfgViewText {
    std::string json;
};

// Both answer `signed_out` "Sign in with Steam to use this feature." before
// sending anything, and `stale_account` "Account changed while updating a
// squad." when the account moved while the service answered. The first
// wants `{"post": …}`, the second any one JSON value (an empty body is
// `bad_service_response`).
[[nodiscard]] std::expected<LfgPost, CommandError>
lfg_send_post_mutation(DesktopState& desktop, SocialState& social, http::Method method, std::string_view path,
                       std::optional<json::Value> body);
[[nodiscard]] std::expected<json::Value, CommandError>
lfg_send_mutation(DesktopState& desktop, SocialState& social, http::Method method, std::string_view path,
                  std::optional<json::Value> body);

// `bad_filter` "That squad view or filter is invalid." unless the view and
// both filter words are known (compared exactly); checked for every view.
[[nodiscard]] std::expected<void, CommandError> validate_lfg_filters(std::string_view view,
                                                                     LfgFilters const& filters);

// One page of a view: the first (no cursor) replaces what is stored, a later
// one extends it, merged by post id and block owner; a post listed again
// keeps the join requests loaded for it. Browsing works signed out (without
// a bearer token); the other views answer `signed_out` "Sign in with Steam
// to manage squad posts.".
[[nodiscard]] std::expected<LfgViewText, CommandError>
lfg_load_posts(Shell& app, DesktopState& desktop, SocialState& social, std::string_view view,
               LfgFilters const& filters, std::optional<std::string> const& cursor);

// The first page of the view now selected, with its filters.
[[nodiscard]] std::expected<LfgViewText, CommandError> lfg_after_mutation(Shell& app, DesktopState& desktop,
                                                                          SocialState& social);

// One page of a post's join requests onto the stored copy of that post (the
// first page replaces them, a later one merges by requester); requests of a
// post that is not stored are dropped, but the view still moves on.
[[nodiscard]] std::expected<LfgViewText, CommandError>
lfg_load_requests(Shell& app, DesktopState& desktop, SocialState& social, std::string_view post_id,
                  std::optional<std::string> const& cursor);

// Emits `roost://lfg` with the view.
void emit_lfg_event(Shell& app, LfgViewText const& view);

} // namespace roost
