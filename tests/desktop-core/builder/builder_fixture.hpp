#pragma once

// Builder tests share the validation fixture's catalog, actions written the
// way the page sends them, and a session started on an empty draft.

#include "base/json.hpp"
#include "base/try.hpp"
#include "desktop-core/builder/action.hpp"
#include "desktop-core/builder/edit_rules.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/validation/fixture.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace roost::testing {

// An action from the page's JSON text; a text that does not decode fails the test.
inline BuilderAction action(std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        ADD_FAILURE() << "bad JSON: " << text;
        return {};
    }
    auto decoded = builder_action_decode(*value);
    if (!decoded) {
        ADD_FAILURE() << "action refused: " << decoded.error().to_string() << " in " << text;
        return {};
    }
    return std::move(*decoded);
}

inline std::string error_code(BuilderResult const& result) {
    return result ? std::string("ok") : result.error().code;
}

// A session over an empty draft against the fixture catalog.
struct BuilderFixture : ::testing::Test {
    Catalog const& catalog = fixture_catalog();
    BuilderSession session = builder_session_new_draft(fixture_catalog(), "Draft");

    LoadoutDocument& draft() { return session.document; }

    // One action through the session, as `roost_builder_apply` runs it.
    BuilderResult apply(std::string_view text) {
        return builder_session_apply(session, catalog, action(text));
    }

    // The same action must succeed.
    void must(std::string_view text) {
        auto result = apply(text);
        ASSERT_TRUE(result) << text << ": " << result.error().code << " " << result.error().message;
    }

    // The id of the newest equipment instance or stack.
    std::string last_equipment() const { return session.document.equipment.back().instance_id; }
    std::string last_stack() const { return session.document.stacks.back().instance_id; }
};

} // namespace roost::testing
