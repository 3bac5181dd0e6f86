#include "app/game_link/game_link_runtime.hpp"

namespace roost {

void game_link_state_reset(GameLinkRecord& link, std::optional<std::string> owner, std::uint64_t generation) {
    link.operation_id = next_game_link_operation_id(link.operation_id);
    link.owner = std::move(owner);
    link.account_generation = generation;
    link.state = GameLinkStatus::Idle;
}

void game_link_attempt_cancel(GameLinkAttempt& attempt) {
    attempt.cancelled.store(true);
}

} // namespace roost
