/*
 * Builds the shared social state, ties presence to one account generation and keeps the small
 * rules for refusals, status and invitations. The factory needs a working HTTP client before it
 * makes a state. Presence is reset first when the generation differs, and only then is the
 * discovery choice settled. Functions that take a PresenceState by reference lock nothing
 * themselves, so the caller's lock has to cover the whole change.
 */
#include "app/social/social_state.hpp"

#include "app/social/social_refresh_task.hpp"

#include <algorithm>

namespace roost {

// A reading of 0 or less becomes 1, so a mark stored from it cannot be taken for 0, which stands
// for never.
std::uint64_t SocialClocks::monotonic_ms() const {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic->now().time_since_epoch());
    return std::max<std::int64_t>(since.count(), 1);
}

PresenceState presence_state_default() {
    return PresenceState{};
}

// The constructor is private, which rules out make_shared. When the client cannot be built, TRY
// returns its error before any state exists.
std::expected<std::shared_ptr<SocialState>, CommandError> SocialState::create(SocialStateOptions options) {
    auto client = TRY(social_http_client_new(std::move(options.http)));
    return std::shared_ptr<SocialState>(
        new SocialState(std::move(client), options.clocks, std::move(options.session_refused)));
}

SocialState::SocialState(std::unique_ptr<http::Client> client, SocialClocks clocks,
                         SessionRefused session_refused)
    : clocks(clocks), session_refused(std::move(session_refused)), m_client(std::move(client)) {}

SocialState::~SocialState() {
    // The task uses the client and the locks: it ends before any of them.
    refresh_task.reset();
    friends_watch.close();
}

std::expected<std::shared_ptr<SocialState>, CommandError> social_state_new(SocialStateOptions options) {
    return SocialState::create(std::move(options));
}

std::expected<void, CommandError>
social_check_account(DesktopState& desktop, std::uint64_t expected_generation, std::string_view action) {
    auto account = TRY(social_account_snapshot(desktop));
    if (account.account_generation == expected_generation)
        return {};
    return std::unexpected(
        command_error_new("stale_account", "Account changed while " + std::string(action) + "."));
}

void reset_social_for_account(PresenceState& presence, std::uint64_t generation) {
    if (presence.account_generation == generation)
        return;
    presence = presence_state_default();
    presence.account_generation = generation;
}

void prepare_social_discovery(PresenceState& presence, std::uint64_t account_generation,
                              std::optional<bool> stored_choice) {
    reset_social_for_account(presence, account_generation);
    // A choice once taken for this account holds until the state is reset
    // or a discovery command changes it.
    if (presence.listed)
        return;
    // A stored false leaves `visible` and the lease as they are. It still counts as a taken
    // choice, so the next call for this account returns at the check above.
    presence.listed = stored_choice.value_or(true);
    if (*presence.listed) {
        presence.visible = true;
        presence.lease_id = random_lease_id();
        // A new lease always needs a new epoch.
        presence.epoch.reset();
    }
}

} // namespace roost

namespace roost {

void social_note_refusal(Shell& app, DesktopState& desktop, SocialState& social, CommandError const& error) {
    if (!is_session_refusal(error) || !social.session_refused)
        return;
    // When the snapshot fails or nobody is signed in, nothing is reported.
    auto account = social_account_snapshot(desktop);
    if (account && account->signed_in)
        social.session_refused(app, desktop, account->account_generation);
}

void advance_social_request_id(PresenceState& presence) {
    presence.request_id = next_social_request_id(presence.request_id);
}

std::string derive_presence_status(DesktopState& desktop) {
    auto core = desktop.lock_desktop_core_now();
    if (!core)
        return "available";
    auto const& room = (*core)->room;
    if (!room.room || !room.you)
        return "available";
    if (!room.room->members.contains(*room.you))
        return "available";
    return "in_squad";
}

// Items A, B folded with B2 (same id as B) and C give A, B2, C. The search also covers entries
// appended during this call, so of two invitations with one id the later stays. Revisions are not
// compared.
void upsert_invitations(std::vector<Invite>& items, std::span<Invite const> invitations) {
    for (auto const& invitation : invitations) {
        auto same = std::find_if(items.begin(), items.end(),
                                 [&](Invite const& item) { return item.id == invitation.id; });
        if (same != items.end())
            *same = invitation;
        else
            items.push_back(invitation);
    }
}

} // namespace roost
