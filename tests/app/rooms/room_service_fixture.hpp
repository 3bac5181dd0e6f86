#pragma once

// The fixture that room command tests share: dev-service's room server (one
// for the whole binary) cleared before and after every test, a private data
// folder in BASTION_DATA_DIR, and, at the end, a wait for every room pump
// of the test's cores to stop.

#include "app/rooms/room_commands.hpp"
#include "support/dev_service_control.hpp"
#include "support/time_scale.hpp"
#include "tests/app/env_guard.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace roost::test {

class RoomServiceTest : public ::testing::Test {
protected:
    SharedDevService& service = SharedDevService::get();
    roost::testing::TempDir data;
    roost::testing::EnvGuard env;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        env.set("BASTION_DATA_DIR", data.path().string());
    }
    void TearDown() override {
        using namespace std::chrono_literals;
        service.clear();
        auto deadline = std::chrono::steady_clock::now() + scaled(20s);
        while (room_pumps_running() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
};

} // namespace roost::test
