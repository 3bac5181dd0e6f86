#pragma once

// A desktop state started on a temporary data folder (the store root), with
// the helpers the core's tests share: raw file access and a look at the core.
// The state's start has read the (empty) folder before the test begins.

#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/try.hpp"
#include "desktop-core/service.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace roost::test {

class DesktopStateTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv env;
    std::unique_ptr<DesktopState> state;

    void SetUp() override {
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
        DesktopStartInput input;
        input.client_id = "client01";
        input.service_base = "https://svc.example";
        auto made = DesktopState::create(std::move(input));
        ASSERT_TRUE(made) << made.error().message;
        state = std::move(*made);
        // The guest library is read on a thread of the state's own: it has
        // read the empty folder before a test plants files in it.
        (void)core();
    }

    CoreGuard core() { return MUST(state->lock_desktop_core()); }
};

} // namespace roost::test
