/*
 * Builds the application context from build inputs and compares it with literal expected values,
 * so a changed window, identity or policy setting shows up here. Most tests go through
 * app_context_generate, which yields either a context or an error. The big-stack variant runs the
 * same builder on another thread and must agree with it in success and in failure. The strict
 * version parser is tested alone as well, since a version it refuses stops the builder.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace roost {
namespace {

// Starts from the build's own inputs and replaces just the three policy hosts, so the other values
// under test, such as the version, still come from the build.
AppConfigInputs test_inputs() {
    auto inputs = AppConfigInputs::from_build();
    inputs.csp_service_domain = "svc.example";
    inputs.csp_image_cdn_domain = "cdn.example";
    inputs.csp_artillery_origin = "https://assets.arty.example";
    return inputs;
}

TEST(AppConfig, MainWindowIsTheConfiguredOne) {
    auto context = app_context_generate(test_inputs());
    ASSERT_TRUE(context) << context.error().message;
    auto const& windows = context->config.windows;
    // ASSERT rather than EXPECT, because windows[0] is read next and would be out of bounds on an
    // empty list.
    ASSERT_EQ(windows.size(), 1u);
    auto const& w = windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "TARNOCK ROOST");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 820);
    EXPECT_EQ(w.min_width, 980);
    EXPECT_EQ(w.min_height, 660);
    EXPECT_FALSE(w.max_width);
    EXPECT_TRUE(w.centred);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_EQ(w.theme, Theme::Dark);
    EXPECT_TRUE(w.resizable && w.maximisable && w.minimisable && w.closable && w.visible && w.focused);
    EXPECT_FALSE(w.fullscreen || w.maximised || w.transparent || w.always_on_top || w.skip_taskbar);
    EXPECT_TRUE(w.file_drop);
    EXPECT_FALSE(w.zoom_hotkeys);
}

TEST(AppConfig, IdentityAndSettings) {
    auto context = app_context_generate(test_inputs());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.product_name, "TARNOCK ROOST");
    EXPECT_EQ(context->config.version, "1.6.0");
    // The config holds the version as text and the package holds it parsed; turning the parsed
    // form back into text must give the same string.
    EXPECT_EQ(semantic_version_text(context->package.version), "1.6.0");
    EXPECT_EQ(context->package.name, "TARNOCK ROOST");
    EXPECT_EQ(context->package.description, "TARNOCK ROOST desktop overlay for TARNOCK");
    EXPECT_EQ(context->package.package_name, "bastion-app");
    EXPECT_EQ(context->package.authors, "");
    EXPECT_EQ(context->config.deep_link_schemes, std::vector<std::string>{"tarnock"});
    EXPECT_TRUE(context->config.updater.plain_http_allowed);
    EXPECT_EQ(context->config.updater.windows_install_mode, "quiet");
    ASSERT_EQ(context->config.updater.endpoints.size(), 1u);
    EXPECT_EQ(context->default_icon.size(), 4096u);
    EXPECT_EQ(context->config.bundle_icons.size(), 5u);
    // Equals the number of entries in builtin_functions(), which the capability tests also pin at
    // 109, so adding or removing a command means changing both.
    EXPECT_EQ(context->permissions.size(), 109u);
}

TEST(AppConfig, ContentSecurityPolicyKeepsItsDirectivesAndSourcesInOrder) {
    EXPECT_EQ(
        content_security_policy("svc.example", "cdn.example", "https://assets.arty.example",
                                "https://images.discord.example"),
        "default-src 'self'; "
        "img-src 'self' data: blob: tiles: http://tiles.localhost https://*.svc.example "
        "https://*.cdn.example https://images.discord.example "
        "http://localhost:* http://127.0.0.1:*; "
        "connect-src 'self' ipc: http://ipc.localhost https://*.svc.example https://assets.arty.example "
        "wss://*.svc.example ws://localhost:* http://localhost:* http://127.0.0.1:*; "
        "style-src 'self' 'unsafe-inline'; font-src 'self'");
    auto context = app_context_generate(test_inputs());
    ASSERT_TRUE(context);
    // The base policy leaves scripts to default-src. A script-src directive is added later, per
    // page, by content_security_policy_for_page.
    EXPECT_EQ(context->config.content_security_policy.find("script-src"), std::string::npos);
}

TEST(AppConfig, BuildDefaultsPointAtNothingOffThisMachine) {
    auto inputs = AppConfigInputs::from_build();
    // These two inputs are bare domains without scheme or port, so the end of the name is
    // compared. The origins below are matched from the start, and the colon after the host keeps a
    // longer name such as localhost.example from matching.
    for (auto const* host : {&inputs.csp_service_domain, &inputs.csp_image_cdn_domain}) {
        EXPECT_TRUE(host->ends_with("localhost")) << *host;
    }
    // The stand-in service serves the terrain heights.
    EXPECT_TRUE(inputs.csp_artillery_origin.starts_with("http://127.0.0.1:") ||
                inputs.csp_artillery_origin.starts_with("http://localhost:"))
        << inputs.csp_artillery_origin;
    // The stand-in service draws the Discord avatars.
    EXPECT_TRUE(inputs.csp_discord_image_origin.starts_with("http://127.0.0.1:") ||
                inputs.csp_discord_image_origin.starts_with("http://localhost:"))
        << inputs.csp_discord_image_origin;
    EXPECT_TRUE(inputs.update_endpoint.starts_with("http://127.0.0.1:") ||
                inputs.update_endpoint.starts_with("http://localhost:"))
        << inputs.update_endpoint;
}

TEST(SemanticVersion, ParsesStrictly) {
    struct Case {
        char const* text;
        bool ok;
    };
    // Numeric parts take no leading zero, and that holds for a numeric pre-release part too, so
    // 1.6.0-01 fails while alpha-1 passes because it is not purely numeric. Empty parts, a leading
    // v or space, and a number too large for 64 bits are refused as well.
    for (auto [text, ok] : std::initializer_list<Case>{
             {"1.6.0", true},
             {"0.0.0", true},
             {"10.20.30", true},
             {"1.0.0-rc.1", true},
             {"1.0.0-alpha-1.x+build.7", true},
             {"1.0.0+20240101", true},
             {"1.6", false},
             {"1.6.0.1", false},
             {"01.6.0", false},
             {"1.06.0", false},
             {"1.6.0-", false},
             {"1.6.0-01", false},
             {"1.6.0+", false},
             {"1.6.0-a..b", false},
             {"v1.6.0", false},
             {" 1.6.0", false},
             {"1.6.x", false},
             {"", false},
             {"99999999999999999999.0.0", false},
         }) {
        auto parsed = parse_semantic_version(text);
        EXPECT_EQ(parsed.has_value(), ok) << text;
        // The round trip runs only for texts that should parse; it proves that pre-release and
        // build parts survive, as in 1.0.0-alpha-1.x+build.7.
        if (parsed && ok) {
            EXPECT_EQ(semantic_version_text(*parsed), text);
        }
    }
}

TEST(AppConfig, ABadVersionFailsTheBuilder) {
    auto inputs = test_inputs();
    inputs.version_text = "1.6";
    EXPECT_FALSE(app_context_generate(inputs));
    // The threaded call has its own error type. A builder failure is passed on under
    // BuilderFailed, and its message must still contain the refused text.
    auto threaded = app_context_generate_on_big_stack(inputs);
    ASSERT_FALSE(threaded);
    EXPECT_EQ(threaded.error().kind, ContextThreadError::Kind::BuilderFailed);
    EXPECT_NE(threaded.error().message.find("1.6"), std::string::npos);
}

TEST(AppConfig, TheBigStackThreadHandsBackTheSameContext) {
    auto direct = app_context_generate(test_inputs());
    auto threaded = app_context_generate_on_big_stack(test_inputs());
    ASSERT_TRUE(direct && threaded);
    EXPECT_EQ(threaded->config.content_security_policy, direct->config.content_security_policy);
    EXPECT_EQ(threaded->package.version, direct->package.version);
    EXPECT_EQ(threaded->default_icon.data(), direct->default_icon.data()); // static, not copied
}

} // namespace
} // namespace roost
