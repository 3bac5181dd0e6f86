/*
 * Follows squad links from raw text to the pending hand-off. Two table tests cover the parsers;
 * the fixture tests pass links to handle_deep_link, deep_link_open_url and
 * single_instance_callback on a HeadlessShell, which keeps the events it sent. Results are read
 * from the HandoffState record that the shell manages and from the kHandoff events. That state has
 * to be managed before a link can have an effect, which is done either directly or by
 * setup_handoff_and_deep_links. Where a DeepLinkDelivery takes part, it is managed before that
 * setup call.
 */
#include "app/events.hpp"
#include "app/links/deep_link.hpp"
#include "app/links/deep_link_url.hpp"
#include "app/links/handoff.hpp"
#include "shell/headless_shell.hpp"
#include "tests/app/env_guard.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

struct SquadLinkCase {
    // The id is nullopt where the text has to be refused.
    char const* text;
    std::optional<std::string> id;
};

TEST(ParseSquadLink, TableOfLinks) {
    std::string const id64(64, 'a');
    std::string const id65(65, 'a');
    // Links are judged after URL normalisation, which explains some pairs that look inconsistent.
    // An empty port or an empty user name vanishes, so "squad:/" and "@squad" pass, while an empty
    // query or fragment still counts as present. A space in the path turns into %20, so "AbCd
    // 12-z" is refused for its percent sign.
    std::vector<SquadLinkCase> const cases = {
        {"tarnock://squad/AbCd_12-z", "AbCd_12-z"},
        // The scheme is case-insensitive, the host and the id are not.
        {"TARNOCK://squad/AbCd_12-z", "AbCd_12-z"},
        {"TarNock://squad/AbCd_12-z", "AbCd_12-z"},
        {"tarnock://SQUAD/AbCd_12-z", std::nullopt},
        {"tarnock://Squad/AbCd_12-z", std::nullopt},
        // Surrounding controls and spaces go, tabs and newlines go everywhere.
        {"  tarnock://squad/AbCd_12-z \r\n", "AbCd_12-z"},
        {"\x01tarnock://squad/AbCd_12-z\x1f", "AbCd_12-z"},
        {"tarnock://squad/AbCd\t_12-z", "AbCd_12-z"},
        {"tarn\nock://sq\r\nuad/AbCd_12-z", "AbCd_12-z"},
        {"tarnock://squad/AbCd 12-z", std::nullopt},
        // Length: 8 to 64 id bytes.
        {"tarnock://squad/abcdefg", std::nullopt},
        {"tarnock://squad/abcdefgh", "abcdefgh"},
        {"tarnock://other/abcdefgh", std::nullopt},
        {"tarnock://squadx/abcdefgh", std::nullopt},
        {"https://squad/abcdefgh", std::nullopt},
        {"tarnockx://squad/abcdefgh", std::nullopt},
        // Port, user name and password.
        {"tarnock://squad:1/abcdefgh", std::nullopt},
        {"tarnock://squad:/abcdefgh", "abcdefgh"},
        {"tarnock://squad:x/abcdefgh", std::nullopt},
        {"tarnock://me@squad/abcdefgh", std::nullopt},
        {"tarnock://:pw@squad/abcdefgh", std::nullopt},
        {"tarnock://@squad/abcdefgh", "abcdefgh"},
        // Query and fragment, even empty ones.
        {"tarnock://squad/abcdefgh?", std::nullopt},
        {"tarnock://squad/abcdefgh#", std::nullopt},
        {"tarnock://squad/abcdefgh?join=1", std::nullopt},
        {"tarnock://squad/abcdefgh#top", std::nullopt},
        // The id's bytes.
        {"tarnock://squad/abcd/efgh", std::nullopt},
        {"tarnock://squad/abcdefgh/", std::nullopt},
        {"tarnock://squad/abcd%41efgh", std::nullopt},
        {"tarnock://squad/abcd.efgh", std::nullopt},
        {"tarnock://squad/abcdefg\xc3\xa9", std::nullopt},
        // Dot segments are resolved before the path is judged.
        {"tarnock://squad/x/../abcdefgh", "abcdefgh"},
        {"tarnock://squad/./abcdefgh", "abcdefgh"},
        {"tarnock://squad/%2e%2E/abcdefgh", "abcdefgh"},
        // No host, or not a URL at all.
        {"tarnock:squad/abcdefgh", std::nullopt},
        {"tarnock:///abcdefgh", std::nullopt},
        {"tarnock:/squad/abcdefgh", std::nullopt},
        {"squad/abcdefgh", std::nullopt},
        {"", std::nullopt},
        {"://squad/abcdefgh", std::nullopt},
    };
    // The quotes in the message make leading and trailing blanks visible.
    for (auto const& c : cases)
        EXPECT_EQ(parse_squad_link(c.text), c.id) << "'" << c.text << "'";
    // The upper length bound from both sides: 64 bytes pass, 65 do not. These texts are built at
    // run time, so they stand outside the table of literals.
    EXPECT_EQ(parse_squad_link("tarnock://squad/" + id64), id64);
    EXPECT_EQ(parse_squad_link("tarnock://squad/" + id65), std::nullopt);
}

TEST(ParseAbsoluteUrl, SerialisesTheNormalisedForm) {
    struct Case {
        char const* text;
        char const* serialised; // null: not a URL
    };
    // Web schemes and the app's own scheme normalise differently. With http and https the host is
    // lowercased, a default port such as 443 is dropped, backslashes become slashes and an empty
    // path becomes "/". With tarnock the host keeps its case and an empty path stays empty, which
    // is why "SQUAD" does not match in the table above. The port 99999 fails because it exceeds
    // 65535.
    for (auto [text, serialised] : std::initializer_list<Case>{
             {"TARNOCK://squad/AbCd", "tarnock://squad/AbCd"},
             {"tarnock://squad/a b", "tarnock://squad/a%20b"},
             {"tarnock://squad/x/../y", "tarnock://squad/y"},
             {"tarnock://squad/x/..", "tarnock://squad/"},
             {"tarnock://squad:/x", "tarnock://squad/x"},
             {"tarnock://squad", "tarnock://squad"},
             {"HTTPS://Example.COM:443/a?b#c", "https://example.com/a?b#c"},
             {"http://example.com", "http://example.com/"},
             {"http://127.0.0.1:8080\\a\\b", "http://127.0.0.1:8080/a/b"},
             {"http://[::1]:80/", "http://[::1]/"},
             {"mailto:someone@example.com", "mailto:someone@example.com"},
             {"http://", nullptr},
             {"http://exa mple.com/", nullptr},
             {"tarnock://squad:99999/x", nullptr},
             {"tarnock://sq<uad/x", nullptr},
             {"no scheme", nullptr},
             {"1http://x", nullptr},
         }) {
        auto url = parse_absolute_url(text);
        if (!serialised) {
            EXPECT_FALSE(url) << text;
            continue;
        }
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->serialize(), serialised) << text;
    }
}

// Gives each test a data folder of its own and a shell that already manages a HandoffState, so
// links can be handled without the full setup.
struct DeepLinkTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir data;
    HeadlessShell shell;

    DeepLinkTest() {
        env.set("BASTION_DATA_DIR", data.path().string());
        shell.manage(std::make_shared<HandoffState>());
    }

    std::vector<std::string> handoff_payloads() {
        std::vector<std::string> out;
        for (auto const& event : shell.events_named(event_names::kHandoff))
            out.push_back(event.payload);
        return out;
    }
};

TEST_F(DeepLinkTest, ASquadLinkBecomesThePendingHandOffOnce) {
    handle_deep_link(shell, "tarnock://squad/AbCd_12-z");
    // No account source is managed in this shell, and the generation reads 0. The first accepted
    // link takes intent 1.
    auto payloads = handoff_payloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], R"({"state":"pending","accountGeneration":0,"postId":"AbCd_12-z","preview":null,)"
                           R"("message":null,"intentId":1})");

    // The same post again changes nothing and sends nothing.
    handle_deep_link(shell, "  TARNOCK://squad/AbCd_12-z");
    // The comparison is on the parsed id, not on the text: blanks and the upper-case scheme differ
    // here, yet the post is the same, so the intent stays 1 and no second event goes out.
    EXPECT_EQ(handoff_payloads().size(), 1u);
    EXPECT_EQ(shell.state<HandoffState>()->record.intent_id, 1u);

    // Another post replaces it with a new intent.
    handle_deep_link(shell, "tarnock://squad/Other-post");
    ASSERT_EQ(handoff_payloads().size(), 2u);
    auto record = shell.state<HandoffState>()->record;
    EXPECT_EQ(record.post_id, "Other-post");
    // A new post id raises the intent from 1 to 2, which lets later commands tell this hand-off
    // from the one it replaced.
    EXPECT_EQ(record.intent_id, 2u);
}

TEST_F(DeepLinkTest, AnythingButASquadLinkIsIgnoredWithoutATrace) {
    for (auto text : {"tarnock://squad/short", "https://example.com/", "tarnock://squad/abcdefgh?x", "junk"})
        handle_deep_link(shell, text);
    // Refusal shows neither as an event nor in the record, which still equals a default-made view.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(shell.state<HandoffState>()->record, HandoffView{});
}

TEST_F(DeepLinkTest, WithoutAHandOffStateNothingHappens) {
    // Unlike the fixture's shell, this one manages no HandoffState, so there is nowhere to store
    // the link.
    HeadlessShell bare;
    handle_deep_link(bare, "tarnock://squad/AbCd_12-z");
    EXPECT_TRUE(bare.events().empty());
}

TEST_F(DeepLinkTest, DeliveryPayloadsAreJsonArraysOfUrls) {
    deep_link_open_url(shell, R"(["TARNOCK://squad/AbCd_12-z"])");
    EXPECT_EQ(shell.state<HandoffState>()->record.post_id, "AbCd_12-z");

    // Each is refused whole: not an array, a non-string, a non-URL element.
    for (auto payload : {R"("tarnock://squad/abcdefgh")", R"(["tarnock://squad/abcdefgh", 1])",
                         R"(["tarnock://squad/abcdefgh", "not a url"])",
                         R"({"url":"tarnock://squad/abcdefgh"})", "[", "null"}) {
        deep_link_open_url(shell, payload);
        // Two of these payloads begin with a valid link. Had elements been handled before the
        // whole array was checked, the pending post would now be "abcdefgh".
        EXPECT_EQ(shell.state<HandoffState>()->record.post_id, "AbCd_12-z") << payload;
    }

    // Elements go in order: the last squad link is the one left pending.
    deep_link_open_url(
        shell, R"(["https://example.com/", "tarnock://squad/first-one", "tarnock://squad/second-one"])");
    EXPECT_EQ(shell.state<HandoffState>()->record.post_id, "second-one");
    // One event each for AbCd_12-z, first-one and second-one. The https element and the refused
    // payloads add none.
    EXPECT_EQ(handoff_payloads().size(), 3u);
}

TEST_F(DeepLinkTest, SecondLaunchHandlesItsArgumentsAndBringsTheMainWindowForward) {
    // Minimised beforehand, so that the restored window below is the callback's doing and not the
    // starting state.
    ASSERT_TRUE(shell.minimise("main"));
    std::vector<std::string> const args = {"/usr/bin/tarnockroost", "tarnock://squad/AbCd_12-z"};
    single_instance_callback(shell, args, "/ignored");
    EXPECT_EQ(handoff_payloads().size(), 1u);
    EXPECT_EQ(shell.is_minimised("main"), false);
    EXPECT_EQ(shell.is_visible("main"), true);

    // The program path itself is never taken for a link.
    std::vector<std::string> const path_only = {"tarnock://squad/program-path"};
    single_instance_callback(shell, path_only, "");
    EXPECT_EQ(shell.state<HandoffState>()->record.post_id, "AbCd_12-z");
}

TEST_F(DeepLinkTest, SecondLaunchWithoutAMainWindowStillHandlesTheLink) {
    // An empty window list leaves no "main" to bring forward; the link must be stored all the
    // same.
    HeadlessShell windowless(std::vector<WindowConfig>{});
    windowless.manage(std::make_shared<HandoffState>());
    std::vector<std::string> const args = {"roost", "tarnock://squad/AbCd_12-z"};
    single_instance_callback(windowless, args, "");
    EXPECT_EQ(windowless.state<HandoffState>()->record.post_id, "AbCd_12-z");
}

TEST_F(DeepLinkTest, DeliveryAndCallbackTogetherSendOneHandOff) {
    HeadlessShell app;
    std::vector<std::string> const launch = {"roost"};
    // The delivery gets the schemes it answers to and the launch arguments. With no link among
    // them, setup leaves nothing pending.
    app.manage(std::make_shared<DeepLinkDelivery>(std::vector<std::string>{"tarnock"}, launch));
    setup_handoff_and_deep_links(app);

    std::vector<std::string> const second = {"roost", "tarnock://squad/AbCd_12-z"};
    // A second launch reaches the app by two paths carrying the same link. The delivery sends
    // kDeepLinkNewUrl, whose listener stores the post; the callback then finds that post already
    // pending and sends nothing. The order of the two calls mirrors this.
    app.state<DeepLinkDelivery>()->on_second_launch(app, second);
    single_instance_callback(app, second, "");

    EXPECT_EQ(app.events_named(event_names::kDeepLinkNewUrl).size(), 1u);
    EXPECT_EQ(app.events_named(event_names::kHandoff).size(), 1u);
    EXPECT_EQ(app.state<DeepLinkDelivery>()->current(), std::vector<std::string>{second[1]});

    // A command line of more than one text is not a delivery.
    std::vector<std::string> const two = {"roost", "tarnock://squad/first-one", "tarnock://squad/other-one"};
    // With two links after the program name the count of kDeepLinkNewUrl events stays at 1.
    app.state<DeepLinkDelivery>()->on_second_launch(app, two);
    EXPECT_EQ(app.events_named(event_names::kDeepLinkNewUrl).size(), 1u);
}

TEST_F(DeepLinkTest, APageCannotPoseAsTheDeliveryButTheDeliveryStillArrives) {
    HeadlessShell app;
    std::vector<std::string> const launch = {"roost"};
    app.manage(std::make_shared<DeepLinkDelivery>(std::vector<std::string>{"tarnock"}, launch));
    setup_handoff_and_deep_links(app);

    // This goes through invoke, the way a page sends events. The command resolves, so the page
    // gets no error, but the hand-off does not react to an event from this origin.
    auto sent = app.invoke("plugin:event|emit",
                           R"({"event":"deep-link://new-url","payload":["tarnock://squad/AbCd_12-z"]})");
    ASSERT_TRUE(app.reply(sent));
    EXPECT_EQ(app.reply(sent)->kind, ReplyKind::Resolve);
    EXPECT_EQ(app.state<HandoffState>()->record, HandoffView{});
    EXPECT_TRUE(app.events_named(event_names::kHandoff).empty());

    // The same event name and payload, now emitted by the app itself, is accepted. So the sender
    // decides, not the content.
    ASSERT_TRUE(app.emit(event_names::kDeepLinkNewUrl, R"(["tarnock://squad/AbCd_12-z"])"));
    EXPECT_EQ(app.state<HandoffState>()->record.post_id, "AbCd_12-z");
    EXPECT_EQ(app.events_named(event_names::kHandoff).size(), 1u);
}

TEST_F(DeepLinkTest, LaunchLinksAreHandledAtSetup) {
    HeadlessShell app;
    // At launch a flag beside the link does not get in the way. This shell manages no HandoffState
    // of its own, so the state checked below comes from the setup call.
    std::vector<std::string> const launch = {"roost", "--flag", "tarnock://squad/AbCd_12-z"};
    app.manage(std::make_shared<DeepLinkDelivery>(std::vector<std::string>{"tarnock"}, launch));
    setup_handoff_and_deep_links(app);
    ASSERT_TRUE(app.state<HandoffState>());
    EXPECT_EQ(app.state<HandoffState>()->record.post_id, "AbCd_12-z");
    EXPECT_EQ(app.events_named(event_names::kHandoff).size(), 1u);
}

TEST_F(DeepLinkTest, TheHandOffReadsTheAccountOfTheDesktopState) {
    DesktopStartInput input;
    input.client_id = "abc123XY";
    input.service_base = "http://127.0.0.1:9/";
    auto desktop = DesktopState::create(input);
    ASSERT_TRUE(desktop) << desktop.error().message;
    // Shared ownership lets the test change the very state object that the shell manages.
    std::shared_ptr<DesktopState> shared = std::move(*desktop);
    HeadlessShell app;
    app.manage(shared);
    setup_handoff_and_deep_links(app);
    auto source = app.state<AccountSessionSource>();
    // Setup has provided an account source backed by the desktop state. The trailing slash of
    // service_base is gone in its answer.
    EXPECT_EQ(source->service_base_url(), "http://127.0.0.1:9");
    // A successful answer holding nullopt means signed out; value() would throw if reading the
    // token had failed.
    EXPECT_EQ(source->account_session_token().value(), std::nullopt);

    handle_deep_link(app, "tarnock://squad/AbCd_12-z");
    EXPECT_EQ(app.state<HandoffState>()->record.account_generation, 1u);
    // The lock is a temporary that ends with this statement, so the next call can take it again.
    // No new link arrives, yet the view reports 2: it reads the account's generation afresh
    // instead of repeating the 1 stored with the link.
    shared->lock_desktop_core().value()->account_generation = 2;
    EXPECT_EQ(handoff_view(app, *app.state<HandoffState>()).account_generation, 2u);

    // A poisoned desktop lock reads as generation 0.
    shared->poison_core_for_test();
    EXPECT_EQ(handoff_account_generation(app), 0u);
}

} // namespace
} // namespace roost
