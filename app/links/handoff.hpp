#pragma once

// The join hand-off: a squad link opened outside the program leaves one
// pending squad post, which the front end previews (loading the post with the
// user's session) and then joins or dismisses.
//
// The hand-off belongs to the signed-in account. Every read re-bases it on the
// current account generation: a changed generation drops the preview and the
// message and puts a pending post back to "pending". Every change of identity
// (a new link, an account change, a dismissal) gives it a new intent id, so a
// dismissal or a preview started for an earlier hand-off cannot touch a later
// one; a preview outcome is stored only while generation, intent and post all
// still match.
//
// Lock order: the hand-off lock first, then the account source's (the desktop
// state's) lock. The hand-off lock is never held across a request or an
// emission.

#include "app/squad_posts/lfg_records.hpp"
#include "base/command_error.hpp"
#include "base/http.hpp"
#include "base/time.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

class Dispatcher;

// What the hand-off needs of the signed-in session. The desktop state
// implements it and registers itself under this type; until it does, the
// account generation reads as 0 and the preview is refused by the dispatcher
// as a missing state.
struct AccountSnapshot {
    bool signed_in = false;
    std::uint64_t account_generation = 0;
};

class AccountSessionSource {
public:
    virtual ~AccountSessionSource() = default;
    // A failure is the desktop state's lock error (`state_unavailable`). Any thread.
    [[nodiscard]] virtual std::expected<AccountSnapshot, CommandError> current_account_snapshot() = 0;
    // The session token, or nothing while signed out. Any thread.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CommandError> account_session_token() = 0;
    // The web service's base ("https://host", derived from `wsBase`). Any thread.
    [[nodiscard]] virtual std::string service_base_url() = 0;
    // The services' time when the local clock shows `local`: what a post's
    // end is judged by. Any thread.
    [[nodiscard]] virtual WallTime service_time(WallTime local) { return local; }
};

// The desktop state seen through that seam: its account generation, session
// token and service base, each read under its core lock.
[[nodiscard]] std::shared_ptr<AccountSessionSource>
desktop_account_source(std::shared_ptr<DesktopState> desktop);

inline constexpr std::string_view kHandoffIdle = "idle";
inline constexpr std::string_view kHandoffPending = "pending";
inline constexpr std::string_view kHandoffLoading = "loading";
inline constexpr std::string_view kHandoffReady = "ready";
inline constexpr std::string_view kHandoffError = "error";

inline constexpr std::uint64_t kHandoffBodyCap = 524'288;
inline constexpr std::chrono::seconds kHandoffTimeout{20};

struct HandoffPreview {
    std::string post_id;
    std::string title;
    std::string owner_name;
    std::int64_t expires_at = 0;
    std::int64_t expected_revision = 0;

    bool operator==(HandoffPreview const&) const = default;
};

struct HandoffView {
    std::string state{kHandoffIdle};
    std::uint64_t account_generation = 0;
    std::optional<std::string> post_id;
    std::optional<HandoffPreview> preview;
    std::optional<std::string> message;
    std::uint64_t intent_id = 0;

    bool operator==(HandoffView const&) const = default;
};

// The compact JSON of the commands' answers and of `roost://handoff`.
[[nodiscard]] std::string handoff_view_to_json(HandoffView const& view);

struct HandoffOptions {
    // Settings of the preview's HTTP client other than its cap and time-out
    // (trusted CA files in tests).
    http::ClientOptions http;
    WallClock const* clock = &system_wall_clock();
};

// The shared state: one plain mutex around one record.
class HandoffState {
public:
    explicit HandoffState(HandoffOptions options = {}) : options(std::move(options)) {}

    std::mutex mutex;
    HandoffView record;
    HandoffOptions const options;
};

// +1, from the largest value to 1: never 0 once a hand-off was recorded.
[[nodiscard]] std::uint64_t advance_intent_id(std::uint64_t id);

// 0 while no account source is registered or its snapshot fails.
[[nodiscard]] std::uint64_t handoff_account_generation(Shell& app);
void reset_handoff_for_account(HandoffView& record, std::uint64_t generation);
[[nodiscard]] HandoffView handoff_view(Shell& app, HandoffState& state);
[[nodiscard]] HandoffView dismiss_handoff(Shell& app, HandoffState& state, std::uint64_t expected_intent_id);
void emit_handoff_event(Shell& app, HandoffState& state);

// Makes `post_id` the pending post; false (nothing changed) when it already
// is. Takes the hand-off lock; the caller emits.
[[nodiscard]] bool record_handoff_link(Shell& app, HandoffState& state, std::string_view post_id);

// The body of `roost_handoff_preview`; fails only when the account source
// cannot be read. Blocks on the request: a worker thread.
[[nodiscard]] std::expected<HandoffView, CommandError> preview_handoff(Shell& app, AccountSessionSource& core,
                                                                       HandoffState& state);

using HandoffOutcome = std::expected<HandoffPreview, CommandError>;

// Reads post `post_id` from the web service with the session token.
[[nodiscard]] std::expected<LfgPost, CommandError> fetch_handoff_post(http::ClientOptions const& options,
                                                                      std::string_view service_base,
                                                                      std::string_view post_id,
                                                                      std::string const& token);
[[nodiscard]] HandoffOutcome handoff_preview_outcome(LfgPost const& post, std::int64_t now);
[[nodiscard]] bool apply_handoff_preview_result(HandoffView& record, std::uint64_t account_generation,
                                                std::uint64_t intent_id, std::string_view post_id,
                                                HandoffOutcome const& outcome);

// `roost_handoff_snapshot`, `roost_handoff_dismiss`, `roost_handoff_preview`.
void register_handoff_commands(Dispatcher& dispatcher);

} // namespace roost
