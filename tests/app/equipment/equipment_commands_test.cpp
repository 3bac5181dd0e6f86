// The equipment analyses and the artillery solver through the dispatcher,
// as the page calls them: every worked figure of the analyses in the JSON
// text of an answer, the request frame's numbering and stale checks, and the
// ballistics data set's first load against dev-service.

#include "app/equipment/equipment_commands.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/helpers/watchdog.hpp"
#include "base/json.hpp"
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;
using CallId = HeadlessShell::CallId;

// Holds the first ballistics load until the test lets it go.
struct LoadGate {
    // Guards both flags below. The loading thread and the test thread wait on the same condition
    // for different flags, so changes are announced with notify_all.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true once a load has arrived, so wait_entered can tell a test about the first load and
    // not about later ones.
    bool entered = false;
    // Open from the start, so a test that never calls close is not held up in its loader.
    bool open = true;

    // Has to be called before the request that loads, because a load that finds the gate open goes
    // straight through.
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // The lock is given up before the notification, so a woken thread does not run straight into a
    // mutex that is still held here.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Called from the loader on the thread that runs the command. It reports its arrival before it
    // waits; the other way round, wait_entered and this wait would hold each other up for good.
    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
};

// Runs the equipment commands over a real DesktopState with a fixture catalogue and fixture
// ballistics. The test keeps its own pointer to the state given to the shell, so it can look into
// the core the commands work on, or change it between two calls.
class EquipmentCommands : public ::testing::Test {
protected:
    test::Watchdog watchdog{60s};
    test::TempDir dir;
    test::ScopedEnv env;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, {}};
    LoadGate gate;
    std::shared_ptr<DesktopState> state;

    void SetUp() override {
        // The data folder is set before the state is created, so what the state writes lands in
        // the temporary folder.
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
        register_equipment_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        // The loader ignores the service base it is given and returns the fixture data, once the
        // gate lets it through.
        start([this](std::string_view) -> BallisticsResult<Ballistics> {
            gate.pass();
            return testing::fixture_ballistics();
        });
    }

    // A failed assertion in here returns from this function and not from SetUp, but the framework
    // then skips the test body, so no test goes on with an empty state pointer.
    void start(BallisticsCache::Loader loader, std::string base = "http://127.0.0.1:9") {
        DesktopStartInput input;
        input.client_id = "client01";
        input.service_base = std::move(base);
        auto made =
            DesktopState::create(std::move(input), testing::fixture_catalog_document(), std::move(loader));
        ASSERT_TRUE(made) << made.error().message;
        // The test and the shell share ownership, so the state outlives a command that still uses
        // it.
        state = std::shared_ptr<DesktopState>(std::move(*made));
        shell.manage(state);
    }

    // Sends and waits in one go. Tests that need two requests under way at once use send and
    // finish separately, as a call would block before the second could be sent.
    HeadlessShell::Reply call(std::string const& command, std::string const& payload = "{}") {
        return finish(shell.invoke(command, payload));
    }
    // Returns a placeholder when no reply comes within 30 seconds, so the comparison in the test
    // fails with readable text.
    HeadlessShell::Reply finish(CallId id) {
        auto reply = shell.wait_reply(id, 30s);
        EXPECT_TRUE(reply) << "no answer";
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "<none>"});
    }
    CallId send(std::string const& command, std::string const& payload) {
        return shell.invoke(command, payload);
    }

    // Waits until the kind has been numbered `count` times.
    void wait_numbered(std::string const& kind, std::uint64_t count) {
        // Polls, because the number is the one sign that a request has come this far. The core is
        // locked anew in each round and let go before the yield; held throughout, the lock would
        // keep the awaited request from ever taking its number.
        for (;;) {
            {
                auto core = MUST(state->lock_desktop_core());
                auto found = core->latest_requests.find(kind);
                // A kind has no entry before its first request, so a missing entry means zero.
                // Greater counts pass too, in case more requests were numbered between two looks.
                if (found != core->latest_requests.end() && found->second >= count)
                    return;
            }
            std::this_thread::yield();
        }
    }

    // Builds the expected text with the same encoder as the error objects, so a test can compare
    // the whole body. The retryable flag is set by hand because the constructor function takes
    // just the code and message.
    static std::string error_json(std::string_view code, std::string_view message, bool retryable = false) {
        auto error = command_error_new(code, message);
        error.retryable = retryable;
        return command_error_to_json(error);
    }
};

// Doubled braces print as single ones. For torso_upper, 0, 0 and 30 the result is
// {"round":"FMJ","zone":"torso_upper","helmet":0,"body":0,"rangeM":30}; the round is fixed.
std::string scenario(std::string_view zone, int helmet, int body, double range) {
    return fmt::format(R"({{"round":"FMJ","zone":"{}","helmet":{},"body":{},"rangeM":{}}})", zone, helmet,
                       body, range);
}

// The ids go in as JSON text, quotes and commas included, and an empty string gives an empty list.
// The scenario is likewise finished JSON.
std::string combat(std::string_view ids, std::string const& scenario_json) {
    return fmt::format(R"({{"request":{{"weaponIds":[{}],"scenario":{}}}}})", ids, scenario_json);
}

std::string solve(std::string_view map, std::string_view weapon, std::string_view trajectory,
                  std::string_view gun, std::string_view target, std::string_view extra = "") {
    // Gun and target are JSON arrays in text form. The extra members follow the target directly,
    // so a non-empty extra has to begin with a comma.
    return fmt::format(
        R"({{"request":{{"map":"{}","weapon":"{}","trajectory":"{}","gun":{},"target":{}{}}}}})", map, weapon,
        trajectory, gun, target, extra);
}

// The number at `path` (keys and indices separated by dots).
std::optional<double> number_at(std::string const& body, std::string_view path) {
    // Walks one step of the path at a time from the root. Broken JSON, a missing key, an index
    // past the end or a value that is no number all give an empty optional, so the caller can
    // report the body it was looking at.
    auto parsed = json::parse(body);
    if (!parsed)
        return std::nullopt;
    json::Value const* at = &*parsed;
    while (!path.empty()) {
        auto const dot = path.find('.');
        std::string_view const step = path.substr(0, dot);
        // The last step has no dot after it. Without this test npos + 1 would wrap to 0 and the
        // same step would be taken again, so data.rows.0.dropM would look for dropM inside a
        // number.
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (at->is_array()) {
            // A step into an array must be written in digits, since std::stoul throws on other
            // text.
            std::size_t const index = std::stoul(std::string(step));
            if (index >= at->as_array().size())
                return std::nullopt;
            at = &at->as_array()[index];
        } else if (at->is_object()) {
            at = at->find(step);
            if (!at)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return at->is_number() ? std::optional(at->as_number().as_double()) : std::nullopt;
}

// A value the text gives "about": equal to its printed digits.
struct About {
    // The number of printed decimals sets the precision of the comparison, so a trailing zero
    // counts: 82.90 is compared to two places and 82.9 would be to one.
    std::string path;
    std::string printed;
};

// One request and what its answer must show. The texts are fragments to be found somewhere in the
// body, written with exact digits, while figures known in rounded form go into about. The last two
// members have defaults, so rows for a refusal write an empty list before their kind.
struct WorkedCase {
    std::string what;
    std::string command;
    std::string payload;
    std::vector<std::string> texts; // each must occur in the answer's JSON text
    std::vector<About> about = {};
    ReplyKind kind = ReplyKind::Resolve;
};

TEST_F(EquipmentCommands, EveryWorkedValueInTheAnswers) {
    // With 100 assumed health, 30.8 damage needs four shots, as three make 92.4. The first shot
    // costs no firing interval: the helmet row at the same range needs three shots and takes
    // 0.182967 s against 0.257967 s here, and the difference of 0.075 s is the one shot more.
    std::string const torso30 = scenario("torso_upper", 0, 0, 30);
    // Points are fractions of the map's side, and a smaller second coordinate lies further north.
    // From 0.5 to 0.4755859375 is 0.0244140625, which the answer gives as 400 m, so a full side is
    // 16384 m; the other distances follow, as 0.06103515625 × 16384 = 1000.
    std::string const zesty_gun = "[0.5,0.5]";
    // Without air drag and on level ground the sine of twice the angle is g × range / speed². For
    // 1000 m at 200 m/s that is 9.81 × 1000 / 40000 = 0.24525, so the low arc is 7.098 degrees and
    // the high one 82.90. At 150 m/s the value for 3000 m is above 1, so no arc exists.
    std::string const terrain =
        R"(,"terrainDeltaMetres":0,"muzzleVelocityMps":200,"applyTerrainEstimate":true)";
    // The rows run in order against one state, so an analysis of the same kind gets a higher
    // request number from row to row; the fragments leave that number out and a row can be added
    // anywhere. The range row also carries the round Nope and still gets the range message.
    std::vector<WorkedCase> const cases = {
        // The time-to-kill model.
        {"assault rifle",
         "roost_equipment_combat",
         combat(R"("m4")", torso30),
         {R"("damage":30.800000000000004,"shotsToKill":4,"ttkSeconds":0.257967032967033,)"}},
        {"shotgun",
         "roost_equipment_combat",
         combat(R"("test-shotgun")", torso30),
         {R"("damage":198.0,"shotsToKill":1,"ttkSeconds":0.0625,)"}},
        {"helmet",
         "roost_equipment_combat",
         combat(R"("m4")", scenario("head", 2, 0, 30)),
         {R"("damage":39.48,"shotsToKill":3,"ttkSeconds":0.18296703296703296,)",
          R"("blockedBy":"Level 2 Helmet","issue":null)"}},
        {"falloff inside",
         "roost_equipment_combat",
         combat(R"("falloff-a")", scenario("head", 0, 0, 250)),
         {R"("damage":0.8,)"}},
        {"falloff on a point",
         "roost_equipment_combat",
         combat(R"("falloff-b")", scenario("head", 0, 0, 1200)),
         {R"("damage":0.19999999999999996,)"}},
        {"default scenario",
         "roost_equipment_compare",
         R"({"request":{"itemIds":["m4"]}})",
         {R"("ttkSeconds":0.27994505494505495,)"}},
        // Comparison and combat.
        {"comparison",
         "roost_equipment_compare",
         R"({"request":[["m4","ak74"]]})",
         {R"("3.50 kg")", R"({"label":"Vendor price","values":["1250","2000"],"bestIndices":[0]})",
          R"("2 × 1")", R"({"label":"Calibre","values":["5.56mm",null],"bestIndices":[]})",
          R"({"label":"Personal mass","values":["3.50 kg","3.50 kg"],"bestIndices":[0,1]})"}},
        {"six weapons",
         "roost_equipment_combat",
         combat(R"("a","b","c","d","e","f")", torso30),
         {R"("message":"Choose between one and five weapons")"},
         {},
         ReplyKind::RejectJson},
        {"four items",
         "roost_equipment_compare",
         R"({"request":{"itemIds":["a","b","c","d"]}})",
         {"Choose between one and three items"},
         {},
         ReplyKind::RejectJson},
        {"helmets",
         "roost_equipment_compare",
         R"({"request":{"itemIds":["helmet-2","helmet-3"]}})",
         {"Unknown weapon: Id.Item.Helmet2"},
         {},
         ReplyKind::RejectJson},
        {"sections",
         "roost_equipment_compare",
         R"({"request":{"itemIds":["m4","helmet-2"]}})",
         {"Compared items must come from the same catalog section"},
         {},
         ReplyKind::RejectJson},
        {"same item twice",
         "roost_equipment_compare",
         R"({"request":{"itemIds":["m4","Id.Item.M4"]}})",
         {"Selections must be non-empty and unique"},
         {},
         ReplyKind::RejectJson},
        {"range",
         "roost_equipment_tier",
         R"({"request":{"scenario":["Nope","head",0,0,20000]}})",
         {R"({"code":"invalid_request","message":"Range must be between 0 and 10,000 metres","retryable":false})"},
         {},
         ReplyKind::RejectJson},
        // Tier list over the data set.
        {"tiers",
         "roost_equipment_tier",
         R"({"request":{}})",
         {R"("tiers":[{"tier":"S",)",
          R"("qualification":"Scenario-specific modeled TTK grouping. Bands are a comparison aid, not an in-game ranking.")"}},
        // Sniper zeroing.
        {"near zero",
         "roost_equipment_sniper",
         R"({"request":{"weaponId":"marksman-880","zeroM":100}})",
         {R"("sourceZeroEndpoints":[100.0,300.0],"selectedZeroM":100.0,)",
          R"({"rangeM":100.0,"dropM":0.06333935950413223,"holdoverM":0.0,"holdoverMils":0.0,"holdoverMoa":0.0})",
          R"("qualification":"Ideal flat-fire estimate. Source endpoints only; intermediate zero increments, air drag, wind and spin drift are unverified.")"},
         {{"data.rows.0.dropM", "0.015835"},
          {"data.rows.0.holdoverM", "-0.015835"},
          {"data.rows.0.holdoverMils", "-0.316697"},
          {"data.rows.0.holdoverMoa", "-1.088804"}}},
        {"far zero",
         "roost_equipment_sniper",
         R"({"request":{"weaponId":"sniper-865","zeroM":800}})",
         {R"("sourceZeroEndpoints":[200.0,800.0])", R"("rangeM":800.0,)",
          R"("holdoverM":0.0,"holdoverMils":0.0,"holdoverMoa":0.0}])"},
         {{"data.rows.10.dropM", "4.195529"},
          {"data.rows.9.holdoverM", "-0.983327"},
          {"data.rows.9.holdoverMils", "-1.966654"}}},
        {"off zero",
         "roost_equipment_sniper",
         R"({"request":{"weaponId":"Id.Test.Marksman880","zeroM":200}})",
         {R"("selectedZeroM":null,"rows":[],)"}},
        {"unknown weapon",
         "roost_equipment_sniper",
         R"({"request":{"weaponId":"nope","zeroM":100}})",
         {"Weapon is not present in this catalog snapshot"},
         {},
         ReplyKind::RejectJson},
        {"scope",
         "roost_equipment_sniper",
         R"({"request":{"weaponId":"scope-8x","zeroM":100}})",
         {"This item has no supported ballistics record"},
         {},
         ReplyKind::RejectJson},
        // The optimizer.
        {"starter",
         "roost_equipment_optimize",
         R"({"request":{"budget":1000000,"weightTarget":null,"role":"Any","goal":"value"}})",
         {R"("title":"M4 starter","modeledTtkSeconds":0.257967032967033,)", R"("id":"optimizer-preview-m4")",
          R"("validation":"reference-checked")", R"("assumptions":"Source prerequisites: Infantry level 3")",
          R"("emptyReason":null})",
          R"("qualification":"Candidates use source-declared compatibility and the shared carry validator. Personal and transport totals remain separate; unlisted item weights are not counted toward a weight target, and unlisted prices still exclude a candidate.")"}},
        {"budget",
         "roost_equipment_optimize",
         R"({"request":{"budget":1,"role":"Any","goal":"value"}})",
         {R"("candidates":[],)", R"("emptyReason":"increaseBudget"})"}},
        {"budget bound",
         "roost_equipment_optimize",
         R"({"request":{"budget":0,"role":"Any","goal":"value"}})",
         {"Budget must be between 1 and 1,000,000"},
         {},
         ReplyKind::RejectJson},
        {"weight bound",
         "roost_equipment_optimize",
         R"({"request":{"budget":5,"weightTarget":500.01,"role":"Any","goal":"value"}})",
         {"Weight target must be between 0.1 and 500 kg"},
         {},
         ReplyKind::RejectJson},
        {"role",
         "roost_equipment_optimize",
         R"({"request":{"budget":5,"role":"any","goal":"value"}})",
         {"Unsupported role"},
         {},
         ReplyKind::RejectJson},
        {"goal",
         "roost_equipment_optimize",
         R"({"request":{"budget":5,"role":"Any","goal":"Value"}})",
         {"Unsupported optimization goal"},
         {},
         ReplyKind::RejectJson},
        // The options list.
        {"options",
         "roost_equipment_options",
         "{}",
         {R"("generatedAt":"2026-09-03","assumedHealth":100.0,"weapons":[{"id":"Id.Item.M4","slug":"m4","name":"M4","category":"Assault Rifle","calibre":"556mm"})",
          R"("armourLevels":[0,1,2,3,4]})"}},
        // The artillery solver.
        {"400 m north",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[0.5,0.4755859375]"),
         {R"({"state":"estimate","distanceMetres":400.0,"bearingDegrees":0.0,"elevationLabel":"583.3 MIL",)"}},
        {"east",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[0.6,0.5]"),
         {R"("bearingDegrees":90.0,)"}},
        {"south",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[0.5,0.6]"),
         {R"("bearingDegrees":180.0,)"}},
        {"west",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[0.4,0.5]"),
         {R"("bearingDegrees":270.0,)"}},
        {"mortar minimum",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", "[0,0.5]", "[0.008056640625,0.5]"),
         {R"("elevationLabel":"850.0 MIL")"}},
        {"mortar maximum",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", "[0,0.5]", "[0.041748046875,0.5]"),
         {R"("elevationLabel":"150.0 MIL")"}},
        {"mortar beyond",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", "[0,0.5]", "[0.0421142578125,0.5]"),
         {R"({"state":"outOfRange","distanceMetres":690.0,"bearingDegrees":90.0,"elevationLabel":null,)"}},
        {"spg high top",
         "roost_artillery_solve",
         solve("zesty", "spg", "high", "[0,0.5]", "[0.16046142578125,0.5]"),
         {R"("elevationLabel":"610.0–620.0 MIL")"}},
        {"spg low top",
         "roost_artillery_solve",
         solve("zesty", "spg", "low", "[0,0.5]", "[0.16046142578125,0.5]"),
         {R"("elevationLabel":"600.0 MIL")"}},
        {"spg low 1000",
         "roost_artillery_solve",
         solve("zesty", "spg", "low", "[0,0.5]", "[0.06103515625,0.5]"),
         {R"("state":"outOfRange")"}},
        {"spg high 1000",
         "roost_artillery_solve",
         solve("zesty", "spg", "high", "[0,0.5]", "[0.06103515625,0.5]"),
         {R"("elevationLabel":"1339.8 MIL")"}},
        {"vacuum low",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[0.56103515625,0.5]", terrain),
         {R"("state":"outOfRange","distanceMetres":1000.0,)",
          "7.1 degree launch angle and 5.04 s flight time", "low-arc model"},
         {{"modelAngleDegrees", "7.098"}, {"flightTimeSeconds", "5.039"}}},
        {"vacuum high",
         "roost_artillery_solve",
         solve("zesty", "spg", "high", zesty_gun, "[0.56103515625,0.5]", terrain),
         {"high-arc model"},
         {{"modelAngleDegrees", "82.90"}, {"flightTimeSeconds", "40.46"}}},
        {"no real arc",
         "roost_artillery_solve",
         solve("zesty", "spg", "high", "[0,0.5]", "[0.18310546875,0.5]",
               R"(,"terrainDeltaMetres":0,"muzzleVelocityMps":150,"applyTerrainEstimate":true)"),
         {R"("modelAngleDegrees":null,"flightTimeSeconds":null})",
          "The independent ideal-vacuum model has no real trajectory for this range, height difference and "
          "supplied velocity.\""}},
        {"uncalibrated",
         "roost_artillery_solve",
         solve("ozeti", "nothing", "single", zesty_gun, "[0.6,0.5]"),
         {R"({"state":"uncalibrated","distanceMetres":null,"bearingDegrees":90.0,"elevationLabel":null,)"}},
        {"bad points",
         "roost_artillery_solve",
         solve("zesty", "mortar", "single", zesty_gun, "[1.0000001,0.5]"),
         {R"({"code":"invalid_points","message":"Place two different points inside the map.","retryable":false})"},
         {},
         ReplyKind::RejectJson},
        {"bad weapon",
         "roost_artillery_solve",
         solve("zesty", "howitzer", "single", zesty_gun, "[0.6,0.5]"),
         {R"("invalid_weapon","message":"That artillery weapon is unavailable.")"},
         {},
         ReplyKind::RejectJson},
    };
    // A row whose text is wrong does not stop the others, and the name in front of each message
    // tells which row it was.
    for (auto const& c : cases) {
        auto const reply = call(c.command, c.payload);
        EXPECT_EQ(reply.kind, c.kind) << c.what << ": " << reply.body;
        for (auto const& text : c.texts)
            EXPECT_NE(reply.body.find(text), std::string::npos)
                << c.what << ": " << text << "\n  in " << reply.body;
        // The first sniper row can be checked by hand. Drop grows with the square of the range, so
        // at 50 m it is a quarter of 0.063339, or 0.015835. The sight line zeroed at 100 m allows
        // half of 0.063339 there, so the holdover is 0.015835 − 0.031670 = −0.015835 m, and over
        // 50 m that is −0.3167 mils.
        for (auto const& about : c.about) {
            std::string const& path = about.path;
            auto value = number_at(reply.body, path);
            // The value is dereferenced below, so a missing figure ends the test here.
            ASSERT_TRUE(value) << c.what << ": " << path << " in " << reply.body;
            auto const dot = about.printed.find('.');
            // Counts the characters after the dot: 0.015835 has 8 characters with the dot at
            // position 1, which leaves 8 − 1 − 1 = 6 decimals.
            int const digits = dot == std::string::npos ? 0 : int(about.printed.size() - dot - 1);
            EXPECT_EQ(fmt::format("{:.{}f}", *value, digits), about.printed) << c.what << ": " << path;
        }
    }
}

TEST_F(EquipmentCommands, RequestsAreNumberedPerKind) {
    // An answer without a number gives -1, which no expectation below asks for, so a refusal in
    // the wrong place shows up as a mismatch.
    auto generation = [](std::string const& body) {
        return number_at(body, "requestGeneration").value_or(-1);
    };
    EXPECT_EQ(generation(call("roost_equipment_options").body), 1);
    // The options request before this one already has number 1, yet the first tier request gets 1
    // too, since each kind has its own count.
    EXPECT_EQ(generation(call("roost_equipment_tier", R"({"request":{}})").body), 1);
    auto second = call("roost_equipment_options");
    EXPECT_TRUE(second.body.starts_with(R"({"accountGeneration":1,"requestGeneration":2,"data":{)"))
        << second.body;
    // A refused analysis is numbered; an undecodable request is not.
    EXPECT_EQ(call("roost_equipment_combat", combat("", scenario("head", 0, 0, 1))).kind,
              ReplyKind::RejectJson);
    // The request lacks its weapon ids and its scenario is null, so it fails while the argument is
    // decoded. That is why it is a text rejection that names the argument, while the refused
    // analysis above gives an error object.
    auto undecodable = call("roost_equipment_combat", R"({"request":{"scenario":null}})");
    EXPECT_EQ(undecodable.kind, ReplyKind::RejectText);
    EXPECT_TRUE(undecodable.body.starts_with("invalid args `request` for command `roost_equipment_combat`: "))
        << undecodable.body;
    EXPECT_EQ(call("roost_artillery_solve", R"({"request":{"map":"zesty"}})").kind, ReplyKind::RejectText);
    // The refusal of the empty list took number 1 and the undecodable request took none, so this
    // combat request is the second.
    EXPECT_EQ(generation(call("roost_equipment_combat", combat(R"("m4")", scenario("head", 0, 0, 1))).body),
              2);
    // This command reads no request argument, so the stray member is ignored whatever its type.
    EXPECT_EQ(call("roost_equipment_options", R"({"request":5})").kind, ReplyKind::Resolve);
}

TEST_F(EquipmentCommands, TheOlderOfTwoOverlappingRequestsIsStale) {
    // Closed before the first request, so the load that this request sets off stops inside the
    // loader.
    gate.close();
    CallId const older = send("roost_equipment_combat", combat(R"("m4")", scenario("head", 0, 0, 1)));
    gate.wait_entered(); // numbered 1, holding the data set's lock while it loads
    // Six weapons are one too many, so the newer request ends in a refusal. It still takes its
    // number, and that is enough to make the older one stale.
    CallId const newer =
        send("roost_equipment_combat", combat(R"("a","b","c","d","e","f")", scenario("head", 0, 0, 1)));
    // The older request must not go on before the newer one has its number. Released earlier, it
    // could pass its check as the latest of its kind and resolve.
    wait_numbered("equipment-combat", 2);
    gate.release();
    EXPECT_EQ(finish(older).body, error_json("stale_request", "A newer request replaced this response."));
    // A refusal is never reported as stale.
    EXPECT_EQ(finish(newer).body, error_json("invalid_request", "Choose between one and five weapons"));
}

TEST_F(EquipmentCommands, AnAccountChangeWinsOverANewerRequest) {
    gate.close();
    CallId const running =
        send("roost_equipment_optimize", R"({"request":{"budget":1000000,"role":"Any","goal":"value"}})");
    gate.wait_entered();
    {
        // Stands in for an account change: the generation rises and the request counts start
        // again. The block ends before the next request is sent, as that request needs the core
        // lock to be numbered.
        auto core = MUST(state->lock_desktop_core());
        core->account_generation = next_generation(core->account_generation);
        core->latest_requests.clear();
    }
    CallId const newer =
        send("roost_equipment_optimize", R"({"request":{"budget":1000000,"role":"Any","goal":"value"}})");
    // Waiting for 1 is enough, as the counts were just cleared. Both requests now carry number 1,
    // so comparing request numbers would not tell them apart; the account generation is what makes
    // the running one stale.
    wait_numbered("equipment-optimizer", 1);
    gate.release();
    EXPECT_EQ(finish(running).body,
              error_json("stale_account", "Account changed while the operation was running."));
    // The first answer under the new account: generation 2, with numbering that began again at 1.
    auto fresh = finish(newer);
    EXPECT_TRUE(fresh.body.starts_with(R"({"accountGeneration":2,"requestGeneration":1,)")) << fresh.body;
    // Only the answer that passed its checks is kept for adoption.
    auto core = MUST(state->lock_desktop_core());
    // The refused run had candidates of its own to offer. The generations stored here are those of
    // the fresh answer, so the stale result did not overwrite them, whichever of the two finished
    // last.
    ASSERT_TRUE(core->optimizer_candidates);
    EXPECT_EQ(core->optimizer_candidates->account_generation, 2u);
    EXPECT_EQ(core->optimizer_candidates->request_generation, 1u);
    ASSERT_TRUE(core->optimizer_candidates->candidates);
    ASSERT_EQ(core->optimizer_candidates->candidates->size(), 1u);
    EXPECT_EQ(core->optimizer_candidates->candidates->front().id, "optimizer-preview-m4");
}

TEST_F(EquipmentCommands, AnEmptyAnswerReplacesTheStoredCandidates) {
    call("roost_equipment_optimize", R"({"request":{"budget":1000000,"role":"Any","goal":"value"}})");
    call("roost_equipment_optimize", R"({"request":{"budget":1,"role":"Any","goal":"value"}})");
    // The list is there but empty and belongs to run 2. Had the candidates of run 1 been left in
    // place, the page could still adopt something that its latest answer no longer shows.
    auto core = MUST(state->lock_desktop_core());
    ASSERT_TRUE(core->optimizer_candidates);
    EXPECT_EQ(core->optimizer_candidates->request_generation, 2u);
    EXPECT_TRUE(core->optimizer_candidates->candidates->empty());
}

TEST_F(EquipmentCommands, AShownCandidateIsAdoptedIntoTheBuilderWithoutAnEvent) {
    std::string const optimize = R"({"request":{"budget":1000000,"role":"Any","goal":"value"}})";
    // Two equal runs, so that number 1 is a run that really existed and was replaced, and not just
    // a number out of range.
    auto older = call("roost_equipment_optimize", optimize);
    ASSERT_TRUE(older.body.starts_with(R"({"accountGeneration":1,"requestGeneration":1,)")) << older.body;
    auto shown = call("roost_equipment_optimize", optimize);
    ASSERT_TRUE(shown.body.starts_with(R"({"accountGeneration":1,"requestGeneration":2,)")) << shown.body;
    // Remembered to show later that adoption puts a new document into the builder instead of
    // changing the one that was open.
    std::string const previous_draft = MUST(state->lock_desktop_core())->builder.document.id;
    // Drops the events sent so far, so the empty list below speaks for the adoption alone.
    shell.clear_events();

    // The arguments name the run the page is showing and a place in its list, counted from 0.
    // There is one candidate, so 0 is the single index that fits.
    auto adopted = call("roost_equipment_adopt_optimizer", R"({"requestGeneration":2,"candidateIndex":0})");
    ASSERT_EQ(adopted.kind, ReplyKind::Resolve) << adopted.body;
    auto view = MUST(json::parse(adopted.body));
    EXPECT_EQ(view.find("status")->as_string(), "Candidate adopted as a private draft.");
    EXPECT_TRUE(view.find("dirty")->as_bool());
    EXPECT_FALSE(view.find("persisted")->as_bool()) << "in no list until it is saved";
    EXPECT_FALSE(view.find("readOnly")->as_bool());
    EXPECT_FALSE(view.find("canUndo")->as_bool());
    EXPECT_EQ(view.find("visibility")->as_string(), "private");
    EXPECT_EQ(view.find("syncStatus")->as_string(), "local");
    std::string const id = view.find("document")->find("id")->as_string();
    EXPECT_TRUE(id.starts_with("loadout-")) << id;
    EXPECT_NE(id, previous_draft);
    EXPECT_TRUE(shell.events().empty()) << "the page takes the builder state from the answer";
    {
        auto core = MUST(state->lock_desktop_core());
        EXPECT_EQ(core->builder.document.id, id);
        // Adoption copies from the stored list and leaves it in place, so the refusals below are
        // not caused by an empty store.
        EXPECT_EQ(core->optimizer_candidates->candidates->front().id, "optimizer-preview-m4");
    }

    auto const stale = error_json("stale_optimizer",
                                  "Those candidates changed. Build candidates again before adopting one.");
    // A wrong run and a wrong index get the same answer, as in both cases the page's list does not
    // match the stored one.
    for (auto payload : {R"({"requestGeneration":1,"candidateIndex":0})",  // an older run
                         R"({"requestGeneration":3,"candidateIndex":0})",  // a run not yet made
                         R"({"requestGeneration":2,"candidateIndex":1})"}) // past the one candidate
        EXPECT_EQ(call("roost_equipment_adopt_optimizer", payload).body, stale) << payload;
    {
        // After this the run and index that were accepted above are refused as well, because the
        // stored candidates belong to the earlier account generation.
        auto core = MUST(state->lock_desktop_core());
        core->account_generation = next_generation(core->account_generation);
    }
    EXPECT_EQ(call("roost_equipment_adopt_optimizer", R"({"requestGeneration":2,"candidateIndex":0})").body,
              stale);
    EXPECT_EQ(MUST(state->lock_desktop_core())->builder.document.id, id) << "a refusal keeps the draft";
    // A negative index fails while the argument is decoded, before the body can compare it with
    // the list, so the message is about the argument and not about stale candidates.
    EXPECT_EQ(
        call("roost_equipment_adopt_optimizer", R"({"requestGeneration":2,"candidateIndex":-1})").body,
        "invalid args `candidateIndex` for command `roost_equipment_adopt_optimizer`: invalid value: integer "
        "`-1`, expected u64");
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(EquipmentCommands, APoisonedCoreIsUnavailable) {
    // From here on, taking the core lock fails. Both commands below need it, one to number its
    // request and one to reach the candidates, and they report the same error without the
    // retryable flag.
    state->poison_core_for_test();
    EXPECT_EQ(call("roost_equipment_options").body,
              error_json("state_unavailable", "Desktop state is unavailable."));
    EXPECT_EQ(call("roost_equipment_adopt_optimizer", R"({"requestGeneration":1,"candidateIndex":0})").body,
              error_json("state_unavailable", "Desktop state is unavailable."));
    // The solver reads no shared state.
    EXPECT_EQ(
        call("roost_artillery_solve", solve("zesty", "mortar", "single", "[0.5,0.5]", "[0.6,0.5]")).kind,
        ReplyKind::Resolve);
}

// The same commands with a loader that really fetches from the dev service. SetUp replaces the one
// of the base class without calling it, so the gate and the fixture ballistics play no part here.
class EquipmentBallisticsFeed : public EquipmentCommands {
protected:
    void SetUp() override {
        env.set("BASTION_DATA_DIR", dir.path().string());
        register_equipment_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        // The service is shared between tests, so faults are cleared before use and again in
        // TearDown; one left behind would break the next test that loads.
        auto& service = test::SharedDevService::get();
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        // A broken built-in copy, so the feed alone decides.
        start(
            [](std::string_view base) {
                // The total limit of 10 seconds is well below the 30 seconds that finish waits, so
                // a feed that hangs ends as a refusal and not as a missing answer.
                FeedOptions options;
                options.connect_timeout = 2s;
                options.total_timeout = 10s;
                return ballistics_load_dataset_with(base, "{}", options);
            },
            service.base());
    }
    void TearDown() override { test::SharedDevService::get().clear(); }
};

TEST_F(EquipmentBallisticsFeed, AnInvalidDocumentIsUnavailableAndTheNextCallLoadsAgain) {
    auto& service = test::SharedDevService::get();
    // Both places the document can come from are spoiled; with one left intact the load could
    // still succeed. The status is 200 and the body is proper JSON, so it is the check of the
    // contents that has to refuse it.
    for (auto path : {"/data/ballistics.json", "/data/tarnock-intel/ballistics.json"})
        service.fault(
            fmt::format(R"({{"path":"{}","status":200,"body":"{{\"generatedAt\":\"x\"}}"}})", path));
    auto refused = call("roost_equipment_options");
    // Retryable is true here, unlike in the other errors of these tests, because the same request
    // can succeed once the feed delivers a valid document.
    EXPECT_EQ(refused.body,
              error_json("ballistics_unavailable", "Validated ballistics data is unavailable.", true));
    // The page learns only that it failed; the log keeps why.
    std::ifstream log(dir.path() / "tarnockroost.log");
    std::string const lines{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(lines.find("ballistics: load failed: "), std::string::npos) << lines;
    // Takes the faults away, so the next request meets the service's ordinary documents.
    service.clear();
    // The failed load was not kept as a result, otherwise this call would be refused too. Its
    // number is 2 because the refused request had already taken 1 before it loaded.
    auto loaded = call("roost_equipment_options");
    EXPECT_TRUE(loaded.body.starts_with(
        R"({"accountGeneration":1,"requestGeneration":2,"data":{"generatedAt":"2026-09-03",)"))
        << loaded.body;
}

} // namespace
} // namespace roost
