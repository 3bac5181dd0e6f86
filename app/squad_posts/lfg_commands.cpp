/*
 * Binds the `roost_lfg_` command names to the squad-post bodies. Each handler first takes the two
 * shared states, then decodes its arguments one by one, then runs a body on them and hands the
 * result to `answer`, which turns it into the view's JSON or a rejection. `TRY` leaves a handler
 * at the first step that fails, so a body runs only once all its arguments have decoded. What has
 * to outlast a call lives in `DesktopState` and `SocialState`.
 */
#include "app/squad_posts/lfg_commands.hpp"

#include "app/squad_posts/lfg_actions.hpp"
#include "app/squad_posts/lfg_service.hpp"
#include "base/json_record.hpp"

namespace roost {

namespace {

// All three keys must be present, even for a view whose query leaves the filters out. Only types
// are judged here; `validate_lfg_filters` refuses an unknown region or activity later.
constexpr auto filters_record =
    json::record<LfgFilters>({"LfgFilters"}, json::required("region", &LfgFilters::region),
                             json::required("activity", &LfgFilters::activity),
                             json::required("micRequired", &LfgFilters::mic_required));

json::Result<LfgFilters> decode_lfg_filters(json::Decoder& d) {
    return json::read_record(d, filters_record);
}

// The two shared states every squad-post command takes first.
struct States {
    // Shared ownership keeps both states alive until the command has answered.
    std::shared_ptr<DesktopState> core;
    std::shared_ptr<SocialState> social;

    // The context holds plain references into these states, so it must not outlive this `States`;
    // the handlers pass it straight into a body.
    [[nodiscard]] LfgContext at(CommandArgs& args) const { return {args.app(), *core, *social}; }
};

// The key `state` names the social state, `core` the desktop one. The first that cannot be taken
// ends the command with its rejection.
std::expected<States, Rejection> take_states(CommandArgs& args) {
    auto core = TRY(args.state<DesktopState>("core"));
    auto social = TRY(args.state<SocialState>("state"));
    return States{std::move(core), std::move(social)};
}

// The body has already run when this is entered, since its result is an argument. A refusal is
// shown to `social_note_refusal` while it is still a `CommandError`, and only then becomes the
// `Rejection` the page receives.
CommandResult answer(CommandArgs& args, States const& states, LfgResult result) {
    if (!result) {
        social_note_refusal(args.app(), *states.core, *states.social, result.error());
        return std::unexpected(Rejection(result.error()));
    }
    return std::move(result->json);
}

} // namespace

void register_lfg_commands(Dispatcher& dispatcher, LfgCommandOptions options) {
    dispatcher.add("roost_lfg_list", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto view = TRY(args.required<std::string>("view"));
        auto filters = TRY(args.required_with("filters", decode_lfg_filters));
        // Without a cursor the load replaces the list; with one it adds a further page to it.
        auto cursor = TRY(args.optional<std::string>("cursor"));
        return answer(args, states,
                      lfg_load_posts(args.app(), *states.core, *states.social, view, filters, cursor));
    });
    dispatcher.add("roost_lfg_snapshot", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto view = TRY(args.required<std::string>("view"));
        // A snapshot is a real first-page load, not a read of the stored view. It also stores the
        // default filters, so the reload after a later change uses those and not the ones an
        // earlier `roost_lfg_list` chose.
        return answer(args, states,
                      lfg_load_posts(args.app(), *states.core, *states.social, view, lfg_filters_default(),
                                     std::nullopt));
    });
    dispatcher.add("roost_lfg_create", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        // A value of the wrong type or range, such as a capacity of 300 for the eight-bit field,
        // is rejected here; the rules on content come later, in the body.
        auto input = TRY(args.required_with("input", decode_lfg_post_input));
        return answer(args, states, lfg_create(states.at(args), std::move(input)));
    });
    dispatcher.add("roost_lfg_update", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto input = TRY(args.required_with("input", decode_lfg_post_input));
        return answer(args, states, lfg_update(states.at(args), id, std::move(input)));
    });
    dispatcher.add("roost_lfg_close", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return answer(args, states, lfg_close(states.at(args), id, revision));
    });
    dispatcher.add("roost_lfg_delete", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return answer(args, states, lfg_delete(states.at(args), id, revision));
    });
    dispatcher.add("roost_lfg_list_requests", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto cursor = TRY(args.optional<std::string>("cursor"));
        return answer(args, states, lfg_load_requests(args.app(), *states.core, *states.social, id, cursor));
    });
    dispatcher.add("roost_lfg_decide_request", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto requester = TRY(args.required<std::string>("requesterSid"));
        auto decision = TRY(args.required<std::string>("decision"));
        return answer(args, states, lfg_decide_request(states.at(args), id, requester, decision));
    });
    // The pointer is copied into the handler, so `options` may go away after registration, but the
    // clock it points to must live as long as this command can be called.
    dispatcher.add("roost_lfg_join", [clock = options.clock](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        // A post's end is the service's time: judged by it, not by the local clock.
        ServiceWallClock const service_clock(*clock, states.core->service_clock());
        return answer(args, states, lfg_join(states.at(args), id, revision, service_clock));
    });
    dispatcher.add("roost_lfg_request", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        return answer(args, states, lfg_request(states.at(args), id));
    });
    dispatcher.add("roost_lfg_withdraw", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        return answer(args, states, lfg_withdraw(states.at(args), id));
    });
    dispatcher.add("roost_lfg_report", [](CommandArgs& args) -> CommandResult {
        auto states = TRY(take_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto reason = TRY(args.required<std::string>("reason"));
        return answer(args, states, lfg_report(states.at(args), id, reason));
    });
    // Both commands share one body and differ only in `change`, which is captured by value because
    // the loop variable is gone by the time the handler runs.
    for (auto [name, change] : {std::pair{"roost_lfg_block", LfgBlockChange::Block},
                                std::pair{"roost_lfg_unblock", LfgBlockChange::Unblock}}) {
        dispatcher.add(name, [change](CommandArgs& args) -> CommandResult {
            auto states = TRY(take_states(args));
            auto owner = TRY(args.required<std::string>("ownerSid"));
            // `lfg_block_owner` and not `lfg_set_block`: the id comes from the page, and only the
            // former checks it first.
            return answer(args, states, lfg_block_owner(states.at(args), owner, change));
        });
    }
}

} // namespace roost
