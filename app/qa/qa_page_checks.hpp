#pragma once

// What every capture step asks of the page it checks, in one place: whether
// the web view draws an element where the picture shows it (not folded
// away, transparent, hidden, off-screen or clipped by a parent), whether the
// main window shows a route with its page mounted and drawn, and where a
// passing run leaves its window (a route of the main window, or the Players
// pop-out), checked before the evidence, in the evidence and after the
// picture.

#include "app/qa/qa_bridge.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// A page expression that is true when the element `element_expression`
// gives is drawn where it can be seen.
[[nodiscard]] std::string qa_drawn_script(std::string_view element_expression);
// The same for the first element matching `selector`.
[[nodiscard]] std::string qa_selector_drawn_script(std::string_view selector);
// A page expression that is true when no element matching `selector` is
// drawn where it can be seen.
[[nodiscard]] std::string qa_selector_undrawn_script(std::string_view selector);

// The page condition of a capture's landing: the hash reads "#/{route}"
// (set again whenever it reads another; an empty hash is only rewritten in
// the address when the page shows the route already) and the frame shows
// `route` with its page `root` mounted in the stage and drawn.
[[nodiscard]] std::string qa_route_landing_script(std::string_view route, std::string_view root);

// The same condition read without moving the page: the hash reads
// "#/{route}" and the frame shows `route` with `root` mounted and drawn.
[[nodiscard]] std::string qa_route_shown_script(std::string_view route, std::string_view root);
// Done when the main window shows `route` with its page mounted and drawn
// now, else "the page left #/{route} for {hash}" (or "#/{route} no longer
// shows its page" when the hash stayed); a route the page tables lack fails.
[[nodiscard]] std::expected<void, std::string> qa_check_route_shown(QaWebView& window,
                                                                    std::string_view route);
// Waits, with the run's cap, until the main window shows `route` with its
// page mounted; the route's root comes from the page tables, and a route
// they lack fails at once.
[[nodiscard]] std::expected<void, std::string> qa_land_on_route(QaWebView& window, std::string_view route);

// Where a passing run leaves its window: a route of the main window (one it
// stays on, or one it moves to on purpose and that is given a moment to
// draw), or the Players pop-out with its Players content drawn.
struct QaRunEnd {
    std::string route;
    bool pop_out{false};
    bool moves{false};

    friend bool operator==(QaRunEnd const&, QaRunEnd const&) = default;
};

// The hash the run's page reads at its end: "#/{route}", or the pop-out's
// "#/players?popout=1".
[[nodiscard]] std::string qa_end_hash(QaRunEnd const& end);

// The pop-out's condition: its own address, its Players root, and in it the
// roster's sections or the signed-out panel drawn.
[[nodiscard]] std::string qa_pop_out_shown_script();

// Done when the window shows the run's end page (a moved-to route is waited
// for a while); else what it shows instead.
[[nodiscard]] std::expected<void, std::string> qa_check_end(QaWebView& window, QaRunEnd const& end);

} // namespace roost
