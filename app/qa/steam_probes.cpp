/*
 * Runs the Steam ticket helper as a child process and turns the end of that run into one JSON
 * report. Both probes share a path: get a ticket file path, build a three-line input (owner,
 * library, ticket path), run the child, measure and remove the ticket file, then write the report.
 * The spawn probe needs no session or game check, while the mint probe passes through both first
 * and stops at the first step that fails, with a report naming it. The ticket file is taken
 * straight after the run, before its outcome is looked at, so each way a run can end goes through
 * the same cleanup. The command handlers at the end check the profile before they start either
 * probe.
 */
#include "app/qa/steam_probes.hpp"

#include "app/dispatcher.hpp"
#include "app/game_link/game_steam_helper.hpp"
#include "app/game_link/game_steam_sdk.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

// POSIX has the program declare this variable itself.
extern char** environ;

namespace roost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStderrHeadMax = 200;

// The steady clock keeps wall clock changes out of the result. Part milliseconds are cut off, so
// 1.9 ms gives 1. `start` must not lie in the future, as the unsigned cast would turn a negative
// count into a huge one.
std::uint64_t millis_since(Clock::time_point start) {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// This process's environment with `overrides` ("NAME=value") put in place
// of the variables they name.
std::vector<std::string> child_environment(std::vector<std::string> const& overrides) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without "=" counts as all name, since `substr` with `npos` takes the whole
        // text.
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        // Whole names are compared: the override "A=1" drops an inherited "A=0" but keeps "AB=2".
        for (auto const& o : overrides)
            replaced = replaced || std::string_view(o).substr(0, o.find('=')) == name;
        if (!replaced)
            out.emplace_back(text);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// The size on disk and the outcome of the read are kept apart, so a report can show a file that
// was there but gave no usable bytes. `parsed` means only that the bounded read gave at least one
// byte; the content is not decoded here.
struct TicketFileFacts {
    std::uint64_t file_bytes = 0;
    bool parsed = false;
    std::uint64_t parsed_len = 0;
};

// Measures the ticket file, then removes it and its ".tmp" sibling. The
// bytes themselves go nowhere.
TicketFileFacts take_ticket_file(Path const& path) {
    TicketFileFacts facts;
    struct stat st {};
    // A file that cannot be examined leaves the size 0, the same as an empty one.
    if (::stat(path.c_str(), &st) == 0)
        facts.file_bytes = std::uint64_t(st.st_size);
    if (auto bytes = read_file_bounded(path, kSteamTicketMaxBytes); bytes && !bytes->empty()) {
        facts.parsed = true;
        facts.parsed_len = bytes->size();
    }
    // The `error_code` overloads report failure without throwing, so a file the child never made
    // does not cost the report.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    auto temp = path;
    // `+=` appends to the file name itself, where `/=` would add a path component.
    temp += ".tmp";
    std::filesystem::remove(temp, ignored);
    return facts;
}

// Redaction comes before the cut. The other way round, a long hexadecimal run starting just before
// the limit would be cut to a few digits, too short to be seen as a long run.
std::string stderr_head(std::string const& bytes) {
    auto text = redact_hex_runs(trim_white_space(utf8_decode_lossy(bytes)));
    return std::string(utf8_prefix(text, kStderrHeadMax));
}

// The stage word of an outcome that is not an exit.
std::string_view outcome_word(HelperOutcome const& outcome) {
    // The result is a view, so callers use it while `outcome` is still alive.
    switch (outcome.kind) {
    case HelperOutcome::Kind::TimedOut:
        return "timeout";
    case HelperOutcome::Kind::Cancelled:
        return "cancelled";
    case HelperOutcome::Kind::OutputTooLarge:
        return "output_too_large";
    case HelperOutcome::Kind::Failed:
        return outcome.failure.stage;
    case HelperOutcome::Kind::Exited:
        return "exited";
    case HelperOutcome::Kind::Succeeded:
        return "ok";
    }
    return "exited";
}

// Success is reported as 0, an exit with its own code, and an ending without a code, such as a
// timeout, as nothing, which the reports write as null.
std::optional<std::int64_t> exit_code_of(HelperOutcome const& outcome) {
    if (outcome.kind == HelperOutcome::Kind::Succeeded)
        return 0;
    if (outcome.kind == HelperOutcome::Kind::Exited)
        return outcome.exit_code;
    return std::nullopt;
}

// Writes null for a missing value instead of leaving the key out, so the set of keys in a report
// stays fixed.
void member_optional_i64(json::Writer& w, std::string_view key, std::optional<std::int64_t> value) {
    if (value)
        w.member_i64(key, *value);
    else
        w.member_null(key);
}

// The shell child that stands in for the PowerShell one: it takes its input
// as the child it stands in for does (so that the write of it never meets a
// child already gone), sleeps for the hold, given as an argument, and exits
// with 12.
HelperCommand sleeping_shell_command(std::uint64_t hold_ms) {
    // The "sh" after the script becomes `$0`, which makes the hold `$1`. The hold turns into
    // seconds with three padded decimals: 1500 gives "1.500" and 50 gives "0.050", where unpadded
    // digits would read as half a second.
    return HelperCommand{
        .program = "/bin/sh",
        .args = {"-c", "cat >/dev/null; sleep \"$1\"; exit 12", "sh",
                 fmt::format("{}.{:03}", hold_ms / 1000, hold_ms % 1000)},
        .stdout_pipe = true,
    };
}

} // namespace

std::optional<std::string> steam_spawn_probe_run(Path const& executable, SpawnProbeRequest const& request) {
    // A missing hold is 0 and a long one is capped: 60000 becomes 10000.
    auto hold = std::min(request.hold_ms.value_or(0), kSpawnProbeHoldMaxMs);
    auto library = qa_temp_folder() / std::string(kSpawnProbeMissingLibrary);
    auto ticket_file = steam_ticket_file_new();
    if (!ticket_file)
        return std::nullopt;
    // Points into `ticket_file`, which therefore has to stay in scope until the file has been
    // taken.
    Path const* ticket_path = &ticket_file->path();
    auto input =
        "0\n" + utf8_decode_lossy(library.string()) + "\n" + utf8_decode_lossy(ticket_path->string()) + "\n";

    std::vector<std::string> overrides;
    HelperCommand command;
    // Any other mode, a missing one included, runs the executable. The shell gets its hold as an
    // argument, the helper through its environment.
    if (request.mode == "powershell") {
        command = sleeping_shell_command(hold);
    } else {
        command = HelperCommand{.program = executable, .args = {"--steam-ticket"}};
        overrides.push_back(fmt::format("TARNOCKROOST_QA_HELPER_HOLD_MS={}", hold));
    }
    if (request.fake_ticket)
        overrides.emplace_back("TARNOCKROOST_QA_HELPER_FAKE_TICKET=1");
    // Has to follow the last override, as the list is copied into the environment here.
    command.environment = child_environment(overrides);

    // A private flag that never moves: nothing cancels a spawn probe.
    std::atomic<bool> never{false};
    std::string out, err;
    HelperRunStats stats;
    auto started = Clock::now();
    auto outcome = run_steam_helper(command, input, HelperCancel{.flag = &never}, out, err, stats);
    // Read before the ticket file is handled, so the cleanup is not counted.
    auto elapsed = millis_since(started);
    auto ticket = take_ticket_file(*ticket_path);

    auto code = exit_code_of(outcome);
    bool failed = outcome.kind == HelperOutcome::Kind::Failed;
    std::string report;
    json::Writer w(report);
    // The keys are written in alphabetical order; a new member belongs in its sorted place.
    w.begin_object();
    w.member_u64("elapsed_ms", elapsed);
    w.member_or_null("error_kind", failed ? outcome.failure.kind : std::nullopt);
    member_optional_i64(w, "exit_code", code);
    w.member_or_null("first_error_stage", stats.first_stderr_error_stage);
    w.member_bool("job_attached", stats.job_attached);
    w.member_u64("loop_iterations", stats.poll_count);
    // True only for exit code 12, the one the shell child ends with. A child that exits with 0 has
    // the stage "ok" but `ok` false.
    w.member_bool("ok", outcome.kind == HelperOutcome::Kind::Exited && outcome.exit_code == 12);
    member_optional_i64(w, "os_error", failed ? outcome.failure.os_error : std::nullopt);
    w.member_u64("parsed_ticket_len", ticket.parsed_len);
    w.member_bool("parsed_ticket_ok", ticket.parsed);
    w.member("stage", outcome_word(outcome));
    w.member_u64("stderr_bytes", err.size());
    w.member("stderr_head", stderr_head(err));
    w.member_u64("stdout_bytes", out.size());
    w.member_u64("ticket_file_bytes", ticket.file_bytes);
    w.end_object();
    return report;
}

// Writes the same keys as the full mint report, with nulls and zeros for what a child would have
// supplied, so a reader handles one shape. The time counts from the start of the probe, whereas
// the full report times only the child's run.
std::string steam_mint_probe_failure(std::string_view stage, Clock::time_point started) {
    std::string report;
    json::Writer w(report);
    w.begin_object();
    w.member_null("child_error_stage");
    w.member_u64("elapsed_ms", millis_since(started));
    w.member_null("exit_code");
    w.member_bool("job_attached", false);
    w.member_null("os_error");
    w.member_u64("parsed_ticket_len", 0);
    w.member_bool("parsed_ticket_ok", false);
    w.member("stage", stage);
    w.member_u64("stdout_bytes", 0);
    w.member_u64("ticket_file_bytes", 0);
    w.end_object();
    return report;
}

std::string steam_mint_probe_run(std::string const& owner, Path const& data_dir,
                                 MintProbeOptions const& options) {
    auto started = Clock::now();
    auto sdk = steam_sdk_prepare(data_dir);
    if (!sdk)
        return steam_mint_probe_failure("sdk_prepare_failed", started);
    // The session stays in scope to the end of the function, because the cancel block below holds
    // raw pointers obtained through it.
    auto session = steam_ticket_request(owner, *sdk);
    if (!session)
        return steam_mint_probe_failure(
            fmt::format("session_start_failed:{}", steam_ticket_error_text(session.error())), started);
    // A check that could not be made and a game that is running both stop the probe, told apart by
    // the end of the stage text.
    auto game = game_process_check(is_game_client_process, options.proc_root);
    if (!game)
        return steam_mint_probe_failure("game_closed_check_failed:ProcessCheckFailed", started);
    if (*game)
        return steam_mint_probe_failure("game_closed_check_failed:GameRunning", started);
    auto exe = options.executable ? options.executable : current_executable_path();
    if (!exe)
        return steam_mint_probe_failure("current_exe_failed", started);
    auto ticket_file = steam_ticket_file_new();
    if (!ticket_file)
        return steam_mint_probe_failure("ticket_path_failed", started);
    Path const* ticket_path = &ticket_file->path();

    auto const& s = **session;
    HelperCommand command{.program = *exe, .args = {"--steam-ticket"}};
    auto input = owner + "\n" + utf8_decode_lossy(s.sdk()->library_path().string()) + "\n" +
                 utf8_decode_lossy(ticket_path->string()) + "\n";
    // The counter's value is noted just before the run, so that a later change can be told from
    // the value the run began with.
    HelperCancel cancel{.counter = s.cancel_counter().get(),
                        .expected = s.cancel_counter()->load(),
                        .flag = s.cancel_flag().get()};
    std::string out, err;
    HelperRunStats stats;
    auto run_started = Clock::now();
    auto outcome = run_steam_helper(command, input, cancel, out, err, stats);
    auto elapsed = millis_since(run_started);
    auto ticket = take_ticket_file(*ticket_path);

    bool exited =
        outcome.kind == HelperOutcome::Kind::Exited || outcome.kind == HelperOutcome::Kind::Succeeded;
    bool failed = outcome.kind == HelperOutcome::Kind::Failed;
    std::string report;
    json::Writer w(report);
    w.begin_object();
    // A child that ended by itself has a null here and its own word as the stage. Otherwise the
    // stage is "child_error" and the word moves here: a timeout gives "timeout" with the stage
    // "child_error".
    if (exited)
        w.member_null("child_error_stage");
    else
        w.member("child_error_stage", outcome_word(outcome));
    w.member_u64("elapsed_ms", elapsed);
    member_optional_i64(w, "exit_code", exit_code_of(outcome));
    w.member_bool("job_attached", stats.job_attached);
    member_optional_i64(w, "os_error", failed ? outcome.failure.os_error : std::nullopt);
    w.member_u64("parsed_ticket_len", ticket.parsed_len);
    w.member_bool("parsed_ticket_ok", ticket.parsed);
    w.member("stage", exited ? outcome_word(outcome) : std::string_view("child_error"));
    w.member_u64("stdout_bytes", out.size());
    w.member_u64("ticket_file_bytes", ticket.file_bytes);
    w.end_object();
    return report;
}

// The handlers capture `helper` by copy, so they do not depend on the caller's options after
// registration.
void register_steam_probe_commands(Dispatcher& dispatcher, MintProbeOptions helper) {
    auto refusal = [] { return std::unexpected(Rejection::json("\"not_available\"")); };
    dispatcher.add("game_steam_spawn_probe", [refusal, helper](CommandArgs& args) -> CommandResult {
        SpawnProbeRequest request;
        // Arguments are decoded before the profile check, so one that fails to decode is answered
        // with its own error and not the refusal.
        request.hold_ms = TRY(args.optional<std::uint64_t>("holdMs"));
        request.mode = TRY(args.optional<std::string>("mode"));
        request.fake_ticket = TRY(args.optional<bool>("fakeTicket")).value_or(false);
        if (!qa_owned_temp_profile())
            return refusal();
        auto exe = helper.executable ? helper.executable : current_executable_path();
        if (!exe)
            return refusal();
        auto report = steam_spawn_probe_run(*exe, request);
        if (!report)
            return refusal();
        return std::move(*report);
    });
    dispatcher.add("game_steam_mint_probe", [refusal, helper](CommandArgs& args) -> CommandResult {
        // Read as optional so that a missing owner gets the same refusal as a wrong profile.
        auto owner = TRY(args.optional<std::string>("owner"));
        if (!qa_owned_temp_profile() || !owner)
            return refusal();
        // A mint that stops early is still a normal answer: the failed step stands in the report's
        // stage.
        return steam_mint_probe_run(*owner, resolve_data_dir(), helper);
    });
}

} // namespace roost
