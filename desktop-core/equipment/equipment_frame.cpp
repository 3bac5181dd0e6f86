/*
 * Answers the equipment requests: each takes a ticket, computes its answer from the ballistics
 * data and returns it wrapped with the ticket's generations. All of them go through
 * `run_equipment_request`, which fixes the order of ticket, analysis, staleness check and commit;
 * the callers supply only the analysis and, for the optimizer, a commit. The analysis runs before
 * the core lock is taken, so a newer request can overtake it, and the check under the lock then
 * turns the older answer into an error.
 */
#include "desktop-core/equipment/equipment_frame.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

template <class Write>
std::string compact(Write&& write) {
    std::string out;
    json::Writer w(out);
    write(w);
    return out;
}

} // namespace

std::expected<std::string, CommandError> run_equipment_request(DesktopState& state, std::string_view kind,
                                                               EquipmentAnalysis const& analysis,
                                                               EquipmentCommit const& commit) {
    // 1.
    RequestTicket const ticket = TRY(note_latest_request(state, kind));
    // Declared outside the block so that the text outlives the ballistics guard; an analysis must
    // return text of its own and keep no pointer into the data.
    std::expected<std::string, std::string> data;
    {
        // 2. The guard is released before the core lock is taken.
        auto ballistics = TRY(validated_ballistics(state));
        // 3.
        data = analysis(**ballistics);
    }
    // A refusal leaves here, before the core is locked for step 4, so `commit` does not run.
    if (!data)
        return std::unexpected(invalid_request_error(data.error()));
    // 4.
    {
        auto core = TRY(state.lock_desktop_core_now());
        // Check and commit share one lock, so the core cannot move on between them; checking
        // before locking would let an outdated result overwrite a newer one.
        TRY(stale_request_error(*core, kind, ticket));
        if (commit)
            commit(*core, ticket);
    }
    // 5.
    return write_generation_envelope(ticket, *data);
}

std::string write_generation_envelope(RequestTicket const& ticket, std::string_view data_json) {
    return compact([&](json::Writer& w) {
        w.begin_object();
        w.member_u64("accountGeneration", ticket.account_generation);
        w.member_u64("requestGeneration", ticket.request_generation);
        w.key("data");
        // The text goes in as JSON and not as a quoted string, so it must be one complete value:
        // generations 2 and 7 with `[]` give
        // {"accountGeneration":2,"requestGeneration":7,"data":[]}.
        w.raw(data_json);
        w.end_object();
    });
}

std::string equipment_options(Ballistics const& data) {
    return compact([&](json::Writer& w) {
        w.begin_object();
        w.member("generatedAt", data.generated_at);
        w.member_f64("assumedHealth", data.assumed_health);
        w.key("weapons");
        w.begin_array();
        for (WeaponB const* weapon : equipment_supported_weapons(data)) {
            w.begin_object();
            w.member("id", weapon->id);
            w.member("slug", weapon->slug);
            w.member("name", weapon->name);
            w.member("category", weapon->subcategory);
            w.member("calibre", weapon->calibre);
            w.end_object();
        }
        w.end_array();
        auto labelled = [&](std::string_view key, auto const& entries) {
            w.key(key);
            w.begin_array();
            for (auto const& entry : entries) {
                w.begin_object();
                w.member("key", entry.key);
                w.member("label", entry.label);
                w.end_object();
            }
            w.end_array();
        };
        labelled("hitLocations", data.hit_locations);
        labelled("rounds", data.rounds);
        w.key("armourLevels");
        w.begin_array();
        // These levels have to match the limit in `combat_scenario_validate`, or a level offered
        // here would be refused there.
        for (std::uint64_t level = 0; level <= 4; ++level)
            w.u64(level);
        w.end_array();
        w.end_object();
    });
}

std::expected<std::string, CommandError> core_equipment_options(DesktopState& state) {
    return run_equipment_request(state, equipment_options_kind,
                                 [](Ballistics const& data) -> std::expected<std::string, std::string> {
                                     return equipment_options(data);
                                 });
}

std::expected<std::string, CommandError> core_equipment_compare(DesktopState& state, CompareRequest request) {
    Catalog const& catalog = state.catalog();
    // The lambda captures by reference, which holds because `run_equipment_request` calls it
    // before it returns, while `request` and `catalog` are still alive.
    return run_equipment_request(state, equipment_compare_kind,
                                 [&](Ballistics const& data) -> std::expected<std::string, std::string> {
                                     auto comparison = TRY(equipment_compare(catalog, data, request));
                                     return compact(
                                         [&](json::Writer& w) { write_comparison(w, comparison); });
                                 });
}

std::expected<std::string, CommandError> core_equipment_combat(DesktopState& state, CombatRequest request) {
    return run_equipment_request(state, equipment_combat_kind,
                                 [&](Ballistics const& data) -> std::expected<std::string, std::string> {
                                     auto rows = TRY(equipment_combat_ttk(data, request));
                                     return compact([&](json::Writer& w) {
                                         // The rows form a bare array under `data`, with no object
                                         // around them.
                                         w.begin_array();
                                         for (auto const& row : rows)
                                             write_ttk_row(w, row);
                                         w.end_array();
                                     });
                                 });
}

std::expected<std::string, CommandError> core_equipment_sniper(DesktopState& state, SniperRequest request) {
    Catalog const& catalog = state.catalog();
    return run_equipment_request(
        state, equipment_sniper_kind, [&](Ballistics const& data) -> std::expected<std::string, std::string> {
            auto zeroing = TRY(equipment_sniper_zeroing(catalog, data, request));
            return compact([&](json::Writer& w) { write_sniper_zeroing(w, zeroing); });
        });
}

std::expected<std::string, CommandError> core_equipment_tier(DesktopState& state, TierRequest request) {
    return run_equipment_request(state, equipment_tier_kind,
                                 [&](Ballistics const& data) -> std::expected<std::string, std::string> {
                                     auto list = TRY(equipment_tier_list(data, request.scenario));
                                     return compact([&](json::Writer& w) { write_tier_list(w, list); });
                                 });
}

std::expected<std::string, CommandError> core_equipment_optimize(DesktopState& state,
                                                                 OptimizerRequest request) {
    Catalog const& catalog = state.catalog();
    // Shared by the two lambdas: the analysis fills it, and the commit, which runs later and only
    // for a current ticket, moves it into the core. A failed or outdated request drops it and
    // leaves the stored candidates alone.
    std::vector<LoadoutDocument> documents;
    auto analysis = [&](Ballistics const& data) -> std::expected<std::string, std::string> {
        auto result = TRY(optimizer_request_validate(catalog, data, request));
        // `result` ends with the analysis, so the documents are cloned; position n in `documents`
        // is candidate n of the result.
        for (auto const& candidate : result.candidates)
            documents.push_back(loadout_document_clone(candidate.document));
        std::string out;
        // Written without `compact`, whose callback has no way to pass on a failure of the
        // writing.
        json::Writer w(out);
        if (auto written = write_optimizer_result(w, result); !written)
            return std::unexpected(written.error().to_string());
        return out;
    };
    // An empty list replaces the stored set as well.
    auto commit = [&](DesktopCore& core, RequestTicket const& ticket) {
        // The ticket's generations are stored with the documents and are the same two that the
        // envelope carries, which ties the set to its answer.
        core.optimizer_candidates =
            OptimizerCandidates{ticket.account_generation, ticket.request_generation, std::move(documents)};
    };
    return run_equipment_request(state, equipment_optimizer_kind, analysis, commit);
}

} // namespace roost
