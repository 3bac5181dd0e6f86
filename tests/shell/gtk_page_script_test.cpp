// The text formats between the GTK shell and its pages.

#include "shell/private/gtk_page_script.hpp"

#include <gtest/gtest.h>

namespace roost::gtk {
namespace {

TEST(GtkPageScript, StringLiteralsCarryAnyBytesSafely) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    // The view with the NUL needs its length, 3 + 1 + 4 = 8, because a plain C string would end at
    // the NUL. Escaping the less-than sign keeps a literal from closing a script element, while
    // valid UTF-8 such as the accented letter passes through unchanged.
    Case const cases[] = {
        {"plain", R"("plain")"},
        {R"(quote " and \ backslash)", R"("quote \" and \\ backslash")"},
        {"line\nbreak\ttab\x01", R"("line\u000abreak\u0009tab\u0001")"},
        {std::string_view("nul\0byte", 8), R"("nul\u0000byte")"},
        {"\xe2\x80\xa8 and \xe2\x80\xa9", R"("\u2028 and \u2029")"},
        {"</script><b>", R"("\u003c/script>\u003cb>")"},
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(js_string_literal(c.text), c.literal) << c.text;
}

TEST(GtkPageScript, RepliesAreTaggedByKind) {
    // One leading letter tells the page how to settle: r resolves, j rejects with JSON, t rejects
    // with plain text.
    EXPECT_EQ(encode_reply(ReplyKind::Resolve, R"({"a":1})"), R"(r{"a":1})");
    EXPECT_EQ(encode_reply(ReplyKind::RejectJson, R"({"code":"x"})"), R"(j{"code":"x"})");
    EXPECT_EQ(encode_reply(ReplyKind::RejectText, "Command x not found"), "tCommand x not found");
}

TEST(GtkPageScript, DispatchPassesThePayloadAsTextForThePageToParse) {
    // The payload is quoted as a string, so its own quotes gain backslashes.
    EXPECT_EQ(
        dispatch_script("roost://room", R"({"a":"</script>"})"),
        R"(window.__ROOST__&&window.__ROOST__.__dispatch("roost://room","{\"a\":\"\u003c/script>\"}");)");
}

} // namespace
} // namespace roost::gtk
