#include "app/social/social_state.hpp"

namespace roost {

PresenceState presence_state_default() {
    return PresenceState{};
}

std::expected<std::shared_ptr<SocialState>, CommandError> SocialState::create(SocialStateOptions options) {
    auto client = TRY(social_http_client_new(std::move(options.http)));
    return std::shared_ptr<SocialState>(new SocialState(std::move(client)));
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
    presence.listed = stored_choice.value_or(true);
    if (*presence.listed) {
        presence.visible = true;
        presence.lease_id = random_lease_id();
        // A new lease always needs a new epoch.
        presence.epoch.reset();
    }
}

} // namespace roost
