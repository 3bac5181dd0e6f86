/*
 * Sends commands through a HeadlessShell into a Dispatcher and compares the kind and text of the
 * replies. A test adds a body under a name from the command table, invokes that name with a JSON
 * payload and follows the call id to its reply. Bodies read arguments and states from CommandArgs
 * with TRY, so the first failed read ends the body and becomes the rejection. Synchronous commands
 * answer before invoke returns, asynchronous ones from the runtime, which is why bodies share
 * atomics and gates with the test. A body must be added before the call that needs it.
 */
#include "app/dispatcher.hpp"
#include "base/json_writer.hpp"
#include "shell/headless_shell.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace roost {
namespace {

// The 7 has no meaning of its own; it turns up in an answer to show that the body received this
// very object as its state.
struct FakeDesktop {
    int value{7};
};

// Locals that a body captures by reference die before this fixture's destructor runs, so a test
// waits for its calls before it returns, through call, wait_reply or runtime.join().
struct DispatcherTest : ::testing::Test {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{2, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{.app_name = "TARNOCK ROOST", .app_version = "1.6.0"}};

    DispatcherTest() { shell.set_invoke_handler(dispatcher.invoke_handler()); }
    // Members are destroyed in reverse order, the dispatcher first, so the workers have to be
    // finished before that starts. The test that closes the window has already joined by then, so
    // join must accept a second call.
    ~DispatcherTest() override { runtime.join(); }

    // Runs one command to its end, whichever mode it has. If no reply comes in time the
    // expectation fails and a placeholder is returned, so the caller's comparison fails as well
    // instead of reading an empty optional.
    HeadlessShell::Reply call(std::string name, std::string payload = "{}", std::string label = "main") {
        auto id = shell.invoke(std::move(name), std::move(payload), std::move(label));
        auto reply = shell.wait_reply(id);
        EXPECT_TRUE(reply) << "no answer in time";
        // Counted right after the reply, so this catches a body that is answered twice by then,
        // not a second answer that comes later.
        EXPECT_EQ(shell.answer_count(id), 1);
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "<none>"});
    }
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 120u);
    std::set<std::string_view> names;
    for (auto const& c : table)
        names.insert(c.name);
    // As many distinct names as entries means that no name is in the table twice; one repeat would
    // leave 119 in the set.
    EXPECT_EQ(names.size(), 120u);
    struct Case {
        char const* name;
        CommandMode mode;
    };
    for (auto [name, mode] : std::initializer_list<Case>{
             {"get_settings", CommandMode::Sync},
             {"open_url", CommandMode::Async},
             {"roost_app_version", CommandMode::Sync},
             {"roost_update_check", CommandMode::Async},
             {"roost_builder_copy_current", CommandMode::Sync},
             {"roost_lfg_close", CommandMode::Async},
             {"game_link_preflight", CommandMode::Sync},
             {"roost_qa_dom_evidence", CommandMode::Sync},
             {"game_steam_spawn_probe", CommandMode::Async},
             {"roost_room_tools_select_frame", CommandMode::Async},
         }) {
        // The result is an optional index into the same table, so the test checks that it is
        // present, then that the entry there carries both the expected mode and the name that was
        // looked up.
        auto index = find_command(name);
        ASSERT_TRUE(index) << name;
        EXPECT_EQ(table[*index].mode, mode) << name;
        EXPECT_EQ(table[*index].name, name);
    }
}

TEST(CommandTable, NamesMatchExactly) {
    // The misses differ from real names by case, a trailing space, or one letter too few or too
    // many, so a lookup by prefix, trimmed text or folded case would fail here.
    for (auto miss : {"", "Get_settings", "get_settings ", "get_setting", "get_settingss", "GET_SETTINGS",
                      "roost_app_versio"})
        EXPECT_FALSE(find_command(miss)) << miss;
    // The length is given by hand: open_url has 8 characters and the ninth is the zero byte. Built
    // from the bare literal, the view would stop before that byte and match the real command.
    EXPECT_FALSE(find_command(std::string_view("open_url\0", 9)));
}

TEST_F(DispatcherTest, UnknownAndNotYetRegisteredNamesAnswerNotFound) {
    // The last name is in the table but has no body in this test, and it gets the same answer as
    // an invented one. The empty name gives a text with two spaces in a row, since it is put in as
    // it stands.
    for (auto name : {"roost_nope", "", "Roost_app_version", "roost_catalog_item"}) {
        auto reply = call(name);
        EXPECT_EQ(reply.kind, ReplyKind::RejectText);
        EXPECT_EQ(reply.body, fmt::format("Command {} not found", name));
    }
}

TEST_F(DispatcherTest, DiagnosticCommandsAnswerNotFoundOutsideQaMode) {
    // Counts entries into the body, which tells a call refused beforehand from one that ran and
    // had its answer replaced.
    std::atomic<int> ran{0};
    auto body = [&](CommandArgs&) -> CommandResult {
        ++ran;
        return std::string("null");
    };
    // Adding a diagnostic body is accepted without qa_mode; it is the call that gets refused, with
    // the same words as an unknown name.
    dispatcher.add("roost_qa_dom_evidence", body);
    dispatcher.add("game_steam_mint_probe", body);
    EXPECT_EQ(call("roost_qa_dom_evidence").body, "Command roost_qa_dom_evidence not found");
    EXPECT_EQ(call("game_steam_mint_probe").body, "Command game_steam_mint_probe not found");
    EXPECT_EQ(ran, 0);

    // The second dispatcher needs a shell of its own because a shell is tied to a dispatcher by
    // its invoke handler. The runtime is shared, and the counter goes from 0 to 1 because the same
    // body now runs.
    HeadlessShell qa_shell;
    Dispatcher qa(runtime, DispatcherOptions{.qa_mode = true});
    qa.add("roost_qa_dom_evidence", body);
    qa_shell.set_invoke_handler(qa.invoke_handler());
    auto id = qa_shell.invoke("roost_qa_dom_evidence", "{\"payload\":1}");
    EXPECT_EQ(qa_shell.wait_reply(id)->body, "null");
    EXPECT_EQ(ran, 1);
}

TEST_F(DispatcherTest, RequiredOptionalAndUnknownMembers) {
    dispatcher.add("roost_catalog_item", [](CommandArgs& args) -> CommandResult {
        // TRY leaves the lambda with the rejection when the member is missing or has the wrong
        // type, so the return below is reached with a real string.
        auto id = TRY(args.required<std::string>("id"));
        return "\"" + id + "\"";
    });
    dispatcher.add("roost_builder_new", [](CommandArgs& args) -> CommandResult {
        // Absent and null both come back as an empty optional without an error, but a value of the
        // wrong type is still refused: {"name":true} is a rejection and not "absent".
        auto name = TRY(args.optional<std::string>("name"));
        return name ? "\"" + *name + "\"" : std::string("\"absent\"");
    });

    auto missing = call("roost_catalog_item", "{}");
    EXPECT_EQ(missing.kind, ReplyKind::RejectText);
    EXPECT_EQ(missing.body, "invalid args `id` for command `roost_catalog_item`: command roost_catalog_item "
                            "missing required key id");
    EXPECT_EQ(call("roost_catalog_item", R"({"id":"x","extra":1})").body, "\"x\"");
    EXPECT_EQ(
        call("roost_catalog_item", R"({"id":5})").body,
        "invalid args `id` for command `roost_catalog_item`: invalid type: integer `5`, expected a string");
    // For a required argument null counts as a value of the wrong type, so the message differs
    // from the one for a missing key.
    EXPECT_EQ(call("roost_catalog_item", R"({"id":null})").body,
              "invalid args `id` for command `roost_catalog_item`: invalid type: null, expected a string");

    EXPECT_EQ(call("roost_builder_new", "{}").body, "\"absent\"");
    EXPECT_EQ(call("roost_builder_new", R"({"name":null})").body, "\"absent\"");
    EXPECT_EQ(call("roost_builder_new", R"({"name":"Kit"})").body, "\"Kit\"");
    EXPECT_EQ(call("roost_builder_new", R"({"name":true})").body,
              "invalid args `name` for command `roost_builder_new`: invalid type: boolean `true`, expected a "
              "string");
}

TEST_F(DispatcherTest, AKeyGivenTwiceAnywhereInAnArgumentRefusesTheCall) {
    std::atomic<int> bodies{0};
    dispatcher.add("roost_catalog_item", [&](CommandArgs& args) -> CommandResult {
        auto id = TRY(args.required<std::string>("id"));
        // Counted after the arguments were taken, so the counter stays where it is when a repeat
        // is refused.
        ++bodies;
        return "\"" + id + "\"";
    });
    dispatcher.add("roost_builder_new", [&](CommandArgs& args) -> CommandResult {
        auto name = TRY(args.optional<std::string>("name"));
        ++bodies;
        return name ? "\"" + *name + "\"" : std::string("\"absent\"");
    });
    // As the room commands take their operation: the whole value, for a
    // decoder of their own that must never meet a repeat.
    dispatcher.add("roost_room_apply", [&](CommandArgs& args) -> CommandResult {
        auto op = TRY(args.required<json::Value>("op"));
        ++bodies;
        // Keys are written in their stored order, so the answer can be compared with the payload
        // text character by character.
        return json::to_string(op, {.key_order = json::KeyOrder::AsStored});
    });
    struct Case {
        char const* command;
        char const* payload;
        char const* answer; // the resolved value, or the rejection after "invalid args "
    };
    for (auto [command, payload, answer] : std::initializer_list<Case>{
             {"roost_catalog_item", R"({"id":"a","id":"b"})",
              "`id` for command `roost_catalog_item`: duplicate field `id`"},
             {"roost_catalog_item", R"({"id":"a","\u0069d":"a"})",
              "`id` for command `roost_catalog_item`: duplicate field `id`"},
             {"roost_builder_new", R"({"name":null,"name":"Kit"})",
              "`name` for command `roost_builder_new`: duplicate field `name`"},
             {"roost_room_apply", R"({"op":{"type":"ShapePut","shape":{"id":"s1","id":"s2"}}})",
              "`op` for command `roost_room_apply`: duplicate field `id`"},
             {"roost_room_apply", R"({"op":{"type":"PlanImport","plan":{"squads":[{"n":1},{"n":1,"n":2}]}}})",
              "`op` for command `roost_room_apply`: duplicate field `n`"},
             // The first repeat in the text is the one named.
             {"roost_room_apply", R"({"op":{"a":{"b":1,"b":2},"a":0}})",
              "`op` for command `roost_room_apply`: duplicate field `b`"},
             {"roost_room_apply", R"({"op":{"type":"Chat","type":"Chat"}})",
              "`op` for command `roost_room_apply`: duplicate field `type`"},
             // One name in sibling objects, or at two depths, is no repeat.
             {"roost_room_apply", R"({"op":{"a":{"k":1},"b":{"k":2},"k":{"k":[{"k":3}]}}})",
              R"({"a":{"k":1},"b":{"k":2},"k":{"k":[{"k":3}]}})"},
             // A member that no argument names is ignored, repeated or not.
             {"roost_catalog_item", R"({"id":"x","extra":1,"extra":2})", R"("x")"},
         }) {
        auto reply = call(command, payload);
        // Rejections in the table begin with a backtick and resolved JSON values do not, so the
        // first character tells which reply kind the row expects.
        if (answer[0] == '`') {
            EXPECT_EQ(reply.kind, ReplyKind::RejectText) << payload;
            EXPECT_EQ(reply.body, std::string("invalid args ") + answer) << payload;
        } else {
            EXPECT_EQ(reply.kind, ReplyKind::Resolve) << payload;
            EXPECT_EQ(reply.body, answer) << payload;
        }
    }
    // Two rows resolve: the one with the same name in sibling and nested objects, and the one
    // whose repeated member no argument asks for.
    EXPECT_EQ(bodies, 2);

    // A large object is checked as closely as a small one.
    std::string wide = R"({"op":{)";
    // Writes k0 to k39, then k17 once more with 22 other keys in between, so comparing neighbours
    // would not find the repeat.
    for (int i = 0; i < 40; ++i)
        wide += fmt::format(R"("k{}":{},)", i, i);
    wide += R"("k17":0}})";
    EXPECT_EQ(call("roost_room_apply", wide).body,
              "invalid args `op` for command `roost_room_apply`: duplicate field `k17`");

    // An asynchronous command refuses it from its task.
    dispatcher.add("roost_lfg_close", [&](CommandArgs& args) -> CommandResult {
        auto id = TRY(args.required<std::string>("id"));
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        ++bodies;
        return fmt::format("[\"{}\",{}]", id, revision);
    });
    // The id is read without trouble first; the repeat is reported when expectedRevision is asked
    // for, so the message names that argument. The counter below therefore still stands at 2.
    EXPECT_EQ(call("roost_lfg_close", R"({"id":"p1","expectedRevision":7,"expectedRevision":8})").body,
              "invalid args `expectedRevision` for command `roost_lfg_close`: duplicate field "
              "`expectedRevision`");
    EXPECT_EQ(bodies, 2);
}

TEST_F(DispatcherTest, IntegerArgumentsAreNeverWrappedOrGuessed) {
    dispatcher.add("roost_equipment_adopt_optimizer", [](CommandArgs& args) -> CommandResult {
        // The arguments are read in this order and the first failure ends the body, which is why
        // the rejections below name requestGeneration although candidateIndex is valid in each of
        // them.
        auto generation = TRY(args.required<std::uint64_t>("requestGeneration"));
        auto index = TRY(args.required<std::uint64_t>("candidateIndex"));
        return fmt::format("[{},{}]", generation, index);
    });
    auto prefix =
        std::string("invalid args `requestGeneration` for command `roost_equipment_adopt_optimizer`: ");
    EXPECT_EQ(call("roost_equipment_adopt_optimizer", R"({"requestGeneration":-1,"candidateIndex":0})").body,
              prefix + "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call("roost_equipment_adopt_optimizer", R"({"requestGeneration":1.5,"candidateIndex":0})").body,
              prefix + "invalid type: floating point `1.5`, expected u64");
    // How the number is written decides its type, not its value: 2.0 is a whole number and is
    // refused just like 1.5.
    EXPECT_EQ(call("roost_equipment_adopt_optimizer", R"({"requestGeneration":2.0,"candidateIndex":0})").body,
              prefix + "invalid type: floating point `2.0`, expected u64");
    // This is the largest 64-bit unsigned value. On a way through a double it would round to
    // 18446744073709551616, so the unchanged digits show that it was read as an integer.
    EXPECT_EQ(call("roost_equipment_adopt_optimizer",
                   R"({"requestGeneration":18446744073709551615,"candidateIndex":3})")
                  .body,
              "[18446744073709551615,3]");
}

TEST_F(DispatcherTest, StatesAreTakenFirstAndStopTheCall) {
    std::atomic<int> bodies{0};
    dispatcher.add("roost_catalog_item", [&](CommandArgs& args) -> CommandResult {
        // The state is asked for before the payload argument. The first call has neither a state
        // nor an id, and its rejection speaks of the state, so the order of these two lines
        // decides the answer.
        auto state = TRY(args.state<FakeDesktop>("state"));
        auto id = TRY(args.required<std::string>("id"));
        ++bodies;
        return fmt::format("[{},\"{}\"]", state->value, id);
    });
    // No state yet: the payload is not even looked at.
    auto reply = call("roost_catalog_item", "{}");
    EXPECT_EQ(reply.kind, ReplyKind::RejectText);
    EXPECT_NE(reply.body.find("`state`"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("roost_catalog_item"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("not managed"), std::string::npos) << reply.body;
    EXPECT_EQ(bodies, 0);

    // The state is handed over after the handler was installed and a call was made, so it has to
    // be looked up at each call and not once at registration.
    shell.manage(std::make_shared<FakeDesktop>());
    EXPECT_EQ(call("roost_catalog_item", R"({"id":"a"})").body, "[7,\"a\"]");
    EXPECT_EQ(bodies, 1);
}

TEST_F(DispatcherTest, BodyFailuresRejectWithTheCommandErrorObject) {
    dispatcher.add("roost_builder_save", [](CommandArgs&) -> CommandResult {
        return std::unexpected(command_error_new("state_unavailable", "Desktop state is unavailable."));
    });
    // The JSON text given to the rejection arrives as it is, here a bare string instead of an
    // object with a code. As open_url is asynchronous, this failure also has to travel back from a
    // task.
    dispatcher.add("open_url", [](CommandArgs&) -> CommandResult {
        return std::unexpected(Rejection::json("\"could not open\""));
    });
    auto reply = call("roost_builder_save");
    EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_EQ(reply.body,
              R"({"code":"state_unavailable","message":"Desktop state is unavailable.","retryable":false})");
    EXPECT_EQ(call("open_url", R"({"url":"x"})").body, "\"could not open\"");
}

TEST_F(DispatcherTest, SyncCommandsRunOnTheCallingThreadAndAsyncOnesOnAWorker) {
    auto here = std::this_thread::get_id();
    std::atomic<bool> sync_here{false};
    std::atomic<bool> async_elsewhere{false};
    dispatcher.add("roost_builder_snapshot", [&](CommandArgs&) -> CommandResult {
        sync_here = std::this_thread::get_id() == here;
        return std::string("1");
    });
    dispatcher.add("roost_equipment_options", [&](CommandArgs&) -> CommandResult {
        async_elsewhere = std::this_thread::get_id() != here;
        return std::string("2");
    });
    auto sync_id = shell.invoke("roost_builder_snapshot");
    // Reads the reply without waiting, which holds just because a synchronous body runs inside
    // invoke. The asynchronous command below goes through call, which waits.
    EXPECT_TRUE(shell.reply(sync_id)); // answered before invoke returned
    EXPECT_EQ(call("roost_equipment_options").body, "2");
    EXPECT_TRUE(sync_here);
    EXPECT_TRUE(async_elsewhere);
}

TEST_F(DispatcherTest, AsyncArgumentFailuresArriveFromTheTask) {
    // Keeps the body waiting until the test has seen that there is no reply yet. Without the gate
    // a quick worker could answer before that check, and the test would fail now and then.
    std::promise<void> release;
    auto gate = release.get_future().share();
    dispatcher.add("roost_lfg_close", [gate](CommandArgs& args) -> CommandResult {
        gate.wait();
        auto id = TRY(args.required<std::string>("id"));
        // A string is not turned into a number: "7" in quotes is refused for an i64 although its
        // digits would fit.
        auto revision = TRY(args.required<std::int64_t>("expectedRevision"));
        return fmt::format("[\"{}\",{}]", id, revision);
    });
    auto id = shell.invoke("roost_lfg_close", R"({"id":"p1","expectedRevision":"7"})");
    EXPECT_FALSE(shell.reply(id)); // taken, not answered yet
    release.set_value();
    auto reply = shell.wait_reply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "invalid args `expectedRevision` for command `roost_lfg_close`: invalid type: "
                           "string \"7\", expected i64");
}

TEST_F(DispatcherTest, AsyncCallsRunConcurrentlyAndAreAnsweredOnceEvenWhenThePageIsGone) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> finished{0};
    dispatcher.add("roost_library_sync", [&, gate](CommandArgs& args) -> CommandResult {
        // Both tasks stop here until the window is closed, so neither answer can go out while the
        // page still exists.
        gate.wait();
        auto id = TRY(args.required<std::string>("id"));
        ++finished;
        return "\"" + id + "\"";
    });
    auto first = shell.invoke("roost_library_sync", R"({"id":"a"})");
    auto second = shell.invoke("roost_library_sync", R"({"id":"b"})");
    ASSERT_TRUE(shell.close("main"));
    release.set_value();
    // Joining waits for the tasks themselves, so no further answer can arrive and the counts read
    // below are final.
    runtime.join();
    EXPECT_EQ(finished, 2);
    for (auto id : {first, second}) {
        EXPECT_EQ(shell.answer_count(id), 1);
        EXPECT_TRUE(shell.answered_after_page_gone(id));
    }
}

TEST_F(DispatcherTest, PayloadThatIsNotAnObjectFailsTheFirstPayloadArgument) {
    dispatcher.add("roost_catalog_item", [](CommandArgs& args) -> CommandResult {
        auto id = TRY(args.required<std::string>("id"));
        return "\"" + id + "\"";
    });
    EXPECT_EQ(call("roost_catalog_item", "[1]").body,
              "invalid args `id` for command `roost_catalog_item`: invalid type: sequence, expected a map");
    // The text ends in the middle of the object. Just the start of the message is compared, which
    // leaves the wording of the parse error open.
    auto broken = call("roost_catalog_item", "{\"id\":");
    EXPECT_TRUE(broken.body.starts_with("invalid args `id` for command `roost_catalog_item`: "))
        << broken.body;
}

// A builtin acts on the window the call came from, and its permission depends on the label as well
// as the command. The calls vary one of them at a time: main toggles its own maximised state while
// players stays as it was, and players may minimize but not read inner_size.
TEST_F(DispatcherTest, BuiltinsAreCheckedAgainstTheCallingWindow) {
    WindowConfig players;
    players.label = "players";
    ASSERT_TRUE(shell.create_window(players));
    WindowConfig elsewhere;
    elsewhere.label = "elsewhere";
    ASSERT_TRUE(shell.create_window(elsewhere));

    EXPECT_EQ(call("plugin:window|is_maximized").body, "false");
    EXPECT_EQ(call("plugin:window|toggle_maximize").body, "null");
    EXPECT_EQ(call("plugin:window|is_maximized").body, "true");
    EXPECT_EQ(call("plugin:window|is_maximized", "{}", "players").body, "false");
    // The version comes from the DispatcherOptions of the fixture and is answered as a JSON
    // string, hence the quotes inside the text.
    EXPECT_EQ(call("plugin:app|version").body, "\"1.6.0\"");

    auto refused = call("plugin:window|inner_size", "{}", "players");
    EXPECT_EQ(refused.kind, ReplyKind::RejectText);
    EXPECT_EQ(refused.body, "Command plugin:window|inner_size not allowed by ACL");
    // Even main is refused here, so that label is no pass for whatever the window plugin offers.
    EXPECT_EQ(call("plugin:window|set_position", "{}", "main").body,
              "Command plugin:window|set_position not allowed by ACL");
    EXPECT_EQ(call("plugin:event|listen", "{}", "elsewhere").body,
              "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(call("plugin:window|minimize", "{}", "players").body, "null");
    EXPECT_EQ(shell.is_minimised("players"), true);
    EXPECT_EQ(shell.is_minimised("main"), false);
}

TEST(DispatcherWiring, RegisteringANameOutsideTheTableOrTwiceAborts) {
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher(runtime, {});
    auto body = [](CommandArgs&) -> CommandResult { return std::string("null"); };
    // The statement runs in a child process that is expected to die with this text on its error
    // output. This process lives on with its table of bodies unchanged, so the next line can still
    // add a real name.
    EXPECT_DEATH(dispatcher.add("roost_made_up", body), "not a command of the table");
    dispatcher.add("get_settings", body);
    EXPECT_TRUE(dispatcher.is_registered("get_settings"));
    EXPECT_DEATH(dispatcher.add("get_settings", body), "registered twice");
}

} // namespace
} // namespace roost
