#include "app/qa/qa_scenarios.hpp"

namespace roost {

QaStep run_room_scenario(QaScenario const&) {
    return std::unexpected(std::string("unknown scenario"));
}

} // namespace roost
