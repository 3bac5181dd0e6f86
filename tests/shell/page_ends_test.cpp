// What a window does when its page's process ends: a run of ends walks from
// a reload to the first page, then to the notice, then stops; a pause or a
// user's fresh start begins a new run. The notice is a page without scripts.

#include "shell/page_ends.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;

// One row of a scripted run: where the page was when its process ended, how long after the
// previous end, and the step expected in return.
struct End {
    std::string address;
    std::chrono::seconds after; // since the end before
    PageEndStep step;
};

// Feeds scripted ends to a PageEnds and compares every step. Within a run the steps only move
// forward, so a page that keeps dying ends at Leave, where nothing more is loaded.
TEST(PageEnds, ARunOfEndsNeverLoadsAPageForEver) {
    std::string const maps = "roost://app/index.html#/maps";
    std::string const room = "roost://app/index.html#/room";
    std::string const home = "roost://app/index.html";
    std::string const notice = "about:blank";
    // One second short of the window still continues a run; a gap of exactly kRepeatWindow already
    // starts a new one.
    auto const just_within = PageEnds::kRepeatWindow - 1s;
    struct Case {
        std::string name;
        std::vector<End> ends;
    };
    // A repeated address goes to the first page on its second end, while a changed address earns
    // one more reload: maps, room, home gives Reload, Reload, FirstPage. After FirstPage, the next
    // end within the window brings the notice whatever its address.
    Case const cases[] = {
        {"one end reloads", {{maps, 0s, PageEndStep::Reload}}},
        {"a second end where it was goes to the first page, then the notice, then nothing",
         {{maps, 0s, PageEndStep::Reload},
          {maps, 5s, PageEndStep::FirstPage},
          {home, 5s, PageEndStep::Notice},
          {notice, 5s, PageEndStep::Leave},
          {notice, 5s, PageEndStep::Leave}}},
        {"the first page ending anywhere after it shows the notice",
         {{maps, 0s, PageEndStep::Reload},
          {maps, 1s, PageEndStep::FirstPage},
          {room, 1s, PageEndStep::Notice}}},
        {"ends at other addresses reload twice, then go to the first page",
         {{maps, 0s, PageEndStep::Reload},
          {room, 1s, PageEndStep::Reload},
          {home, 1s, PageEndStep::FirstPage},
          {home, 1s, PageEndStep::Notice}}},
        {"ends far apart reload each time",
         {{maps, 0s, PageEndStep::Reload},
          {maps, PageEnds::kRepeatWindow, PageEndStep::Reload},
          {maps, PageEnds::kRepeatWindow, PageEndStep::Reload}}},
        {"each end within the window of the one before counts",
         {{maps, 0s, PageEndStep::Reload},
          {maps, just_within, PageEndStep::FirstPage},
          {home, just_within, PageEndStep::Notice}}},
        {"a pause after the notice starts again",
         {{maps, 0s, PageEndStep::Reload},
          {maps, 1s, PageEndStep::FirstPage},
          {home, 1s, PageEndStep::Notice},
          {maps, PageEnds::kRepeatWindow, PageEndStep::Reload}}},
    };
    for (auto const& c : cases) {
        PageEnds ends;
        // The time is passed in rather than read from the clock, so long pauses cost no waiting.
        auto now = PageEnds::Clock::time_point{} + 1000s;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            // Gaps add up and are measured from the end before, not from the start of the run. In
            // the just_within case the third end comes almost two windows after the first and
            // still counts.
            now += c.ends[i].after;
            EXPECT_EQ(ends.on_end(c.ends[i].address, now), c.ends[i].step) << c.name << ", end " << i + 1;
        }
    }
}

TEST(PageEnds, AFreshStartFromTheNoticeBeginsANewRun) {
    PageEnds ends;
    auto now = PageEnds::Clock::time_point{} + 1000s;
    std::string const home = "roost://app/index.html";
    EXPECT_EQ(ends.on_end(home, now), PageEndStep::Reload);
    EXPECT_EQ(ends.on_end(home, now + 1s), PageEndStep::FirstPage);
    EXPECT_EQ(ends.on_end(home, now + 2s), PageEndStep::Notice);
    EXPECT_EQ(ends.last_step(), PageEndStep::Notice);
    // Only forget() can explain the Reload below: that end comes one second after the notice, well
    // within the window, and would otherwise continue the old run. It also clears last_step().
    ends.forget();
    EXPECT_EQ(ends.last_step(), std::nullopt);
    EXPECT_EQ(ends.on_end(home, now + 3s), PageEndStep::Reload);
}

TEST(PageEnds, ThePageIsToldWhyAndTheNoticeOpensTheFirstPageWithoutAScript) {
    EXPECT_EQ(page_end_notice_json(PageEndReason::Crashed, PageEndStep::Reload),
              R"({"reason":"crashed","step":"reload"})");
    EXPECT_EQ(page_end_notice_json(PageEndReason::OutOfMemory, PageEndStep::FirstPage),
              R"({"reason":"out_of_memory","step":"first_page"})");
    // The address holds a quote and a `<` on purpose. Unescaped, the quote would close the href
    // early and cut the link short.
    auto const html = page_end_notice_html(PageEndReason::Crashed, R"(roost://app/index.html#/a"b<c)");
    EXPECT_NE(html.find("The page stopped unexpectedly each time it opened."), std::string::npos);
    EXPECT_NE(html.find(R"(<a href="roost://app/index.html#/a&quot;b&lt;c">)"), std::string::npos) << html;
    // The plain link is the way back to the program, so the notice needs no script.
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

} // namespace
} // namespace roost
