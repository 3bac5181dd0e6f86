#include "app/social/social_refresh_task.hpp"

#include <utility>

namespace roost {

SocialRefreshTask::SocialRefreshTask(std::function<void(std::stop_token)> loop)
    : m_thread([loop = std::move(loop)](std::stop_token stop) { loop(std::move(stop)); }) {}

SocialRefreshTask::~SocialRefreshTask() {
    m_thread.request_stop();
    // Never joined from its own thread (the last holder of the state could
    // in principle be the loop itself).
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
}

} // namespace roost
