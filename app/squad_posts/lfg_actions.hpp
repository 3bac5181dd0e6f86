#pragma once

// The squad-post commands' bodies: publishing and editing one's own posts,
// the owner's close, delete and decisions on join requests, asking to join,
// withdrawing and joining another player's squad, reports and blocks.
//
// Each checks its own arguments first (nothing is sent for a refused one),
// sends one change through the senders and answers the reloaded view; a
// change the service accepted stays done when the reload fails. Whether the
// caller may do it (owns the post, may see its room code) is the service's
// decision, never a local guess.
//
// Worker threads only: every body waits on the network.

#include "app/social/social_state.hpp"
#include "app/squad_posts/lfg_input.hpp"
#include "app/squad_posts/lfg_service.hpp"
#include "app/squad_posts/lfg_state.hpp"
#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// What every squad-post body works with.
struct LfgContext {
    Shell& app;
    DesktopState& desktop;
    SocialState& social;
};

using LfgResult = std::expected<LfgViewText, CommandError>;

// Publishing and editing switch the view to "my_posts" once the service has
// the post. A reload that fails then answers `post_saved_reload_failed`
// (with the reload's `retryable`), so that a page never offers to send the
// post a second time.
[[nodiscard]] LfgResult lfg_create(LfgContext const& at, LfgPostInput input);
[[nodiscard]] LfgResult lfg_update(LfgContext const& at, std::string_view id, LfgPostInput input);

// The close sends the stored copy of the post back with "closed"; a post
// that is not listed answers `post_changed` without a request.
[[nodiscard]] LfgResult lfg_close(LfgContext const& at, std::string_view id, std::int64_t expected_revision);
[[nodiscard]] LfgResult lfg_delete(LfgContext const& at, std::string_view id, std::int64_t expected_revision);
// Reloads the view's posts (the decision changed the post's revision), then
// the first page of that post's requests.
[[nodiscard]] LfgResult lfg_decide_request(LfgContext const& at, std::string_view id,
                                           std::string_view requester_sid, std::string_view decision);

// Reads the post again and, while it is open, unexpired (by `clock`), at the
// revision the page showed and names a room code the room join takes, asks
// the main window to join that room (`roost://join-room-requested` with the
// normalised code, after the reload's `roost://lfg`).
[[nodiscard]] LfgResult lfg_join(LfgContext const& at, std::string_view id, std::int64_t expected_revision,
                                 WallClock const& clock);
[[nodiscard]] LfgResult lfg_request(LfgContext const& at, std::string_view id);
[[nodiscard]] LfgResult lfg_withdraw(LfgContext const& at, std::string_view id);

[[nodiscard]] LfgResult lfg_report(LfgContext const& at, std::string_view id, std::string_view reason);
enum class LfgBlockChange : std::uint8_t { Block, Unblock };

// PUT (block) or DELETE (unblock) of the owner, then the reload.
[[nodiscard]] LfgResult lfg_set_block(LfgContext const& at, std::string_view owner_sid,
                                      LfgBlockChange change);
// The commands' way: the owner's player id is checked first.
[[nodiscard]] LfgResult lfg_block_owner(LfgContext const& at, std::string_view owner_sid,
                                        LfgBlockChange change);

} // namespace roost
