// The six intelligence commands through the real dispatcher on the headless
// shell, against dev-service's feeds over HTTPS with the test CA.

#include "app-native/intelligence/intel_cache.hpp"
#include "app-native/intelligence/market_feed.hpp"
#include "app/intelligence/intelligence_commands.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/json.hpp"
#include "shell/headless_shell.hpp"
#include "support/cloud_control.hpp"
#include "support/dev_service_suite.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/social/social_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

namespace roost::testing {
namespace {

namespace fs = std::filesystem;

// Shapes what the service's feeds answer. Plants belong to the service and not to a test, so the
// fixture forgets them both before and after each test.
class IntelControl : public test::CloudControl {
public:
    using CloudControl::CloudControl;
    // The body is a set of instructions for the feed, such as {"echoPage":3} or {"body":"..."},
    // and not the feed text itself. A later plant for the same feed takes over from the earlier
    // one, which the size test relies on.
    void plant(std::string_view feed, std::string const& body) {
        send(http::Method::Post, fmt::format("/__control/intel/{}", feed), body);
    }
    void forget() { send(http::Method::Delete, "/__control/intel"); }
};

// A JSON text holding `text` as a string.
std::string json_text(std::string_view text) {
    // Feed texts are full of quotes, so they have to be escaped before they can sit inside a
    // control body. The result brings its own surrounding quotes, so format strings place it as a
    // bare {}.
    std::string out;
    json::append_string(out, text);
    return out;
}

// Member order matters here: the dispatcher is built on the runtime, so the runtime is declared
// first and destroyed after it. Tests call a command through ok() or refused(), or through start()
// and wait() when something has to happen while the request is under way.
class IntelligenceCommands : public test::TlsDevServiceSuite<IntelligenceCommands> {
protected:
    test::TempDir dir;
    EnvGuard env;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{4, 1}};
    Dispatcher dispatcher{runtime, {}};
    std::shared_ptr<DesktopState> desktop;
    std::unique_ptr<IntelControl> control;
    IntelCommandOptions options;

    void SetUp() override {
        ASSERT_TRUE(s_service);
        // The data folder is pointed at the test's own directory before the desktop is built.
        // cache() looks for the feed files under the same directory.
        env.set("BASTION_DATA_DIR", dir.path().string());
        control = std::make_unique<IntelControl>(*s_service);
        // The service is used by the whole suite, so faults, logged requests and plants of an
        // earlier test are cleared before this one makes its first request.
        control->reset();
        control->forget();
        desktop = make_desktop(s_service->https_base());
        ASSERT_TRUE(desktop);
        shell.manage(desktop);
        // The options are complete before the commands are registered with them. The feeds are
        // fetched over HTTPS from a certificate signed by the test CA, hence the extra CA file.
        options.origin = s_service->https_base();
        options.career_source = "https://intel.example/tarnock/progression/tables/career";
        options.fetch.extra_ca_file = test::DevServiceProcess::ca_file();
        register_intelligence_commands(dispatcher, options);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp has failed, and then control
        // may still be null.
        if (control) {
            control->clear_faults();
            control->forget();
        }
        // Joined while the dispatcher, desktop and control still exist, since they are destroyed
        // only after TearDown returns.
        runtime.join();
    }

    // The key is the feed's name. For the leaderboard it also carries season, page and a hash of
    // the search, so different queries have different files.
    Path cache(std::string_view key) const {
        return dir.path() / "data-cache" / "intelligence" / (std::string(key) + ".json");
    }

    HeadlessShell::CallId start(std::string command, std::string payload = "{}") {
        return shell.invoke(std::move(command), std::move(payload));
    }
    // A missing answer is recorded as a failure and replaced by a RejectText reply. The caller can
    // then go on to its own checks instead of reading an empty optional.
    HeadlessShell::Reply wait(HeadlessShell::CallId id) {
        auto reply = shell.wait_reply(id, std::chrono::seconds(60));
        EXPECT_TRUE(reply) << "no answer";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    // The command is copied into start() and not moved, because the failure message still prints
    // it. A body that does not parse comes back as a default value.
    json::Value ok(std::string command, std::string payload = "{}") {
        auto reply = wait(start(command, std::move(payload)));
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << ": " << reply.body.substr(0, 400);
        return json::parse(reply.body).value_or(json::Value{});
    }
    // Expects a structured refusal, an object with code and message. Payloads whose arguments
    // cannot be decoded are answered with RejectText instead, so those tests use wait(start(...))
    // directly.
    json::Value refused(std::string command, std::string payload = "{}") {
        auto reply = wait(start(command, std::move(payload)));
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << ": " << reply.body.substr(0, 400);
        return json::parse(reply.body).value_or(json::Value{});
    }
    // A missing member, a null and a value of another type all read as an empty string. Where null
    // has to be told from missing, tests look the member up themselves.
    static std::string text(json::Value const& v, std::string_view key) {
        auto const* m = v.find(key);
        return m && m->is_string() ? m->as_string() : std::string();
    }
    // Needs an answer that has a data member. The reference points into the answer, so callers
    // that pass a temporary copy the result with auto in the same statement.
    static json::Value const& data(json::Value const& answer) { return *answer.find("data"); }
    static json::Value const& provenance(json::Value const& answer) {
        return *data(answer).find("provenance");
    }
    static std::string origin(json::Value const& answer) { return text(provenance(answer), "origin"); }
    static std::string refresh_error(json::Value const& answer) {
        return text(provenance(answer), "refreshError");
    }
    // The request number stands beside data in the answer, not inside it.
    std::uint64_t generation(json::Value const& answer) {
        return answer.find("requestGeneration")->as_number().unsigned_value();
    }
};

// Walks each feed down its fallback order: the service first, then the cache file left by the last
// good fetch, then the copy built into the program. Each step takes away the source that served
// the step before.
TEST_F(IntelligenceCommands, EachCommandLiveThenSavedThenBundled) {
    struct Feed {
        char const* command;
        char const* payload;
        char const* path;
        char const* key;
        // The two stamps differ, so they tell the service's feed from the built-in one. They are
        // null for the server status, whose stamp is not compared.
        char const* live_stamp;
        char const* stored_stamp;
    };
    // A leaderboard request without a season is filed under s0. Season 1 with the search "a b"
    // goes to s1 with that search's hash, as a later test checks.
    Feed const feeds[] = {
        {"roost_intelligence_market", R"({"range":"1y"})", "/api/tarnock/market", "market", "1788739200000",
         "1788652800000"},
        {"roost_intelligence_progression", "{}", "/api/tarnock/progression", "progression", "2026-09-14",
         "2026-09-07"},
        {"roost_intelligence_leaderboard", R"({"query":{"generation":0,"page":1,"query":""}})",
         "/api/tarnock/leaderboard", "leaderboard-s0-p1-qcbf29ce484222325", "2026-09-15T06:30:00.000+00:00",
         "2026-09-08T07:52:28.386+00:00"},
        {"roost_intelligence_server_status", "{}", "/api/tarnock/server-status", "server-status", nullptr,
         nullptr},
    };
    for (auto const& f : feeds) {
        SCOPED_TRACE(f.command);
        auto live = ok(f.command, f.payload);
        EXPECT_EQ(origin(live), "live");
        EXPECT_TRUE(provenance(live).find("refreshError")->is_null());
        EXPECT_TRUE(text(provenance(live), "sourceUrl").starts_with(s_service->https_base() + f.path));
        if (f.live_stamp) {
            EXPECT_EQ(text(provenance(live), "sourceTimestamp"), f.live_stamp);
        }
        // The saved step below depends on this file, so the test stops here if it was not written.
        ASSERT_TRUE(fs::exists(cache(f.key)));

        // A fault without persist is spent on the request it shapes. The 503 is gone by the time
        // the 404 is set, and the last status call below is served normally.
        control->fault(fmt::format(R"({{"path":"{}","status":503,"body":"busy"}})", f.path));
        auto saved = ok(f.command, f.payload);
        EXPECT_EQ(origin(saved), "saved");
        EXPECT_EQ(refresh_error(saved), "The server answered with status 503.");
        // The saved answer keeps the stamp of the live one; a failed refresh does not alter it.
        if (f.live_stamp) {
            EXPECT_EQ(text(provenance(saved), "sourceTimestamp"), f.live_stamp);
        }

        // With the cache file gone and the service answering 404, the built-in copy is what
        // remains. The different status also shows that the reported error belongs to this attempt
        // and not to the one before.
        fs::remove(cache(f.key));
        control->fault(fmt::format(R"({{"path":"{}","status":404,"body":"gone"}})", f.path));
        auto bundled = ok(f.command, f.payload);
        EXPECT_EQ(origin(bundled), "bundled");
        EXPECT_EQ(refresh_error(bundled), "The server answered with status 404.");
        if (f.stored_stamp) {
            EXPECT_EQ(text(provenance(bundled), "sourceTimestamp"), f.stored_stamp);
        }
        EXPECT_GT(provenance(bundled).find("refreshedAtMs")->as_number().signed_value(), 0);
    }
    // The stand-in's figures are recent: the server status is an observation.
    auto status = ok("roost_intelligence_server_status");
    EXPECT_EQ(text(data(status), "observation"), "observed");
    EXPECT_FALSE(data(status).find("rows")->as_array().empty());
    // The feeds' own client carries nothing of the program.
    for (auto const& request : control->requests()) {
        // The log holds requests to other paths too, and the rule about headers is for the feeds
        // alone.
        if (!text(request, "path").starts_with("/api/tarnock/"))
            continue;
        auto const& headers = *request.find("headers");
        // The names are searched without their first letter, so "uthorization" finds both
        // Authorization and authorization. User-Agent has a second capital, hence its two
        // spellings.
        std::string const all = json::to_string(headers);
        EXPECT_EQ(all.find("uthorization"), std::string::npos) << all;
        EXPECT_EQ(all.find("ser-Agent"), std::string::npos) << all;
        EXPECT_EQ(all.find("ser-agent"), std::string::npos) << all;
        EXPECT_EQ(all.find("ookie"), std::string::npos) << all;
    }
}

// A computer clock two hours off reads the server status by the data
// service's time (its answers' Date): just fetched is fresh, twenty minutes
// old is stale, whichever way the clock is wrong.
TEST_F(IntelligenceCommands, TheServerStatusAgeIsReadOnTheServicesClock) {
    using namespace std::chrono_literals;
    // skew is how far the local clock is off, and age_ms is how old the service says its figures
    // are.
    struct Case {
        std::chrono::hours skew;
        std::int64_t age_ms;
        std::string observation;
    };
    // Each pair would come out wrong on the local clock. Two hours ahead, figures just fetched
    // would look two hours old; two hours behind, figures 20 minutes old (1,200,000 ms) would seem
    // to come from 100 minutes in the future.
    for (auto const& c : {Case{2h, 0, "observed"}, Case{-2h, 1'200'000, "stale"}}) {
        control->plant("server-status", fmt::format(R"({{"fetchedAtAgeMs":{}}})", c.age_ms));
        // The options hold a pointer to this clock, so it is declared before the dispatcher that
        // uses it and outlives it.
        ManualWallClock local(std::chrono::system_clock::now() + c.skew);
        // The fixture's dispatcher already has these commands with the normal clock, so the skewed
        // ones are registered on a dispatcher of their own, sharing the runtime.
        Dispatcher skewed{runtime, {}};
        IntelCommandOptions local_options = options;
        local_options.fetch.clock = &local;
        register_intelligence_commands(skewed, local_options);
        shell.set_invoke_handler(skewed.invoke_handler());
        auto status = ok("roost_intelligence_server_status");
        EXPECT_EQ(text(data(status), "observation"), c.observation) << c.skew.count();
        // The shell goes back to the fixture's dispatcher before skewed is destroyed at the end of
        // this pass; otherwise its handler would refer to a dispatcher that is gone.
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
}

TEST_F(IntelligenceCommands, FailedFetchesSayWhy) {
    // 200 opening brackets and as many closing ones. The expected error points at column 1, so the
    // text is refused for starting with a sequence, whatever its depth.
    std::string nested(200, '[');
    nested += std::string(200, ']');
    // The bad byte follows the 15 bytes {"exchangeId":" and so has index 15, the number in the
    // expected error. It travels as base64 because the control body is JSON and cannot carry it
    // raw.
    std::string const not_utf8 = "{\"exchangeId\":\"\xff\"}";
    std::string base64(sodium_base64_ENCODED_LEN(not_utf8.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<unsigned char const*>(not_utf8.data()),
                      not_utf8.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating zero. The 18 bytes here need a buffer of 25, which
    // is cut back to the 24 characters of the text.
    base64.resize(std::strlen(base64.c_str()));
    // An empty plant or fault is not sent. An empty refresh_error means that some reason must be
    // given but its wording is not fixed, as for connections that break off midway.
    struct Case {
        char const* name;
        std::string plant;
        std::string fault;
        std::string refresh_error;
    };
    // The 204 shows that a success status is not enough: the empty body still goes to the parser
    // and fails there. The last case is valid JSON of the right shape and fails on its values.
    Case const cases[] = {
        {"empty 204", "", R"({"path":"/api/tarnock/market","status":204,"body":""})",
         "EOF while parsing a value at line 1 column 0"},
        {"deeply nested", fmt::format(R"({{"body":{}}})", json_text(nested)), "",
         "invalid type: sequence, expected a string at line 1 column 1"},
        {"not UTF-8", fmt::format(R"({{"bodyBase64":"{}"}})", base64), "",
         "invalid utf-8 sequence of 1 bytes from index 15"},
        {"truncated", "", R"({"path":"/api/tarnock/market","truncateAt":100})", ""},
        {"dropped", "", R"({"path":"/api/tarnock/market","drop":true})", ""},
        {"out of bounds", R"({"body":"{\"exchangeId\":\"x\",\"updatedAt\":5,\"points\":[]}"})", "",
         "market snapshot is empty, invalid or exceeds supported bounds"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the plant of the previous case, so the cases that set only a fault start from the
        // ordinary feed.
        control->forget();
        if (!c.plant.empty())
            control->plant("market", c.plant);
        if (!c.fault.empty())
            control->fault(c.fault);
        auto answer = ok("roost_intelligence_market", R"({"range":"all"})");
        EXPECT_EQ(origin(answer), "bundled");
        if (c.refresh_error.empty()) {
            EXPECT_FALSE(refresh_error(answer).empty());
        } else {
            EXPECT_EQ(refresh_error(answer), c.refresh_error);
        }
        // The later cases rely on this as well: a cached text would turn their origin from bundled
        // to saved.
        EXPECT_FALSE(fs::exists(cache("market"))) << "a refused text is never cached";
    }
}

TEST_F(IntelligenceCommands, BodiesUpToSixteenMebibytes) {
    std::string const market(market_stored_feed());
    std::string const too_large = "feed response exceeds 16777216 bytes";
    // An announced length can be checked before reading, while a streamed body has none and must
    // be counted as it arrives. Both ways have to stop at the same byte, 16 x 1024 x 1024 =
    // 16777216.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "streamed" : "announced");
        control->plant("market", fmt::format(R"({{"body":{},"padTo":16777216,"chunked":{}}})",
                                             json_text(market), chunked));
        auto exact = ok("roost_intelligence_market", R"({"range":"1m"})");
        EXPECT_EQ(origin(exact), "live");
        // The padding is in the file too, so the body is cached as it was received and not written
        // anew from the parsed feed.
        EXPECT_EQ(fs::file_size(cache("market")), 16'777'216u);
        control->plant("market", fmt::format(R"({{"body":{},"padTo":16777217,"chunked":{}}})",
                                             json_text(market), chunked));
        auto over = ok("roost_intelligence_market", R"({"range":"1m"})");
        // The oversized body is refused and the copy saved by the exact-size request a moment ago
        // is shown instead.
        EXPECT_EQ(origin(over), "saved");
        EXPECT_EQ(refresh_error(over), too_large);
        // Without this the second pass would find the first pass's file, and its file checks would
        // prove nothing.
        fs::remove(cache("market"));
    }
    // A length announced above the cap is refused before the body is read.
    control->forget();
    control->fault(R"({"path":"/api/tarnock/market","declaredLength":16777217})");
    EXPECT_EQ(refresh_error(ok("roost_intelligence_market", R"({"range":"1m"})")), too_large);
}

TEST_F(IntelligenceCommands, MarketFiguresAndRefusals) {
    // persist keeps the service failing for the whole test, so the figures come from the built-in
    // feed and do not change between calls.
    control->fault(R"({"path":"/api/tarnock/market","status":503,"persist":true})");
    auto year = data(ok("roost_intelligence_market", R"({"range":"1y"})"));
    EXPECT_EQ(year.find("points")->as_array().size(), 366u);
    // Compared as an exact double with no tolerance, so a change in the order of the arithmetic
    // shows as well as a change in the data.
    EXPECT_EQ(year.find("change")->as_number().as_double(), -0.27753549566580726);
    EXPECT_EQ(text(year, "range"), "1y");

    auto error = refused("roost_intelligence_market", R"({"range":"30d"})");
    EXPECT_EQ(text(error, "code"), "invalid_request");
    EXPECT_EQ(text(error, "message"), "Unsupported market range");
    // An argument error takes no request number; a refused value does.
    auto before = generation(ok("roost_intelligence_market", R"({"range":"all"})"));
    auto missing = wait(start("roost_intelligence_market", "{}"));
    EXPECT_EQ(missing.kind, ReplyKind::RejectText);
    auto wrong = wait(start("roost_intelligence_market", R"({"range":1})"));
    EXPECT_EQ(wrong.kind, ReplyKind::RejectText);
    // If before is 5, this answer is 6: the missing and the mistyped range took no number.
    EXPECT_EQ(generation(ok("roost_intelligence_market", R"({"range":"all"})")), before + 1);
    (void)refused("roost_intelligence_market", R"({"range":"1M"})");
    // The refused "1M" took 7, so this one is 8, which is before + 3. It also shows that range
    // names are case-sensitive, since "1m" is accepted elsewhere.
    EXPECT_EQ(generation(ok("roost_intelligence_market", R"({"range":"all"})")), before + 3);
}

TEST_F(IntelligenceCommands, ARefusedValueMakesAHeldRequestStale) {
    auto rule = control->fault(R"({"path":"/api/tarnock/leaderboard","hold":true})");
    auto held = start("roost_intelligence_leaderboard", R"({"query":{"generation":0,"page":1,"query":""}})");
    // The first request must have reached the service before the second is sent, or the order of
    // their numbers would be left to chance.
    ASSERT_TRUE(control->wait_held(rule));
    // Page 0 is refused, but it has taken a newer number by then. That is enough to make the held
    // answer stale once it is released.
    auto bounds =
        refused("roost_intelligence_leaderboard", R"({"query":{"generation":0,"page":0,"query":""}})");
    EXPECT_EQ(text(bounds, "message"), "Leaderboard request is outside supported bounds");
    control->release(rule);
    auto stale = wait(held);
    ASSERT_EQ(stale.kind, ReplyKind::RejectJson) << stale.body;
    auto error = json::parse(stale.body).value();
    EXPECT_EQ(text(error, "code"), "stale_request");
    EXPECT_EQ(text(error, "message"), "A newer request replaced this response.");
}

TEST_F(IntelligenceCommands, ASignOutDuringAHeldAnswerIsStaleButCached) {
    auto rule = control->fault(R"({"path":"/api/tarnock/progression","hold":true})");
    auto held = start("roost_intelligence_progression", R"({"role":null})");
    ASSERT_TRUE(control->wait_held(rule));
    // The account changes while the answer is held, so the request began under one account and
    // ends under another.
    sign_out(*desktop, 7);
    control->release(rule);
    auto reply = wait(held);
    ASSERT_EQ(reply.kind, ReplyKind::RejectJson) << reply.body.substr(0, 200);
    EXPECT_EQ(text(json::parse(reply.body).value(), "code"), "stale_account");
    // The page is refused the answer, yet the fetched feed was kept. 2026-09-14 is the live stamp;
    // the built-in feed carries 2026-09-07.
    EXPECT_NE(test::read_raw(cache("progression")).find("\"generatedAt\":\"2026-09-14\""), std::string::npos);
}

TEST_F(IntelligenceCommands, LeaderboardQueriesTheServiceExactly) {
    auto answer = ok("roost_intelligence_leaderboard",
                     R"({"query":{"generation":0,"season":null,"page":1,"query":""}})");
    EXPECT_EQ(data(answer).find("rows")->as_array().size(), 50u);
    EXPECT_EQ(data(answer).find("season")->as_number().signed_value(), 2);
    EXPECT_EQ(data(answer).find("totalPages")->as_number().signed_value(), 5);
    auto search = ok("roost_intelligence_leaderboard",
                     R"({"query":{"generation":0,"season":1,"page":1,"query":" a b "}})");
    // The search is trimmed before use: the answer, the request's q and the hash in the cache key
    // all have "a b" without the outer blanks.
    EXPECT_EQ(text(data(search), "query"), "a b");
    auto log = control->requests("/api/tarnock/leaderboard");
    // Exactly one request per command, in the order of the calls, so the two targets can be
    // compared by index.
    ASSERT_EQ(log.size(), 2u);
    // A null season adds no season parameter, the same as leaving it out, and an empty search adds
    // no q.
    EXPECT_EQ(text(log[0], "target"), "/api/tarnock/leaderboard?page=1&limit=50");
    EXPECT_EQ(text(log[1], "target"), "/api/tarnock/leaderboard?page=1&limit=50&season=1&q=a%20b");
    EXPECT_TRUE(fs::exists(cache(fmt::format("leaderboard-s1-p1-q{}", hex16(fnv1a_64("a b"))))));

    // An answer to another page, season or search, or without its paging, is
    // refused and not cached; the stored page serves page 1 of season 2 only.
    struct Case {
        // control distorts the service's answer. failure is null when the built-in standings can
        // serve the query; when it is set the command is refused, and only failure is compared.
        char const* control;
        char const* query;
        char const* refresh_error;
        char const* failure;
    };
    // Page 1 with no season fits the built-in standings, so the first case still gets an answer.
    // The others ask for page 2, season 1 or a search, which those standings do not hold, so the
    // message joins both reasons.
    Case const cases[] = {
        {R"({"echoPage":3})", R"({"generation":0,"page":1,"query":""})",
         "response page 3 did not match requested page 1", nullptr},
        {R"({"dropPagination":true})", R"({"generation":0,"page":2,"query":""})",
         "response omitted remote pagination",
         "response omitted remote pagination; bundled standings: response page 1 did not match requested "
         "page 2"},
        {R"({"echoSeason":2})", R"({"generation":0,"season":1,"page":1,"query":""})",
         "response did not match the requested season",
         "response did not match the requested season; bundled standings: response did not match the "
         "requested season"},
        {R"({"echoQuery":"zz"})", R"({"generation":0,"page":1,"query":"x"})",
         "response did not match the requested search",
         "response did not match the requested search; bundled standings: response did not match the "
         "requested search"},
    };
    // The first query above saved the very page that the first case asks for, which would then
    // come back as saved instead of bundled.
    fs::remove_all(dir.path() / "data-cache");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.control);
        control->plant("leaderboard", c.control);
        auto payload = fmt::format(R"({{"query":{}}})", c.query);
        if (c.failure) {
            auto error = refused("roost_intelligence_leaderboard", payload);
            EXPECT_EQ(text(error, "message"), c.failure);
        } else {
            auto bundled = ok("roost_intelligence_leaderboard", payload);
            EXPECT_EQ(origin(bundled), "bundled");
            EXPECT_EQ(refresh_error(bundled), c.refresh_error);
        }
        control->forget();
    }
}

TEST_F(IntelligenceCommands, ManualProgressionThroughTheCommands) {
    auto first = data(ok("roost_intelligence_progression", R"({"role":null})"));
    // With no role given, Career is selected, and it is also first in the list.
    EXPECT_EQ(text(first, "selectedRole"), "career");
    EXPECT_EQ(text(first.find("roles")->as_array()[0], "id"), "career");
    EXPECT_EQ(text(*first.find("observedProgression"), "careerSource"),
              "https://intel.example/tarnock/progression/tables/career");

    auto medic = data(ok("roost_intelligence_set_manual", R"({"role":"medic","level":4,"goal":10})"));
    EXPECT_EQ(text(medic, "selectedRole"), "medic");
    EXPECT_EQ(medic.find("manualLevel")->as_number().signed_value(), 4);
    EXPECT_TRUE(medic.find("manualStatus")->is_null());
    EXPECT_GT(medic.find("xpToGoal")->as_number().signed_value(), 0);

    struct Case {
        char const* payload;
        char const* message;
    };
    // Level 101 is over the limit of 100 for roles, though Career may go to 150. Goal 20 below
    // level 30 is refused, and "Medic" fails because role names are matched with their case.
    Case const cases[] = {
        {R"({"role":"medic","level":101,"goal":101})",
         "Levels run 0\u2013100 for roles and 0\u2013150 for Career."},
        {R"({"role":"medic","level":30,"goal":20})", "Goal must be at or above the current level."},
        {R"({"role":"Medic","level":1,"goal":1})", "Unsupported progression role"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(text(refused("roost_intelligence_set_manual", c.payload), "message"), c.message);
    // 12.5 is not a whole number and fails while the arguments are decoded, so the answer is plain
    // text and not a coded refusal.
    EXPECT_EQ(wait(start("roost_intelligence_set_manual", R"({"role":"medic","level":12.5,"goal":20})")).kind,
              ReplyKind::RejectText);
    EXPECT_EQ(text(refused("roost_intelligence_progression", R"({"role":"Career"})"), "message"),
              "Unsupported progression role");

    // The values live in the store: a new program on the same folders shows them.
    auto restarted = make_desktop(s_service->https_base());
    ASSERT_TRUE(restarted);
    // Calls the command's core directly, because the shell and its dispatcher still serve the
    // first desktop. A level of 4 here can only have come from the files.
    auto answer = core_intelligence_progression(*restarted, "medic", options);
    ASSERT_TRUE(answer) << answer.error().message;
    auto again = data(json::parse(*answer).value());
    EXPECT_EQ(again.find("manualLevel")->as_number().signed_value(), 4);
    EXPECT_EQ(again.find("goalLevel")->as_number().signed_value(), 10);

    // A reset takes the level back to 0 but keeps the selected role.
    auto reset = data(ok("roost_intelligence_reset_manual"));
    EXPECT_EQ(text(reset, "manualStatus"), "Manual progression reset by user.");
    EXPECT_EQ(reset.find("manualLevel")->as_number().signed_value(), 0);
    EXPECT_EQ(text(reset, "selectedRole"), "medic");
}

TEST_F(IntelligenceCommands, AManualSaveThatCannotBeWrittenIsRefusedWithoutAPath) {
    // A plain file where the guest's folder belongs: every write fails.
    Path const guest = desktop->store_root() / "guest";
    fs::remove_all(guest);
    test::write_raw(guest, "");
    auto error = refused("roost_intelligence_set_manual", R"({"role":"medic","level":6,"goal":12})");
    EXPECT_EQ(text(error, "code"), "storage_error");
    auto const message = text(error, "message");
    // Only the start is compared, since the system's own reason follows it. The message names the
    // file without its folder, which the search for a slash confirms.
    EXPECT_TRUE(message.starts_with(
        "Could not save manual levels; unsaved values are retained for this session: could not write "
        "progression-v1.json: "))
        << message;
    EXPECT_EQ(message.find('/'), std::string::npos) << message;
    ASSERT_TRUE(error.find("retryable"));
    EXPECT_TRUE(error.find("retryable")->as_bool());

    // The page drawn again later shows the values held for the session as
    // unsaved, so its Save stays offered.
    auto shown = data(ok("roost_intelligence_progression", R"({"role":"medic"})"));
    EXPECT_EQ(shown.find("manualLevel")->as_number().signed_value(), 6);
    EXPECT_TRUE(shown.find("manualUnsaved")->as_bool());

    // The next save that can write takes the values.
    fs::remove(guest);
    auto saved = data(ok("roost_intelligence_set_manual", R"({"role":"medic","level":6,"goal":12})"));
    EXPECT_TRUE(saved.find("manualStatus")->is_null());
    EXPECT_FALSE(saved.find("manualUnsaved")->as_bool());
    EXPECT_EQ(saved.find("manualLevel")->as_number().signed_value(), 6);
    EXPECT_NE(test::read_raw(guest / "progression-v1.json").find("\"medic\": 6"), std::string::npos);
}

TEST_F(IntelligenceCommands, PoisonedStatesAnswerUnavailable) {
    // The states are poisoned one after the other. By the second command both are, and the
    // desktop's message is the one reported.
    desktop->poison_intelligence_for_test();
    EXPECT_EQ(text(refused("roost_intelligence_progression"), "message"),
              "Intelligence state is unavailable.");
    desktop->poison_core_for_test();
    EXPECT_EQ(text(refused("roost_intelligence_server_status"), "message"), "Desktop state is unavailable.");
}

TEST(IntelligenceOrigin, QaOverrideOnlyForLoopback) {
    EnvGuard env;
    // Cleared first, so a value from the environment of the test run cannot decide the result.
    env.unset("TARNOCKROOST_QA_INTEL_ORIGIN");
    // A trailing slash is dropped from the built-in origin and from the override alike, so that
    // paths can be appended directly.
    EXPECT_EQ(intel_service_origin("https://intel.example/"), "https://intel.example");
    env.set("TARNOCKROOST_QA_INTEL_ORIGIN", "http://127.0.0.1:8787/");
    EXPECT_EQ(intel_service_origin("https://intel.example"), "http://127.0.0.1:8787");
    // Being an origin is not enough: a public https host and a private network address are ignored
    // just like a file URL, and the built-in origin stays in force.
    for (char const* ignored : {"https://intel.other.example", "http://10.0.0.1:8787", "file:///tmp", ""}) {
        env.set("TARNOCKROOST_QA_INTEL_ORIGIN", ignored);
        EXPECT_EQ(intel_service_origin("https://intel.example"), "https://intel.example") << ignored;
    }
}

} // namespace
} // namespace roost::testing
