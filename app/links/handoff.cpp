/*
 * Holds the pending squad invitation and turns it into a preview fetched from the squad service. A
 * link makes the record pending, `preview_handoff` moves it through loading to ready or error, and
 * a dismissal returns it to idle. A new link, a dismissal or a noticed account change advances
 * `intent_id`, which lets a late answer be recognised and dropped. The record is shared under the
 * mutex of `HandoffState`, which is not held during the request and must be released before
 * `handoff_view`, since that locks it again.
 */
#include "app/links/handoff.hpp"

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/links/deep_link_url.hpp"
#include "base/json_writer.hpp"

#include <limits>

namespace roost {

namespace {

CommandError offline() {
    return command_error_new("handoff_offline", "The squad service is unavailable.");
}

CommandError unavailable(std::string_view message = "That squad post is unavailable.") {
    return command_error_new("handoff_unavailable", message);
}

CommandError too_large() {
    return unavailable("That squad response is too large.");
}

// The post id alone is not enough: after a dismissal the same link can be opened again, and the
// new intent id tells the two apart.
bool still_matches(HandoffView const& record, std::uint64_t generation, std::uint64_t intent_id,
                   std::string_view post_id) {
    return record.account_generation == generation && record.intent_id == intent_id && record.post_id &&
           *record.post_id == post_id;
}

// Exactly six bytes, each an ASCII capital or a digit; lower case is refused.
bool is_room_code(std::string_view code) {
    if (code.size() != 6)
        return false;
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::int64_t unix_millis_signed(WallTime time) {
    auto ms = unix_millis(time);
    // A time beyond the signed range is held at its maximum, where a plain cast would turn it
    // negative and make expired posts look open.
    auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(ms > max ? max : ms);
}

} // namespace

namespace {

// Presents the desktop state as an account source and shares its ownership. Each account call
// takes the desktop core for its own duration and returns copies, so no reference into the core
// outlives the call.
class DesktopAccountSource final : public AccountSessionSource {
public:
    explicit DesktopAccountSource(std::shared_ptr<DesktopState> desktop) : m_desktop(std::move(desktop)) {}

    std::expected<AccountSnapshot, CommandError> current_account_snapshot() override {
        // Both fields are read under one hold of the core, so they belong to the same moment.
        // Failure to obtain the core goes back to the caller as an error.
        auto core = TRY(m_desktop->lock_desktop_core_now());
        return AccountSnapshot{.signed_in = core->session_token.has_value(),
                               .account_generation = core->account_generation};
    }
    std::expected<std::optional<std::string>, CommandError> account_session_token() override {
        auto core = TRY(m_desktop->lock_desktop_core_now());
        return core->session_token;
    }
    std::string service_base_url() override { return m_desktop->service_base(); }
    WallTime service_time(WallTime local) override { return m_desktop->service_clock().service_time(local); }

private:
    std::shared_ptr<DesktopState> m_desktop;
};

} // namespace

std::shared_ptr<AccountSessionSource> desktop_account_source(std::shared_ptr<DesktopState> desktop) {
    return std::make_shared<DesktopAccountSource>(std::move(desktop));
}

// Writes every key each time, with null for an absent post id, preview or message, so a reader
// need not test for missing keys.
std::string handoff_view_to_json(HandoffView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("state", view.state);
    w.member_u64("accountGeneration", view.account_generation);
    w.member_or_null("postId", view.post_id);
    w.key("preview");
    if (view.preview) {
        auto const& p = *view.preview;
        w.begin_object();
        w.member("postId", p.post_id);
        w.member("title", p.title);
        w.member("ownerName", p.owner_name);
        w.member_i64("expiresAt", p.expires_at);
        w.member_i64("expectedRevision", p.expected_revision);
        w.end_object();
    } else {
        w.null();
    }
    w.member_or_null("message", view.message);
    w.member_u64("intentId", view.intent_id);
    w.end_object();
    return out;
}

// Wraps from the largest value to 1, so an advance does not yield 0.
std::uint64_t advance_intent_id(std::uint64_t id) {
    return id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
}

// Answers 0 both when no source is registered and when its snapshot fails.
std::uint64_t handoff_account_generation(Shell& app) {
    auto source = app.states().find<AccountSessionSource>();
    if (!source)
        return 0;
    auto snapshot = source->current_account_snapshot();
    return snapshot ? snapshot->account_generation : 0;
}

// Carries the record over to another account. The post id stays, so a link opened before signing
// in survives, but the preview goes. With intent 7 and a post at generation 3, a call with 4
// leaves intent 8, pending, without a preview.
void reset_handoff_for_account(HandoffView& record, std::uint64_t generation) {
    if (record.account_generation == generation)
        return;
    record.intent_id = advance_intent_id(record.intent_id);
    record.preview.reset();
    record.state = record.post_id ? kHandoffPending : kHandoffIdle;
    record.message.reset();
    record.account_generation = generation;
}

HandoffView handoff_view(Shell& app, HandoffState& state) {
    // Reading may change the record, because an account change is taken in here. The account is
    // read while the hand-off mutex is held, so that is the lock order: code holding the desktop
    // core must not wait for this mutex.
    std::lock_guard lock(state.mutex);
    reset_handoff_for_account(state.record, handoff_account_generation(app));
    return state.record;
}

HandoffView dismiss_handoff(Shell& app, HandoffState& state, std::uint64_t expected_intent_id) {
    {
        std::lock_guard lock(state.mutex);
        auto& record = state.record;
        // Comes before the comparison: if the account has changed, the id advances and a dismissal
        // meant for the earlier state no longer matches.
        reset_handoff_for_account(record, handoff_account_generation(app));
        // A stale id clears nothing; the caller just receives the current view.
        if (expected_intent_id == record.intent_id) {
            record.post_id.reset();
            record.intent_id = advance_intent_id(record.intent_id);
            record.preview.reset();
            record.state = kHandoffIdle;
            record.message.reset();
        }
    }
    return handoff_view(app, state);
}

void emit_handoff_event(Shell& app, HandoffState& state) {
    (void)emit_text_event(app, event_names::kHandoff, handoff_view_to_json(handoff_view(app, state)));
}

bool record_handoff_link(Shell& app, HandoffState& state, std::string_view post_id) {
    std::lock_guard lock(state.mutex);
    auto generation = handoff_account_generation(app);
    auto& record = state.record;
    // A repeat leaves the record untouched, including a preview already loaded. After a dismissal
    // the post id is gone, so the same link counts as new.
    if (record.post_id && *record.post_id == post_id)
        return false;
    record.intent_id = advance_intent_id(record.intent_id);
    record.post_id = std::string(post_id);
    record.preview.reset();
    record.state = kHandoffPending;
    // Stored together with the new intent id, so the next `handoff_view` does not advance the id
    // once more for the same account.
    record.account_generation = generation;
    record.message.reset();
    return true;
}

std::expected<LfgPost, CommandError> fetch_handoff_post(http::ClientOptions const& options,
                                                        std::string_view service_base,
                                                        std::string_view post_id, std::string const& token) {
    // 1. The URL.
    while (!service_base.empty() && service_base.back() == '/')
        service_base.remove_suffix(1);
    std::string url = std::string(service_base) + "/api/v2/lfg/" + std::string(post_id);
    // The parse is just a check; the request uses the text as built. An id from `parse_squad_link`
    // holds letters, digits, "-" and "_" and needs no escaping.
    if (!parse_absolute_url(url))
        return std::unexpected(command_error_new("bad_service_url", "The squad service URL is invalid."));

    // 2. A client for this request alone. Its own cap stays out of the way so
    // the status is judged before the size, as the checks below order them.
    auto client_options = options;
    client_options.total_timeout = kHandoffTimeout;
    client_options.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    // A redirect is not followed, so the bearer token stays with the configured service, and its
    // 3xx status is answered as an unavailable post.
    client_options.redirects = http::RedirectPolicy::none();
    auto client = http::Client::create(client_options);
    if (!client)
        return std::unexpected(offline());

    // 3-7. The request, its status and its body under the cap.
    std::optional<CommandError> refused;
    std::string body;
    http::StreamHandler handler;
    // The status is judged before the declared length, and memory is reserved after that length
    // has passed the cap, so a huge value causes no huge allocation.
    handler.on_head = [&](http::ResponseHead const& head) {
        if (head.status == 401)
            refused = command_error_new("unauthorized", "Sign in with Steam to join this squad.");
        else if (!head.is_success())
            refused = unavailable();
        else if (head.content_length && *head.content_length > kHandoffBodyCap)
            refused = too_large();
        else if (head.content_length)
            body.reserve(*head.content_length);
        return refused ? http::Continue::No : http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        // The bytes are counted as well, since the declared length may be missing. A body of
        // exactly the cap is accepted.
        if (body.size() + chunk.size() > kHandoffBodyCap) {
            refused = too_large();
            return http::Continue::No;
        }
        body.append(chunk);
        return http::Continue::Yes;
    };
    auto request = http::Request::get(std::move(url));
    request.bearer(token);
    auto head = (*client)->stream(request, handler);
    // Tested before `head`: a stream stopped by a handler may itself come back as an error, which
    // would hide the reason behind the offline message.
    if (refused)
        return std::unexpected(*refused);
    if (!head)
        return std::unexpected(offline());

    // 8-9. The post.
    auto wire = read_lfg_post_wire(body);
    if (!wire)
        return std::unexpected(unavailable("The squad service returned invalid data."));
    // A well-formed answer about another post must not be shown under this link.
    if (wire->post.id != post_id)
        return std::unexpected(unavailable());
    return std::move(wire->post);
}

HandoffOutcome handoff_preview_outcome(LfgPost const& post, std::int64_t now) {
    // The expiry moment itself counts as expired: with `expires_at` 1000 and `now` 1000 the post
    // is refused.
    if (post.status != "open" || post.expires_at <= now)
        return std::unexpected(command_error_new("post_expired", "That squad post is closed or expired."));
    if (!post.room_code || !is_room_code(*post.room_code))
        return std::unexpected(
            command_error_new("invite_unavailable", "That squad has no room attached yet."));
    return HandoffPreview{
        .post_id = post.id,
        .title = post.title,
        .owner_name = post.owner.name,
        .expires_at = post.expires_at,
        .expected_revision = post.revision,
    };
}

bool apply_handoff_preview_result(HandoffView& record, std::uint64_t account_generation,
                                  std::uint64_t intent_id, std::string_view post_id,
                                  HandoffOutcome const& outcome) {
    // False means that the record has moved on and was left untouched.
    if (!still_matches(record, account_generation, intent_id, post_id))
        return false;
    if (!outcome) {
        // An error keeps the post id, so the same invitation can be previewed again.
        record.preview.reset();
        record.state = kHandoffError;
        record.message = outcome.error().message;
        return true;
    }
    record.preview = *outcome;
    record.state = kHandoffReady;
    record.message.reset();
    return true;
}

std::expected<HandoffView, CommandError> preview_handoff(Shell& app, AccountSessionSource& core,
                                                         HandoffState& state) {
    // 1-2. What the preview is for.
    auto view = handoff_view(app, state);
    // Without an invitation there is nothing to fetch, and the current view is the answer.
    if (!view.post_id)
        return view;
    // These three values identify the invitation being previewed; the lock is released between the
    // steps, so they are compared again after each gap.
    auto const post_id = *view.post_id;
    auto const generation = view.account_generation;
    auto const intent_id = view.intent_id;

    // 3. The token, without the hand-off lock.
    auto token = TRY(core.account_session_token());

    // 4. Still the same hand-off?
    {
        std::unique_lock lock(state.mutex);
        auto snapshot = TRY(core.current_account_snapshot());
        // The fresh snapshot is compared too, because the record's own generation changes when the
        // next view or link updates it, not at the moment the account does.
        bool matches = snapshot.account_generation == generation &&
                       still_matches(state.record, generation, intent_id, post_id);
        // Being signed out is not an error: the invitation stays pending with a prompt, and no
        // request is made.
        if (!token) {
            if (matches) {
                state.record.state = kHandoffPending;
                state.record.message = "Sign in with Steam to review this squad invitation.";
            }
            lock.unlock();
            return handoff_view(app, state);
        }
        if (!matches) {
            lock.unlock();
            return handoff_view(app, state);
        }
        state.record.state = kHandoffLoading;
        state.record.message.reset();
    }
    emit_handoff_event(app, state);

    // 5. The request, with no lock held.
    HandoffOutcome outcome = [&]() -> HandoffOutcome {
        // Fetch failures and refused posts end in one outcome, so both are stored by the same
        // path.
        auto post = fetch_handoff_post(state.options.http, core.service_base_url(), post_id, *token);
        if (!post)
            return std::unexpected(post.error());
        // The expiry is compared with the service's time, derived from the local clock, so that
        // the two sides share one time base.
        return handoff_preview_outcome(*post,
                                       unix_millis_signed(core.service_time(state.options.clock->now())));
    }();

    // 6. Stored only when nothing moved meanwhile.
    {
        std::lock_guard lock(state.mutex);
        auto snapshot = TRY(core.current_account_snapshot());
        if (snapshot.account_generation == generation)
            (void)apply_handoff_preview_result(state.record, snapshot.account_generation, intent_id, post_id,
                                               outcome);
    }
    // Returns the record as it now stands. If another link came in during the request, that is the
    // newer invitation and not the post fetched here.
    return handoff_view(app, state);
}

void register_handoff_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_handoff_snapshot", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<HandoffState>("state"));
        return handoff_view_to_json(handoff_view(args.app(), *state));
    });
    dispatcher.add("roost_handoff_dismiss", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<HandoffState>("state"));
        auto expected = TRY(args.required<std::uint64_t>("expectedIntentId"));
        return handoff_view_to_json(dismiss_handoff(args.app(), *state, expected));
    });
    dispatcher.add("roost_handoff_preview", [](CommandArgs& args) -> CommandResult {
        auto core = TRY(args.state<AccountSessionSource>("core"));
        auto state = TRY(args.state<HandoffState>("state"));
        auto view = preview_handoff(args.app(), *core, *state);
        // Rejects when the account could not be read. A failed fetch is no rejection: it arrives
        // as a view in the error state with its message.
        if (!view)
            return std::unexpected(Rejection(view.error()));
        return handoff_view_to_json(*view);
    });
}

} // namespace roost
