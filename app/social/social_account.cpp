#include "app/social/social_account.hpp"

#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_view.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

std::string lfg_text(LfgView const& view) {
    std::string out;
    json::Writer w(out);
    serialize_lfg_view(view, w);
    return out;
}

} // namespace

std::optional<bool> stored_discovery_choice(Shell& app) {
    auto settings = app.states().find<SettingsState>();
    if (!settings)
        return std::nullopt;
    auto guard = settings->lock();
    if (!guard)
        return std::nullopt;
    return (*guard)->presence_visibility;
}

void social_reconcile_account(Shell& app, SocialState& social, DesktopState& desktop) {
    // 1. Before any lock, so that every action that captured the old value gives up.
    social.presence_revision.fetch_add(1);

    SocialView social_view;
    LfgView lfg_view;
    {
        // 2. Presence before squad posts; released in the opposite order.
        auto presence = social.presence.lock();
        auto lfg = social.lfg_state.lock();

        // 3. Without the account nothing is changed or sent.
        auto account = social_account_snapshot(desktop);
        if (!account)
            return;

        // 4.-5. A fresh presence state; the stored choice applies again.
        *presence = presence_state_default();
        presence->account_generation = account->account_generation;
        if (account->signed_in) {
            // The settings lock is taken briefly inside the presence lock,
            // never the other way round.
            prepare_social_discovery(*presence, account->account_generation, stored_discovery_choice(app));
        }

        // 6.-7.
        *lfg = lfg_state_for_account(account->account_generation);
        social_view = social_view_snapshot(*presence, account->signed_in);
        lfg_view = lfg_view_snapshot(*lfg, account->signed_in);
    }

    // 9. After both locks; a failed emission is ignored.
    (void)emit_social_event(app, social_view);
    (void)emit_text_event(app, event_names::kLfg, lfg_text(lfg_view));
}

SignOutLease social_take_lease_for_sign_out(PresenceState& presence, std::uint64_t expected_generation,
                                            std::uint64_t new_generation) {
    if (presence.account_generation != expected_generation)
        return {};
    SignOutLease taken{.matched = true, .lease_id = std::move(presence.lease_id), .epoch = presence.epoch};
    presence = presence_state_default();
    presence.account_generation = new_generation;
    return taken;
}

std::expected<void, CommandError> social_delete_presence(http::Client& client, std::string_view service_base,
                                                         std::string_view token, std::string_view lease_id,
                                                         std::optional<std::uint64_t> epoch) {
    auto url = TRY(social_service_url(service_base, "/api/v2/presence"));
    json::Object body;
    body.set("leaseId", json::Value(lease_id));
    if (epoch)
        body.set("epoch", json::Value(*epoch));
    auto request =
        social_build_request(http::Method::Delete, std::move(url), token, json::Value(std::move(body)));
    return social_send_no_content(client, request);
}

SignOutLease social_sign_out_reset(Shell& app, SocialState& social, std::uint64_t old_generation,
                                   std::uint64_t new_generation) {
    SignOutLease lease;
    SocialView social_view;
    std::optional<LfgView> lfg_view;
    {
        // 1. The lease of the account that left; a presence of another
        // generation is no longer ours to give up.
        auto presence = social.presence.lock();
        lease = social_take_lease_for_sign_out(*presence, old_generation, new_generation);
        if (!lease.matched)
            return lease;

        // 2. Squad posts only while they still belong to that account.
        auto lfg = social.lfg_state.lock();
        if (lfg->account_generation == old_generation) {
            *lfg = lfg_state_for_account(new_generation);
            lfg_view = lfg_view_snapshot(*lfg, false);
        }
        social_view = social_view_snapshot(*presence, false);
    }
    // 3. Presence answers requested before this point are not stored.
    social.presence_revision.fetch_add(1);
    (void)emit_social_event(app, social_view);
    if (lfg_view)
        (void)emit_text_event(app, event_names::kLfg, lfg_text(*lfg_view));
    return lease;
}

std::optional<std::expected<void, CommandError>> social_sign_out_unlist(SocialState& social,
                                                                        std::string_view service_base,
                                                                        std::string_view token,
                                                                        SignOutLease const& lease) {
    // Without a lease there is nothing to give up at the service.
    if (!lease.lease_id)
        return std::nullopt;
    return social_delete_presence(social.social_client(), service_base, token, *lease.lease_id, lease.epoch);
}

} // namespace roost
