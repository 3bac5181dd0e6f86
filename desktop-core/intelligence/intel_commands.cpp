/*
 * Runs the intelligence page commands: market, server status, leaderboard, progression, and the
 * setting and reset of manual levels. Each command first notes itself as the newest request of its
 * kind, then checks its input, retrieves the feed, builds the view and writes the envelope. The
 * ticket from the first step is checked again before the answer goes out, so a superseded request
 * or a changed account gets an error in place of data. The manual commands check it before their
 * change as well, then finish through the same path as a plain progression request.
 */
#include "desktop-core/intelligence/intel_commands.hpp"

#include "app-native/intelligence/market_feed.hpp"
#include "app-native/intelligence/progression_feed.hpp"
#include "app-native/intelligence/server_status_feed.hpp"
#include "desktop-core/intelligence/feed_views.hpp"
#include "desktop-core/intelligence/progression_view.hpp"
#include "desktop-core/service_account.hpp"

namespace roost {

namespace {

// The whole answer, {accountGeneration, requestGeneration, data}, in one
// pass: the data is written in place, never copied into an envelope after,
// into room for about the answer's usual size.
template <class WriteData>
std::string envelope(RequestTicket const& ticket, WriteData&& write_data,
                     std::size_t usual_size = 32 * 1024) {
    // The writer appends to this string. The reserve only saves reallocations; a longer answer
    // still grows it.
    std::string out;
    out.reserve(usual_size);
    json::Writer w(out);
    w.begin_object();
    w.member_u64("accountGeneration", ticket.account_generation);
    w.member_u64("requestGeneration", ticket.request_generation);
    w.key("data");
    // The key is already written, so the callback must write exactly one JSON value here.
    write_data(w);
    w.end_object();
    return out;
}

CommandError intelligence_unavailable() {
    return command_error_new("state_unavailable", "Intelligence state is unavailable.");
}

// Step 4 of the frame: the answer goes out only for the newest request of
// an unchanged account.
IntelAnswer commit(DesktopState& state, std::string_view kind, RequestTicket const& ticket,
                   std::string answer) {
    {
        // The lock covers only the check and is released before the answer is returned.
        auto core = TRY(state.lock_desktop_core());
        TRY(stale_request_error(*core, kind, ticket));
    }
    return answer;
}

FeedSource source(IntelCommandOptions const& options, std::string_view key, std::string_view path,
                  std::string_view stored) {
    // The path is joined to the origin as it stands, with no separator added.
    return FeedSource{std::string(key), options.origin + std::string(path), stored};
}

// The second slot, which the leaderboard reader fills with a check of the feed against its query,
// stays empty here; the third gives the feed's own generation time.
FeedReader<ProgressionFeed> progression_reader() {
    return {
        parse_progression_feed, {}, [](ProgressionFeed const& f) { return std::optional(f.generated_at); }};
}

// Steps 3 to 9 of the progression command: the feed, the observed copy, the
// view under the intelligence lock (after the selection, when given), the
// commit.
IntelAnswer progression_answer(DesktopState& state, RequestTicket const& ticket,
                               std::optional<std::string> role, IntelCommandOptions const& options) {
    // Retrieved before either lock is taken, so a slow fetch does not hold up other commands that
    // need the state.
    auto fetched =
        retrieve_feed(source(options, progression_feed_key, progression_feed_path, progression_stored_feed()),
                      progression_reader(), options.fetch);
    if (!fetched)
        return std::unexpected(invalid_request_error(fetched.error()));
    ObservedProgression observed;
    {
        // Copies the observed progression and lets the core lock go, so the view below needs the
        // intelligence lock alone.
        auto core = TRY(state.lock_desktop_core());
        observed = core->observed_progression;
    }
    std::string data;
    {
        auto intelligence = state.intelligence().lock();
        if (!intelligence)
            return std::unexpected(intelligence_unavailable());
        // Selecting comes after the feed, so a failed retrieval leaves the selection as it was,
        // and before the view, so the view is built for the new role.
        if (role)
            if (auto selected = select_progression_role(**intelligence, *role); !selected)
                return std::unexpected(invalid_request_error(selected.error()));
        auto view =
            build_progression_view(std::move(fetched->record), fetched->provenance, **intelligence, observed,
                                   detail::intel_now_ms(options.fetch), options.career_source);
        // Written while the intelligence lock is still held. The larger reserve, 256 KiB against
        // the default 32 KiB, suits this answer's size.
        data = envelope(
            ticket, [&](json::Writer& w) { write_progression_view(w, view); }, 256 * 1024);
    }
    // The block above has released the intelligence lock by now. Taking the core lock while
    // holding it would reverse the core-first order and could deadlock against manual_change,
    // which holds both.
    return commit(state, intelligence_progression_kind, ticket, std::move(data));
}

// Steps 2 to 4 of the manual commands: the change is made, under both locks,
// only for a request that is still the newest of its account.
template <class Change>
std::expected<void, CommandError> manual_change(DesktopState& state, RequestTicket const& ticket,
                                                Change&& change) {
    // The core lock is held until the change is done, not just for the check, so the state that
    // made the ticket current cannot move on in between. A stale ticket returns before anything is
    // changed.
    auto core = TRY(state.lock_desktop_core());
    TRY(stale_request_error(*core, intelligence_progression_kind, ticket));
    auto intelligence = state.intelligence().lock();
    if (!intelligence)
        return std::unexpected(intelligence_unavailable());
    return change(**intelligence);
}

} // namespace

IntelAnswer core_intelligence_market(DesktopState& state, std::string_view range_text,
                                     IntelCommandOptions const& options) {
    // Noted before the range is parsed, so a request with a bad range also counts as the newest of
    // its kind.
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_market_kind));
    auto range = market_range_parse(range_text);
    if (!range)
        return std::unexpected(invalid_request_error(range.error()));
    // The third slot turns the feed's update time into text; no check beyond the parser is given.
    FeedReader<MarketSnapshot> reader{parse_market_feed, {}, [](MarketSnapshot const& s) {
                                          return std::optional(std::to_string(s.updated_at));
                                      }};
    auto fetched = retrieve_feed(source(options, market_feed_key, market_feed_path, market_stored_feed()),
                                 reader, options.fetch);
    if (!fetched)
        return std::unexpected(invalid_request_error(fetched.error()));
    auto data = envelope(
        ticket, [&](json::Writer& w) { write_market_view(w, fetched->record, fetched->provenance, *range); });
    return commit(state, intelligence_market_kind, ticket, std::move(data));
}

IntelAnswer core_intelligence_server_status(DesktopState& state, IntelCommandOptions const& options) {
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_status_kind));
    // The feed's fetch time is the data service's: its age is read on the
    // services' clock, which this very answer may correct.
    FeedFetchOptions fetch = options.fetch;
    // Set on the local copy, so the caller's options stay as they were; a clock given by the
    // caller is kept.
    if (!fetch.service_clock)
        fetch.service_clock = &state.service_clock();
    WallClock const& local = fetch.clock ? *fetch.clock : system_wall_clock();
    // Read before the fetch, so the time the fetch itself takes does not add to the feed's age.
    WallTime const local_start = local.now();
    FeedReader<ServerStatusSnapshot> reader{
        parse_server_status_feed, {}, [](ServerStatusSnapshot const& s) -> std::optional<std::string> {
            // A time below 1 gives no text, in line with the view, which treats 0 as no time at
            // all.
            if (s.fetched_at >= 1)
                return std::to_string(s.fetched_at);
            return std::nullopt;
        }};
    auto fetched = retrieve_feed(
        source(options, server_status_feed_key, server_status_feed_path, server_status_stored_feed()), reader,
        fetch);
    if (!fetched)
        return std::unexpected(invalid_request_error(fetched.error()));
    // The local start is converted only now, after the fetch, so that a correction the answer
    // brought to the service clock applies to it. The clamp to INT64_MAX keeps a huge unsigned
    // value from turning negative in the cast.
    auto const started = static_cast<std::int64_t>(
        std::min<std::uint64_t>(unix_millis(fetch.service_clock->service_time(local_start)), INT64_MAX));
    auto view = server_status_view(fetched->record, fetched->provenance, started);
    auto data = envelope(ticket, [&](json::Writer& w) { write_server_status_view(w, view); });
    return commit(state, intelligence_status_kind, ticket, std::move(data));
}

IntelAnswer core_intelligence_leaderboard(DesktopState& state, LeaderboardQuery const& query,
                                          IntelCommandOptions const& options) {
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_leaderboard_kind));
    // Tests the query as it was given, before normalising, and returns before any feed is
    // retrieved.
    if (auto refused = leaderboard_query_refusal(query))
        return std::unexpected(invalid_request_error(*refused));
    // The cache key, the address and the answer check all use this one form, so queries that
    // normalise alike share a cache entry and an answer is compared with what was really asked.
    LeaderboardQuery const normalised = leaderboard_normalise(query);
    FeedSource const feed_source{leaderboard_cache_key(normalised),
                                 leaderboard_url(options.origin, normalised), leaderboard_stored_feed()};
    // The check captures the normalised query by reference, so the reader must not outlive this
    // call.
    FeedReader<LeaderboardFeed> reader{
        parse_leaderboard_feed,
        [&](LeaderboardFeed const& feed) { return leaderboard_answer_check(feed, normalised); },
        [](LeaderboardFeed const& feed) { return std::optional(clone_leaderboard_text(feed)); },
        "; bundled standings: "};
    auto fetched = retrieve_feed(feed_source, reader, options.fetch);
    if (!fetched)
        return std::unexpected(invalid_request_error(fetched.error()));
    // The generation comes from the caller's query, not from the ticket, whose own numbers go into
    // the envelope.
    auto view = leaderboard_view(fetched->record, fetched->provenance, query.generation);
    auto data = envelope(ticket, [&](json::Writer& w) { write_leaderboard_view(w, view); });
    return commit(state, intelligence_leaderboard_kind, ticket, std::move(data));
}

IntelAnswer core_intelligence_progression(DesktopState& state, std::optional<std::string> role,
                                          IntelCommandOptions const& options) {
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_progression_kind));
    return progression_answer(state, ticket, std::move(role), options);
}

IntelAnswer core_intelligence_set_manual(DesktopState& state, std::string_view role, std::int64_t level,
                                         std::int64_t goal, IntelCommandOptions const& options) {
    // Reading, setting and resetting share one request kind, so a newer request of one supersedes
    // an older one of another.
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_progression_kind));
    TRY(manual_change(state, ticket, [&](IntelState& intel) -> std::expected<void, CommandError> {
        // Selecting also rejects an unknown role before any value is stored. It is not undone when
        // the level or goal is then refused.
        if (auto selected = select_progression_role(intel, role); !selected)
            return std::unexpected(invalid_request_error(selected.error()));
        if (auto set = set_manual_progression(intel, state.store_root(), role, level, goal); !set)
            return std::unexpected(invalid_request_error(set.error()));
        // Values kept only for the session are not saved: the page must not
        // say they are. The store says why (a write that failed may work
        // later; a read-only file stays so until a reset).
        if (intel.unsaved_edits) {
            // Ends the command without a progression answer. The values stay in the state for the
            // session; the status text gives the reason, with a general sentence when there is
            // none.
            auto error = command_error_new("storage_error",
                                           intel.manual_status.value_or("Could not save manual levels."));
            error.retryable = !intel.read_only;
            return std::unexpected(std::move(error));
        }
        return {};
    }));
    // Reuses the ticket from the start, so a request that arrived during the change still
    // supersedes this one. No role is passed because the change has already selected it.
    return progression_answer(state, ticket, std::nullopt, options);
}

IntelAnswer core_intelligence_reset_manual(DesktopState& state, IntelCommandOptions const& options) {
    RequestTicket const ticket = TRY(note_latest_request(state, intelligence_progression_kind));
    // The reset returns no error of its own, so with both locks taken and the ticket current the
    // command goes on to the feed. The selected role is not passed or changed here.
    TRY(manual_change(state, ticket, [&](IntelState& intel) -> std::expected<void, CommandError> {
        intel_manual_progress_reset(intel, state.store_root());
        return {};
    }));
    // Both locks were released when manual_change returned, which progression_answer needs because
    // it takes them again itself.
    return progression_answer(state, ticket, std::nullopt, options);
}

} // namespace roost
