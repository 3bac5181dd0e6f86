/*
 * Runs squad-post commands the way the app's window would and reads back both ends of the
 * exchange. SetUp builds the control endpoint, the two states and the registered commands; a test
 * then plants posts or faults through the control, signs in if the command needs it, and calls a
 * command by name with JSON text. Replies come back through start and wait, ok and refused check
 * their kind and decode them, and sent shows what the service logged. The account generation and
 * the clock are shared by all calls of one test.
 */
#pragma once

// What the squad-post command tests share: the real dispatcher on the
// headless shell, the desktop and social states, and dev-service over HTTPS
// with the test CA, driven through its control endpoint. A test signs an
// account in by setting the desktop core's account directly; the join's
// clock is a manual one.

#include "app/social/social_state.hpp"
#include "app/squad_posts/lfg_commands.hpp"
#include "base/json.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_suite.hpp"
#include "support/lfg_control.hpp"
#include "tests/app/social/social_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace roost::testing {

// The owner is the default author of a planted post and the joiner the default account of sign_in,
// so a test that names neither acts on someone else's post.
inline constexpr char const* kOwnerSid = "76561190000000301";
inline constexpr char const* kJoinerSid = "76561190000000302";

// A post as the service writes it; `extra` is spliced in before the closing
// brace (",\"roomCode\":\"ABCDEF\"").
struct PostFields {
    std::string id = "sq-1";
    std::string owner = kOwnerSid;
    std::string owner_name = "Kestrel";
    std::string title = "Night push";
    std::string region = "EU";
    std::string activity = "Tactical";
    std::string status = "open";
    int capacity = 4;
    int members = 1;
    std::int64_t created_at = 1'000;
    // Milliseconds since the epoch, the start of 2100, so a post stays open unless a test gives it
    // an earlier end; the fixture's clock starts in 2033.
    std::int64_t expires_at = 4'102'444'800'000;
    std::int64_t revision = 1;
    std::string extra;
};

// Doubled braces are literal braces to fmt. The strings go in without JSON escaping, so a field
// must hold no quote or backslash. created_at fills both createdAt and updatedAt.
inline std::string post_json(PostFields const& p) {
    return fmt::format(R"({{"id":"{}","owner":{{"id":"{}","name":"{}"}},"title":"{}","description":"",)"
                       R"("region":"{}","language":"en","activity":"{}","micRequired":false,"status":"{}",)"
                       R"("capacity":{},"memberCount":{},"createdAt":{},"updatedAt":{},"expiresAt":{},)"
                       R"("revision":{}{}}})",
                       p.id, p.owner, p.owner_name, p.title, p.region, p.activity, p.status, p.capacity,
                       p.members, p.created_at, p.created_at, p.expires_at, p.revision, p.extra);
}

// A valid post input for create and update.
inline std::string input_json(std::string_view extra = "") {
    return fmt::format(R"({{"title":"Night push","description":"Quiet play","region":"EU","language":"en",)"
                       R"("activity":"Tactical","micRequired":true,"capacity":4,"expiresHours":4{}}})",
                       extra);
}

// A test class passes itself as Fixture and so gets its own instantiation of the base suite. The
// base depends on the template parameter, which is why its members are reached through Suite.
template <typename Fixture>
class LfgCommandSuite : public test::TlsDevServiceSuite<Fixture> {
protected:
    using Suite = test::TlsDevServiceSuite<Fixture>;

    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{4, 1}};
    // Takes the runtime by name, so it must be declared after it; it is then also destroyed first.
    Dispatcher dispatcher{runtime, {}};
    // The commands are given this object's address, so a test that sets it changes the time the
    // next command sees.
    ManualWallClock clock{WallTime{std::chrono::milliseconds(2'000'000'000'000)}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SocialState> social;
    std::unique_ptr<test::LfgControl> control;
    std::uint64_t generation = 1;

    void SetUp() override {
        ASSERT_TRUE(Suite::s_service);
        control = std::make_unique<test::LfgControl>(*Suite::s_service);
        control->reset();
        desktop = make_desktop(Suite::s_service->https_base());
        ASSERT_TRUE(desktop);
        // The service's certificate comes from the test CA, so the social client must be told of
        // it or the HTTPS calls would fail.
        social = MUST(SocialState::create({.http = {.extra_ca_file = test::DevServiceProcess::ca_file()}}));
        shell.manage(desktop);
        shell.manage(social);
        register_lfg_commands(dispatcher, {.clock = &clock});
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
    void TearDown() override {
        // Still null if SetUp stopped at its first assertion, because gtest runs TearDown even
        // then.
        if (control)
            control->clear_faults();
        // Joined here, while the dispatcher, states and clock that running commands may use still
        // exist.
        runtime.join();
    }

    std::string https_base() const { return Suite::s_service->https_base(); }

    // Signs `sid` in under a new account generation; answers its token.
    std::string sign_in(std::string const& sid = kJoinerSid, std::string const& name = "Marrow") {
        auto token = control->account(sid, name);
        // Qualified because this member hides the free function of the same name. The increment
        // comes first, so the first sign-in uses generation 2 and no number repeats.
        roost::testing::sign_in(*desktop, sid, token, ++generation);
        return token;
    }
    void sign_out() { roost::testing::sign_out(*desktop, ++generation); }

    // Returns without waiting, so a test can act while the command is under way and collect the
    // reply later.
    HeadlessShell::CallId start(std::string command, std::string payload = "{}") {
        return shell.invoke(std::move(command), std::move(payload));
    }
    HeadlessShell::Reply wait(HeadlessShell::CallId id) {
        auto reply = shell.wait_reply(id, std::chrono::seconds(30));
        EXPECT_TRUE(reply) << "no answer";
        // RejectText is a kind neither ok nor refused expects, so a timeout fails there too
        // instead of passing as an empty answer.
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    HeadlessShell::Reply call(std::string command, std::string payload = "{}") {
        return wait(start(std::move(command), std::move(payload)));
    }
    // The answered view.
    json::Value ok(std::string command, std::string payload = "{}") {
        // The command is copied, not moved, because the failure message below still prints it.
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << ": " << reply.body;
        return json::parse(reply.body).value_or(json::Value{});
    }
    // The command error (code, message, retryable) it was refused with.
    CommandError refused(std::string command, std::string payload = "{}") {
        auto reply = call(command, std::move(payload));
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << ": " << reply.body;
        return error_of(reply);
    }
    static CommandError error_of(HeadlessShell::Reply const& reply) {
        auto value = json::parse(reply.body).value_or(json::Value{});
        auto text = [&](char const* key) {
            auto const* member = value.find(key);
            return member && member->is_string() ? member->as_string() : std::string();
        };
        auto const* retry = value.find("retryable");
        CommandError error = command_error_new(text("code"), text("message"));
        // A missing or non-boolean retryable counts as false, just as a missing code or message
        // becomes empty text.
        error.retryable = retry && retry->is_bool() && retry->as_bool();
        return error;
    }

    // Requests that reached the service at `path` (no query), oldest first.
    std::vector<json::Value> sent(std::string_view path) { return control->requests(path); }
    // The logged request's target (path and query) and body.
    static std::string target_of(json::Value const& entry) { return text(entry, "target"); }
    static std::string body_of(json::Value const& entry) { return text(entry, "body"); }
    // Accepts headers logged as an object or as a list of pairs. In a list,
    // [["Content-Type","application/json"]] matches "content-type".
    static bool has_header(json::Value const& entry, std::string_view name) {
        auto const* headers = entry.find("headers");
        if (!headers)
            return false;
        if (headers->is_object())
            return headers->find(name) != nullptr;
        if (headers->is_array())
            for (auto const& pair : headers->as_array())
                if (pair.is_array() && !pair.as_array().empty() && pair.as_array()[0].is_string() &&
                    ascii_equal_ignoring_case(pair.as_array()[0].as_string(), name))
                    return true;
        return false;
    }
    static std::string text(json::Value const& value, std::string_view key) {
        auto const* member = value.find(key);
        return member && member->is_string() ? member->as_string() : std::string();
    }
    // Answers -1 for a missing, non-numeric or unrepresentable value, so an expected 0 proves that
    // the field was there.
    static std::int64_t number(json::Value const& value, std::string_view key) {
        auto const* member = value.find(key);
        return member && member->is_number() ? member->as_number().to_i64().value_or(-1) : -1;
    }
    // Keeps the view's order; a post without a text id adds an empty string, so the count still
    // matches.
    static std::vector<std::string> post_ids(json::Value const& view) {
        std::vector<std::string> ids;
        if (auto const* posts = view.find("posts"); posts && posts->is_array())
            for (auto const& post : posts->as_array())
                ids.push_back(text(post, "id"));
        return ids;
    }

    std::vector<HeadlessShell::RecordedEvent> lfg_events() { return shell.events_named("roost://lfg"); }
};

} // namespace roost::testing
