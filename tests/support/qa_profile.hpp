#pragma once

// Throw-away profiles for capture runs of the real program: a folder
// "tarnockroost-qa-<name>-<pid>" in the temporary folder (0700) with a
// scratch settings.json (an 8-character cid, the stand-in service's bases,
// a callsign), optionally signed in (an account of the service, stored by
// the program's own session writer) and optionally a Players fixture. A run
// starts the program with the capture variables and answers its exit code,
// its log lines and the evidence folder.

#include "app/account/auth.hpp"
#include "desktop-core/store/session.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace roost::test {

// The factor of every cap a test waits with: ROOST_TEST_TIME_SCALE (1 to 20), else 1.
inline int test_time_scale() {
    char const* text = std::getenv("ROOST_TEST_TIME_SCALE");
    int value = text ? std::atoi(text) : 1;
    return std::clamp(value, 1, 20);
}

// The "QA_CAPTURE " reports of an application log's text, without their
// time stamps. Each entry of the log is one line "[<unix ms>] <message>": a
// line without the stamp continues the entry above it, and a report that
// does so (one whose text held a line break) is a fault of the run.
inline std::vector<std::string> qa_capture_reports(std::string_view text) {
    std::vector<std::string> out;
    bool in_report = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto close = line.find("] ");
        bool const stamped =
            line.starts_with('[') && close != std::string_view::npos && close > 1 &&
            line.substr(1, close - 1).find_first_not_of("0123456789") == std::string_view::npos;
        if (!stamped) {
            if (in_report)
                ADD_FAILURE() << "a QA_CAPTURE report spans lines; it goes on with: " << line << "\nafter "
                              << out.back();
            continue;
        }
        auto message = line.substr(close + 2);
        in_report = message.starts_with("QA_CAPTURE ");
        if (in_report)
            out.emplace_back(message);
    }
    return out;
}

struct QaRun {
    int exit_code{-1};
    std::string log; // standard output and error
    std::filesystem::path evidence;
    // The run's reports, as the application log file took them.
    std::vector<std::string> reports;

    // The log lines that begin "QA_CAPTURE " (after the time stamp).
    [[nodiscard]] std::vector<std::string> capture_lines() const { return reports; }
    [[nodiscard]] bool has_line(std::string_view line) const {
        auto lines = capture_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Whether a failure report names `text`.
    [[nodiscard]] bool failed_naming(std::string_view text) const {
        return std::any_of(reports.begin(), reports.end(), [&](std::string const& line) {
            return line.starts_with("QA_CAPTURE failed: ") && line.find(text) != std::string::npos;
        });
    }
    // The first report that begins with `prefix`, or "" when none does.
    [[nodiscard]] std::string line_starting(std::string_view prefix) const {
        for (auto const& line : reports)
            if (line.starts_with(prefix))
                return line;
        return {};
    }
};

struct QaProfileOptions {
    std::string ws_base;
    std::string callsign{"QA Alpha"};
    // The room name the home page's room form starts with (none when empty).
    std::string unit_name;
    // A session token of the service to store as this profile's sign-in.
    std::string session_token;
    // The text of players-qa-state.json, when there is to be one.
    std::string players_fixture;
};

class QaProfile {
public:
    QaProfile(std::string const& name, QaProfileOptions const& options)
        : m_root(std::filesystem::temp_directory_path() /
                 fmt::format("tarnockroost-qa-{}-{}", name, ::getpid())) {
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config_home());
        std::string cid = fmt::format("Q{:07}", std::hash<std::string>{}(name) % 10000000);
        std::string unit =
            options.unit_name.empty() ? "" : fmt::format(R"(,"unitName":"{}")", options.unit_name);
        std::ofstream(m_root / "settings.json")
            << fmt::format(R"({{"cid":"{}","wsBase":"{}","name":"{}","reducedMotion":true{}}})", cid,
                           options.ws_base, options.callsign, unit);
        if (!options.players_fixture.empty())
            std::ofstream(m_root / "players-qa-state.json") << options.players_fixture;
        if (!options.session_token.empty()) {
            ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
            auto saved = save_session_token(m_root, *user_session_protector(), options.session_token);
            EXPECT_TRUE(saved) << "the session could not be stored";
        }
    }
    ~QaProfile() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    QaProfile(QaProfile const&) = delete;
    QaProfile& operator=(QaProfile const&) = delete;

    [[nodiscard]] std::filesystem::path const& data() const { return m_root; }
    [[nodiscard]] std::filesystem::path config_home() const { return m_root / "config"; }

    // Runs `binary` as a capture launch of `route` (none when empty: a probe
    // or smoke launch); `variables` are further assignments
    // (TARNOCKROOST_QA_CAPTURE_SCENARIO and the like), `arguments` its
    // command line (a squad link); `seconds` bounds the run.
    [[nodiscard]] QaRun run(std::filesystem::path const& binary, std::string const& route,
                            std::map<std::string, std::string> const& variables, int seconds,
                            std::vector<std::string> const& arguments = {}) const {
        std::string assignments =
            fmt::format("BASTION_DATA_DIR='{}' XDG_CONFIG_HOME='{}' TARNOCKROOST_QA_TIME_SCALE={} ",
                        m_root.string(), config_home().string(), std::min(20, 3 * test_time_scale()));
        if (!route.empty())
            assignments += fmt::format("TARNOCKROOST_QA_CAPTURE_ROUTE='{}' ", route);
        for (auto const& [name, value] : variables)
            assignments += fmt::format("{}='{}' ", name, value);
        std::string tail;
        for (auto const& argument : arguments)
            tail += fmt::format(" '{}'", argument);
        static std::atomic<int> runs{0};
        auto out = m_root.parent_path() / fmt::format("{}.{}.out", m_root.filename().string(), ++runs);
        // The profile's log file keeps earlier runs' lines: this run's begin
        // at its size now.
        auto const app_log = m_root / "tarnockroost.log";
        std::error_code unsized;
        auto const log_start = std::filesystem::file_size(app_log, unsized);
        auto command =
            fmt::format("cd '{}' && {}timeout -k 5 {} '{}'{} > '{}' 2>&1", m_root.string(), assignments,
                        seconds * test_time_scale(), binary.string(), tail, out.string());
        int status = std::system(command.c_str());
        QaRun run;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(out, std::ios::binary);
        run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(out);
        run.evidence = m_root / "qa-captures";
        std::ifstream log_file(app_log, std::ios::binary);
        std::string logged(std::istreambuf_iterator<char>(log_file), {});
        // A log that was rotated during the run starts afresh.
        if (!unsized && log_start <= logged.size())
            logged.erase(0, log_start);
        run.reports = qa_capture_reports(logged);
        return run;
    }

private:
    std::filesystem::path m_root;
};

} // namespace roost::test
