#include "app/qa/qa_page_checks.hpp"

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_steps.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;

// A route a run moves to is given a moment to draw; the capture's own
// route may take long on a busy machine's start.
constexpr auto kMoveWait = 4000ms;
constexpr auto kRouteWait = 30000ms;

std::string root_drawn(std::string_view route, std::string_view root) {
    return fmt::format(R"JS(const frame = document.querySelector({});
  const host = frame && frame.getAttribute('data-route') === {} ? frame.querySelector({}) : null;
  const root = {};
  const page = host ? (host.matches(root) ? host : host.querySelector(root)) : null;
  const mounted = Boolean(page) && {}(page) === 'shown';)JS",
                       qa_literal(qa_page::shell::frame), qa_literal(route),
                       qa_literal(qa_page::shell::route_host), qa_literal(root), qa_placement_function());
}

std::string current_hash(QaWebView& window) {
    auto hash = qa_run_script(window, "location.hash");
    return hash ? qa_reply_text(*hash) : std::string("(unknown)");
}

} // namespace

std::string qa_drawn_script(std::string_view element_expression) {
    return fmt::format("({}({}) === 'shown')", qa_placement_function(), element_expression);
}

std::string qa_selector_drawn_script(std::string_view selector) {
    return qa_drawn_script(fmt::format("document.querySelector({})", qa_literal(selector)));
}

std::string qa_selector_undrawn_script(std::string_view selector) {
    return fmt::format("![...document.querySelectorAll({})].some((el) => {}(el) === 'shown')",
                       qa_literal(selector), qa_placement_function());
}

std::string qa_route_landing_script(std::string_view route, std::string_view root) {
    // The hash is set again whenever it reads another: a navigation the
    // page dropped (a document replaced under it) is not waited out. A page
    // whose address names no route yet and that already shows the route
    // (home, at the start) only gets it written into the address: the
    // router reads an empty hash as home too, and a hash change would draw
    // the page all again. Any other hash may have a navigation under way,
    // so it is set for the router to follow.
    return fmt::format(R"JS((() => {{
  const want = {};
  {}
  if (location.hash !== want) {{
    if (mounted && !location.hash) history.replaceState(history.state, '', want);
    else location.hash = want;
  }}
  return location.hash === want && mounted;
}})())JS",
                       qa_literal(fmt::format("#/{}", route)), root_drawn(route, root));
}

std::string qa_route_shown_script(std::string_view route, std::string_view root) {
    return fmt::format(R"JS((() => {{
  {}
  return location.hash === {} && mounted;
}})())JS",
                       root_drawn(route, root), qa_literal(fmt::format("#/{}", route)));
}

QaStep qa_check_route_shown(QaWebView& window, std::string_view route) {
    auto root = qa_page::route_root(route);
    if (!root)
        return std::unexpected(std::string("the main window has no page of that name"));
    auto shown = qa_run_script(window, qa_route_shown_script(route, *root));
    if (!shown)
        return std::unexpected(shown.error());
    if (qa_reply_is_true(*shown))
        return {};
    auto hash = current_hash(window);
    if (hash == fmt::format("#/{}", route))
        return std::unexpected(fmt::format("#/{} no longer shows its page", route));
    return std::unexpected(fmt::format("the page left #/{} for {}", route, hash));
}

QaStep qa_land_on_route(QaWebView& window, std::string_view route) {
    auto root = qa_page::route_root(route);
    if (!root)
        return std::unexpected(std::string("the main window has no page of that name"));
    return qa_wait_for(window, qa_route_landing_script(route, *root),
                       fmt::format("#/{} to show {}", route, *root), kRouteWait);
}

std::string qa_end_hash(QaRunEnd const& end) {
    return end.pop_out ? std::string(qa_page::players::popout_route) : fmt::format("#/{}", end.route);
}

std::string qa_pop_out_shown_script() {
    namespace page = qa_page::players;
    return fmt::format(R"JS((() => {{
  const drawn = {};
  const root = document.querySelector({});
  if (location.hash !== {} || !document.body || !document.body.classList.contains({}) || !root) return false;
  return [...root.querySelectorAll({})].some((el) => drawn(el) === 'shown');
}})())JS",
                       qa_placement_function(), qa_literal(page::popout_root), qa_literal(page::popout_route),
                       qa_literal(page::popout_body), qa_literal(page::popout_content));
}

QaStep qa_check_end(QaWebView& window, QaRunEnd const& end) {
    // A page the run moves to is given a moment to draw.
    if (end.moves && !end.pop_out) {
        auto root = qa_page::route_root(end.route);
        if (!root)
            return std::unexpected(std::string("the main window has no page of that name"));
        return qa_wait_for(window, qa_route_shown_script(end.route, *root),
                           fmt::format("#/{} to show {}", end.route, *root), kMoveWait);
    }
    if (end.moves && qa_wait_for(window, qa_pop_out_shown_script(), "the pop-out's page", kMoveWait))
        return {};
    if (!end.pop_out)
        return qa_check_route_shown(window, end.route);
    auto shown = qa_run_script(window, qa_pop_out_shown_script());
    if (!shown)
        return std::unexpected(shown.error());
    if (qa_reply_is_true(*shown))
        return {};
    auto hash = current_hash(window);
    if (hash != qa_page::players::popout_route)
        return std::unexpected(fmt::format("the pop-out left the players page for {}", hash));
    return std::unexpected(std::string("the pop-out no longer shows the players page"));
}

} // namespace roost
