#include "app/qa/qa_scenarios.hpp"

namespace roost {

QaStep run_players_state_scenario(QaScenario const&, std::string_view) {
    return std::unexpected(std::string("unknown scenario"));
}
QaStep run_players_page_two_invisible(QaScenario const&) {
    return std::unexpected(std::string("unknown scenario"));
}
QaStep qa_players_correction(QaScenario const&, bool) {
    return std::unexpected(std::string("unknown scenario"));
}
QaStep qa_players_button_ipc(QaScenario const&) {
    return std::unexpected(std::string("unknown scenario"));
}
QaStep qa_players_account_switch_check(QaScenario const&) {
    return std::unexpected(std::string("unknown scenario"));
}

} // namespace roost
