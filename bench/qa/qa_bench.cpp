// What a capture run adds to the work it waits on, in the real program (its
// own start, the real GTK shell over the embedded assets, a private Xvfb):
//
// capture_ratio: seconds from the capture thread's start until the run's end
// (`qa_capture_finish`) for the home page with the settle-only scenario
// "lfg-20" and a settle time of 500 ms, over the same run's baseline: the
// waits the capture took, as measured (its sleeps, and its waits for the
// page: the load and the answers of the route's landing condition and of
// the scenario's end on that route, which come once the page's own start
// lets them), plus one bare snapshot of the
// same window written as PNG by the same encoder (goal at most 1.10).
//
// quiet_capture_ratio: the same capture run again in the same program once
// the first has ended, on a page that has finished its own start, over the
// same kind of baseline. The first capture's picture and evidence are taken
// while the page is still starting (its fonts, its first frames, which this
// machine renders in software); this one shows what the harness itself adds.
//
// script_ratio: the median of `qa_run_script("1")` from a QA thread over the
// median of a bare script evaluation of "1" in the same page, timed on the UI
// thread from the call to its answer (goal at most 2). 200 of each.
//
// Each iteration is one fresh program in a forked child.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "app/qa/qa_capture.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_steps.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The system clock, counting how long its sleeps really took.
class MeasuringClock final : public QaClock {
public:
    MonotonicTime now() override { return qa_system_clock().now(); }
    void sleep(std::chrono::milliseconds duration) override {
        auto const start = Clock::now();
        qa_system_clock().sleep(duration);
        m_slept += (Clock::now() - start).count();
    }
    std::chrono::milliseconds cap(std::chrono::milliseconds limit) const override {
        return qa_system_clock().cap(limit);
    }
    [[nodiscard]] double slept() const { return seconds(Clock::duration(m_slept.load())); }

private:
    std::atomic<Clock::rep> m_slept{0};
};

// A window of the program whose waits for its page (the load, the route's
// landing condition, the scenario's check that it ended on the route) are
// timed.
class TimingWindow final : public QaWebView {
public:
    TimingWindow(std::unique_ptr<QaWebView> real, std::atomic<Clock::rep>& waited)
        : m_real(std::move(real)), m_waited(waited),
          m_landing(qa_route_landing_script("home", *qa_page::route_root("home"))),
          m_shown(qa_route_shown_script("home", *qa_page::route_root("home"))) {}

    std::string const& label() const override { return m_real->label(); }
    QaClock& clock() override { return m_real->clock(); }
    QaScriptReply execute_script(std::string const& script, QaWait wait) override {
        if (script != m_landing && script != m_shown)
            return m_real->execute_script(script, wait);
        return timed([&] { return m_real->execute_script(script, wait); });
    }
    QaScriptReply devtools_query(std::string const& method, std::string const& parameters,
                                 QaWait wait) override {
        return m_real->devtools_query(method, parameters, wait);
    }
    QaInputReply dispatch_key(std::string const& parameters, QaWait wait) override {
        return m_real->dispatch_key(parameters, wait);
    }
    QaInputReply dispatch_mouse(std::string const& parameters, QaWait wait) override {
        return m_real->dispatch_mouse(parameters, wait);
    }
    QaInputReply capture_png(std::filesystem::path const& path, QaWait wait) override {
        return m_real->capture_png(path, wait);
    }
    QaInputReply set_download_folder(std::filesystem::path const& folder, QaWait wait) override {
        return m_real->set_download_folder(folder, wait);
    }
    QaInputReply page_loaded(QaWait wait) override {
        return timed([&] { return m_real->page_loaded(wait); });
    }

private:
    template <typename F>
    std::invoke_result_t<F> timed(F request) {
        auto const start = Clock::now();
        auto reply = request();
        m_waited += (Clock::now() - start).count();
        return reply;
    }

    std::unique_ptr<QaWebView> m_real;
    std::atomic<Clock::rep>& m_waited;
    std::string m_landing;
    std::string m_shown;
};

// The program's own application, with the measuring clock and timed
// windows, and an end that records its time instead of ending the program.
class TimingApp final : public QaApp {
public:
    explicit TimingApp(Shell& shell) : m_shell(shell), m_real(qa_shell_app(shell, {"bench.qa", "0"})) {}

    std::unique_ptr<QaWebView> window(std::string_view label) override {
        if (!m_real->window(label))
            return nullptr;
        return std::make_unique<TimingWindow>(qa_shell_webview(m_shell, std::string(label), m_clock),
                                              m_page_waits);
    }
    std::vector<std::string> window_labels() override { return m_real->window_labels(); }
    std::expected<void, std::string> resize(std::string_view label, std::uint32_t w,
                                            std::uint32_t h) override {
        return m_real->resize(label, w, h);
    }
    std::expected<void, std::string> close_window(std::string_view label) override {
        return m_real->close_window(label);
    }
    std::expected<void, std::string> run_detached(std::string_view label, std::string script) override {
        return m_real->run_detached(label, std::move(script));
    }
    std::expected<void, std::string> emit(std::string_view event, std::string json_text) override {
        return m_real->emit(event, std::move(json_text));
    }
    std::expected<void, std::string> open_players_window() override { return m_real->open_players_window(); }
    void exit(int code) override {
        m_end = Clock::now();
        m_code = code;
    }
    std::string const& identifier() const override { return m_real->identifier(); }
    std::string const& package_version() const override { return m_real->package_version(); }
    QaClock& clock() override { return m_clock; }

    MeasuringClock& measuring() { return m_clock; }
    [[nodiscard]] double page_waits() const { return seconds(Clock::duration(m_page_waits.load())); }
    Clock::time_point m_end{};
    int m_code{-1};

private:
    Shell& m_shell;
    std::shared_ptr<QaApp> m_real;
    MeasuringClock m_clock;
    std::atomic<Clock::rep> m_page_waits{0};
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// One bare snapshot or evaluation on the UI thread, timed there from the call
// to its answer.
double bare_snapshot(Shell& shell, std::filesystem::path const& path) {
    std::promise<double> took;
    auto answer = took.get_future();
    (void)shell.with_webview("main", [&took, path](WebViewAccess& access) {
        auto const start = Clock::now();
        access.snapshot_png(path, [&took, start](std::expected<void, std::string> done) {
            took.set_value(done ? seconds(Clock::now() - start) : -1);
        });
    });
    return answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? answer.get() : -1;
}

double bare_evaluate(Shell& shell) {
    std::promise<double> took;
    auto answer = took.get_future();
    (void)shell.with_webview("main", [&took](WebViewAccess& access) {
        auto const start = Clock::now();
        access.evaluate("1", [&took, start](std::expected<std::string, std::string> done) {
            took.set_value(done ? seconds(Clock::now() - start) : -1);
        });
    });
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? answer.get() : -1;
}

// The capture thread's work and the round trips, once the page has loaded.
std::string measure(Shell& shell) {
    auto app = std::make_shared<TimingApp>(shell);
    QaCaptureRequest request{app, "home", std::string("lfg-20"), 1440, 900};
    auto const start = Clock::now();
    qa_capture_main(request);
    double const capture = app->m_code == 0 ? seconds(app->m_end - start) : -1;
    double const slept = app->measuring().slept();
    double const page = app->page_waits();
    auto folder = qa_evidence_folder();
    double const snapshot = folder ? bare_snapshot(shell, *folder / "bare-snapshot.png") : -1;

    auto again = std::make_shared<TimingApp>(shell);
    auto const second = Clock::now();
    qa_capture_main(QaCaptureRequest{again, "home", std::string("lfg-20"), 1440, 900});
    double const quiet = again->m_code == 0 ? seconds(again->m_end - second) : -1;
    double const quiet_waits = again->measuring().slept() + again->page_waits();

    auto window = app->window("main");
    std::vector<double> through_qa, bare;
    for (int i = 0; window && i < 220; ++i) {
        auto const t0 = Clock::now();
        auto reply = qa_run_script(*window, "1");
        double const qa = reply ? seconds(Clock::now() - t0) : -1;
        double const plain = bare_evaluate(shell);
        if (i >= 20) { // the first ones warm both roads up
            through_qa.push_back(qa);
            bare.push_back(plain);
        }
    }
    return fmt::format(
        R"({{"capture":{},"slept":{},"pageWaits":{},"snapshot":{},"quiet":{},"quietWaits":{},"script":{},"bareScript":{}}})",
        capture, slept, page, snapshot, quiet, quiet_waits, median(through_qa), median(bare));
}

[[noreturn]] void child(int out_fd) {
    auto dir = roost::bench::use_private_folders("qa");
    std::string answer = "{}";
    RunOptions options;
    options.make_shell = roost::bench::quiet_gtk_shell;
    options.before_run = [&](Shell& shell, Dispatcher&) {
        // Set once the start's own checks have run; the capture reads it.
        ::setenv("TARNOCKROOST_QA_CAPTURE_SETTLE_MS", "500", 1);
        qa_set_log_sink([](std::string_view) {});
        auto& gtk = dynamic_cast<GtkShell&>(shell);
        gtk.post([&] {
            gtk.when_loaded("main", [&] {
                std::thread([&] {
                    answer = measure(shell);
                    shell.exit(0);
                }).detach();
            });
        });
    };
    int code = run_app(std::move(options));
    answer.push_back('\n');
    (void)::write(out_fd, answer.data(), answer.size());
    std::filesystem::remove_all(dir);
    std::_Exit(code);
}

void BM_QaCapture(benchmark::State& state) {
    using roost::bench::number_after;
    std::vector<double> capture_ratios, quiet_ratios, script_ratios;
    std::string last;
    for (auto _ : state) {
        auto text = roost::bench::run_forked(300, child);
        if (!text || number_after(*text, "capture") <= 0 || number_after(*text, "bareScript") <= 0) {
            state.SkipWithError(("the capture did not report: " + text.value_or("")).c_str());
            return;
        }
        last = *text;
        double const capture = number_after(last, "capture");
        double const baseline =
            number_after(last, "slept") + number_after(last, "pageWaits") + number_after(last, "snapshot");
        capture_ratios.push_back(capture / baseline);
        quiet_ratios.push_back(number_after(last, "quiet") /
                               (number_after(last, "quietWaits") + number_after(last, "snapshot")));
        script_ratios.push_back(number_after(last, "script") / number_after(last, "bareScript"));
        state.SetIterationTime(capture);
    }
    state.counters["capture_ratio"] = median(capture_ratios);
    state.counters["quiet_capture_ratio"] = median(quiet_ratios);
    state.counters["quiet_capture_s"] = number_after(last, "quiet");
    state.counters["capture_s"] = number_after(last, "capture");
    state.counters["slept_s"] = number_after(last, "slept");
    state.counters["page_waits_s"] = number_after(last, "pageWaits");
    state.counters["bare_snapshot_ms"] = number_after(last, "snapshot") * 1e3;
    state.counters["script_ratio"] = median(script_ratios);
    state.counters["qa_script_us"] = number_after(last, "script") * 1e6;
    state.counters["bare_script_us"] = number_after(last, "bareScript") * 1e6;
}
BENCHMARK(BM_QaCapture)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_qa");
}
