/*
 * Chooses how a window recovers when its page's process ends, and words what the page or the user
 * is then told. An end goes through `on_end`, which weighs it against the one remembered in
 * `m_last` and stores its own result there, so within a run the steps only climb: reload, first
 * page, notice, leave. The text functions keep no state and turn a reason, a step or an address
 * into JSON or HTML.
 */
#include "shell/page_ends.hpp"

#include "base/json_writer.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

// At most this many reloads in one run, wherever the page ended: a page that
// moves on by itself before it ends again is not followed for ever.
constexpr int kReloadsPerRun = 2;

std::string_view step_word(PageEndStep step) {
    switch (step) {
    case PageEndStep::Reload:
        return "reload";
    case PageEndStep::FirstPage:
        return "first_page";
    case PageEndStep::Notice:
        return "notice";
    case PageEndStep::Leave:
        break;
    }
    return "leave";
}

std::string_view reason_sentence(PageEndReason reason) {
    switch (reason) {
    case PageEndReason::Crashed:
        return "The page stopped unexpectedly each time it opened.";
    case PageEndReason::OutOfMemory:
        return "The page ran out of memory each time it opened.";
    case PageEndReason::Ended:
        break;
    }
    return "The page was ended each time it opened.";
}

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again.
// Apostrophes pass unchanged, so an attribute holding the result needs double quotes.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

PageEndStep PageEnds::on_end(std::string_view address, Clock::time_point now) {
    PageEndStep step = PageEndStep::Reload;
    int reloads = 0;
    // The gap is measured from the previous end, not from the start of the run: ends at 0 s, 50 s
    // and 100 s are one run.
    if (m_last && now - m_last->at < kRepeatWindow) {
        reloads = m_last->reloads;
        switch (m_last->step) {
        case PageEndStep::Reload:
            // Ends at A, B and C, close together, give Reload (count 1), Reload (count 2), then
            // FirstPage because the count has reached the limit. A second end at A gives FirstPage
            // at once.
            step = address == m_last->address || reloads >= kReloadsPerRun ? PageEndStep::FirstPage
                                                                           : PageEndStep::Reload;
            break;
        case PageEndStep::FirstPage:
            step = PageEndStep::Notice;
            break;
        case PageEndStep::Notice:
        case PageEndStep::Leave:
            step = PageEndStep::Leave;
            break;
        }
    }
    if (step == PageEndStep::Reload)
        ++reloads;
    // Stored for every step, Leave included, so further ends within the window keep answering
    // Leave. The address is copied because the view may not outlive the call.
    m_last = Last{std::string(address), now, step, reloads};
    return step;
}

// Consults no clock: a step stays reported until `forget` clears it or the next end replaces it.
std::optional<PageEndStep> PageEnds::last_step() const {
    if (!m_last)
        return std::nullopt;
    return m_last->step;
}

std::string_view page_end_reason_word(PageEndReason reason) {
    switch (reason) {
    case PageEndReason::Crashed:
        return "crashed";
    case PageEndReason::OutOfMemory:
        return "out_of_memory";
    case PageEndReason::Ended:
        break;
    }
    return "ended";
}

std::string page_end_notice_json(PageEndReason reason, PageEndStep step) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("reason", page_end_reason_word(reason));
    w.member("step", step_word(step));
    w.end_object();
    return out;
}

std::string page_end_notice_html(PageEndReason reason, std::string_view first_page) {
    // The style's braces are doubled because `fmt::format` reads single ones as placeholders; the
    // two real ones take the sentence, then the link.
    return fmt::format(
        R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>TARNOCK ROOST</title>)"
        R"(<style>body{{margin:0;height:100vh;display:grid;place-content:center;gap:12px;text-align:center;)"
        R"(background:#080b0d;color:#e8ecef;font:15px/1.5 "IBM Plex Sans",sans-serif}}h1{{margin:0;font-size:20px}})"
        R"(p{{margin:0;color:#a9b4bc}}a{{justify-self:center;margin-top:8px;padding:8px 16px;border-radius:6px;)"
        R"(background:#d8a64a;color:#080b0d;text-decoration:none;font-weight:600}}</style></head><body>)"
        R"(<h1>This window's page keeps stopping</h1><p>{}</p>)"
        R"(<p>Your rooms, drafts and sign-in are kept.</p><a href="{}">Open it again</a></body></html>)",
        html_escaped(reason_sentence(reason)), html_escaped(first_page));
}

} // namespace roost
