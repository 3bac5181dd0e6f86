/*
 * Checks which addresses the open_url command accepts and what its caller is answered. The address
 * check is tried alone and then through a dispatcher on a headless shell, first with an opener
 * that records addresses in memory, then with a script in place of xdg-open. The tests tell three
 * kinds of reply apart: Resolve with null, RejectJson with a JSON string when the address is
 * refused or the opener fails, and RejectText when the arguments cannot be read.
 */
#include "app/desktop/open_url.hpp"
#include "app/lib.hpp"
#include "base/helpers/temp_dir.hpp"
#include "shell/headless_shell.hpp"
#include "support/children.hpp"
#include "support/time_scale.hpp"
#include "tests/app/env_guard.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(OpenUrl, AcceptedPrefixes) {
    for (auto ok :
         {"https://example.org", "http://", "https://", "steam://friends/", "steam://url/SteamIDPage/1",
          "discord://-/channels/1", "ts3server://h?port=1", "teamspeak://x", "element://vector/webapp"})
        EXPECT_TRUE(open_url_accepted(ok)) << ok;
    for (auto bad : {"HTTPS://example.org", "file:///etc/passwd", "steam://run/123", "steam://friends",
                     "javascript:alert(1)", "mailto:a@b", " https://x", "", "-https://x", "ftp://x"})
        EXPECT_FALSE(open_url_accepted(bad)) << bad;
}

TEST(OpenUrl, AddressesWithSpacesOrControlBytesAreRefusedWhateverTheirPrefix) {
    using namespace std::literals;
    for (auto bad : {"https://x\0y"sv, "https://x\0"sv, "https://example.org/a b"sv, "http://x\ty"sv,
                     "discord://-/channels/1\n2"sv, "ts3server://h?port=1\r"sv, "steam://url/\x7f"sv,
                     "element://vector\x1b[2J"sv, "https:// "sv})
        EXPECT_FALSE(open_url_accepted(bad)) << bad;
    // Bytes above DEL belong to addresses written in other scripts.
    EXPECT_TRUE(open_url_accepted("https://example.org/caf\xc3\xa9"sv));
}

struct OpenUrlCommand : ::testing::Test {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::vector<std::string> opened;
    std::optional<std::string> fail_with;

    OpenUrlCommand() {
        auto context = app_context_generate(AppConfigInputs::from_build());
        register_app_commands(dispatcher, *context);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        // This opener is reached after the address check, so opened lists the addresses that
        // passed it and were not made to fail by fail_with.
        shell.manage(std::make_shared<OpenerState>(
            OpenerState{[this](std::string const& url) -> std::expected<void, std::string> {
                if (fail_with)
                    return std::unexpected(*fail_with);
                opened.push_back(url);
                return {};
            }}));
    }

    // payload is the raw JSON of the arguments. A missing answer becomes a RejectText reply, so a
    // timeout shows up as a failed comparison instead of an access to an empty optional.
    HeadlessShell::Reply call(std::string payload) {
        auto reply =
            shell.wait_reply(shell.invoke("open_url", payload), test::scaled(std::chrono::seconds(20)));
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "<no answer>"});
    }
};

TEST_F(OpenUrlCommand, OpensAcceptedAddressesAndAnswersNull) {
    auto reply = call(R"({"url":"https://example.org/a%20b?c=\"d\""})");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a%20b?c=\"d\""});
}

TEST_F(OpenUrlCommand, RefusalsAreJsonStringsAndOpenNothing) {
    auto refused = call(R"({"url":"file:///etc/passwd"})");
    EXPECT_EQ(refused.kind, ReplyKind::RejectJson);
    EXPECT_EQ(refused.body, "\"only http(s), steam friend/profile, and voice client urls\"");
    // A NUL would end the address behind the check: "https://x" would open
    // and the call would answer success for an address it never opened.
    for (auto payload : {R"({"url":"https://x\u0000y"})", R"({"url":"https://example.org/a b"})",
                         R"({"url":"discord://-/channels/1\n2"})"}) {
        auto unclean = call(payload);
        EXPECT_EQ(unclean.kind, ReplyKind::RejectJson) << payload;
        EXPECT_EQ(unclean.body, "\"only http(s), steam friend/profile, and voice client urls\"") << payload;
    }
    // The address in this call passes the check, so the error comes from the opener. Its message
    // is sent as a JSON string, with the inner quotes escaped.
    fail_with = "no handler \"here\"";
    auto failed = call(R"({"url":"https://x"})");
    EXPECT_EQ(failed.kind, ReplyKind::RejectJson);
    EXPECT_EQ(failed.body, R"("no handler \"here\"")");
    EXPECT_TRUE(opened.empty());
}

TEST_F(OpenUrlCommand, ArgumentErrorsArePlainText) {
    auto wrong = call(R"({"url":5})");
    EXPECT_EQ(wrong.kind, ReplyKind::RejectText);
    EXPECT_EQ(wrong.body,
              "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("{}").body,
              "invalid args `url` for command `open_url`: command open_url missing required key url");
}

// The desktop's own opener, a stand-in xdg-open on PATH that has no
// application for discord: links, as xdg-open answers on a desktop without
// the Discord application (exit status 4).
struct OpenUrlThroughTheDesktop : ::testing::Test {
    test::TempDir dir;
    testing::EnvGuard env;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher{runtime, {}};

    OpenUrlThroughTheDesktop() {
        auto opener = dir.path() / "xdg-open";
        // The script writes the address down before it chooses its exit status, so failed openings
        // are recorded too. The stream is a temporary that closes at the end of the statement,
        // before the script is run.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir.path() / "opened").string()
                              << "'\ncase \"$1\" in discord:*) exit 4 ;; esac\nexit 0\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
        auto context = app_context_generate(AppConfigInputs::from_build());
        register_app_commands(dispatcher, *context);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
    // Joined here, before the members are destroyed, so the runtime's work ends while the
    // dispatcher, the shell and the environment still exist.
    ~OpenUrlThroughTheDesktop() override { runtime.join(); }

    HeadlessShell::Reply call(std::string const& url) {
        auto reply = shell.wait_reply(shell.invoke("open_url", R"({"url":")" + url + R"("})"),
                                      test::scaled(std::chrono::seconds(20)));
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "<no answer>"});
    }
};

TEST_F(OpenUrlThroughTheDesktop, AnswersWhatTheOpenerDidAndLeavesNoOpenerBehind) {
    // The opener would read "https://x" and succeed: nothing is started.
    auto cut = call("https://x\\u0000y");
    EXPECT_EQ(cut.kind, ReplyKind::RejectJson);
    EXPECT_EQ(cut.body, "\"only http(s), steam friend/profile, and voice client urls\"");
    auto refused = call("discord://-/channels/11/22");
    EXPECT_EQ(refused.kind, ReplyKind::RejectJson);
    EXPECT_EQ(refused.body, "\"xdg-open could not open the address (exit status 4)\"");
    auto opened = call("https://discord.com/channels/11/22");
    EXPECT_EQ(opened.kind, ReplyKind::Resolve) << opened.body;
    EXPECT_EQ(opened.body, "null");
    std::ifstream in(dir.path() / "opened");
    std::string const seen{std::istreambuf_iterator<char>(in), {}};
    // Three calls leave two lines: the address with the NUL did not reach the script, while the
    // discord one did and then failed.
    EXPECT_EQ(seen, "discord://-/channels/11/22\nhttps://discord.com/channels/11/22\n");
    // An opener that had exited without being waited for would still be a child of this process.
    EXPECT_TRUE(test::no_children_within(std::chrono::seconds(10)));
}

} // namespace
} // namespace roost
