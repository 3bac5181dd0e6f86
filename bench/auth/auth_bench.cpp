// The browser part of a Steam sign-in as the program makes it: the listener,
// the desktop's opener found in PATH (the program's own system-browser
// hand-over), the stand-in service's login page and the callback, from the
// start until the token is in, against dev-service on loopback (in this
// process). The opener is a stand-in xdg-open whose "browser" is curl
// following the login page's redirects.
//
// `staying` is a sign-in whose opener keeps running after the browser came
// back, as xdg-open does when the browser it started was not yet running and
// stays its child; the baseline, measured in the same run and in alternating
// batches, is one whose opener exits at once (`exiting`). `ratio` is the
// first over the second; the goal is at most 1.2.
//
// `spare` is a sign-in whose browser first opens a spare connection to the
// return address and leaves it idle, as browsers do to be quick about the
// next request; its baseline is the same `exiting` opener, and its goal is
// the same 1.2.

#include "app-native/auth_listener.hpp"
#include "app/account/auth.hpp"
#include "bench/support/batches.hpp"
#include "tools/dev-service/service.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace roost;
using bench::median;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_auth: %s\n", why.c_str());
    std::exit(1);
}

// The "browser": follows the login page to the listener's callback.
constexpr char const* kBrowser = "curl --silent --location --max-time 20 --output /dev/null \"$1\"";

struct Rig {
    std::unique_ptr<dev::DevService> service;
    fs::path dir;
    fs::path release;
    std::string exiting_path;
    std::string staying_path;
    OpenInBrowser open;

    Rig() {
        char made_dir[] = "/tmp/roost-bench-auth-XXXXXX";
        if (!mkdtemp(made_dir))
            fail("no temporary folder");
        dir = made_dir;
        ::setenv("BASTION_DATA_DIR", made_dir, 1);
        auto made = dev::DevService::create(dev::ServiceOptions{});
        if (!made)
            fail(made.error());
        service = std::move(*made);
        service->start();

        char const* path = std::getenv("PATH");
        std::string const rest = std::string(":") + (path && *path ? path : "/usr/bin:/bin");
        release = dir / "release";
        if (::mkfifo(release.c_str(), 0600) != 0)
            fail("no pipe");
        // The browser comes back while the opener waits for it, and the
        // opener stays until the bench lets it go.
        write_opener(dir / "staying", std::string(kBrowser) + "\nread line < '" + release.string() + "'\n");
        write_opener(dir / "exiting", std::string(kBrowser) + " &\n");
        staying_path = (dir / "staying").string() + rest;
        exiting_path = (dir / "exiting").string() + rest;
        open = default_auth_services()->open_in_browser;
    }

    ~Rig() {
        service.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static void write_opener(fs::path const& folder, std::string const& body) {
        fs::create_directories(folder);
        std::ofstream(folder / "xdg-open") << "#!/bin/sh\n" << body << "exit 0\n";
        fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    }

    enum class Browser { Plain, SpareConnection };

    // The return address's port, from the login URL.
    static std::uint16_t return_port(std::string_view url) {
        auto const at = url.find("127.0.0.1%3A");
        if (at == std::string_view::npos)
            fail("no return address in the login URL");
        return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(at + 12, 5))));
    }

    // A connection to the return address that never sends a request.
    static int spare_connection(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("the spare connection was refused");
        return fd;
    }

    // One sign-in through the opener of `path`; answers its time.
    double sign_in(std::string const& path, bool staying, Browser browser = Browser::Plain) {
        ::setenv("PATH", path.c_str(), 1);
        int spare = -1;
        OpenInBrowser const opener = [&](std::string_view url) {
            if (browser == Browser::SpareConnection)
                spare = spare_connection(return_port(url));
            return open(url);
        };
        auto const start = Clock::now();
        auto token = obtain_token_through_browser(service->http_origin(), opener);
        double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (spare >= 0)
            ::close(spare);
        if (!token)
            fail("the sign-in failed: " + token.error().message);
        if (staying)
            std::ofstream(release) << "go\n";
        return seconds;
    }

    double batch(std::string const& path, bool staying, int runs, Browser browser = Browser::Plain) {
        double total = 0;
        for (int i = 0; i < runs; ++i)
            total += sign_in(path, staying, browser);
        return total / runs;
    }
};

Rig& rig() {
    static Rig made;
    return made;
}

// Batches of `measured` and of the exiting opener take turns, so that both
// sides meet the same machine; `name` is the counter of the first.
template <class Measured>
void against_the_exiting_opener(benchmark::State& state, Rig& rig, char const* name, Measured measured) {
    constexpr int kBatch = 8;
    std::vector<double> first, exiting;
    for (auto _ : state) {
        double const took = measured(kBatch);
        double const exits = rig.batch(rig.exiting_path, false, kBatch);
        first.push_back(took);
        exiting.push_back(exits);
        state.SetIterationTime(took);
    }
    state.counters[name] = median(first) * 1e3;
    state.counters["exiting_ms"] = median(exiting) * 1e3;
    state.counters["ratio"] = median(first) / median(exiting);
}

void BM_SignInWithAStayingOpener(benchmark::State& state) {
    Rig& rig = ::rig();
    (void)rig.batch(rig.exiting_path, false, 3);
    (void)rig.batch(rig.staying_path, true, 3);
    against_the_exiting_opener(state, rig, "staying_ms",
                               [&](int runs) { return rig.batch(rig.staying_path, true, runs); });
}
BENCHMARK(BM_SignInWithAStayingOpener)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_SignInWithASpareConnection(benchmark::State& state) {
    Rig& rig = ::rig();
    (void)rig.batch(rig.exiting_path, false, 3);
    (void)rig.batch(rig.exiting_path, false, 3, Rig::Browser::SpareConnection);
    against_the_exiting_opener(state, rig, "spare_ms", [&](int runs) {
        return rig.batch(rig.exiting_path, false, runs, Rig::Browser::SpareConnection);
    });
}
BENCHMARK(BM_SignInWithASpareConnection)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
