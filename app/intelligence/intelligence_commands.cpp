/*
 * Picks the data service for the intelligence commands and joins each command name to its core
 * call. The options are built once and then shared, unchanged, by the handlers. A handler reads
 * its arguments, calls the core with the state and those options, and hands the result to answer.
 * The file work keeps a reference to the runtime, so the runtime must be alive whenever a handler
 * runs.
 */
#include "app/intelligence/intelligence_commands.hpp"

#include "app/maps/terrain_host.hpp"
#include "app/qa/qa_mode.hpp"
#include "config/build_settings.hpp"

#include <cstdlib>
#include <future>
#include <memory>

namespace roost {

namespace {

CommandResult answer(IntelAnswer result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    return std::move(*result);
}

// Strips all trailing slashes, so a path that starts with one can be appended: "host//" becomes
// "host", and "/" alone becomes empty.
std::string without_trailing_slash(std::string_view origin) {
    while (origin.ends_with('/'))
        origin.remove_suffix(1);
    return std::string(origin);
}

} // namespace

std::string intel_service_origin(std::string_view configured) {
    // The first check that fails drops through to the configured origin, so outside QA mode the
    // variable is not even read.
    if (qa_mode_active())
        if (auto const* raw = std::getenv("TARNOCKROOST_QA_INTEL_ORIGIN"))
            if (auto origin = loopback_origin(raw))
                return without_trailing_slash(*origin);
    return without_trailing_slash(configured);
}

IntelCommandOptions intel_command_options(AsyncRuntime& runtime) {
    IntelCommandOptions options;
    options.origin = intel_service_origin(build::kIntelOrigin);
    options.career_source =
        without_trailing_slash(build::kIntelSiteOrigin) + "/tarnock/progression/tables/career";
    // The feed cache is read and written on the blocking pool; the command's
    // worker waits for it.
    options.fetch.file_work = [&runtime](std::function<void()> work) {
        // Shared with the task, because the waiter may wake and return while set_value is still
        // finishing; a promise on this stack could be gone by then.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        runtime.spawn_blocking([work = std::move(work), done]() mutable {
            work();
            done->set_value();
        });
        // Waiting makes the hand-over synchronous, so the work may refer to the caller's locals.
        finished.wait();
    };
    return options;
}

void register_intelligence_commands(Dispatcher& dispatcher, IntelCommandOptions options) {
    auto shared = std::make_shared<IntelCommandOptions const>(std::move(options));
    dispatcher.add("roost_intelligence_market", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto range = TRY(args.required<std::string>("range"));
        return answer(core_intelligence_market(*state, range, *shared));
    });
    dispatcher.add("roost_intelligence_server_status", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(core_intelligence_server_status(*state, *shared));
    });
    dispatcher.add("roost_intelligence_leaderboard", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto query = TRY(args.required<LeaderboardQuery>("query"));
        return answer(core_intelligence_leaderboard(*state, query, *shared));
    });
    dispatcher.add("roost_intelligence_progression", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        // A missing role is no error here; the core gets an empty optional.
        auto role = TRY(args.optional<std::string>("role"));
        return answer(core_intelligence_progression(*state, std::move(role), *shared));
    });
    dispatcher.add("roost_intelligence_set_manual", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto role = TRY(args.required<std::string>("role"));
        auto level = TRY(args.required<std::int64_t>("level"));
        auto goal = TRY(args.required<std::int64_t>("goal"));
        return answer(core_intelligence_set_manual(*state, role, level, goal, *shared));
    });
    dispatcher.add("roost_intelligence_reset_manual", [shared](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(core_intelligence_reset_manual(*state, *shared));
    });
}

} // namespace roost
