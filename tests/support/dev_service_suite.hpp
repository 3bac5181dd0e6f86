#pragma once

// A fixture base for a suite that shares one dev-service over HTTPS with the
// test CA: started before the suite's first test, stopped after its last,
// and reached through `s_service` (null when the start failed, which the
// start reports as a failure).
//
//     class CloudThings : public roost::test::TlsDevServiceSuite<CloudThings> { … };
//
// The parameter gives every fixture a service of its own.

#include "support/dev_service.hpp"

#include <gtest/gtest.h>
#include <utility>

namespace roost::test {

template <typename Fixture>
class TlsDevServiceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = DevServiceProcess::start({.tls = true});
        ASSERT_TRUE(started) << started.error();
        s_service = new DevServiceProcess(std::move(*started));
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    static inline DevServiceProcess* s_service = nullptr;
};

} // namespace roost::test
