/*
 * Connects the social command names to the functions of the social area. A command body first
 * takes the two shared states, then reads its arguments by name and hands both to a single social
 * call, whose result goes through one common answer function. That function turns a view into the
 * response, and turns an error into a note in the social state as well as a rejection for the
 * caller. The players window command takes neither state and answers without a view.
 */
#include "app/social/social_commands.hpp"

#include "app/social/players_window.hpp"
#include "app/social/social_discovery.hpp"
#include "app/social/social_invites.hpp"
#include "app/social/social_roster.hpp"
#include "app/social/social_view.hpp"

namespace roost {

namespace {

// The two shared states every social command takes.
struct SocialStates {
    // Holding shared pointers keeps both states alive until the command body ends, although the
    // social calls only receive plain references to them.
    std::shared_ptr<DesktopState> core;
    std::shared_ptr<SocialState> state;
};

// The common tail of the commands that answer with a view. The social call is an argument of this
// function, so it has already returned, and the presence guards it held as locals are gone before
// a refusal is noted.
CommandResult answer_view(CommandArgs& args, SocialStates const& s,
                          std::expected<SocialView, CommandError> view) {
    if (!view) {
        // Only errors of the social call itself are noted. A failed state lookup or argument
        // leaves the command body through TRY and does not reach this function.
        social_note_refusal(args.app(), *s.core, *s.state, view.error());
        return std::unexpected(Rejection(view.error()));
    }
    return social_view_to_response(std::move(*view));
}

std::expected<SocialStates, Rejection> social_states(CommandArgs& args) {
    auto core = TRY(args.state<DesktopState>("core"));
    auto state = TRY(args.state<SocialState>("state"));
    return SocialStates{std::move(core), std::move(state)};
}

} // namespace

void register_social_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_social_snapshot", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        return answer_view(args, s, social_snapshot(args.app(), *s.core, *s.state));
    });
    dispatcher.add("roost_social_set_discovery", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        // When this fails, TRY returns before the social call is evaluated, so neither the
        // revision nor the saved preference changes.
        auto visible = TRY(args.required<bool>("visible"));
        return answer_view(args, s, social_set_discovery(args.app(), *s.core, *s.state, visible));
    });
    dispatcher.add("roost_social_set_status", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto status = TRY(args.required<std::string>("status"));
        return answer_view(args, s, social_set_status(args.app(), *s.core, *s.state, status));
    });
    dispatcher.add("roost_social_refresh_friends", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        return answer_view(args, s, social_refresh_friends(args.app(), *s.core, *s.state));
    });
    dispatcher.add("roost_social_list_roster", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto cursor = TRY(args.optional<std::string>("cursor"));
        return answer_view(args, s, social_list_roster(args.app(), *s.core, *s.state, std::move(cursor)));
    });
    dispatcher.add("roost_social_list_invites", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto box = TRY(args.required<std::string>("boxName"));
        // Absent and present cursors take different paths further down: without one the box is
        // emptied before the page is stored, with one the page is merged into the items already
        // held.
        auto cursor = TRY(args.optional<std::string>("cursor"));
        return answer_view(args, s,
                           social_list_invites(args.app(), *s.core, *s.state, box, std::move(cursor)));
    });
    dispatcher.add("roost_social_invite", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto recipient = TRY(args.required<std::string>("recipientId"));
        return answer_view(args, s, social_invite(args.app(), *s.core, *s.state, recipient));
    });
    dispatcher.add("roost_social_decide_invite", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto decision = TRY(args.required<std::string>("decision"));
        // Read as a signed number, so a negative value gets as far as social_decide_invite and is
        // refused there with `bad_revision` instead of wrapping to a large positive one.
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return answer_view(args, s,
                           social_decide_invite(args.app(), *s.core, *s.state, id, decision, revision));
    });
    dispatcher.add("roost_social_revoke_invite", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return answer_view(args, s, social_revoke_invite(args.app(), *s.core, *s.state, id, revision));
    });
    dispatcher.add("roost_social_join_invite", [](CommandArgs& args) -> CommandResult {
        auto s = TRY(social_states(args));
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return answer_view(args, s, social_join_invite(args.app(), *s.core, *s.state, id, revision));
    });
    dispatcher.add("roost_open_players_window", [](CommandArgs& args) -> CommandResult {
        // A failure here is rejected directly and leaves no note in the social state, unlike the
        // refusals that pass through answer_view.
        auto opened = open_players_window(args.app());
        if (!opened)
            return std::unexpected(Rejection(opened.error()));
        return std::string("null");
    });
}

} // namespace roost
