#pragma once

// What the social and game-link tests share: the program's dev-service and a
// desktop state whose account a test sets directly.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/service.hpp"
#include "support/dev_service_control.hpp"
#include "tests/app/env_guard.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace roost::testing {

using namespace std::chrono_literals;
using SocialService = test::SharedDevService;

// A desktop state on its own store root, signed out, with `service_base`.
inline std::shared_ptr<DesktopState> make_desktop(std::string const& service_base) {
    DesktopStartInput input;
    input.client_id = "abc123XY";
    input.service_base = service_base;
    auto desktop = DesktopState::create(input);
    EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error().message);
    return desktop ? std::shared_ptr<DesktopState>(std::move(*desktop)) : nullptr;
}

inline void sign_in(DesktopState& desktop, std::string const& sid, std::optional<std::string> token,
                    std::uint64_t generation) {
    auto core = desktop.lock_desktop_core().value();
    core->account =
        SessionAccount{.id = sid, .name = "Tester", .avatar_url = std::nullopt, .expires_at = 4102444800};
    core->session_token = std::move(token);
    core->account_generation = generation;
}

inline void sign_out(DesktopState& desktop, std::uint64_t generation) {
    auto core = desktop.lock_desktop_core().value();
    core->account.reset();
    core->session_token.reset();
    core->account_generation = generation;
}

} // namespace roost::testing
