#pragma once

// The thread the social refresh loop runs on (social_refresh.hpp starts it);
// `SocialState` keeps it.

#include <functional>
#include <stop_token>
#include <thread>

namespace roost {

// Runs `loop` on a thread of its own; destroying it asks the loop to stop and
// joins it, unless the last holder is the loop's own thread (then the thread
// is let go, as it cannot join itself).
class SocialRefreshTask {
public:
    explicit SocialRefreshTask(std::function<void(std::stop_token)> loop);
    ~SocialRefreshTask();
    SocialRefreshTask(SocialRefreshTask const&) = delete;
    SocialRefreshTask& operator=(SocialRefreshTask const&) = delete;

private:
    std::jthread m_thread;
};

} // namespace roost
