#pragma once

// What a window does when the process that runs its page ends (a crash, the
// system's memory pressure, an engine fault): the native side runs on with
// everything it holds, and the window loads its page again. A page that
// ends again at the same address soon after is not loaded a third time
// there: the window goes back to its first page, and a page that still ends
// is replaced by a plain notice that loads nothing until the user asks. No
// GTK here; the web view's side is in the GTK shell.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

enum class PageEndReason : std::uint8_t {
    Crashed,
    OutOfMemory,
    // Ended on purpose, by the program or the engine.
    Ended,
};

enum class PageEndStep : std::uint8_t {
    // Load the page again where it was.
    Reload,
    // Load the window's first page instead.
    FirstPage,
    // Show the plain notice, which loads nothing by itself.
    Notice,
    // Do nothing more: even the notice ended.
    Leave,
};

// The ends of one window's page, and what each calls for. Not thread-safe;
// the GTK shell keeps one per window on its UI thread.
class PageEnds {
public:
    // Ends closer than this to the one before count as one run of ends.
    static constexpr std::chrono::seconds kRepeatWindow{60};

    using Clock = std::chrono::steady_clock;

    // The step for an end of the page at `address` at `now`. The first end
    // of a run reloads; an end at the address reloaded goes to the first
    // page, and so does a third end however the page moved on meanwhile; an
    // end after the first page shows the notice; an end of the notice
    // leaves the window as it is. An end kRepeatWindow or more after the one
    // before starts a new run.
    [[nodiscard]] PageEndStep on_end(std::string_view address, Clock::time_point now);

    // The user asked for a page again (from the notice): the next end starts
    // a new run.
    void forget() { m_last.reset(); }

    // The last step taken, if a run is going on.
    [[nodiscard]] std::optional<PageEndStep> last_step() const;

private:
    struct Last {
        std::string address;
        Clock::time_point at;
        PageEndStep step;
        int reloads;
    };
    std::optional<Last> m_last;
};

// "crashed", "out_of_memory" or "ended": the word the page is told.
[[nodiscard]] std::string_view page_end_reason_word(PageEndReason reason);

// What the page loaded after an end is told, as JSON text:
// {"reason":"crashed","step":"reload"} or {"reason":…,"step":"first_page"}.
[[nodiscard]] std::string page_end_notice_json(PageEndReason reason, PageEndStep step);

// The plain notice shown in place of a page that keeps ending: a whole HTML
// document without scripts, whose one link opens `first_page` again.
[[nodiscard]] std::string page_end_notice_html(PageEndReason reason, std::string_view first_page);

} // namespace roost
