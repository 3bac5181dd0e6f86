#pragma once

// The frame every equipment analysis runs in, and the options list.
//
// 1. The request is numbered under its kind before anything is checked, so
//    when two requests of one kind overlap the older answers stale_request,
//    even when its analysis finishes first.
// 2. The validated ballistics data set is waited for and held, loaded first
//    when it never loaded; the analyses therefore run one at a time.
// 3. The analysis runs without the core lock; its refusal answers
//    invalid_request with its own message and is never reported as stale.
// 4. The answer is committed under the core lock only once the account and
//    the kind's newest request still match; the core and the ballistics
//    lock are never held together.
// 5. The answer is {accountGeneration, requestGeneration, data}.

#include "app-native/data.hpp"
#include "base/command_error.hpp"
#include "desktop-core/equipment/compare.hpp"
#include "desktop-core/equipment/optimizer.hpp"
#include "desktop-core/equipment/sniper_zeroing.hpp"
#include "desktop-core/equipment/tier_list.hpp"
#include "desktop-core/equipment/ttk_model.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_account.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view equipment_options_kind = "equipment-options";
inline constexpr std::string_view equipment_compare_kind = "equipment-compare";
inline constexpr std::string_view equipment_combat_kind = "equipment-combat";
inline constexpr std::string_view equipment_sniper_kind = "equipment-sniper";
inline constexpr std::string_view equipment_tier_kind = "equipment-tier";
inline constexpr std::string_view equipment_optimizer_kind = "equipment-optimizer";

// The data of an answer as compact JSON, or the analysis's refusal message.
using EquipmentAnalysis = std::function<std::expected<std::string, std::string>(Ballistics const&)>;
// Runs under the core lock after the stale checks passed.
using EquipmentCommit = std::function<void(DesktopCore&, RequestTicket const&)>;

// Steps 1-5 above; the JSON text of the whole answer, or the command's error.
[[nodiscard]] std::expected<std::string, CommandError>
run_equipment_request(DesktopState& state, std::string_view kind, EquipmentAnalysis const& analysis,
                      EquipmentCommit const& commit = {});

[[nodiscard]] std::string write_generation_envelope(RequestTicket const& ticket, std::string_view data_json);

// The options data: the data set's stamp and assumed health, the supported
// weapons, every hit location and round kind, and the armour levels 0 to 4.
[[nodiscard]] std::string equipment_options(Ballistics const& data);

// The six commands' operations.
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_options(DesktopState& state);
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_compare(DesktopState& state,
                                                                              CompareRequest request);
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_combat(DesktopState& state,
                                                                             CombatRequest request);
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_sniper(DesktopState& state,
                                                                             SniperRequest request);
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_tier(DesktopState& state,
                                                                           TierRequest request);
// Keeps the answer's documents in the core for adoption, once it passed the stale checks.
[[nodiscard]] std::expected<std::string, CommandError> core_equipment_optimize(DesktopState& state,
                                                                               OptimizerRequest request);

} // namespace roost
