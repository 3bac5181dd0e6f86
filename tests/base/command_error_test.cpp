/*
 * Fixes the two texts made from a CommandError: the JSON, compared byte for byte, and the debug
 * form. Errors are built either by command_error_new, which leaves field empty and retryable
 * false, or member by member when a case needs other values.
 */
#include "base/command_error.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(CommandError, JsonGoldens) {
    struct Case {
        CommandError error;
        const char* json;
    };
    Case const cases[] = {
        {command_error_new("state_unavailable", "Desktop state is unavailable."),
         R"({"code":"state_unavailable","message":"Desktop state is unavailable.","retryable":false})"},
        {CommandError{"invalid_hotkey", "Hotkey text is too long.", false, "hotkeys.toggleOverlay"},
         R"({"code":"invalid_hotkey","field":"hotkeys.toggleOverlay","message":"Hotkey text is too long.","retryable":false})"},
        {CommandError{"social_offline", "Could not reach the TARNOCK ROOST service.", true, std::nullopt},
         R"({"code":"social_offline","message":"Could not reach the TARNOCK ROOST service.","retryable":true})"},
        {CommandError{"x", "y", true, ""}, R"({"code":"x","field":"","message":"y","retryable":true})"},
        {command_error_new("", ""), R"({"code":"","message":"","retryable":false})"},
        {command_error_new("q", "say \"hi\" \\ back\n\t\x01 \xC3\xA9 / \x7F"),
         "{\"code\":\"q\",\"message\":\"say \\\"hi\\\" \\\\ back\\n\\t\\u0001 \xC3\xA9 / "
         "\x7F\",\"retryable\":false}"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(command_error_to_json(c.error), c.json);
}

TEST(CommandError, NewTakesTextsAsGiven) {
    auto const error = command_error_new("stale_request", "A newer request replaced this response.");
    EXPECT_EQ(error.code, "stale_request");
    EXPECT_EQ(error.message, "A newer request replaced this response.");
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(error.field, std::nullopt);
}

// The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD,
// instead of making the call fail.
TEST(CommandError, InvalidUtf8StillGivesValidJson) {
    EXPECT_EQ(command_error_to_json(command_error_new("c", "a\xFF")),
              "{\"code\":\"c\",\"message\":\"a\xEF\xBF\xBD\",\"retryable\":false}");
}

// The optional field prints as Some("f") or None.
TEST(CommandError, DebugTextNamesEveryField) {
    EXPECT_EQ(command_error_debug(CommandError{"c", "m", true, "f"}),
              R"(CommandError { code: "c", message: "m", retryable: true, field: Some("f") })");
    EXPECT_EQ(command_error_debug(command_error_new("c", "m")),
              R"(CommandError { code: "c", message: "m", retryable: false, field: None })");
}

} // namespace
} // namespace roost
