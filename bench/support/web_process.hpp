// The web processes of the program running in this process (WebKit's
// WebKitWebProcess children): their memory and processor time, read from
// /proc, for a benchmark's page script to ask for through a command of the
// benchmark's own (`web_process_command`).

#pragma once

#include "shell/shell.hpp"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace roost::bench {

struct WebProcessFigures {
    long uss_kib{0}; // private pages
    long pss_kib{0};
    double cpu_seconds{0}; // user and system time since each process started
    int processes{0};
};

// A /proc file's text; empty when it cannot be read (its process may be gone
// by then: reading a vanished process's file fails, which streams throw on).
inline std::string proc_text(std::filesystem::path const& path) {
    std::string text;
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

inline WebProcessFigures web_process_figures() {
    WebProcessFigures figures;
    pid_t const self = ::getpid();
    double const ticks = double(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string const stat = proc_text(entry.path() / "stat");
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;
        if (!std::string_view(stat).substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            continue;
        // After ") ": the state, then from the ppid (the 4th field) on:
        // values[k] is field 4 + k, so utime (14th) and stime (15th) are 10 and 11.
        char const* field = stat.c_str() + close + 2;
        long values[12] = {};
        for (int i = 0; i < 12 && *field; ++i) {
            field = std::strchr(field, ' ');
            if (!field)
                break;
            values[i] = std::strtol(++field, nullptr, 10);
        }
        if (pid_t(values[0]) != self)
            continue;
        ++figures.processes;
        figures.cpu_seconds += double(values[10] + values[11]) / ticks;
        std::istringstream rollup(proc_text(entry.path() / "smaps_rollup"));
        std::string line;
        while (std::getline(rollup, line)) {
            auto value = [&](char const* key) {
                return line.starts_with(key) ? std::strtol(line.c_str() + std::strlen(key), nullptr, 10) : 0;
            };
            figures.pss_kib += value("Pss:");
            figures.uss_kib += value("Private_Clean:") + value("Private_Dirty:");
        }
    }
    return figures;
}

inline std::string web_process_json(WebProcessFigures const& f) {
    return fmt::format(R"({{"ussKib":{},"pssKib":{},"cpuSeconds":{:.3f},"processes":{}}})", f.uss_kib,
                       f.pss_kib, f.cpu_seconds, f.processes);
}

// Answers the command `bench_web_process` from the page with the figures
// above, and hands every other call to `inner` (the program's dispatcher).
inline InvokeHandler web_process_command(InvokeHandler inner) {
    return [inner = std::move(inner)](Shell& shell, InvokeCall& call) mutable {
        if (call.command == "bench_web_process") {
            call.responder.resolve(web_process_json(web_process_figures()));
            return true;
        }
        return inner(shell, call);
    };
}

} // namespace roost::bench
