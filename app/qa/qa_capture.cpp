/*
 * Runs one scripted capture of the application's interface: environment variables pick a route,
 * scenario and size, and the run leaves a JSON evidence file and a PNG picture before the process
 * exits. qa_capture_start checks the environment, builds a request and hands it to qa_capture_main
 * on a detached thread. That thread works only through the QaApp interface, which ShellApp
 * implements over the Shell. A failure either stops the run at once with exit code 2, or, for a
 * scenario or font failure, sets the code and lets the run go on, so that evidence of the failed
 * page is still kept.
 */
#include "app/qa/qa_capture.hpp"

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "app/qa/qa_steps.hpp"
#include "app/settings/settings.hpp"
#include "app/social/players_window.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <array>
#include <charconv>
#include <fmt/format.h>
#include <thread>

namespace roost {

namespace {

using namespace std::chrono_literals;

// How long a window's first page and the capture's route may take to come,
// before the run's time scale; a busy machine's start is slow, a broken
// page's never ends.
constexpr QaWait kPageLoadWait{30000ms, "did not finish loading"};

// Scenarios that run in the Players window although their names lack the "social-" prefix.
// qa_capture_window sends a scenario in neither group to the main window, so a new one for the
// Players window must be added here.
constexpr std::array kPlayersWindowScenarios = {
    std::string_view("players-popout"),
    std::string_view("window-chrome-popout"),
    std::string_view("players-correction-popout"),
    std::string_view("players-focus-refresh-popout"),
};

// With these scenarios a failed font probe fails the run; with others it is only logged as
// skipped. Names are matched whole, and the list matters only when the route is "players".
constexpr std::array kFontSensitiveScenarios = {
    std::string_view("window-chrome"),
    std::string_view("social-refresh"),
    std::string_view("players-invisible"),
    std::string_view("players-correction"),
    std::string_view("window-chrome-popout"),
    std::string_view("players-focus-refresh"),
    std::string_view("players-correction-popout"),
    std::string_view("players-page-two-invisible"),
    std::string_view("players-focus-refresh-popout"),
};

// An unsigned decimal with one optional leading "+", nothing else.
std::optional<std::uint64_t> plain_unsigned(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is removed first. Only one goes: "++5"
    // becomes "+5" and fails the digit test.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // The empty test must come first, because front() on an empty view is undefined. A lone "+"
    // ends here.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits sets the error, and trailing text such as "12px" leaves end
    // short of the text's end. Both count as no number.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The program's application: every window question goes to the UI thread.
class ShellApp final : public QaApp {
public:
    ShellApp(Shell& shell, QaAppIdentity identity) : m_shell(shell), m_identity(std::move(identity)) {}

    // Null stands for two cases, no answer from the UI thread and no window of that label. The
    // closure owns a copy of the label, so it does not lean on the caller's view when it runs on
    // the other thread.
    std::unique_ptr<QaWebView> window(std::string_view label) override {
        auto found = qa_on_ui_thread<bool>(
            m_shell, [this, label = std::string(label)] { return m_shell.has_window(label); },
            clock().cap(kQaReplyWait));
        if (!found || !*found)
            return nullptr;
        return qa_shell_webview(m_shell, std::string(label), clock());
    }

    // No answer from the UI thread gives an empty list, so a caller cannot tell it from an
    // application without windows.
    std::vector<std::string> window_labels() override {
        return qa_on_ui_thread<std::vector<std::string>>(
                   m_shell, [this] { return m_shell.window_labels(); }, clock().cap(kQaReplyWait))
            .value_or(std::vector<std::string>{});
    }

    std::expected<void, std::string> resize(std::string_view label, std::uint32_t width,
                                            std::uint32_t height) override {
        return on_ui([this, label = std::string(label), width, height] {
            return m_shell.set_inner_size(label, int(width), int(height));
        });
    }

    std::expected<void, std::string> close_window(std::string_view label) override {
        return on_ui([this, label = std::string(label)] { return m_shell.close(label); });
    }

    // The script's result is thrown away by the empty callback, so an error inside the script is
    // not reported. An error comes back only when the work could not be handed to the webview. The
    // lambda is mutable because it moves the script out of its own capture.
    std::expected<void, std::string> run_detached(std::string_view label, std::string script) override {
        auto queued =
            m_shell.with_webview(label, [script = std::move(script)](WebViewAccess& access) mutable {
                access.evaluate(std::move(script), [](std::expected<std::string, std::string>) {});
            });
        if (!queued)
            return std::unexpected(queued.error().message);
        return {};
    }

    std::expected<void, std::string> emit(std::string_view event, std::string json_text) override {
        auto sent = m_shell.emit(event, std::move(json_text));
        if (!sent)
            return std::unexpected(sent.error().message);
        return {};
    }

    std::expected<void, std::string> open_players_window() override {
        auto opened = roost::open_players_window(m_shell);
        if (!opened)
            return std::unexpected(command_error_debug(opened.error()));
        return {};
    }

    void exit(int code) override { m_shell.exit(code); }
    // Only sets the code; unlike exit, it does not ask the shell to exit.
    void exit_on_close(int code) override { m_shell.set_exit_code(code); }
    std::string const& identifier() const override { return m_identity.identifier; }
    std::string const& package_version() const override { return m_identity.package_version; }
    QaClock& clock() override { return qa_system_clock(); }
    // The address is derived from the WebSocket base in the settings on each call, and read while
    // the settings lock is held.
    std::expected<std::string, std::string> service_base() const override {
        auto settings = m_shell.states().find<SettingsState>();
        if (!settings)
            return std::unexpected(std::string("settings unavailable"));
        auto locked = settings->lock();
        if (!locked)
            return std::unexpected(std::string("settings unavailable"));
        return http_base_from_ws_base((*locked)->ws_base);
    }

private:
    // Two layers of result are flattened into one. The outer one is empty when no reply came from
    // the UI thread; the inner one carries the shell's own error for the call.
    template <typename F>
    std::expected<void, std::string> on_ui(F work) {
        auto done = qa_on_ui_thread<std::expected<void, ShellError>>(m_shell, std::move(work),
                                                                     clock().cap(kQaReplyWait));
        if (!done)
            return std::unexpected(std::string("The application is shutting down."));
        if (!*done)
            return std::unexpected(done->error().message);
        return {};
    }

    // Not owned: the Shell must outlive this object, which the detached capture and close threads
    // keep alive through shared pointers.
    Shell& m_shell;
    QaAppIdentity m_identity;
};

// The key names the entry in the probe's result and the selector finds the element. Both are
// views, so they must point at text that lives as long as the table.
struct FontTarget {
    std::string_view key;
    std::string_view selector;
};

// Each target must be on the page, since the probe fails at the first one it cannot find. A new
// entry therefore tightens every run that needs the probe to pass.
constexpr std::array kFontTargets = {
    FontTarget{"socialRowName", qa_page::players::row_name},
    FontTarget{"socialButton", qa_page::players::button},
};

std::string parse_error_text(json::Error const& error) {
    return error.to_string();
}

// The page's own hash in an evidence document, when it has one.
std::optional<std::string> evidence_hash(std::string const& text) {
    auto parsed = json::decode_text<json::Value>(text);
    auto const* hash = parsed && parsed->is_object() ? parsed->find("hash") : nullptr;
    // Text that is not JSON, a document that is not an object, and a hash that is not a string all
    // count as having no hash.
    if (!hash || !hash->is_string())
        return std::nullopt;
    return hash->as_string();
}

// The run stops: its line, exit code 2.
void stop_run(QaApp& app, std::string_view line) {
    qa_log(line);
    // Control can come back from exit, so callers write "return stop_run(...)" to keep later steps
    // from running.
    app.exit(2);
}

} // namespace

std::shared_ptr<QaApp> qa_shell_app(Shell& shell, QaAppIdentity identity) {
    return std::make_shared<ShellApp>(shell, std::move(identity));
}

// Both halves must be valid or the whole fallback is used, with no mixing. "800x600" passes, as
// 800 lies in 360 to 2560 and 600 in 560 to 1600; "800x500" gives 1440x900. The split is at the
// first "x", so "1440x900x2" leaves "900x2" as the height, which is no number, and falls back too.
QaCaptureSize qa_capture_size(std::optional<std::string_view> text) {
    QaCaptureSize const fallback{1440, 900};
    std::string_view value = text.value_or("1440x900");
    auto x = value.find('x');
    if (x == std::string_view::npos)
        return fallback;
    auto width = plain_unsigned(value.substr(0, x));
    auto height = plain_unsigned(value.substr(x + 1));
    if (!width || !height || *width < 360 || *width > 2560 || *height < 560 || *height > 1600)
        return fallback;
    // The range test above bounds both values, so the narrowing loses nothing.
    return {std::uint32_t(*width), std::uint32_t(*height)};
}

// Values outside 500 to 30000 are not clamped to the nearer limit: "100" gives 3000 ms, not 500,
// just as missing or malformed text does.
std::chrono::milliseconds qa_settle_time(std::optional<std::string_view> text) {
    auto value = text ? plain_unsigned(*text) : std::nullopt;
    if (!value || *value < 500 || *value > 30000)
        return 3000ms;
    return std::chrono::milliseconds(*value);
}

// The scenario alone decides; the route plays no part. "window-chrome" runs in the main window and
// "window-chrome-popout" in the Players window, and no scenario means the main one.
std::string_view qa_capture_window(std::optional<std::string_view> scenario) {
    if (scenario && (scenario->starts_with("social-") ||
                     std::find(kPlayersWindowScenarios.begin(), kPlayersWindowScenarios.end(), *scenario) !=
                         kPlayersWindowScenarios.end()))
        return "players";
    return "main";
}

bool qa_font_sensitive(std::optional<std::string_view> scenario) {
    return scenario && std::find(kFontSensitiveScenarios.begin(), kFontSensitiveScenarios.end(), *scenario) !=
                           kFontSensitiveScenarios.end();
}

// The scenario replaces the route in the name when there is one. Scenario "social-refresh" at
// 1440x900 with exit code 2 gives "social-refresh-1440x900-failed".
std::string qa_capture_stem(QaCaptureRequest const& request, int exit_code) {
    return fmt::format("{}-{}x{}{}", request.scenario.value_or(request.route), request.width, request.height,
                       exit_code == 0 ? "" : "-failed");
}

std::string qa_capture_evidence_text(std::string const& reply, std::string const& identifier,
                                     std::string const& package_version) {
    auto text = qa_reply_text(reply);
    auto parsed = json::decode_text<json::Value>(text);
    // Text that is not a JSON object is passed on unchanged, without the two native fields. A
    // failed run can still write it as evidence, while a passed run stops at the hash comparison
    // because no hash is found.
    if (!parsed || !parsed->is_object())
        return text;
    parsed->as_object().set("nativeAppIdentifier", json::Value(identifier));
    parsed->as_object().set("nativePackageVersion", json::Value(package_version));
    return json::to_string(*parsed);
}

// The message is kept in a local variable so that it lives until the query has returned.
QaScriptReply qa_cdp_call(QaWebView& window, std::string const& method, std::string const& parameters) {
    auto timeout = fmt::format("CDP method {} timed out", qa_literal(method));
    return window.devtools_query(method, parameters, QaWait{kQaReplyWait, timeout});
}

// Finds the document root, looks up each target below it, and collects the fonts the browser
// really used for it. The result is a JSON object such as
// {"socialRowName":[...],"socialButton":[...]}. The first failure ends the probe, so a partial
// result is not returned.
std::expected<std::string, std::string> qa_platform_font_probe(QaWebView& window) {
    // The order counts: the CSS domain of the DevTools protocol needs the DOM domain enabled
    // first.
    for (auto method : {"DOM.enable", "CSS.enable"}) {
        if (auto done = qa_cdp_call(window, method, "{}"); !done)
            return std::unexpected(done.error());
    }
    // Depth -1 asks for the whole tree, and pierce includes frames and shadow roots. The root's
    // node id from this reply is the starting point for the selector queries.
    auto document = qa_cdp_call(window, "DOM.getDocument", R"({"depth":-1,"pierce":true})");
    if (!document)
        return std::unexpected(document.error());
    auto root = json::decode_text<json::Value>(*document);
    if (!root)
        return std::unexpected("DOM.getDocument returned invalid JSON: " + parse_error_text(root.error()));
    auto const* root_node = root->is_object() ? root->find("root") : nullptr;
    auto const* root_id = root_node && root_node->is_object() ? root_node->find("nodeId") : nullptr;
    // Pointers are tested from the outside in, and the id must be an integer not classed as signed
    // before unsigned_value is read.
    if (!root_id || !root_id->is_number() || !root_id->as_number().is_integer() ||
        root_id->as_number().number_class() == json::NumberClass::Signed)
        return std::unexpected(std::string("DOM root node id missing"));
    auto const root_value = root_id->as_number().unsigned_value();

    json::Object result;
    for (auto const& target : kFontTargets) {
        std::string params;
        {
            // The inner block ends the writer's life before params is used.
            json::Writer w(params);
            w.begin_object();
            w.member_u64("nodeId", root_value);
            w.member("selector", target.selector);
            w.end_object();
        }
        auto found = qa_cdp_call(window, "DOM.querySelector", params);
        if (!found)
            return std::unexpected(found.error());
        auto node = json::decode_text<json::Value>(*found);
        if (!node)
            return std::unexpected(fmt::format("DOM.querySelector returned invalid JSON for {}: {}",
                                               target.selector, parse_error_text(node.error())));
        auto const* id = node->is_object() ? node->find("nodeId") : nullptr;
        // DOM.querySelector answers with node id 0 when nothing matches, so 0 is refused here
        // along with malformed ids.
        if (!id || !id->is_number() || !id->as_number().is_integer() ||
            id->as_number().number_class() == json::NumberClass::Signed ||
            id->as_number().unsigned_value() == 0)
            return std::unexpected(fmt::format("font probe target missing: {}", target.selector));
        // The doubled braces are fmt's escape for single ones: node 42 gives {"nodeId":42}.
        auto fonts_reply = qa_cdp_call(window, "CSS.getPlatformFontsForNode",
                                       fmt::format(R"({{"nodeId":{}}})", id->as_number().unsigned_value()));
        if (!fonts_reply)
            return std::unexpected(fonts_reply.error());
        auto fonts = json::decode_text<json::Value>(*fonts_reply);
        if (!fonts)
            return std::unexpected(fmt::format("CSS.getPlatformFontsForNode returned invalid JSON for {}: {}",
                                               target.selector, parse_error_text(fonts.error())));
        auto const* list = fonts->is_object() ? fonts->find("fonts") : nullptr;
        // An empty list is an error, since it would say nothing about which font drew the element.
        if (!list || !list->is_array() || list->as_array().empty())
            return std::unexpected(fmt::format("platform font list is empty for {}", target.selector));
        // The list is copied, because it points into a document that is destroyed at the end of
        // this pass.
        result.set(std::string(target.key), *list);
    }
    return json::to_string(json::Value(std::move(result)));
}

// Gives an empty script unless the profile and route pass the same tests as in qa_capture_start
// and the scenario clicks Connect; here a refusal is silent. The script turns automatic link start
// off and wraps the channel's postMessage, still passing each message on. Where the channel is
// missing, it returns early and the counter property is not defined.
std::string qa_capture_page_script() {
    auto route = qa_env_text("TARNOCKROOST_QA_CAPTURE_ROUTE");
    if (!route || !qa_route_token(*route) || !qa_env("BASTION_DATA_DIR") || !qa_owned_temp_profile())
        return {};
    auto scenario_text = qa_env_text("TARNOCKROOST_QA_CAPTURE_SCENARIO");
    auto scenario = scenario_text ? qa_route_token(*scenario_text) : std::nullopt;
    if (!scenario || !game_account_scenario_clicks_connect(*scenario))
        return {};
    // The messages the script interface posts, counted by command before
    // the interface takes the channel: the press on Connect counts only
    // when a "game_link_start" message went out during its click. The
    // count cannot be set by the page.
    return R"JS(window.BASTION_GAME_LINK_AUTO_START = false;
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.roost;
  if (!channel || typeof channel.postMessage !== 'function') return;
  const post = channel.postMessage.bind(channel);
  let starts = 0;
  channel.postMessage = (message) => {
    if (message && message.c === 'game_link_start') starts += 1;
    return post(message);
  };
  Object.defineProperty(window, '__qaPostedLinkStarts', { get: () => starts, configurable: false, enumerable: false });
})();)JS";
}

// Without the route variable this does nothing. A refusal is only logged: the application keeps
// running and no exit code is set.
void qa_capture_start(Shell& app) {
    // 1. The normal launch.
    auto route_text = qa_env_text("TARNOCKROOST_QA_CAPTURE_ROUTE");
    if (!route_text)
        return;
    // 2-4. The refusals.
    if (!qa_env("BASTION_DATA_DIR")) {
        qa_log("QA_CAPTURE refused: BASTION_DATA_DIR is required");
        return;
    }
    if (!qa_owned_temp_profile()) {
        qa_log("QA_CAPTURE refused: profile is outside an owned temp QA prefix");
        return;
    }
    auto route = qa_route_token(*route_text);
    if (!route) {
        qa_log("QA_CAPTURE refused: invalid route");
        return;
    }
    // 5-6. Size and scenario, each falling back silently.
    auto size_text = qa_env_text("TARNOCKROOST_QA_CAPTURE_SIZE");
    auto size = qa_capture_size(size_text ? std::optional<std::string_view>(*size_text) : std::nullopt);
    auto scenario_text = qa_env_text("TARNOCKROOST_QA_CAPTURE_SCENARIO");
    // A scenario name that qa_route_token rejects becomes no scenario, so the run goes on as a
    // plain capture of the route in the main window.
    auto scenario = scenario_text ? qa_route_token(*scenario_text) : std::nullopt;
    // 7. The thread; nothing waits for it.
    auto identity = app.state<QaAppIdentity>();
    QaCaptureRequest request{qa_shell_app(app, identity ? *identity : QaAppIdentity{}), *route, scenario,
                             size.width, size.height};
    // The request is moved into the thread, which then shares ownership of the QaApp. The Shell
    // behind it is still only referenced.
    std::thread(qa_capture_main, std::move(request)).detach();
}

// The request is taken by value because app refers into it and must stay valid to the end of the
// run. exit_code can change only in the scenario and font steps; the other failures leave through
// stop_run or are settled in qa_capture_finish.
void qa_capture_main(QaCaptureRequest request) {
    auto& app = *request.app;
    auto& clock = app.clock();
    int exit_code = 0;

    // 1-2. The window: the Players window for its scenarios, else the main
    // one. Each is driven only once the shell has seen its page load: a
    // route set before the first load has committed is lost with the page.
    if (auto main_window = app.window("main")) {
        // The main page is waited for even when the Players window is the target. A missing main
        // window is passed over here, and the lookup below reports it if it is the one wanted.
        if (auto loaded = main_window->page_loaded(kPageLoadWait); !loaded)
            return stop_run(app, "QA_CAPTURE failed: main page " + loaded.error());
    }
    auto label = std::string(qa_capture_window(request.scenario));
    if (label == "players") {
        if (auto opened = app.open_players_window(); !opened)
            return stop_run(app, "QA_CAPTURE failed: players window " + opened.error());
    }
    // 3-5. Found, loaded, sized, and on its route.
    auto window = app.window(label);
    if (!window)
        return stop_run(app, fmt::format("QA_CAPTURE failed: {} window unavailable", label));
    if (label != "main") {
        // The main window has already been waited for above, so only the other window needs it
        // here.
        if (auto loaded = window->page_loaded(kPageLoadWait); !loaded)
            return stop_run(app, fmt::format("QA_CAPTURE failed: {} page {}", label, loaded.error()));
    }
    if (auto sized = app.resize(label, request.width, request.height); !sized)
        return stop_run(app, "QA_CAPTURE failed: resize " + sized.error());
    if (label == "main") {
        // Only the main window is steered to the route; the Players window stays on the page it
        // opened with.
        if (auto landed = qa_land_on_route(*window, request.route); !landed)
            return stop_run(app, fmt::format("QA_CAPTURE failed: route {} did not open: {}", request.route,
                                             landed.error()));
    }
    // 6. Settle.
    auto settle_text = qa_env_text("TARNOCKROOST_QA_CAPTURE_SETTLE_MS");
    clock.sleep(qa_settle_time(settle_text ? std::optional<std::string_view>(*settle_text) : std::nullopt));
    // 7. The scenario.
    if (request.scenario) {
        // This failure does not stop the run: the evidence and the picture of the page as the
        // scenario left it are still made, under a "-failed" name.
        if (auto passed = dispatch_capture_scenario(request, *window, *request.scenario); !passed) {
            qa_log(fmt::format("QA_CAPTURE failed: scenario={} {}", *request.scenario, passed.error()));
            exit_code = 2;
        }
    }
    // 8. The platform fonts of the Players page.
    if (request.route == "players") {
        // The probe runs before the evidence script, so that its result is already on the page
        // when evidence is gathered. The test is on the route, not the window, so a main window
        // run with the "players" route is probed too.
        auto fonts = qa_platform_font_probe(*window);
        if (fonts) {
            // JSON text is also a valid JavaScript expression, so the probe's result can stand
            // directly on the right of the assignment. The closing "true" keeps the script's own
            // result small.
            auto published = qa_run_script(*window, "window.__qaPlatformFonts = " + *fonts + "; true");
            if (!published) {
                qa_log("QA_CAPTURE failed: platform font evidence " + published.error());
                exit_code = 2;
            }
        } else if (qa_font_sensitive(request.scenario)) {
            qa_log("QA_CAPTURE failed: platform font probe " + fonts.error());
            exit_code = 2;
        } else {
            qa_log("QA_CAPTURE platform font probe skipped: " + fonts.error());
        }
    }
    // 9-10. The folder and the names.
    auto folder = qa_evidence_folder();
    if (!folder)
        return stop_run(app, "QA_CAPTURE failed: create output " + folder.error());
    // The name is built only after the last step that can change exit_code, so the suffix agrees
    // with the scenario and font results.
    auto stem = qa_capture_stem(request, exit_code);
    // 11-14. The page evidence.
    auto reply = qa_run_script(
        *window, qa_page_evidence_script(request.route, request.scenario, request.width, request.height));
    if (!reply)
        return stop_run(app, "QA_CAPTURE failed: evidence " + reply.error());
    auto text = qa_capture_evidence_text(*reply, app.identifier(), app.package_version());
    // Measured after the native fields are added, so the bound holds for the text as it is
    // written.
    if (text.size() > kQaEvidenceBound)
        return stop_run(app, "QA_CAPTURE failed: evidence exceeded its bound");
    // A run that passed leaves the page it checked last: its route without
    // a scenario, else its scenario's end. Its evidence and its picture are
    // of that page, or the run fails and keeps neither.
    std::optional<QaRunEnd> end;
    // For a run that already failed, end stays empty, which skips these checks and also the one
    // after the screenshot.
    if (exit_code == 0) {
        end = request.scenario ? qa_scenario_end(*request.scenario, request.route)
                               : std::optional<QaRunEnd>(QaRunEnd{request.route});
        if (!end)
            return stop_run(app, "QA_CAPTURE failed: the run has no page it ends on");
        end->moves = false;
        // A missing hash differs from any expected one, so evidence without a hash fails as well.
        if (auto hash = evidence_hash(text); hash != qa_end_hash(*end))
            return stop_run(app, fmt::format("QA_CAPTURE failed: evidence hash {} does not match {}",
                                             hash ? qa_literal(*hash) : "(none)", qa_end_hash(*end)));
        // The hash above came from text gathered earlier; this asks the window itself, and so
        // catches a page that has changed since.
        if (auto shown = qa_check_end(*window, *end); !shown)
            return stop_run(app, "QA_CAPTURE failed: evidence of another page: " + shown.error());
    }
    auto json_path = *folder / (stem + ".json");
    // Written before the screenshot, so a picture that fails still leaves the JSON behind.
    if (auto written = qa_write_file(json_path, text); !written)
        return stop_run(app, "QA_CAPTURE failed: evidence write " + written.error());
    qa_log("QA_CAPTURE dom-ok path=" + json_path.string());
    // 15. The final screenshot, then the page it shows: still the one the
    // run checked. The screenshot's end ends the run.
    auto png_path = *folder / (stem + ".png");
    auto shot = window->capture_png(png_path, QaWait{kQaStageCaptureWait, "stage capture timed out"});
    // Looking the window up again tells a closed window from other capture errors, which
    // qa_capture_finish reports.
    if (!shot && !app.window(label))
        return stop_run(app, "QA_CAPTURE failed: webview window closed before the screenshot");
    if (shot && end) {
        // The page can change between the check above and the moment of the picture. Checking
        // again afterwards covers that gap, and on a mismatch both files are removed.
        if (auto still = qa_check_end(*window, *end); !still) {
            // The overloads taking an error code do not throw when a file cannot be removed; an
            // exception escaping this detached thread would end the process before the failure is
            // logged.
            std::error_code ignored;
            std::filesystem::remove(json_path, ignored);
            std::filesystem::remove(png_path, ignored);
            return stop_run(app, "QA_CAPTURE failed: the picture is of another page: " + still.error());
        }
    }
    qa_capture_finish(shot, png_path.string(), request.app, exit_code);
}

// Ends the run in one of three ways: code 2 for a failed picture, a handover to qa_custom_close,
// or a plain exit with the code given.
void qa_capture_finish(std::expected<void, std::string> const& status, std::string const& png_path,
                       std::shared_ptr<QaApp> app, int exit_code) {
    if (status)
        qa_log("QA_CAPTURE png-ok path=" + png_path);
    else
        qa_log("QA_CAPTURE failed: preview " + status.error());
    // Read from the environment again, because the request is not passed to this function.
    auto raw = qa_env("TARNOCKROOST_QA_CAPTURE_SCENARIO");
    if (!status) {
        // A missing picture overrides exit_code, so even a run that had passed until now ends with
        // 2.
        app->exit(2);
        return;
    }
    if (raw && (*raw == "window-chrome" || *raw == "window-chrome-popout")) {
        // These two scenarios finish through the window's own close, so exit is not called here.
        // The new thread takes over the shared pointer, which keeps the QaApp alive after the
        // capture thread has ended, and it carries the exit code along.
        std::thread(qa_custom_close, std::move(app), exit_code).detach();
        return;
    }
    app->exit(exit_code);
}

} // namespace roost
