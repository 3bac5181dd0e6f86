// What a page is given of an event whose views a newer one stands in for: one
// dispatch at a time, the newest of the replaceable views that came meanwhile,
// every other emission in its place, and replaceable ones at most once a frame
// and never more than half of the page's time or faster than their text allows.

#include "shell/private/page_event_queue.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = PageEventQueue::Clock;

// Drives a queue as the shell does, with a page that finishes each dispatch at
// once and a clock that moves only when told; records what the page got.
struct Page {
    PageEventQueue queue;
    Clock::time_point now{};
    std::vector<std::string> got;
    std::optional<Clock::time_point> wake;
    bool busy{false};

    void take(PageEventQueue::Step step) {
        if (step.send) {
            got.push_back(*step.send);
            busy = true;
        }
        wake = step.wake;
    }
    void emit(std::string text, bool replaceable) { take(queue.push(std::move(text), replaceable, now)); }
    // The page finishes what it was given; then time runs until nothing waits.
    void settle() {
        for (int guard = 0; guard < 100 && (busy || wake); ++guard) {
            if (busy) {
                busy = false;
                take(queue.finished(now));
            } else {
                now = *wake;
                take(queue.next(now));
            }
        }
    }
};

TEST(PageEventQueue, APageBusyWithOneViewGetsOnlyTheNewestOfThoseThatCameMeanwhile) {
    Page page;
    for (int i = 1; i <= 1000; ++i)
        page.emit(std::to_string(i), true);
    EXPECT_EQ(page.got, (std::vector<std::string>{"1"}));
    page.settle();
    EXPECT_EQ(page.got, (std::vector<std::string>{"1", "1000"}));
    EXPECT_TRUE(page.queue.idle());
}

TEST(PageEventQueue, AKeptEmissionIsNeverPassedOverAndEveryOneKeepsItsPlace) {
    Page page;
    page.emit("a1", true);
    page.emit("a2", true);
    page.emit("kept1", false);
    page.emit("kept2", false);
    page.emit("b1", true);
    page.emit("b2", true);
    page.emit("b3", true);
    EXPECT_EQ(page.queue.waiting(), 4u);
    page.settle();
    EXPECT_EQ(page.got, (std::vector<std::string>{"a1", "a2", "kept1", "kept2", "b3"}));
}

TEST(PageEventQueue, AViewWaitsForTheFrameForAsLongAgainAsThePageTookAndForTheTextOfTheOneBefore) {
    struct Case {
        std::size_t size;               // of the first view's text
        std::chrono::milliseconds took; // from its dispatch to the page's answer
        std::chrono::milliseconds next; // when the second goes
    };
    // A small view quickly drawn, one slowly drawn, and one large (half a
    // second of view text) quickly drawn.
    auto const half_second = PageEventQueue::kViewTextPerSecond / 2;
    for (auto const& c :
         {Case{2, 4ms, PageEventQueue::kFrame}, Case{2, 100ms, 200ms}, Case{half_second, 4ms, 500ms}}) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.took.count());
        PageEventQueue queue;
        Clock::time_point const t0{};
        ASSERT_TRUE(queue.push(std::string(c.size, 'v'), true, t0).send);
        EXPECT_FALSE(queue.push("v2", true, t0 + 1ms).send);
        auto const step = queue.finished(t0 + c.took);
        EXPECT_FALSE(step.send);
        ASSERT_TRUE(step.wake);
        EXPECT_EQ(*step.wake, t0 + c.next);
        EXPECT_FALSE(queue.next(t0 + c.next - 1ms).send);
        EXPECT_EQ(queue.next(t0 + c.next).send, "v2");
    }
}

TEST(PageEventQueue, AKeptEmissionGoesAsSoonAsThePageIsFreeAndTakesNoViewsTime) {
    PageEventQueue queue;
    Clock::time_point const t0{};
    ASSERT_TRUE(queue.push("v1", true, t0).send);
    EXPECT_FALSE(queue.push("v2", true, t0 + 1ms).send);
    // Behind a view that waits, it waits in its place.
    EXPECT_FALSE(queue.push("kept1", false, t0 + 2ms).send);
    EXPECT_FALSE(queue.finished(t0 + 100ms).send);
    EXPECT_EQ(queue.next(t0 + 200ms).send, "v2");
    EXPECT_EQ(queue.finished(t0 + 202ms).send, "kept1");
    // Behind none, it goes at once; the page's time with it is no view's,
    // so a view that came meanwhile goes as soon as the page is done.
    EXPECT_FALSE(queue.finished(t0 + 203ms).send);
    EXPECT_EQ(queue.push("kept2", false, t0 + 204ms).send, "kept2");
    EXPECT_FALSE(queue.push("v3", true, t0 + 205ms).send);
    EXPECT_EQ(queue.finished(t0 + 300ms).send, "v3");
    // And an idle page is given a view at once when a frame has passed.
    EXPECT_FALSE(queue.finished(t0 + 301ms).send);
    EXPECT_EQ(queue.push("v4", true, t0 + 400ms).send, "v4");
}

} // namespace
} // namespace roost::gtk
