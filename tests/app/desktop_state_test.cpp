/*
 * Checks the desktop state and the commands that read it, as the front end sees them. A test
 * builds a DesktopState from settings or from a catalog document, hands it to the headless shell
 * and invokes commands by name with JSON arguments; the dispatcher finds the state through the
 * shell. Bootstrap and the hand-written catalog pages are compared as whole strings, so key order
 * and explicit nulls are part of what is checked. Argument errors come back as plain text, errors
 * of the command body as JSON objects with a code.
 */
#include "app/desktop_state.hpp"
#include "app/settings/settings.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/catalog/catalog_fixture.hpp"
#include "shell/headless_shell.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace roost {
namespace {

class DesktopCommands : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher{runtime, {}};

    void SetUp() override {
        env.set("BASTION_DATA_DIR", dir.path().string());
        register_desktop_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }
    Settings settings() {
        auto s = settings_default();
        s.cid = "ABCDEFGH";
        s.ws_base = "ws://127.0.0.1:8787///";
        s.name = "Hawk";
        s.revision = 0;
        return s;
    }
};

TEST_F(DesktopCommands, StateFromTheSettingsRecord) {
    auto state = desktop_state_new(settings());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)->service_base(), "http://127.0.0.1:8787");
    auto s = settings();
    s.cid = "a.b";
    EXPECT_EQ(desktop_state_new(s).error().code, "invalid_client_id");
}

TEST_F(DesktopCommands, BootstrapAnswersTheViewWithTheStoredCatalogsFigures) {
    // No state is managed yet, so the command is rejected with plain text. The poisoned state
    // further down is rejected with a JSON error instead.
    auto early = shell.reply(shell.invoke("roost_bootstrap"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->kind, ReplyKind::RejectText);

    auto state = MUST(desktop_state_new(settings()));
    shell.manage(state);
    // The guard is a temporary and is released at the end of this statement. Holding it longer
    // would keep the core locked while the bootstrap command runs.
    std::string const draft_id = MUST(state->lock_desktop_core())->builder.document.id;
    auto reply = shell.reply(shell.invoke("roost_bootstrap"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, ReplyKind::Resolve) << reply->body;
    // The catalog's time, its item count and the draft's id are taken from the state, since they
    // depend on the data or the run. The other values are fixed: the name appears as callsign, and
    // the hotkeys are the defaults.
    std::string const expected =
        R"({"apiVersion":2,"session":{"signedIn":false,"accountGeneration":1,"account":null},)"
        R"("settings":{"revision":1,"callsign":"Hawk","unitName":"","inkIndex":0,"reducedMotion":false,)"
        R"("presenceOptIn":false,"overlayOpacity":1.0,"clickThrough":false,)"
        R"("hotkeys":{"toggleOverlay":"F8","clickThrough":"F7","opacityCycle":"F6"}},)"
        R"("catalog":{"state":"ready","generatedAt":")" +
        state->catalog().generated_at() + R"(","itemCount":)" +
        std::to_string(state->catalog().items().size()) +
        R"(,"source":"bundled-validated","message":null},"activeBuilderId":")" + draft_id +
        R"(","roomGeneration":1,"capabilities":{"overlay":true,"globalHotkeys":true,"playersWindow":true}})";
    EXPECT_EQ(reply->body, expected);
    EXPECT_EQ(state->catalog().items().size(), 531u);

    state->poison_core_for_test();
    auto poisoned = shell.reply(shell.invoke("roost_bootstrap"));
    ASSERT_TRUE(poisoned);
    EXPECT_EQ(poisoned->kind, ReplyKind::RejectJson);
    EXPECT_EQ(poisoned->body,
              command_error_to_json(command_error_new("state_unavailable", "Desktop state is unavailable.")));
}

// A page loaded later in the run (after its web process ended, or a second
// window) starts from the bootstrap: it carries what the services' answers
// told of the local clock, as every session view does, so the page reads
// service times and names a far-off clock before any service answers again.
TEST_F(DesktopCommands, BootstrapCarriesTheServicesClock) {
    auto state = MUST(desktop_state_new(settings()));
    shell.manage(state);
    // Cuts the session object out of the bootstrap answer. The 10 is the length of "session": with
    // its quotes and colon. If either mark is missing the whole body is returned, so that a failed
    // comparison shows what came back.
    auto session = [&] {
        auto reply = shell.reply(shell.invoke("roost_bootstrap"));
        EXPECT_TRUE(reply && reply->kind == ReplyKind::Resolve);
        std::string_view body = reply ? std::string_view(reply->body) : std::string_view();
        auto const from = body.find(R"("session":)");
        auto const to = body.find(R"(,"settings":)");
        return from == body.npos || to == body.npos ? std::string(body)
                                                    : std::string(body.substr(from + 10, to - from - 10));
    };
    EXPECT_EQ(session(), R"({"signedIn":false,"accountGeneration":1,"account":null})");

    // An answer stamped two hours before the local clock.
    WallTime const local{std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours{1}};
    // The local clock reads 01:00 and the service 22:59:59.5 on the day before, a difference of
    // -7,200,500 ms. The reported offset is -7,200,000, so the half second does not show. A
    // negative offset means that the local clock is ahead. Before this call the two clock keys are
    // absent, not null.
    state->service_clock().observe(local, local - std::chrono::hours{2} - std::chrono::milliseconds{500});
    EXPECT_EQ(session(),
              R"({"signedIn":false,"accountGeneration":1,"account":null,)"
              R"("serviceClockOffsetMs":-7200000,)"
              R"("clockNotice":"Your computer's clock is 2 hours ahead; Roost uses the service's time."})");
}

} // namespace
} // namespace roost

namespace roost {
namespace {

// The catalog commands through the dispatcher: argument rules first, then the
// body's answers and errors as the front end receives them.
TEST_F(DesktopCommands, CatalogCommandsAnswerThroughTheDispatcher) {
    shell.manage(MUST(desktop_state_new(settings())));

    auto missing = shell.reply(shell.invoke("roost_catalog_item", "{}"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, ReplyKind::RejectText);
    EXPECT_EQ(missing->body, "invalid args `id` for command `roost_catalog_item`: "
                             "command roost_catalog_item missing required key id");

    // contains holds fragments that must occur somewhere in the body; the rest of the answer is
    // left open.
    struct Case {
        std::string command;
        std::string payload;
        ReplyKind kind;
        std::vector<std::string> contains;
    };
    // An item is found by its slug or its id, and the unknown argument "extra" is ignored. With 40
    // weapons and a limit of 1 the page ends after one item, so the next cursor is "1". A text of
    // 97 characters is too long, and the error names the field; the cursor "x" is refused too.
    std::vector<Case> const cases = {
        // Found by slug; the icon address is built from the service's HTTP base.
        {"roost_catalog_item",
         R"({"id":"a-91"})",
         ReplyKind::Resolve,
         {R"("id":"Id.Item.A91")", R"("name":"A-91")",
          R"(http://127.0.0.1:8787/icons/t_ui_vendor_weapon_a_91.webp)"}},
        {"roost_catalog_item", R"({"id":"Id.Item.A91","extra":1})", ReplyKind::Resolve, {R"("name":"A-91")"}},
        {"roost_catalog_item",
         R"({"id":"no-such-item"})",
         ReplyKind::RejectJson,
         {R"("code":"missing_item")"}},
        {"roost_catalog_query",
         R"({"query":{"tab":"weapons","limit":1}})",
         ReplyKind::Resolve,
         {R"("total":40)", R"("nextCursor":"1")"}},
        {"roost_catalog_query",
         R"({"query":{"text":")" + std::string(97, 'a') + R"("}})",
         ReplyKind::RejectJson,
         {R"("code":"query_too_long")", R"("field":"text")"}},
        {"roost_catalog_query",
         R"({"query":{"cursor":"x"}})",
         ReplyKind::RejectJson,
         {R"("code":"invalid_cursor")"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command + " " + c.payload);
        auto reply = shell.reply(shell.invoke(c.command, c.payload));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, c.kind) << reply->body;
        for (auto const& part : c.contains)
            EXPECT_NE(reply->body.find(part), std::string::npos) << part << "\n" << reply->body;
    }
}

// The answers below are written by hand from the rules of the catalog page
// and the item view, not recorded from the program's output.
TEST_F(DesktopCommands, CatalogAnswersMatchHandWrittenPages) {
    // The four items cover different gaps: a rifle with nearly every field, a carbine with few, a
    // brake with a slot, effects and an icon name containing a space, and an ammunition box
    // without category or subcategory.
    std::string const document = testing::catalog_document({
        R"({"id":"Id.W1","slug":"rifle-a","name":"Rifle A","tab":"weapons","category":"Rifles",)"
        R"("subcategory":"Assault","subtitle":"Service rifle","description":"Reliable.","calibre":"5.56",)"
        R"("calibreLabel":"5.56 NATO","price":1200,"weight":3.5,"gridSize":[4,2],"inVendor":true,)"
        R"("icon":"t_rifle_a","slots":["muzzle","optic"],"zeroing":[100,200,300],"quickSlots":2})",
        R"({"id":"Id.W2","slug":"carbine-b","name":"Carbine B","tab":"weapons","category":"Rifles",)"
        R"("subcategory":"Carbine","inVendor":false,"wip":true})",
        R"({"id":"Id.M1","slug":"muzzle-c","name":"Brake C","tab":"attachments","category":"Muzzle",)"
        R"("subcategory":"Brakes","slot":"muzzle","fits":["rifle-a"],"icon":"bad icon","effects":[)"
        R"({"key":"verticalRecoil","label":"Vertical recoil","magnitude":2,"benefit":true},)"
        R"({"key":"adsSpeed","label":"ADS speed","magnitude":1.5,"benefit":false}]})",
        R"({"id":"Id.A1","slug":"ammo-556","name":"5.56 box","tab":"ammunition","amount":30,"maxStack":60})",
    });
    DesktopStartInput input;
    input.client_id = "ABCDEFGH";
    input.service_base = "http://127.0.0.1:8787/";
    shell.manage(std::shared_ptr<DesktopState>(MUST(DesktopState::create(std::move(input), document))));

    // The counts cover the whole catalog whatever the query asks for, so the same text serves all
    // three pages below.
    std::string const tabs =
        R"("tabs":[{"id":"weapons","label":"Weapons","count":2},{"id":"attachments","label":"Attachments",)"
        R"("count":1},{"id":"ammunition","label":"Ammunition","count":1}])";
    // Fields missing from the document appear as null, here role and amount among others. Zeroing
    // of 100, 200 and 300 is shown as the range "100–300 m", and the quick slots appear both as a
    // field and as a fact.
    std::string const rifle =
        R"({"id":"Id.W1","slug":"rifle-a","name":"Rifle A","tab":"weapons","category":"Rifles",)"
        R"("subcategory":"Assault","subtitle":"Service rifle","description":"Reliable.","calibre":"5.56",)"
        R"("calibreLabel":"5.56 NATO","role":null,"price":1200,"weight":3.5,"gridSize":[4,2],"amount":null,)"
        R"("capacity":null,"maxStack":null,"vehicleStack":null,"quickSlots":2,"weaponSlings":null,)"
        R"("inVendor":true,"wip":false,"assetUrl":"http://127.0.0.1:8787/icons/t_rifle_a.webp",)"
        R"("sockets":["muzzle","optic"],"facts":[{"label":"Zeroing","value":"100–300 m","tone":"neutral"},)"
        R"({"label":"Quick slots","value":"2","tone":"benefit"}]})";
    // The icon name with a space gives a null assetUrl instead of a broken address. A missing
    // subtitle becomes an empty string, a missing price null. An effect's benefit flag picks the
    // tone, "benefit" or "cost", and magnitude 2 is written without decimals while 1.5 keeps its
    // own.
    std::string const brake =
        R"({"id":"Id.M1","slug":"muzzle-c","name":"Brake C","tab":"attachments","category":"Muzzle",)"
        R"("subcategory":"Brakes","subtitle":"","description":"","calibre":null,"calibreLabel":null,)"
        R"("role":null,"price":null,"weight":null,"gridSize":null,"amount":null,"capacity":null,)"
        R"("maxStack":null,"vehicleStack":null,"quickSlots":null,"weaponSlings":null,"inVendor":null,)"
        R"("wip":false,"assetUrl":null,"sockets":[],"facts":[{"label":"Socket","value":"muzzle",)"
        R"("tone":"neutral"},{"label":"Fits","value":"rifle-a","tone":"neutral"},{"label":"Vertical recoil",)"
        R"("value":"verticalRecoil 2","tone":"benefit"},{"label":"ADS speed","value":"adsSpeed 1.5",)"
        R"("tone":"cost"}]})";
    // The amount and the stack size stay plain fields and add no facts, so the list is empty.
    std::string const ammo =
        R"({"id":"Id.A1","slug":"ammo-556","name":"5.56 box","tab":"ammunition","category":"",)"
        R"("subcategory":"","subtitle":"","description":"","calibre":null,"calibreLabel":null,"role":null,)"
        R"("price":null,"weight":null,"gridSize":null,"amount":30,"capacity":null,"maxStack":60,)"
        R"("vehicleStack":null,"quickSlots":null,"weaponSlings":null,"inVendor":null,"wip":false,)"
        R"("assetUrl":null,"sockets":[],"facts":[]})";

    struct Case {
        std::string command;
        std::string payload;
        std::string answer;
    };
    // The first page holds the rifle although "Carbine B" comes earlier by name, so items are not
    // sorted by name. The availability "Vendor" answers an empty page, not an error, and still
    // carries tabs and subcategories. The ammunition box has no subcategory and adds no entry to
    // the whole catalog's list.
    std::vector<Case> const cases = {
        // The tab is matched ignoring ASCII case; the subcategories are the tab's.
        {"roost_catalog_query", R"({"query":{"tab":"WEAPONS","limit":1}})",
         R"({"items":[)" + rifle + R"(],"nextCursor":"1","total":2,"sourceVersion":"2026-09-07",)" + tabs +
             R"(,"subcategories":[{"id":"Assault","label":"Assault","count":1},)"
             R"({"id":"Carbine","label":"Carbine","count":1}]})"},
        // Trimmed, lowered text; without a tab the subcategories of the whole catalog, in byte order.
        {"roost_catalog_query", R"({"query":{"text":" BRAKE ","availability":"unconfirmed"}})",
         R"({"items":[)" + brake + R"(],"nextCursor":null,"total":1,"sourceVersion":"2026-09-07",)" + tabs +
             R"(,"subcategories":[{"id":"Assault","label":"Assault","count":1},)"
             R"({"id":"Brakes","label":"Brakes","count":1},{"id":"Carbine","label":"Carbine","count":1}]})"},
        {"roost_catalog_query", R"({"query":{"availability":"Vendor"}})",
         R"({"items":[],"nextCursor":null,"total":0,"sourceVersion":"2026-09-07",)" + tabs +
             R"(,"subcategories":[{"id":"Assault","label":"Assault","count":1},)"
             R"({"id":"Brakes","label":"Brakes","count":1},{"id":"Carbine","label":"Carbine","count":1}]})"},
        {"roost_catalog_item", R"({"id":"ammo-556"})", ammo},
        {"roost_catalog_item", R"({"id":"Id.M1"})", brake},
    };
    for (auto const& c : cases) {
        // Names the command and its payload in a failure message, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.command + " " + c.payload);
        auto reply = shell.reply(shell.invoke(c.command, c.payload));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, ReplyKind::Resolve);
        EXPECT_EQ(reply->body, c.answer);
    }
}

} // namespace
} // namespace roost
