/*
 * Covers the settings rules, the start of DesktopState, commands on its core and the weapon
 * calibre lookup. The Desktop tests point the store root at a temporary directory, place files
 * there when needed, create a state and read it under its locks. The guest library is loaded on
 * another thread: lock_desktop_core waits for it, while lock_desktop_core_now gives the core at
 * once. Stored settings are brought within the limits at start, whereas settings applied later are
 * refused when they break a rule.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/try.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_library.hpp"
#include "desktop-core/store/library_store.hpp"
#include "support/time_scale.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_raw;

// Counts units and not bytes, so 48 two-byte characters make a string of 96 bytes.
std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

TEST(SettingsValidation, RulesInOrder) {
    // An empty code means the settings must be accepted. The change is a plain function pointer,
    // so only lambdas without captures fit.
    struct Case {
        char const* name;
        void (*change)(SettingsView&);
        std::optional<std::string> code;
        std::optional<std::string> field;
    };
    // Limits are tested on both sides, such as ink 11 and 12. The case that breaks both callsign
    // and ink expects the callsign error, so the first broken rule is the one reported. NaN has
    // its own case because it compares false with any bound and would slip through a plain "below
    // or above" test.
    Case const cases[] = {
        {"defaults", [](SettingsView&) {}, std::nullopt, std::nullopt},
        {"callsign 48 wide chars", [](SettingsView& v) { v.callsign = repeat("\xc3\xa9", 48); }, std::nullopt,
         std::nullopt},
        {"callsign 49", [](SettingsView& v) { v.callsign = std::string(49, 'c'); }, "invalid_callsign",
         "callsign"},
        {"callsign and ink",
         [](SettingsView& v) {
             v.callsign = std::string(49, 'c');
             v.ink_index = 12;
         },
         "invalid_callsign", "callsign"},
        {"unit 65", [](SettingsView& v) { v.unit_name = std::string(65, 'u'); }, "invalid_unit_name",
         "unitName"},
        {"ink 11", [](SettingsView& v) { v.ink_index = 11; }, std::nullopt, std::nullopt},
        {"ink 12", [](SettingsView& v) { v.ink_index = 12; }, "invalid_ink", "inkIndex"},
        {"opacity 0.05", [](SettingsView& v) { v.overlay_opacity = 0.05; }, std::nullopt, std::nullopt},
        {"opacity 0.0499", [](SettingsView& v) { v.overlay_opacity = 0.0499; }, "invalid_opacity",
         "overlayOpacity"},
        {"opacity 1.0001", [](SettingsView& v) { v.overlay_opacity = 1.0001; }, "invalid_opacity",
         "overlayOpacity"},
        {"opacity inf", [](SettingsView& v) { v.overlay_opacity = INFINITY; }, "invalid_opacity",
         "overlayOpacity"},
        {"opacity nan", [](SettingsView& v) { v.overlay_opacity = NAN; }, "invalid_opacity",
         "overlayOpacity"},
        {"hotkey 65", [](SettingsView& v) { v.hotkeys.click_through = std::string(65, 'k'); },
         "invalid_hotkey", "hotkeys.clickThrough"},
        {"cycle 65", [](SettingsView& v) { v.hotkeys.opacity_cycle = std::string(65, 'k'); },
         "invalid_hotkey", "hotkeys.opacityCycle"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh defaults, so its own change is the only possible cause of an
        // error.
        SettingsView view;
        c.change(view);
        auto checked = validate_settings_input(view);
        EXPECT_EQ(checked.has_value(), !c.code.has_value());
        if (!checked) {
            EXPECT_EQ(checked.error().code, *c.code);
            EXPECT_EQ(checked.error().field, c.field);
            EXPECT_FALSE(checked.error().retryable);
        }
    }
}

TEST(SettingsValidation, StartBringsStoredValuesWithinTheRules) {
    SettingsView stored;
    // Revision 0 is raised to 1 below, yet it is not listed among the adjusted fields.
    stored.revision = 0;
    stored.callsign = std::string(60, 'c');
    stored.ink_index = 40;
    stored.overlay_opacity = 0.01;
    stored.hotkeys.toggle_overlay = std::string(70, 'k');
    auto start = settings_view_for_start(stored);
    // The adjusted view has to pass the validator, which keeps the start and the later checks on
    // the same limits.
    EXPECT_TRUE(validate_settings_input(start.view));
    EXPECT_EQ(start.view.revision, 1u);
    // Long text is cut to its limit, here 60 to 48 characters, while numbers move to the nearest
    // bound: ink 40 becomes 11 and opacity 0.01 becomes 0.05.
    EXPECT_EQ(start.view.callsign, std::string(48, 'c'));
    EXPECT_EQ(start.view.ink_index, 11);
    EXPECT_EQ(start.view.overlay_opacity, 0.05);
    EXPECT_EQ(start.view.hotkeys.toggle_overlay, std::string(64, 'k'));
    // The names use the same spelling as the validator's field values, with the hotkey given as a
    // dotted path.
    EXPECT_EQ(start.adjusted,
              (std::vector<std::string>{"callsign", "inkIndex", "overlayOpacity", "hotkeys.toggleOverlay"}));

    stored = SettingsView{};
    // NaN has no nearest bound, so it becomes full opacity, 1.0. The negative ink index goes up to
    // 0.
    stored.overlay_opacity = NAN;
    stored.ink_index = -3;
    start = settings_view_for_start(stored);
    EXPECT_EQ(start.view.overlay_opacity, 1.0);
    EXPECT_EQ(start.view.ink_index, 0);
}

// GoogleTest builds a new fixture object for each test, so no test sees files that another one
// stored.
class Desktop : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    void SetUp() override {
        // This variable decides the store root. APPDATA is removed as well, so a value from the
        // machine running the tests cannot take part.
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
    }
    // The default id satisfies the identity rule. The trailing slashes are deliberate: the state
    // must strip them from the service base.
    DesktopStartInput input(std::string cid = "abc123XY") {
        DesktopStartInput in;
        in.client_id = std::move(cid);
        in.service_base = "https://svc.example///";
        return in;
    }
};

TEST_F(Desktop, StartValues) {
    auto in = input();
    // Both values break the rules, yet creation succeeds, because the start adjusts stored
    // settings and does not reject them.
    in.settings.revision = 0;
    in.settings.overlay_opacity = 0.01;
    auto state = DesktopState::create(in);
    ASSERT_TRUE(state) << state.error().message;
    DesktopState& s = **state;
    EXPECT_EQ(s.store_root(), dir.path());
    EXPECT_EQ(s.service_base(), "https://svc.example");
    auto core = s.lock_desktop_core();
    ASSERT_TRUE(core);
    EXPECT_FALSE((*core)->account);
    // Generations and revisions begin at 1, and the timeline must carry the same account and room
    // generations as the core.
    EXPECT_EQ((*core)->account_generation, 1u);
    EXPECT_EQ((*core)->room.state, "idle");
    EXPECT_EQ((*core)->room.generation, 1u);
    EXPECT_EQ((*core)->builder.status, "Private draft \u00b7 not yet saved");
    // The size is in bytes: 29 characters, of which the middle dot takes two bytes in UTF-8.
    EXPECT_EQ((*core)->builder.status.size(), 30u);
    EXPECT_EQ((*core)->builder.document.name, "Untitled loadout");
    EXPECT_EQ((*core)->settings.revision, 1u);
    EXPECT_EQ((*core)->settings.overlay_opacity, 0.05);
    EXPECT_FALSE((*core)->library.read_only);
    EXPECT_EQ((*core)->room_timeline.account_generation, 1u);
    EXPECT_EQ((*core)->room_timeline.room_generation, 1u);
    EXPECT_EQ((*core)->room_timeline.revision, 1u);
    EXPECT_EQ((*core)->observed_progression,
              (ObservedProgression{std::nullopt, "unavailable", "pragma.PlayerDataServiceRpc.GetV1", {}}));
    EXPECT_EQ((*core)->bootstrap_room_generation, 1u);
    EXPECT_FALSE((*core)->session_cleanup_pending);
    // The intelligence data has a lock of its own, taken here while the core's is still held.
    auto intel = s.intelligence().lock();
    ASSERT_TRUE(intel);
    EXPECT_TRUE((*intel)->loaded);
    EXPECT_EQ((*intel)->owner_key, "guest");
}

TEST_F(Desktop, GuestManualProgressionIsLoadedAtStartAndItsProblemsStayInside) {
    write_raw(dir.path() / "guest" / "progression-v1.json", R"({"schemaVersion":7,"levels":{},"goals":{}})");
    auto state = DesktopState::create(input());
    ASSERT_TRUE(state);
    // The unsupported file does not fail the start. It shows only as a read-only flag and a status
    // text.
    auto intel = (*state)->intelligence().lock();
    EXPECT_TRUE((*intel)->read_only);
    EXPECT_EQ((*intel)->manual_status, "Saved manual levels are preserved and read-only until reset: manual "
                                       "progression file is unsupported or outside bounds");
}

TEST_F(Desktop, BallisticsAreLoadedOnFirstUseAndKept) {
    // The loader captures these locals by reference, so they are declared before the state and
    // outlive it. Flipping works changes what its next call returns.
    int calls = 0;
    bool works = false;
    std::string seen_base;
    auto state = DesktopState::create(input(), catalog_stored_document(),
                                      [&](std::string_view base) -> BallisticsResult<Ballistics> {
                                          ++calls;
                                          seen_base = std::string(base);
                                          if (!works)
                                              return std::unexpected(BallisticsError{"offline"});
                                          return ballistics_dataset_new();
                                      });
    ASSERT_TRUE(state);
    EXPECT_EQ(calls, 0); // nothing is fetched at start
    // A failure is not remembered, so the next use calls the loader again.
    auto failed = validated_ballistics(**state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "ballistics_unavailable");
    EXPECT_TRUE(failed.error().retryable);
    works = true;
    EXPECT_TRUE(validated_ballistics(**state));
    EXPECT_TRUE(validated_ballistics(**state));
    // One failed call plus one successful call. The third use is answered from the kept data
    // without calling the loader.
    EXPECT_EQ(calls, 2);
    // The loader receives the base with its trailing slashes already removed.
    EXPECT_EQ(seen_base, "https://svc.example");
}

TEST_F(Desktop, ClientIdentityRule) {
    // The upper limit is 64 characters: 64 pass and 65 do not. An empty id is refused too.
    for (auto const& [cid, ok] : std::vector<std::pair<std::string, bool>>{{"abcd1234", true},
                                                                           {"", false},
                                                                           {std::string(64, 'a'), true},
                                                                           {std::string(65, 'a'), false},
                                                                           {"a.b", false}}) {
        SCOPED_TRACE(cid);
        auto state = DesktopState::create(input(cid));
        EXPECT_EQ(state.has_value(), ok);
        if (!state) {
            EXPECT_EQ(state.error(),
                      command_error_new("invalid_client_id", "Desktop room identity is invalid."));
        }
    }
    // The client id is valid here, so the error can come only from the catalog, for which an empty
    // JSON object is not enough.
    auto bad_catalog = DesktopState::create(input(), "{}");
    ASSERT_FALSE(bad_catalog);
    EXPECT_EQ(bad_catalog.error().code, "invalid_catalog");
}

TEST_F(Desktop, StoreRootFallbacks) {
    // A variable set to an empty string counts as unset, so the root moves on to APPDATA with its
    // own subfolder, and without that to resolve_data_dir().
    env.set("BASTION_DATA_DIR", "");
    env.set("APPDATA", (dir.path() / "roaming").string());
    EXPECT_EQ(desktop_store_root(), dir.path() / "roaming" / "TarnockRoost");
    env.unset("APPDATA");
    EXPECT_EQ(desktop_store_root(), resolve_data_dir());
}

TEST_F(Desktop, UnreadableLibraryLeavesTheStartGoingReadOnly) {
    std::string const newer = R"({"schema_version":4,"records":[]})";
    // Written before the state is created, because the start is what reads it.
    write_raw(dir.path() / "guest" / "library.json", newer);
    auto state = DesktopState::create(input());
    ASSERT_TRUE(state);
    // Taking the lock waits for the loader, so read_only and the message are final by the time
    // they are checked.
    auto core = (*state)->lock_desktop_core();
    EXPECT_TRUE((*core)->library.read_only);
    EXPECT_EQ((*core)->library.message, "Saved loadouts were created by a newer app and remain read-only.");
    std::ifstream in(dir.path() / "guest" / "library.json");
    // The stored text must be unchanged, so being read-only also means that the start does not
    // rewrite the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), newer);
}

// The guest library is read off the starting thread: a command that reaches
// the core at once, from any thread, finds it installed, never an empty one.
TEST_F(Desktop, CommandsRightAfterTheStartFindTheStoredLibrary) {
    std::string stored_id;
    {
        auto first = DesktopState::create(input());
        ASSERT_TRUE(first);
        // Declared after the state, so the core is released before the state is destroyed. Both
        // are gone before the rounds begin, leaving only the file.
        auto core = MUST((*first)->lock_desktop_core());
        core->builder.dirty = true;
        ASSERT_TRUE(save_dirty_draft(**first, *core));
        stored_id = core->builder.document.id;
    }
    // The search races with the loader, and one round could pass by luck, so the start is
    // repeated.
    for (int round = 0; round < 20; ++round) {
        auto state = DesktopState::create(input());
        ASSERT_TRUE(state);
        // Starts as an error, so the check below can pass only if the thread really stored a
        // result.
        std::expected<LibraryView, CommandError> found = std::unexpected(command_error_new("none", "none"));
        // Joining at once makes it safe to read found here, while the search itself still runs on
        // a thread other than the one that created the state.
        std::thread([&] { found = library_search(**state, ""); }).join();
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(found->cards.size(), 1u) << "round " << round;
        EXPECT_EQ(found->cards[0].id, stored_id);
        EXPECT_TRUE(MUST((*state)->lock_desktop_core())->library.loaded);
    }
    // A state that ends at once waits for its loader instead of leaving it running.
    for (int round = 0; round < 20; ++round)
        ASSERT_TRUE(DesktopState::create(input()));
}

// The start reads the guest library without the core lock. Held in that
// read, the bootstrap and the work that never touches the library go on,
// while a library command waits for it and then finds the stored records.
TEST_F(Desktop, OnlyLibraryCommandsWaitForTheGuestLibraryRead) {
    std::string stored_id;
    {
        auto first = DesktopState::create(input());
        ASSERT_TRUE(first);
        auto core = MUST((*first)->lock_desktop_core());
        core->builder.dirty = true;
        ASSERT_TRUE(save_dirty_draft(**first, *core));
        stored_id = core->builder.document.id;
    }
    // The first promise tells the test that the loader is inside the read, the second lets the
    // loader go on. A shared future is used so that more than one read can wait on it.
    std::promise<void> reading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag first_read;
    // Installed only now, so the first state above loaded without being held. The once_flag
    // matters because setting a promise twice throws, and the hook may run for more than one read.
    library_store_set_read_hook([&](Path const&) {
        std::call_once(first_read, [&] { reading.set_value(); });
        released.wait();
    });
    // Clears the hook, which refers to locals of this test, before those locals go. In a full run
    // release is already set by then, so the second set_value throws, and the catch keeps that
    // from leaving the destructor, which would end the program.
    struct Unhook {
        std::promise<void>& release;
        ~Unhook() {
            library_store_set_read_hook({});
            try {
                release.set_value();
            } catch (std::future_error const&) {
            }
        }
    } unhook{release};

    auto state = DesktopState::create(input());
    ASSERT_TRUE(state);
    // Waits until the loader is known to be in the read, so the following checks run while it is
    // held there.
    ASSERT_EQ(reading.get_future().wait_for(test::scaled(20s)), std::future_status::ready);
    auto bootstrap = core_bootstrap(**state);
    ASSERT_TRUE(bootstrap);
    // The variant that does not wait is needed: lock_desktop_core would block here for good, since
    // this same thread releases the reader further down.
    EXPECT_FALSE(MUST((*state)->lock_desktop_core_now())->library.loaded);

    // The launch policy forces a real thread. A deferred task would run only at get() and report
    // deferred instead of a timeout.
    auto search = std::async(std::launch::async, [&] { return library_search(**state, ""); });
    // Still held: the search cannot have found the library yet.
    EXPECT_EQ(search.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(search.wait_for(test::scaled(20s)), std::future_status::ready);
    auto found = search.get();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->cards.size(), 1u);
    EXPECT_EQ(found->cards[0].id, stored_id);
}

TEST_F(Desktop, SettingsApplyOverlayReportsAndBootstrap) {
    auto state = DesktopState::create(input());
    ASSERT_TRUE(state);
    DesktopState& s = **state;
    SettingsView view;
    view.revision = 5;
    view.overlay_opacity = 0.5;
    view.callsign = "Hawk";
    ASSERT_TRUE(core_apply_settings(s, view));
    // A copy with one bad field. The refusal must leave the applied settings alone, which the
    // unchanged revision 5 below confirms.
    SettingsView refused = view;
    refused.ink_index = 12;
    EXPECT_EQ(core_apply_settings(s, refused).error().code, "invalid_ink");

    // A difference of 0.0005 counts as no change, so both the stored opacity and the revision stay
    // as they were.
    auto same = apply_overlay_report_to_core(s, 0.5005, false);
    EXPECT_EQ(same->revision, 5u);
    EXPECT_EQ(same->overlay_opacity, 0.5);
    // Reports are clamped and not refused: 0.0 becomes 0.05, which differs from 0.5 and so moves
    // the revision from 5 to 6.
    auto low = apply_overlay_report_to_core(s, 0.0, false);
    EXPECT_EQ(low->overlay_opacity, 0.05);
    EXPECT_EQ(low->revision, 6u);
    // The opacity equals the stored one, so the click-through flag alone raises the revision to 7.
    auto flip = apply_overlay_report_to_core(s, 0.05, true);
    EXPECT_TRUE(flip->click_through);
    EXPECT_EQ(flip->revision, 7u);

    {
        // The block ends the lock before the next call, which takes the lock itself.
        auto core = s.lock_desktop_core();
        (*core)->settings.revision = std::numeric_limits<std::uint64_t>::max();
        (*core)->room.generation = 9;
    }
    // The opacity change from 0.05 to 1.0 advances the revision past its maximum, where it wraps
    // to 1 and skips 0.
    EXPECT_EQ(apply_overlay_report_to_core(s, 1.0, true)->revision, 1u);

    auto boot = core_bootstrap(s);
    ASSERT_TRUE(boot);
    EXPECT_FALSE(boot->signed_in);
    EXPECT_EQ(boot->settings.callsign, "Hawk");
    EXPECT_EQ(boot->catalog_generated_at, s.catalog().generated_at());
    EXPECT_EQ(boot->catalog_item_count, s.catalog().items().size());
    EXPECT_TRUE(boot->active_builder_id);
    // The bootstrap reads the live core: 9 is the value set by hand above.
    EXPECT_EQ(boot->room_generation, 9u);

    // Done last, because afterwards these commands can only return the error.
    s.poison_core_for_test();
    EXPECT_EQ(core_bootstrap(s).error(),
              command_error_new("state_unavailable", "Desktop state is unavailable."));
    EXPECT_EQ(apply_overlay_report_to_core(s, 1.0, true).error().code, "state_unavailable");
}

TEST(WeaponsLookup, CalibresOfTheNamedWeaponsInCatalogOrder) {
    auto item = [](std::string id, std::string slug, std::string tab, std::string calibre) {
        Item i;
        i.id = std::move(id);
        i.slug = std::move(slug);
        i.tab = std::move(tab);
        i.calibre = std::move(calibre);
        return i;
    };
    // The entries are built as near misses: the magazine has a calibre but sits in another tab,
    // the bow is a weapon without one, and "M4x" differs from "m4" by case and by a suffix.
    std::vector<Item> const items = {
        item("w1", "m4", "weapons", "5.56"), item("w2", "ak", "weapons", "7.62"),
        item("w3", "bow", "weapons", ""),    item("a1", "m4-mag", "ammunition", "5.56"),
        item("w4", "M4x", "weapons", "9mm"),
    };
    using Keys = std::vector<std::string>;
    struct Case {
        Keys keys;
        std::vector<std::string> calibres;
    };
    // The keys only select and do not order: asking for "ak" before "w1" still gives 5.56 first,
    // because w1 comes first in the catalog. "w1" and "m4" are the id and slug of the same item,
    // so its calibre appears once.
    Case const cases[] = {
        {{}, {}},
        {{"ak", "w1"}, {"5.56", "7.62"}}, // catalog order, by id or slug
        {{"bow"}, {}},                    // no calibre
        {{"a1", "m4-mag"}, {}},           // not a weapon
        {{"M4"}, {}},                     // exact and case-sensitive
        {{"w1", "m4"}, {"5.56"}},         // one item counts once
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        EXPECT_EQ(catalog_weapons_lookup(items, c.keys), c.calibres);
    }
}

} // namespace
} // namespace roost
