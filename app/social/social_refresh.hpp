#pragma once

// The background refresh of the social side. One task, started once by the
// setup hook, runs on a thread of its own for the life of the process (an
// endless task would hold one of the command workers for good). In each
// cycle it renews the presence lease of a listed player, reloads the first
// roster page, the directory entries of everyone shown, the page the player
// paged to, the Steam friends (once a minute unless a refresh asks for them)
// and both invitation boxes, all eight requests at once, then stores every
// outcome under the presence lock and sends the new view as `roost://social`.
//
// Nothing is held across the network: the cycle takes a snapshot under the
// presence lock, sends, and on return checks that neither the account, nor
// `presence_revision` (sign-in, sign-out, discovery), nor the page the
// player paged to moved; otherwise it drops the whole cycle. A cycle whose
// calls the service refused as an unknown or expired session is dropped too
// and handed to `SocialState::session_refused`, which signs the account out
// when the service confirms it: the next cycles then send nothing.
//
// Between cycles it sleeps on the injected sleeper: 2 s while the main or
// the Players window is on screen, else 10 s, and after n failed first
// roster pages in a row at least min(2 << min(n, 4), 15) s.

#include "shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>

namespace roost {

// Runs a handful of blocking jobs at once on threads kept for the purpose
// (the caller's thread takes the first job itself, and then any job no
// helper has taken yet) and returns when all have ended. One `run` at a
// time.
class RequestFanOut {
public:
    explicit RequestFanOut(std::size_t helpers);
    ~RequestFanOut();
    RequestFanOut(RequestFanOut const&) = delete;
    RequestFanOut& operator=(RequestFanOut const&) = delete;

    void run(std::span<std::function<void()>> jobs);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::jthread> m_threads;
};

// Starts the loop unless it was started before (`refresh_started`). The
// registered `SocialState` keeps the task; a missing one stops the process.
void start_social_refresh_task(Shell& app);
// Ends the loop (at the end of the program, and in tests) before the shell
// and the states it uses go away. Idempotent.
void stop_social_refresh_task(Shell& app);

// The loop itself, until `stop` is requested.
void social_refresh_task(Shell& app, std::stop_token stop);

// The wait after a complete cycle.
[[nodiscard]] std::chrono::seconds social_refresh_wait(bool window_shown, std::uint32_t roster_failures);

} // namespace roost
