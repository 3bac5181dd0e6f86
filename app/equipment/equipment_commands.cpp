/*
 * Puts the equipment and artillery command bodies into the dispatcher. When a call arrives, its
 * body takes the state and then the payload values from `CommandArgs`, stopping at the first that
 * fails, and passes them to one core function. The JSON text or `CommandError` that comes back is
 * turned into a `CommandResult`. The bodies keep nothing between calls; what they share is the
 * `DesktopState` that the shell holds.
 */
#include "app/equipment/equipment_commands.hpp"

#include "desktop-core/artillery/artillery_solver.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/equipment/equipment_frame.hpp"

namespace roost {

namespace {

// A `CommandError` becomes a JSON rejection through the converting constructor of `Rejection`,
// while argument failures return earlier through `TRY` and skip this step.
CommandResult answer(std::expected<std::string, CommandError> result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    return std::move(*result);
}

// A command that takes the state and one `request` of type Request.
template <class Request, class Operation>
void add_request_command(Dispatcher& dispatcher, std::string_view name, Operation operation) {
    // `operation` is captured by value because the stored body runs long after this function has
    // returned.
    dispatcher.add(name, [operation](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto request = TRY(args.required<Request>("request"));
        return answer(operation(*state, std::move(request)));
    });
}

} // namespace

// May run once per dispatcher: `add` aborts on a name registered twice or absent from the command
// table.
void register_equipment_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_equipment_options", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(core_equipment_options(*state));
    });
    add_request_command<CompareRequest>(dispatcher, "roost_equipment_compare", core_equipment_compare);
    add_request_command<CombatRequest>(dispatcher, "roost_equipment_combat", core_equipment_combat);
    add_request_command<SniperRequest>(dispatcher, "roost_equipment_sniper", core_equipment_sniper);
    add_request_command<TierRequest>(dispatcher, "roost_equipment_tier", core_equipment_tier);
    add_request_command<OptimizerRequest>(dispatcher, "roost_equipment_optimize", core_equipment_optimize);
    // Answers the view without an event: the page hands it to the builder
    // page itself.
    dispatcher.add("roost_equipment_adopt_optimizer", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        // Both values sit at the top of the payload, not inside a `request` object as for the
        // analyses above.
        auto request_generation = TRY(args.required<std::uint64_t>("requestGeneration"));
        auto candidate_index = TRY(args.required<std::size_t>("candidateIndex"));
        auto view = core_adopt_optimizer_candidate(*state, request_generation, candidate_index);
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return builder_view_to_response(*view);
    });
    // The state is taken, as every command of the table does, but not read.
    dispatcher.add("roost_artillery_solve", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        (void)state;
        auto request = TRY(args.required<ArtilleryRequest>("request"));
        auto solution = artillery_solve(request);
        if (!solution)
            return std::unexpected(Rejection(solution.error()));
        return artillery_solution_to_json(*solution);
    });
}

} // namespace roost
