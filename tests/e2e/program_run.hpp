#pragma once

// Runs the real program for an end-to-end test: from a scratch folder of its
// own (so every page comes from the asset store), with its data in
// `<folder>/data`, a page script handed over through ROOST_E2E_SCRIPT and its
// JSON answer read back from ROOST_E2E_RESULT.

#include "base/helpers/raw_file.hpp"
#include "support/time_scale.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace roost::test {

// The standard output of a shell command.
inline std::string capture(std::string const& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        while (auto n = std::fread(buf.data(), 1, buf.size(), pipe))
            out.append(buf.data(), n);
        ::pclose(pipe);
    }
    return out;
}

struct ProgramRun {
    int exit_code;
    std::string result; // the page script's JSON answer
    std::string log;    // the program's standard output and error
};

// A scratch folder named after the running test, with the program's data
// folder in it (`data/`, or `data` when given); removed at the end.
class ProgramFolder {
public:
    explicit ProgramFolder(std::string_view tag, std::string_view data = "data")
        : m_path(std::filesystem::temp_directory_path() /
                 fmt::format("roost-e2e-{}-{}-{}", tag, ::getpid(),
                             ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_data(m_path / data) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_data);
    }
    ~ProgramFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ProgramFolder(ProgramFolder const&) = delete;
    ProgramFolder& operator=(ProgramFolder const&) = delete;

    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }
    [[nodiscard]] std::filesystem::path const& data() const { return m_data; }

    // Runs `binary` with `script` as the page's test script; `environment`
    // is put before the usual assignments (e.g. "PATH='…' "), `argument` (a
    // deep link, say) is handed to the program when given, and `seconds`
    // (stretched by the test time scale) bounds the whole run. The script
    // can read the test time scale as `timeScale`.
    ProgramRun run(std::filesystem::path const& binary, std::string const& script, int seconds,
                   std::string const& environment = "", std::string const& argument = "") const {
        std::ofstream(m_path / "script.js") << fmt::format("const timeScale = {};\n", time_scale()) << script;
        auto command =
            fmt::format("cd '{0}' && {2}BASTION_DATA_DIR='{5}' ROOST_E2E_SCRIPT='{0}/script.js' "
                        "ROOST_E2E_RESULT='{0}/result.json' timeout -k 5 {3} '{1}'{4} > '{0}/out.txt' 2>&1",
                        m_path.string(), binary.string(), environment, scaled_seconds(seconds),
                        argument.empty() ? std::string() : fmt::format(" '{}'", argument), m_data.string());
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_raw(m_path / "result.json"),
                read_raw(m_path / "out.txt")};
    }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_data;
};

} // namespace roost::test
