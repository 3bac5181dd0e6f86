// The route rows' floor: what the web engine itself keeps when a page with
// none of the program's code swaps one static subtree for another, as a
// route switch swaps one page for the next.
//
// A bare GTK window of the main window's size with one web view (the
// program's cache model, nothing else of the program), whose page holds the
// program's style sheets and a stand-in of the shell's markup; on each
// change of its address's fragment a few lines of script put a fresh copy of
// one of two static subtrees of a few hundred nodes (a page of cards, a page
// of a table) where a route's page goes, in turn. A route rows' script runs
// on it unchanged; `window.__ROOST__.invoke('bench_web_process')` answers
// this process's web processes' figures as the program's does.

#pragma once

#include <string>

namespace roost::bench {

// In a forked child: runs `script` (the body of an async function) in the
// bare page once it has loaded, with `style` as the page's style sheet,
// writes the script's JSON answer (or "{}") and a line break to `out_fd` and
// ends the process. `each_switch`, script run after each switch's subtree is
// in place (`host` the new route host, `shown` the count of switches), adds
// to what a switch does.
[[noreturn]] void run_bare_page(int out_fd, std::string const& style, std::string const& script,
                                std::string const& each_switch = {});

// The text of every style sheet the program's pages load, one after another.
[[nodiscard]] std::string program_style_sheets();

} // namespace roost::bench
