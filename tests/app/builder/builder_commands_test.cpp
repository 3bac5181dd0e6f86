// The builder through the dispatcher, as the page drives it: realistic kits
// built from an empty draft by actions alone, each compared with its golden
// view, and the events and refusals around saving and published snapshots.

#include "app/builder/builder_commands.hpp"
#include "app/desktop_state.hpp"
#include "app/settings/settings.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/json.hpp"
#include "desktop-core/builder/session.hpp"
#include "shell/headless_shell.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace roost {
namespace {

// Drives the loadout builder through JSON commands sent to a headless shell, then checks the
// replies, the broadcast events and the stored library. The fixture registers the commands and
// shares one desktop state with the shell, so a test can also lock the core and inspect or replace
// the session directly. Kit functions speak to KitScript, which turns their calls into actions,
// sends them through apply and reads the new instance ids out of the answered view. Finished kits
// are validated, have their ids and clock readings normalised, and are compared with golden files.
// Tests clear the recorded events before the step whose events they count.
class BuilderCommands : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    // Takes the runtime by constructor, so the runtime must stay declared above it: members are
    // initialised in declaration order and destroyed in reverse.
    Dispatcher dispatcher{runtime, {}};
    // The same object is handed to the shell, so what a test sees or changes through this pointer
    // is what the commands work on.
    std::shared_ptr<DesktopState> state;

    // The data directory is redirected before the state is created, and the invoke handler is
    // installed before a test can send its first command.
    void SetUp() override {
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
        register_builder_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        auto settings = settings_default();
        settings.cid = "ABCDEFGH";
        settings.ws_base = "ws://127.0.0.1:8787";
        state = MUST(desktop_state_new(settings));
        shell.manage(state);
    }

    HeadlessShell::Reply call(std::string command, std::string payload = "{}") {
        auto reply = shell.reply(shell.invoke(std::move(command), std::move(payload)));
        EXPECT_TRUE(reply);
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }

    // An action that must succeed; gives the view it answered with.
    json::Value apply(std::string const& action) {
        // The action is pasted in as raw JSON, so it must already be a complete object with its
        // strings escaped.
        auto reply = call("roost_builder_apply", R"({"action":)" + action + "}");
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << action << " -> " << reply.body;
        auto view = json::parse(reply.body);
        // Text that does not parse gives a default json::Value; the test goes on, because the
        // check above is an EXPECT and does not stop it.
        return view ? std::move(*view) : json::Value{};
    }

    // Names come in the order the events were recorded, so comparing the list checks order and
    // count as well as presence.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (auto const& event : shell.events())
            names.push_back(event.event);
        return names;
    }
};

// ---- kits by actions ----

std::string quoted(std::string_view text) {
    // The appended text includes the surrounding quotes, which is why the setName template has
    // none around its placeholder. The other templates write their own quotes and insert ids
    // unescaped, so those ids must not need escaping.
    std::string out;
    json::append_string(out, text);
    return out;
}

// Steps of a kit in the words of the loadout tests; each step is one or two
// actions, and the instance ids the builder makes are remembered by name.
class KitScript {
public:
    // Sending is left to the given function, so the script knows nothing of the shell. That
    // function must return the full view, as later steps look up ids in it.
    explicit KitScript(std::function<json::Value(std::string const&)> apply) : m_apply(std::move(apply)) {}

    void name(std::string_view text) { run(fmt::format(R"({{"type":"setName","name":{}}})", quoted(text))); }

    // Sets the item, then takes the id of the last equipment entry, relying on the builder
    // appending the new one. The location, not the script's name for it, decides what counts as
    // the bag: the marksman's "bag" and the rifleman's "pack" both do, as both go to "backpack".
    void equip(std::string const& name, std::string_view location, std::string_view item) {
        run(fmt::format(R"({{"type":"setEquipment","location":"{}","itemId":"{}"}})", location, item));
        m_ids[name] = last("equipment");
        if (location == "backpack")
            m_bag = m_ids[name];
    }
    // Puts the magazine in first and then loads it, so the ammunition has a magazine to go into.
    // The weapon must have been equipped under this name before, since at() throws for an unknown
    // one.
    void magazine(std::string const& weapon, std::string_view item, std::uint32_t rounds,
                  std::string_view ammo) {
        run(fmt::format(R"({{"type":"setMagazine","equipmentId":"{}","itemId":"{}"}})", m_ids.at(weapon),
                        item));
        run(fmt::format(R"({{"type":"setLoadedAmmo","equipmentId":"{}","itemId":"{}","rounds":{}}})",
                        m_ids.at(weapon), ammo, rounds));
    }
    void attach(std::string const& weapon, std::string_view socket, std::string_view item) {
        run(fmt::format(R"({{"type":"setAttachment","equipmentId":"{}","socket":"{}","itemId":"{}"}})",
                        m_ids.at(weapon), socket, item));
    }
    // Adds the stack, learns its id from the answer, then places it. A compartment is addressed as
    // the bag's instance id, a colon and an index: the rifleman's smoke goes to "<pack id>:1" at x
    // 0, y 0. A backpack must be equipped first, or the part before the colon is empty.
    void carry(std::string const& name, std::string_view item, std::uint32_t quantity, int compartment, int x,
               int y) {
        run(fmt::format(R"({{"type":"addStack","itemId":"{}","quantity":{},"cargo":false}})", item,
                        quantity));
        m_ids[name] = last("stacks");
        run(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":"{}:{}","x":{},"y":{}}})",
                        m_ids[name], m_bag, compartment, x, y));
    }
    void spare_magazine(std::string const& name, std::string_view item, std::uint32_t rounds,
                        std::string_view ammo, int compartment, int x, int y) {
        // A spare magazine is a carried stack of one. It has to be added first because the
        // ammunition action below names it by the instance id that carry stores.
        carry(name, item, 1, compartment, x, y);
        run(fmt::format(
            R"({{"type":"setSpareMagazineAmmo","instanceId":"{}","itemId":"{}","rounds":{},"cargo":false}})",
            m_ids[name], ammo, rounds));
    }
    // Binds a stack already carried under this name; an unknown name throws from at(). The kits
    // number slots from 0.
    void quick(int slot, std::string const& name) {
        run(fmt::format(R"({{"type":"setQuickSlot","instanceId":"{}","slot":{}}})", m_ids.at(name), slot));
    }
    void transport(std::string_view item) {
        run(fmt::format(R"({{"type":"setTransport","itemId":"{}"}})", item));
    }
    // Cargo placed in a compartment of the transport.
    void cargo(std::string_view item, std::uint32_t quantity, int compartment, int x, int y) {
        // Needs a transport chosen beforehand, because the lines below follow the document's
        // transport without a null check. The new entry is expected at the end of the cargo list,
        // with its id one level down, inside "stack".
        run(fmt::format(R"({{"type":"addStack","itemId":"{}","quantity":{},"cargo":true}})", item, quantity));
        auto const& cargo = m_view.find("document")->find("transport")->find("cargo")->as_array();
        // Both ids are copied into strings, as `cargo` refers into m_view and the placeStack run
        // replaces that whole value.
        std::string const id = cargo.back().find("stack")->find("instance_id")->as_string();
        std::string const transport =
            m_view.find("document")->find("transport")->find("instance_id")->as_string();
        run(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":"{}:{}","x":{},"y":{}}})",
                        id, transport, compartment, x, y));
    }

    // Holds the answer to the latest action, which the kit test compares with the latest
    // broadcast.
    json::Value const& view() const { return m_view; }

private:
    // Replaces the whole view, so references taken into the earlier one are invalid after this
    // call.
    void run(std::string const& action) { m_view = m_apply(action); }

    // The instance id of the newest entry of a document list.
    std::string last(std::string_view list) const {
        auto const* document = m_view.find("document");
        auto const* entries = document ? document->find(list) : nullptr;
        // A list that is missing, not an array or empty is reported as a test failure and yields
        // an empty id, so the script carries on instead of dereferencing nothing.
        if (!entries || !entries->is_array() || entries->as_array().empty()) {
            ADD_FAILURE() << "no " << list << " in the view";
            return {};
        }
        return entries->as_array().back().find("instance_id")->as_string();
    }

    std::function<json::Value(std::string const&)> m_apply;
    json::Value m_view;
    // Maps the script's own names to generated instance ids. Equipment and carried stacks share
    // the map, so reusing a name within a kit makes it point to the newer item.
    std::map<std::string, std::string> m_ids;
    // Instance id of the item last set in the backpack location; carry builds compartment ids from
    // it.
    std::string m_bag;
};

// The smallest kit, and the one that names its items by full "Id.Item." identifiers, where the
// other kits use short names such as "stanag-30".
void a91_kit(KitScript& kit) {
    kit.name("A-91 kit");
    kit.equip("a91", "primary", "Id.Item.A91");
    kit.magazine("a91", "Id.Item.STANAG20RNDMagazine", 20, "Id.Item.556mmStandardFMJ");
    kit.equip("pack", "backpack", "Id.Item.FieldBackpack");
    kit.carry("bandages", "Id.Item.Bandage", 5, 0, 0, 0);
}

// Covers three attachments, a second weapon and two pack compartments. Coordinates are per
// compartment: the first magazine and the smoke both sit at 0,0, in compartments 0 and 1.
void rifleman(KitScript& kit) {
    kit.name("Rifleman");
    kit.equip("m4", "primary", "m4");
    kit.magazine("m4", "stanag-30", 30, "556mm-fmj");
    kit.attach("m4", "Sight", "holo-standard");
    kit.attach("m4", "Muzzle", "5-56mm-compensator");
    kit.attach("m4", "Underbarrel", "vertical-grip");
    kit.equip("glock", "sidearm", "glock-17");
    kit.magazine("glock", "glock-17-rnd", 17, "9mm-fmj");
    kit.equip("helmet", "helmet", "level-2-helmet");
    kit.equip("armor", "armor", "level-2-armor");
    kit.equip("vest", "vest", "tactical-vest");
    kit.equip("pack", "backpack", "assault-pack");
    kit.spare_magazine("mag-1", "stanag-30", 30, "556mm-fmj", 0, 0, 0);
    kit.spare_magazine("mag-2", "stanag-30", 30, "556mm-fmj", 0, 1, 0);
    kit.carry("rounds", "556mm-fmj", 60, 0, 2, 0);
    kit.carry("bandages", "bandage", 4, 0, 3, 0);
    kit.carry("frags", "m67-frag", 2, 0, 4, 0);
    kit.carry("smoke", "smoke-white", 2, 1, 0, 0);
    // Quick slots come after the carry calls, since quick looks up ids that those calls recorded.
    kit.quick(0, "frags");
    kit.quick(1, "bandages");
    kit.quick(2, "smoke");
}

// Spreads its load over three compartments and uses rows beyond the first: first aid is at 2,0 and
// painkillers at 2,1 of compartment 0, while the spare magazine is at 0,2 of compartment 2.
void medic(KitScript& kit) {
    kit.name("Medic");
    kit.equip("mp5", "primary", "mp5");
    kit.magazine("mp5", "mp5-30", 30, "9mm-fmj");
    kit.attach("mp5", "Sight", "red-dot-compact");
    kit.equip("m9", "sidearm", "m9");
    kit.magazine("m9", "m9-15", 15, "9mm-fmj");
    kit.equip("helmet", "helmet", "level-1-helmet");
    kit.equip("armor", "armor", "level-1-armor");
    kit.equip("vest", "vest", "medic-vest");
    kit.equip("pack", "backpack", "medic-pack");
    kit.carry("medkits", "medkit", 2, 0, 0, 0);
    kit.carry("first-aid", "first-aid-kit", 3, 0, 2, 0);
    kit.carry("bandages", "bandage", 10, 0, 4, 0);
    kit.carry("morphine", "morphine-injector", 6, 0, 4, 1);
    kit.carry("painkillers", "painkillers", 12, 0, 2, 1);
    kit.carry("splints", "splint", 6, 1, 0, 0);
    kit.carry("blood", "blood-bag", 4, 1, 1, 0);
    kit.carry("defib", "defibrillator", 1, 2, 0, 0);
    kit.spare_magazine("mag-1", "mp5-30", 30, "9mm-fmj", 2, 0, 2);
    kit.carry("rounds", "9mm-fmj", 90, 2, 1, 2);
    kit.quick(0, "bandages");
    kit.quick(1, "morphine");
    kit.quick(2, "medkits");
    kit.quick(3, "first-aid");
}

// Leaves the armor location empty and still expects no issues. Three loaded spare magazines take x
// 0, 1 and 2 of compartment 0, with 60 loose rounds at x 3.
void marksman(KitScript& kit) {
    kit.name("Marksman");
    kit.equip("svd", "primary", "svd");
    kit.magazine("svd", "svd-10", 10, "762x54mm-fmj");
    kit.attach("svd", "Sight", "marksman-pso-1");
    kit.attach("svd", "Muzzle", "7-62x54mm-suppressor");
    kit.attach("svd", "Underbarrel", "bipod");
    kit.equip("glock", "sidearm", "glock-17");
    kit.magazine("glock", "glock-17-rnd", 17, "9mm-fmj");
    kit.equip("helmet", "helmet", "level-1-helmet");
    kit.equip("vest", "vest", "recon-vest");
    kit.equip("bag", "backpack", "sniper-drag-bag");
    kit.spare_magazine("mag-1", "svd-10", 10, "762x54mm-fmj", 0, 0, 0);
    kit.spare_magazine("mag-2", "svd-10", 10, "762x54mm-fmj", 0, 1, 0);
    kit.spare_magazine("mag-3", "svd-10", 10, "762x54mm-fmj", 0, 2, 0);
    kit.carry("rounds", "762x54mm-fmj", 60, 0, 3, 0);
    kit.carry("binoculars", "binoculars", 1, 0, 4, 0);
    kit.carry("rangefinder", "laser-rangefinder", 1, 0, 4, 1);
    kit.carry("bandages", "bandage", 3, 1, 0, 0);
    kit.carry("smoke", "smoke-white", 2, 1, 1, 0);
    kit.quick(0, "smoke");
    kit.quick(1, "bandages");
}

// The kit with a transport, so it exercises both sides of addStack: pack items with cargo false
// and truck items with cargo true, placed under the transport's id instead of the pack's.
void vehicle_crew(KitScript& kit) {
    kit.name("Vehicle crew");
    kit.equip("m4", "primary", "m4");
    kit.magazine("m4", "pmag-30", 30, "556mm-fmj");
    kit.equip("helmet", "helmet", "level-1-helmet");
    kit.equip("vest", "vest", "chest-rig");
    kit.equip("pack", "backpack", "daypack");
    kit.carry("repair", "repair-kit", 1, 0, 0, 0);
    kit.carry("toolkit", "toolkit", 1, 0, 2, 0);
    kit.carry("bandages", "bandage", 4, 0, 2, 1);
    kit.carry("rounds", "556mm-fmj", 30, 0, 3, 1);
    kit.quick(0, "repair");
    kit.quick(1, "bandages");
    // Must come before the cargo calls, which read the transport's id from the view.
    kit.transport("supply-truck");
    kit.cargo("deployable-ammo-box", 2, 0, 0, 0);
    kit.cargo("556mm-fmj", 240, 0, 2, 0);
    kit.cargo("field-medical-station", 1, 0, 3, 0);
    kit.cargo("repair-kit", 3, 1, 0, 0);
    // The truck chosen again keeps its plan and every placement in it.
    kit.transport("supply-truck");
}

// Generated identifiers and clock readings become stable names: each id by
// its kind and the order it first appears in.
std::string normalised(std::string text) {
    // Matches a kind, 32 lowercase hex digits and 12 more. Group 1 captures the kind, which
    // becomes the stem of the stable name. The pattern is static so that it is compiled once for
    // the run.
    static std::regex const id(R"((loadout|equipment|stack|cargo|transport)-[0-9a-f]{32}-[0-9a-f]{12})");
    std::map<std::string, std::string> names;
    std::map<std::string, int> counts;
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), id);
    // Index in text just past the last match; what lies between it and the next match is copied
    // unchanged.
    std::size_t copied = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out.append(text, copied, std::size_t(it->position()) - copied);
        // Only the first sight of an id takes a new number, counted per kind: two different stacks
        // become stack-1 and stack-2, and the first equipment is still equipment-1. A repeated id
        // gets its earlier name, so a compartment written as "<id>:0" still visibly points to its
        // owner.
        auto [entry, fresh] = names.try_emplace(it->str());
        if (fresh)
            entry->second = fmt::format("{}-{}", (*it)[1].str(), ++counts[(*it)[1].str()]);
        out += entry->second;
        copied = std::size_t(it->position() + it->length());
    }
    // Copies what follows the last match, or the whole text when nothing matched.
    out.append(text, copied);
    return std::regex_replace(out, std::regex(R"(epoch-ms:[0-9]+)"), "epoch-ms:T");
}

// Keeps the view's order and any repeats, so comparing with the expected list checks those too.
std::vector<std::string> issue_codes(json::Value const& view) {
    std::vector<std::string> codes;
    for (auto const& issue : view.find("issues")->as_array())
        codes.push_back(issue.find("code")->as_string());
    return codes;
}

TEST_F(BuilderCommands, RealisticKitsBuiltByActionsAloneCarryWithoutIssues) {
    struct Kit {
        // Also the stem of the golden file, so "medic" is compared with golden/medic.json.
        char const* name;
        void (*build)(KitScript&);
        char const* state;
        std::vector<std::string> issues;
    };
    Kit const kits[] = {
        {"a91_kit", a91_kit, "referenceChecked", {}},
        {"rifleman", rifleman, "referenceChecked", {}},
        {"medic", medic, "referenceChecked", {}},
        {"marksman", marksman, "referenceChecked", {}},
        {"vehicle_crew", vehicle_crew, "referenceChecked", {}},
    };
    for (auto const& kit_case : kits) {
        std::string const name = kit_case.name;
        // Starts an empty draft for each kit. No discard is asked for, so from the second round on
        // the previous kit, still changed, is stored in the library first.
        ASSERT_EQ(call("roost_builder_new", R"({"name":null})").kind, ReplyKind::Resolve);
        // Drops the event of the new draft, leaving those of this kit's actions.
        shell.clear_events();
        KitScript kit([this](std::string const& action) { return apply(action); });
        kit_case.build(kit);
        // Validating sends no event of its own, so the last one recorded is still that of the
        // kit's final action.
        auto const snapshot = call("roost_builder_validate");
        ASSERT_EQ(snapshot.kind, ReplyKind::Resolve);
        auto view = MUST(json::parse(snapshot.body));
        EXPECT_EQ(view.find("validationState")->as_string(), kit_case.state) << name << ": " << snapshot.body;
        EXPECT_EQ(issue_codes(view), kit_case.issues) << name << ": " << snapshot.body;
        EXPECT_TRUE(view.find("overflow")->as_array().empty()) << name;
        EXPECT_TRUE(view.find("numericalComplete")->as_bool()) << name;
        EXPECT_TRUE(view.find("canUndo")->as_bool()) << name;
        // Every apply was broadcast with the text it answered.
        auto const events = shell.events_named("roost://builder");
        ASSERT_FALSE(events.empty());
        // Compares the last broadcast with the last answer as parsed values.
        EXPECT_EQ(MUST(json::parse(events.back().payload)), kit.view()) << name;

        auto const golden_path =
            std::filesystem::path(ROOST_SOURCE_DIR) / "tests/app/builder/golden" / (name + ".json");
        // The newline is added here so that the golden files end with one.
        std::string const actual = normalised(snapshot.body) + "\n";
        // Tests that the variable exists, not what it holds. The file is then rewritten before it
        // is read back, so that run accepts whatever the builder answered.
        if (std::getenv("ROOST_UPDATE_GOLDEN"))
            test::write_raw(golden_path, actual);
        EXPECT_EQ(actual, test::read_raw(golden_path))
            << name << ": golden view differs (" << golden_path << ")";
    }
}

TEST_F(BuilderCommands, SaveSendsTheLibraryBeforeTheBuilder) {
    apply(R"({"type":"setName","name":"Scout"})");
    shell.clear_events();
    auto saved = call("roost_builder_save");
    ASSERT_EQ(saved.kind, ReplyKind::Resolve) << saved.body;
    EXPECT_EQ(event_names(), (std::vector<std::string>{"roost://library", "roost://builder"}));
    // The second event is the builder's, and must carry the very text the save command replied
    // with.
    EXPECT_EQ(shell.events()[1].payload, saved.body);
    auto library = MUST(json::parse(shell.events()[0].payload));
    ASSERT_EQ(library.find("cards")->as_array().size(), 1u);
    EXPECT_EQ(library.find("cards")->as_array()[0].find("name")->as_string(), "Scout");
    auto view = MUST(json::parse(saved.body));
    EXPECT_FALSE(view.find("dirty")->as_bool());
    EXPECT_TRUE(view.find("persisted")->as_bool());
    // The rename could be undone before the save; saving leaves nothing to undo.
    EXPECT_FALSE(view.find("canUndo")->as_bool());
}

// The unsaved-work question's "Discard changes" asks for a new draft that
// drops the changed one; without it a new draft stores the changed one first.
TEST_F(BuilderCommands, ANewDraftStoresTheChangedOneUnlessItIsDiscarded) {
    apply(R"({"type":"setName","name":"Scout"})");
    shell.clear_events();
    auto discarded = call("roost_builder_new", R"({"name":null,"discard":true})");
    ASSERT_EQ(discarded.kind, ReplyKind::Resolve) << discarded.body;
    // A lone builder event shows that the library was not touched, since storing a draft would
    // announce it too.
    EXPECT_EQ(event_names(), std::vector<std::string>{"roost://builder"});
    EXPECT_EQ(MUST(json::parse(discarded.body)).find("document")->find("name")->as_string(),
              "Untitled loadout");
    EXPECT_TRUE(MUST(state->lock_desktop_core())->library.library.records.empty());

    apply(R"({"type":"setName","name":"Medic"})");
    ASSERT_EQ(call("roost_builder_new", R"({"name":null,"discard":false})").kind, ReplyKind::Resolve);
    auto const core = MUST(state->lock_desktop_core());
    // Exactly one record also proves that the discarded "Scout" was not stored late, by the second
    // new draft.
    ASSERT_EQ(core->library.library.records.size(), 1u);
    EXPECT_EQ(core->library.library.records[0].document.name, "Medic");
}

TEST_F(BuilderCommands, APublishedSnapshotRefusesEditsAndSavesUntilCopied) {
    {
        // The braces end the hold on the core before the commands below need it.
        auto core = MUST(state->lock_desktop_core());
        LoadoutDocument theirs = core->builder.document;
        theirs.name = "Their kit";
        // Swaps in a read-only session directly, so no command has to fetch a published loadout.
        core->builder = MUST(builder_session_open(std::move(theirs), LoadoutVisibility::public_,
                                                  LoadoutSyncStatus::synced, BuilderAccess::ReadOnly));
    }
    shell.clear_events();
    // One expected text for all four attempts. Undo on this fresh session gives read_only and not
    // nothing_to_undo, so access is checked before the history.
    std::string const refused = command_error_to_json(
        command_error_new("read_only", "Copy this published loadout before editing it."));
    for (auto [command, payload] :
         {std::pair{"roost_builder_apply", R"({"action":{"type":"undo"}})"},
          std::pair{"roost_builder_apply", R"({"action":{"type":"setName","name":"x"}})"},
          std::pair{"roost_builder_auto_pack", "{}"}, std::pair{"roost_builder_save", "{}"}}) {
        auto reply = call(command, payload);
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command;
        EXPECT_EQ(reply.body, refused) << command;
    }
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(MUST(state->lock_desktop_core())->library.library.records.empty());

    // Copying opens an editable session with " copy" added to the name. It sends no library event;
    // the copy is stored only by the save that follows.
    auto copied = call("roost_builder_copy_current");
    ASSERT_EQ(copied.kind, ReplyKind::Resolve);
    EXPECT_EQ(event_names(), std::vector<std::string>{"roost://builder"});
    auto view = MUST(json::parse(copied.body));
    EXPECT_EQ(view.find("document")->find("name")->as_string(), "Their kit copy");
    EXPECT_FALSE(view.find("readOnly")->as_bool());
    EXPECT_EQ(call("roost_builder_save").kind, ReplyKind::Resolve);
}

TEST_F(BuilderCommands, ArgumentsAreDecodedBeforeTheBuilderIsTouched) {
    struct Case {
        char const* command;
        char const* payload;
        // The exact reply text. Arguments that fail to decode are refused as RejectText, while
        // errors from the builder itself come as RejectJson.
        char const* reply;
    };
    Case const cases[] = {
        {"roost_builder_apply", "{}",
         "invalid args `action` for command `roost_builder_apply`: command roost_builder_apply missing "
         "required key "
         "action"},
        {"roost_builder_apply", R"({"action":{"type":"addStack","itemId":"x","quantity":2.0,"cargo":false}})",
         "invalid args `action` for command `roost_builder_apply`: invalid type: floating point `2.0`, "
         "expected u32"},
        {"roost_builder_open", R"({"id":5})",
         "invalid args `id` for command `roost_builder_open`: invalid type: integer `5`, expected a string"},
        {"roost_builder_new", R"({"name":1})",
         "invalid args `name` for command `roost_builder_new`: invalid type: integer `1`, expected a string"},
        {"roost_builder_options", R"({"query":{"kind":null}})",
         "invalid args `query` for command `roost_builder_options`: invalid type: null, expected a string"},
    };
    for (auto const& c : cases) {
        auto reply = call(c.command, c.payload);
        EXPECT_EQ(reply.kind, ReplyKind::RejectText) << c.command;
        EXPECT_EQ(reply.body, c.reply) << c.command;
    }
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(MUST(state->lock_desktop_core())->builder.dirty);

    // A well-formed action for contrast: it passes decoding, reaches the builder and is refused
    // there, because the draft has no history.
    auto empty = call("roost_builder_apply", R"({"action":{"type":"undo"}})");
    EXPECT_EQ(empty.kind, ReplyKind::RejectJson);
    EXPECT_EQ(empty.body,
              command_error_to_json(command_error_new("nothing_to_undo", "There is nothing to undo.")));
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(BuilderCommands, SnapshotsOptionsAndAutoPack) {
    // On an untouched draft both commands must answer with identical text, and neither may send an
    // event.
    EXPECT_EQ(call("roost_builder_snapshot").body, call("roost_builder_validate").body);
    EXPECT_TRUE(shell.events().empty());

    auto options = call("roost_builder_options", R"({"query":{"kind":"transport","limit":1}})");
    ASSERT_EQ(options.kind, ReplyKind::Resolve);
    auto page = MUST(json::parse(options.body));
    ASSERT_EQ(page.find("items")->as_array().size(), 1u);
    // With a limit of 1 the page holds one item and the cursor for the next page is the string
    // "1", not a number.
    EXPECT_EQ(page.find("nextCursor")->as_string(), "1");
    auto const& first = page.find("items")->as_array()[0];
    EXPECT_EQ(first.find("tab")->as_string(), "vehicles");
    EXPECT_TRUE(first.find("assetUrl")->is_null() ||
                first.find("assetUrl")->as_string().starts_with("http://127.0.0.1:8787/icons/"));

    // The draft is still empty here, so there is nothing to arrange and the command is refused.
    EXPECT_EQ(call("roost_builder_auto_pack").kind, ReplyKind::RejectJson);
    apply(R"({"type":"setEquipment","location":"backpack","itemId":"daypack"})");
    // The stack is added but deliberately not placed, which leaves the placing to auto-pack.
    apply(R"({"type":"addStack","itemId":"bandage","quantity":4,"cargo":false})");
    shell.clear_events();
    auto packed = call("roost_builder_auto_pack");
    ASSERT_EQ(packed.kind, ReplyKind::Resolve);
    EXPECT_EQ(event_names(), std::vector<std::string>{"roost://builder"});
    auto view = MUST(json::parse(packed.body));
    EXPECT_EQ(view.find("status")->as_string(), "Carried items arranged in source-declared compartments.");
    EXPECT_TRUE(view.find("overflow")->as_array().empty());
}

} // namespace
} // namespace roost
