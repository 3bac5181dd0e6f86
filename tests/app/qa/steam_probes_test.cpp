// The Steam helper probes through the dispatcher of a QA launch: the headless
// shell, this program's own executable as the helper (its QA route in an
// owned temp profile, the stand-in Steam library for real mints) and a fake
// or real game client.

#include "app/dispatcher.hpp"
#include "app/game_link/game_steam_sdk.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/steam_probes.hpp"
#include "base/json.hpp"
#include "platform/single_instance.hpp"
#include "shell/headless_shell.hpp"
#include "support/process_decoy.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

// Its 17 digits matter twice: an owner one digit shorter is refused as invalid, and the length is
// part of the ticket size expected from the stub.
constexpr char const* kOwner = "76561190000000001";

std::string read_all(Path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ticket files in the private runtime folder.
std::vector<std::string> ticket_files() {
    // A private folder that is missing or cannot be opened gives an empty list. Folder order is
    // not defined, so the names are sorted to make comparisons and failure texts steady.
    std::vector<std::string> names;
    auto dir = single_instance_private_dir();
    std::error_code error;
    if (dir)
        for (auto const& entry : std::filesystem::directory_iterator(*dir, error))
            if (entry.path().filename().string().starts_with("tarnockroost-ticket"))
                names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own profile, runtime folder and environment, and sends its commands through
// the shell to the dispatcher as a page would. The dispatcher is declared after the runtime it was
// given, so it is destroyed first.
class SteamProbes : public ::testing::Test {
protected:
    // Tests that need no game client share this lock, and the one that runs a decoy client takes
    // it alone. Without it, a decoy seen in the process list would stop a mint here with
    // GameRunning.
    test::DecoyLock decoy_lock{test::DecoyLock::Mode::Shared};
    // The process id and the test name keep tests that run side by side out of each other's
    // folders.
    Path dir = qa_temp_folder() / ("tarnockroost-qa-probes-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    HeadlessShell shell;
    AsyncRuntime async{AsyncRuntime::Sizes{4, 1}};
    std::unique_ptr<Dispatcher> dispatcher;
    // Read while the fixture is built, before SetUp replaces the variable. An empty value means it
    // was not set, and TearDown then removes it instead of setting it to an empty text.
    std::optional<std::string> runtime_before = qa_env("XDG_RUNTIME_DIR");

    void SetUp() override {
        // Process ids come round again, so a folder left by an earlier run may be in the way.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        ::setenv("BASTION_DATA_DIR", dir.c_str(), 1);
        // A config with nothing in it leaves the stub to its defaults, with which a mint succeeds;
        // a test changes the stub's behaviour by writing this file anew.
        std::ofstream(dir / "stub.conf") << "\n";
        ::setenv("ROOST_STEAM_STUB_CONFIG", (dir / "stub.conf").c_str(), 1);
        ASSERT_TRUE(qa_owned_temp_profile()) << dir;
        // A runtime folder of this test's own, so other programs' tickets stay out of sight.
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        // This must hold before any test runs: if the private folder were another one, the check
        // for leftover tickets would look in the wrong place.
        ASSERT_EQ(single_instance_private_dir().value_or(Path()), dir / "run");
        wire(true, {.executable = Path(ROOST_APP_BINARY)});
    }
    void TearDown() override {
        // Work still running could use the folder or write a ticket, so it is joined first. The
        // tickets are counted while the variable still points to this test's folder; only then is
        // the environment put back and the folder deleted.
        async.join();
        EXPECT_EQ(ticket_files(), std::vector<std::string>{}) << "a ticket file was left behind";
        if (runtime_before)
            ::setenv("XDG_RUNTIME_DIR", runtime_before->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("ROOST_STEAM_STUB_CONFIG");
        ::unsetenv("BASTION_DATA_DIR");
        std::filesystem::remove_all(dir);
    }
    // A test may call this again to change the helper or the mode. The old dispatcher is destroyed
    // before the shell gets the new handler, so no command may be under way.
    void wire(bool qa_mode, MintProbeOptions helper) {
        dispatcher = std::make_unique<Dispatcher>(async, DispatcherOptions{.qa_mode = qa_mode});
        register_steam_probe_commands(*dispatcher, std::move(helper));
        shell.set_invoke_handler(dispatcher->invoke_handler());
    }
    HeadlessShell::Reply call(std::string command, std::string payload) {
        auto reply = shell.wait_reply(shell.invoke(std::move(command), std::move(payload)), 60s);
        EXPECT_TRUE(reply) << "no answer";
        // A missing answer becomes a rejection, so the caller's own checks fail with a readable
        // text and no empty optional is read.
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no reply"});
    }
    json::Value report(std::string command, std::string payload) {
        auto reply = call(command, payload);
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << command << " " << payload << ": " << reply.body;
        return json::parse(reply.body).value_or(json::Value{});
    }
};

// JSON null reads as "null", and a missing member or another type as "?", so a dropped member
// cannot pass for one that is null.
std::string text(json::Value const& v, std::string_view key) {
    auto const* m = v.find(key);
    return m && m->is_string() ? m->as_string() : (m && m->is_null() ? "null" : "?");
}
// A missing, null or non-integer member gives -1, which also fails the checks for "at least 0".
std::int64_t number(json::Value const& v, std::string_view key) {
    auto const* m = v.find(key);
    return m && m->is_number() ? m->as_number().to_i64().value_or(-1) : -1;
}
// The flag comes back as text so that a missing one ("?") differs from false.
std::string flag(json::Value const& v, std::string_view key) {
    auto const* m = v.find(key);
    return m && m->is_bool() ? (m->as_bool() ? "true" : "false") : "?";
}

TEST_F(SteamProbes, SpawnProbeRunsTheHelperOrTheSleepingShell) {
    // ok goes with exit code 12, the answer expected of a helper that only holds. The fake ticket
    // ends with code 0, so those rows expect stage "ok" and yet ok "false".
    struct Case {
        std::string payload;
        std::string stage;
        std::int64_t exit_code;
        std::string ok;
        std::int64_t ticket_bytes;
        std::int64_t at_least_ms;
    };
    Case const cases[] = {
        // The helper's QA route: hold, then 12.
        {R"({"holdMs":200})", "exited", 12, "true", 0, 200},
        // No hold given still sets the variable ("0") and ends at once.
        {R"({})", "exited", 12, "true", 0, 0},
        {R"({"holdMs":null,"mode":null,"fakeTicket":null})", "exited", 12, "true", 0, 0},
        // The fake ticket: 240 bytes of "A", measured and removed.
        {R"({"holdMs":200,"fakeTicket":true})", "ok", 0, "false", 240, 200},
        // The shell stand-in of the PowerShell child sleeps and exits 12.
        {R"({"mode":"powershell","holdMs":500})", "exited", 12, "true", 0, 500},
        {R"({"mode":"powershell","fakeTicket":true})", "exited", 12, "true", 0, 0},
        // Only the exact word selects it: this is the helper writing its ticket.
        {R"({"mode":"PowerShell","fakeTicket":true})", "ok", 0, "false", 240, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        auto r = report("game_steam_spawn_probe", c.payload);
        // The count pins the set of members: adding or dropping one has to be matched here.
        EXPECT_EQ(r.as_object().size(), 15u);
        EXPECT_EQ(text(r, "stage"), c.stage);
        EXPECT_EQ(number(r, "exit_code"), c.exit_code);
        EXPECT_EQ(flag(r, "ok"), c.ok);
        EXPECT_EQ(number(r, "ticket_file_bytes"), c.ticket_bytes);
        // The same number is expected from the file and from the parsed ticket; 0 in the table
        // also means that no ticket was parsed, which the next check relies on.
        EXPECT_EQ(number(r, "parsed_ticket_len"), c.ticket_bytes);
        EXPECT_EQ(flag(r, "parsed_ticket_ok"), c.ticket_bytes ? "true" : "false");
        // Starting the helper takes time of its own, so the hold is only a lower limit.
        EXPECT_GE(number(r, "elapsed_ms"), c.at_least_ms);
        EXPECT_EQ(text(r, "error_kind"), "null");
        EXPECT_EQ(text(r, "os_error"), "null");
        EXPECT_EQ(flag(r, "job_attached"), "true");
        EXPECT_GT(number(r, "loop_iterations"), 0);
        EXPECT_EQ(text(r, "stderr_head"), "");
    }
}

TEST_F(SteamProbes, SpawnProbeCapsTheHoldAndRedactsItsStandardError) {
    // A helper stand-in that tells what it was given and writes a long hex run.
    auto script = dir / "helper.sh";
    // The three reads show that owner, library and ticket path arrive as lines on standard input.
    // The library is cut to its file name, since its folder may differ. printf pads 0 to 80 digits
    // and tr makes each an "a", which gives an 80-digit hex run to redact.
    std::ofstream(script)
        << "#!/bin/sh\nread owner\nread lib\nread ticket\n"
           "printf '  hold=%s fake=%s owner=%s lib=%s ' \"$TARNOCKROOST_QA_HELPER_HOLD_MS\" "
           "\"${TARNOCKROOST_QA_HELPER_FAKE_TICKET:-no}\" \"$owner\" \"${lib##*/}\" >&2\n"
           "printf '%080d done\\n' 0 | tr 0 a >&2\nexit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    wire(true, {.executable = script});

    // The request for 25000 ms is cut to 10000 before the helper sees it. This script only prints
    // the value and does not sleep, so the test stays quick.
    auto r = report("game_steam_spawn_probe", R"({"holdMs":25000,"fakeTicket":true})");
    EXPECT_EQ(text(r, "stage"), "exited");
    EXPECT_EQ(number(r, "exit_code"), 3);
    EXPECT_EQ(flag(r, "ok"), "false");
    // Blanks at both ends are trimmed, the hex run is replaced as a whole, and the words around it
    // survive.
    EXPECT_EQ(text(r, "stderr_head"),
              "hold=10000 fake=1 owner=0 lib=tarnockroost-qa-spawn-probe-missing.dll <redacted-hex> done");
    EXPECT_GT(number(r, "stderr_bytes"), 80);
    EXPECT_EQ(number(r, "stdout_bytes"), 0);

    // A program that cannot start is the runner's failing step.
    wire(true, {.executable = dir / "missing-helper"});
    r = report("game_steam_spawn_probe", "{}");
    EXPECT_EQ(text(r, "stage"), "spawn");
    EXPECT_EQ(text(r, "error_kind"), "NotFound");
    EXPECT_GT(number(r, "os_error"), 0);
    // No process ever ran, so there is no exit code, and null keeps that apart from a code of 0.
    EXPECT_EQ(text(r, "exit_code"), "null");
}

TEST_F(SteamProbes, MintProbeMintsWithTheStubAndKeepsTheTicketToItself) {
    auto r = report("game_steam_mint_probe", fmt::format(R"({{"owner":"{}"}})", kOwner));
    EXPECT_EQ(r.as_object().size(), 10u);
    EXPECT_EQ(text(r, "stage"), "ok");
    EXPECT_EQ(number(r, "exit_code"), 0);
    EXPECT_EQ(text(r, "child_error_stage"), "null");
    EXPECT_EQ(flag(r, "parsed_ticket_ok"), "true");
    // The stub's ticket: "roost-steam-stub-ticket:" and the SteamID.
    EXPECT_EQ(number(r, "parsed_ticket_len"), 41);
    EXPECT_EQ(number(r, "ticket_file_bytes"), 41);
    EXPECT_EQ(number(r, "stdout_bytes"), 0);
    auto hex = std::string("726f6f73742d737465616d2d737475622d7469636b6574");
    auto log = read_all(dir / "tarnockroost.log");
    // Neither the report nor the log may hold the ticket; its length is all that may be told.
    for (auto const& where : {json::to_string(r), log}) {
        EXPECT_EQ(where.find(hex), std::string::npos) << where;
        EXPECT_EQ(where.find("roost-steam-stub-ticket"), std::string::npos) << where;
    }
    // The library folder goes with the probe.
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("game-sdk-")) << entry.path();

    // A helper that is refused by the stub: its exit code.
    std::ofstream(dir / "stub.conf") << "logged_on=false\n";
    // The stub's new config takes effect without new wiring, because each probe starts a fresh
    // helper. The refusal shows as an exit code, with no ticket bytes.
    r = report("game_steam_mint_probe", fmt::format(R"({{"owner":"{}"}})", kOwner));
    EXPECT_EQ(text(r, "stage"), "exited");
    EXPECT_EQ(number(r, "exit_code"), 15);
    EXPECT_EQ(number(r, "ticket_file_bytes"), 0);
}

TEST_F(SteamProbes, MintProbeStopsAtItsEarlyStages) {
    // What the early stops have in common: no helper was started, so there is no exit code, no
    // child error and no attached job, but the report is still complete enough to carry a stage
    // and a time.
    auto stopped = [](json::Value const& r, std::string const& stage) {
        EXPECT_EQ(text(r, "stage"), stage);
        EXPECT_EQ(text(r, "exit_code"), "null");
        EXPECT_EQ(text(r, "child_error_stage"), "null");
        EXPECT_EQ(flag(r, "job_attached"), "false");
        EXPECT_EQ(number(r, "ticket_file_bytes"), 0);
        EXPECT_GE(number(r, "elapsed_ms"), 0);
    };
    stopped(report("game_steam_mint_probe", R"({"owner":"7656119000000000"})"),
            "session_start_failed:InvalidOwner");

    // Another ticket session holds the slot for the whole wait.
    {
        // The session lives in this block only, so its slot is free again for the cases below,
        // which would otherwise end as Busy too. The probe does not give up at once but waits at
        // least 1500 ms for the slot.
        auto sdk = steam_sdk_prepare(dir);
        ASSERT_TRUE(sdk);
        auto held = steam_ticket_request(kOwner, *sdk);
        ASSERT_TRUE(held);
        auto r = report("game_steam_mint_probe", fmt::format(R"({{"owner":"{}"}})", kOwner));
        stopped(r, "session_start_failed:Busy");
        EXPECT_GE(number(r, "elapsed_ms"), 1500);
    }

    // The game client, in a /proc of our own; a /proc that cannot be read.
    test::FakeProc proc(dir / "proc");
    proc.add(1, "systemd", "/sbin/init");
    // Linux cuts a process name to 15 characters, which is why the short name ends in "-W" while
    // the path has the full one.
    proc.add(900, "TarnockClient-W", "/opt/wine/TarnockClient-Win64-Shipping.exe");
    stopped(json::parse(steam_mint_probe_run(
                            kOwner, dir, {.executable = Path(ROOST_APP_BINARY), .proc_root = proc.root()}))
                .value_or(json::Value{}),
            "game_closed_check_failed:GameRunning");
    // A process list that cannot be read is not taken as "no game is running"; the mint stops with
    // a stage of its own.
    stopped(
        json::parse(steam_mint_probe_run(
                        kOwner, dir, {.executable = Path(ROOST_APP_BINARY), .proc_root = dir / "no-proc"}))
            .value_or(json::Value{}),
        "game_closed_check_failed:ProcessCheckFailed");
    // A data folder that is not there.
    stopped(json::parse(steam_mint_probe_run(kOwner, dir / "missing")).value_or(json::Value{}),
            "sdk_prepare_failed");
}

TEST_F(SteamProbes, RefusedOutsideAnOwnedProfileOrWithoutAnOwner) {
    // The body is itself a JSON string, so the quotes belong to it. A missing owner and a null one
    // get the same answer as a wrong profile, while a value of the wrong type is rejected as plain
    // text.
    auto refused = [&](std::string command, std::string payload) {
        auto reply = call(command, payload);
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson) << command << payload;
        EXPECT_EQ(reply.body, "\"not_available\"") << command << payload;
    };
    refused("game_steam_mint_probe", "{}");
    refused("game_steam_mint_probe", R"({"owner":null})");
    // A wrong type is the dispatcher's refusal, before the command runs.
    EXPECT_EQ(call("game_steam_spawn_probe", R"({"holdMs":-1})").kind, ReplyKind::RejectText);

    ::unsetenv("BASTION_DATA_DIR");
    // The profile is checked on each command and not once at registration, so taking the variable
    // away after the wiring is enough to be refused.
    refused("game_steam_spawn_probe", R"({"holdMs":200})");
    refused("game_steam_mint_probe", fmt::format(R"({{"owner":"{}"}})", kOwner));
    ::setenv("BASTION_DATA_DIR", (qa_temp_folder() / "roost-not-qa").c_str(), 1);
    refused("game_steam_spawn_probe", "{}");
    ::setenv("BASTION_DATA_DIR", dir.c_str(), 1);

    // An ordinary launch does not know them.
    wire(false, {.executable = Path(ROOST_APP_BINARY)});
    // The commands are registered here as well, and the profile is a valid one. The mode of the
    // launch alone makes the dispatcher answer as if the name were unknown.
    auto reply = call("game_steam_spawn_probe", "{}");
    EXPECT_EQ(reply.body, "Command game_steam_spawn_probe not found");
}

TEST(SteamProbesGame, MintProbeRefusesWhileTheGameClientRuns) {
    // Taken before the decoy starts and, being declared first, released after the decoy is gone,
    // so no sharing test can see the decoy. That is also why this test stands outside the fixture,
    // which holds the lock in shared mode.
    test::DecoyLock lock(test::DecoyLock::Mode::Exclusive);
    auto dir = qa_temp_folder() / ("tarnockroost-qa-probes-game-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    test::Decoy game("TarnockClient-Win64-Shipping.exe");
    // No proc_root is given, so the decoy has to be found among the real processes, by the name it
    // runs under.
    auto r = json::parse(steam_mint_probe_run(kOwner, dir, {.executable = Path(ROOST_APP_BINARY)}))
                 .value_or(json::Value{});
    EXPECT_EQ(text(r, "stage"), "game_closed_check_failed:GameRunning");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace roost
