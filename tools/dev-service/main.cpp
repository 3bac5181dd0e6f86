// dev-service: the loopback stand-in for every remote peer of TARNOCK ROOST.

#include "base/fs.hpp"
#include "tools/dev-service/service.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/prctl.h>

using namespace roost;
using namespace roost::dev;

// Printed as it stands by --help. Nothing ties it to the argument loop in main, so an option added
// there needs its line here.
static constexpr char usage[] = R"(usage: dev-service [options]

Serves HTTP/1.1 and WebSocket on one loopback port. With --tls-cert and
--tls-key the same port also speaks TLS: a connection whose first byte is a
TLS handshake record (0x16) gets TLS, any other gets plain HTTP.

  --bind ADDR        address to listen on (default 127.0.0.1); only 127.0.0.0/8,
                     ::1 and localhost are accepted
  --port N           port (default 0: the system picks a free one)
  --port-file FILE   write the chosen port to FILE once listening
  --state DIR        keep state in DIR/state.json across restarts
                     (default: in memory only)
  --control          enable the test control endpoint under /__control/
                     (request log, fault injection, sign-in plans)
  --tls-cert FILE    PEM certificate chain for TLS
  --tls-key FILE     PEM private key for TLS
  --threads N        network threads (default 2)
  --update-sample DIR
                     offer the sample release in DIR (scripts/make-update-sample)
                     at /updates/latest.json until a test publishes one
  --sample-squads    start with a few other players' squad posts
  --exit-with-parent end when the starting process ends
  --demo-social      list a few players and Steam friends for the default account
  --help             this text
)";

// Returns the exit code, so main can report and leave in one statement; 2 serves bad arguments and
// failed starts alike.
static int fail(std::string const& message) {
    std::fprintf(stderr, "dev-service: %s\n", message.c_str());
    return 2;
}

template <class T>
static bool parse_number(std::string_view text, T& out) {
    // from_chars takes no leading space or plus sign and reports a value too large for T.
    // Comparing `end` refuses trailing text as well, so "80" passes and "80x" does not.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int main(int argc, char** argv) {
    ServiceOptions options;
    std::optional<std::string> port_file;
    bool exit_with_parent = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read it as an
        // option. It is taken whatever it looks like: in "--state --control" the directory is
        // "--control".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--control") {
            options.listen.control = true;
        } else if (arg == "--sample-squads") {
            options.sample_squads = true;
        } else if (arg == "--exit-with-parent") {
            exit_with_parent = true;
        } else if (arg == "--demo-social") {
            options.demo_social = true;
        } else if (arg == "--bind" || arg == "--port" || arg == "--port-file" || arg == "--state" ||
                   arg == "--tls-cert" || arg == "--tls-key" || arg == "--threads" ||
                   arg == "--update-sample") {
            auto v = value();
            if (!v)
                return fail(std::string(arg) + " needs a value");
            if (arg == "--bind") {
                options.listen.bind = *v;
            } else if (arg == "--port") {
                if (!parse_number(*v, options.listen.port))
                    return fail("--port " + *v + " is not a port number");
            } else if (arg == "--port-file") {
                port_file = *v;
            } else if (arg == "--state") {
                options.state_dir = *v;
            } else if (arg == "--tls-cert") {
                options.listen.tls_cert = *v;
            } else if (arg == "--tls-key") {
                options.listen.tls_key = *v;
            } else if (arg == "--update-sample") {
                // Loaded while the arguments are read, so a bad sample ends the program before the
                // service is created.
                auto sample = load_update_sample(*v);
                if (!sample)
                    return fail(sample.error());
                options.update_sample = std::move(*sample);
            } else if (!parse_number(*v, options.listen.threads) || options.listen.threads < 1 ||
                       options.listen.threads > 64) {
                // Of the names listed above only --threads gets this far, so a name added to that
                // list without an arm of its own would be read as a thread count. 1 and 64 pass, 0
                // and 65 do not.
                return fail("--threads " + *v + " is not a thread count from 1 to 64");
            }
        } else {
            return fail("unknown argument " + std::string(arg) + " (see --help)");
        }
    }
    if (exit_with_parent) {
        // The kernel sends SIGTERM when the parent ends, but not for an end before this call. The
        // check for parent 1 comes second to catch that case, when the orphan has already been
        // handed to init.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0;
    }
    // Signals are taken by the service's own wait, never by a default handler
    // in the middle of a state write.
    sigset_t set;
    // A blocked SIGPIPE turns a write to a closed connection into an error return instead of
    // ending the process. Threads inherit the mask of the thread that starts them, so this comes
    // before the service is created.
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    auto service = DevService::create(options);
    if (!service)
        return fail(service.error());
    for (auto const& warning : (*service)->context().state.warnings())
        std::fprintf(stderr, "dev-service: %s\n", warning.c_str());
    (*service)->start();

    // Asked of the service, since with --port 0 the options do not hold the number.
    auto port = (*service)->port();
    if (port_file) {
        Path target(*port_file);
        // Replaced in one step through a temporary sibling, so a script waiting for the file does
        // not read half a number.
        auto written = atomic_replace_file(target, std::to_string(port) + "\n", unique_temp_sibling(target));
        if (!written)
            return fail("cannot write the port file " + *port_file + ": " + written.error().error.message());
    }
    std::printf("dev-service listening on %s%s%s\n", (*service)->http_origin().c_str(),
                options.listen.tls_cert ? " (TLS on the same port)" : "",
                options.listen.control ? " with /__control/" : "");
    std::printf("port %u\n", port);
    // stdout is fully buffered when it is a pipe; without the flush a parent reading it would not
    // see the port while the service waits for its signal.
    std::fflush(stdout);

    (*service)->wait_for_signal();
    (*service)->stop();
    return 0;
}
