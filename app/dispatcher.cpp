/*
 * Routes each call from a window to the code that answers it. A fixed table lists the program's
 * commands with their mode, and bodies are registered into slots that share the table's indices.
 * An incoming call is first tried as a built-in window or app function, which has its own
 * permission check, and otherwise looked up in the table and run in place or as a task of the
 * runtime. Bodies read their arguments through a lazily parsed payload, and their result goes back
 * through the call's responder. All bodies must be registered before calls arrive, since the slots
 * are read without a lock.
 */
#include "app/dispatcher.hpp"

#include "base/json_writer.hpp"
#include "config/capabilities.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace roost {

namespace {

// clang-format off
constexpr auto kCommands = std::to_array<CommandInfo>({
    {"open_url", CommandMode::Async, 1},
    {"game_servers", CommandMode::Async, 19},
    {"get_settings", CommandMode::Sync, 1},
    {"overlay_toggle", CommandMode::Sync, 12},
    {"roost_lfg_join", CommandMode::Async, 17},
    {"roost_lfg_list", CommandMode::Async, 17},
    {"game_account_me", CommandMode::Async, 19},
    {"game_link_start", CommandMode::Async, 19},
    {"roost_bootstrap", CommandMode::Sync, 1},
    {"roost_lfg_block", CommandMode::Async, 17},
    {"roost_lfg_close", CommandMode::Async, 17},
    {"roost_room_join", CommandMode::Async, 10},
    {"game_link_cancel", CommandMode::Async, 19},
    {"game_link_status", CommandMode::Async, 19},
    {"game_link_unlink", CommandMode::Async, 19},
    {"overlay_collapse", CommandMode::Sync, 12},
    {"overlay_set_rect", CommandMode::Sync, 12},
    {"overlay_snapshot", CommandMode::Sync, 12},
    {"roost_auth_begin", CommandMode::Async, 3},
    {"roost_discord_me", CommandMode::Async, 18},
    {"roost_lfg_create", CommandMode::Async, 17},
    {"roost_lfg_delete", CommandMode::Async, 17},
    {"roost_lfg_report", CommandMode::Async, 17},
    {"roost_lfg_update", CommandMode::Async, 17},
    {"roost_maps_apply", CommandMode::Sync, 8},
    {"roost_room_apply", CommandMode::Sync, 10},
    {"roost_room_leave", CommandMode::Sync, 10},
    {"roost_room_voice", CommandMode::Async, 18},
    {"game_account_sync", CommandMode::Async, 19},
    {"roost_app_version", CommandMode::Sync, 1},
    {"roost_builder_new", CommandMode::Sync, 7},
    {"roost_lfg_request", CommandMode::Async, 17},
    {"roost_lfg_unblock", CommandMode::Async, 17},
    {"roost_room_create", CommandMode::Async, 10},
    {"roost_auth_refresh", CommandMode::Async, 3},
    {"roost_builder_open", CommandMode::Sync, 7},
    {"roost_builder_save", CommandMode::Sync, 7},
    {"roost_catalog_item", CommandMode::Sync, 4},
    {"roost_discord_link", CommandMode::Async, 18},
    {"roost_lfg_snapshot", CommandMode::Async, 17},
    {"roost_lfg_withdraw", CommandMode::Async, 17},
    {"roost_library_list", CommandMode::Async, 13},
    {"roost_library_open", CommandMode::Async, 13},
    {"roost_library_sync", CommandMode::Async, 13},
    {"roost_maps_preview", CommandMode::Sync, 8},
    {"roost_room_discord", CommandMode::Async, 18},
    {"roost_update_check", CommandMode::Async, 1},
    {"game_link_preflight", CommandMode::Sync, 19},
    {"overlay_set_opacity", CommandMode::Sync, 12},
    {"roost_auth_sign_out", CommandMode::Async, 3},
    {"roost_builder_apply", CommandMode::Sync, 7},
    {"roost_catalog_query", CommandMode::Sync, 4},
    {"roost_maps_snapshot", CommandMode::Sync, 8},
    {"roost_room_snapshot", CommandMode::Sync, 10},
    {"roost_settings_save", CommandMode::Sync, 1},
    {"roost_social_invite", CommandMode::Async, 16},
    {"roost_voice_servers", CommandMode::Async, 18},
    {"roost_discord_unlink", CommandMode::Async, 18},
    {"roost_equipment_tier", CommandMode::Async, 14},
    {"roost_library_delete", CommandMode::Async, 13},
    {"roost_library_export", CommandMode::Sync, 13},
    {"roost_library_import", CommandMode::Sync, 13},
    {"roost_library_rename", CommandMode::Sync, 13},
    {"roost_update_install", CommandMode::Async, 1},
    {"game_steam_mint_probe", CommandMode::Async, 21},
    {"overlay_click_through", CommandMode::Sync, 12},
    {"roost_artillery_solve", CommandMode::Sync, 14},
    {"roost_builder_options", CommandMode::Sync, 7},
    {"roost_handoff_dismiss", CommandMode::Sync, 1},
    {"roost_handoff_preview", CommandMode::Async, 1},
    {"roost_library_publish", CommandMode::Async, 13},
    {"roost_qa_dom_evidence", CommandMode::Sync, 21},
    {"roost_social_snapshot", CommandMode::Async, 16},
    {"game_steam_spawn_probe", CommandMode::Async, 21},
    {"roost_builder_snapshot", CommandMode::Sync, 7},
    {"roost_builder_validate", CommandMode::Sync, 7},
    {"roost_equipment_combat", CommandMode::Async, 14},
    {"roost_equipment_sniper", CommandMode::Async, 14},
    {"roost_handoff_snapshot", CommandMode::Sync, 1},
    {"roost_builder_auto_pack", CommandMode::Sync, 7},
    {"roost_equipment_compare", CommandMode::Async, 14},
    {"roost_equipment_options", CommandMode::Async, 14},
    {"roost_lfg_list_requests", CommandMode::Async, 17},
    {"roost_library_duplicate", CommandMode::Sync, 13},
    {"roost_library_share_url", CommandMode::Sync, 13},
    {"roost_maps_apply_scoped", CommandMode::Sync, 8},
    {"roost_room_apply_scoped", CommandMode::Sync, 10},
    {"roost_room_leave_scoped", CommandMode::Sync, 10},
    {"roost_social_set_status", CommandMode::Async, 16},
    {"roost_voice_save_server", CommandMode::Async, 18},
    {"roost_equipment_optimize", CommandMode::Async, 14},
    {"roost_lfg_decide_request", CommandMode::Async, 17},
    {"roost_social_join_invite", CommandMode::Async, 16},
    {"roost_social_list_roster", CommandMode::Async, 16},
    {"roost_voice_set_identity", CommandMode::Async, 18},
    {"roost_intelligence_market", CommandMode::Async, 15},
    {"roost_open_players_window", CommandMode::Async, 16},
    {"roost_room_tools_snapshot", CommandMode::Async, 10},
    {"roost_social_list_invites", CommandMode::Async, 16},
    {"roost_voice_remove_server", CommandMode::Async, 18},
    {"roost_voice_set_preferred", CommandMode::Async, 18},
    {"overlay_mark_requests_seen", CommandMode::Sync, 12},
    {"roost_builder_copy_current", CommandMode::Sync, 7},
    {"roost_library_rotate_token", CommandMode::Async, 13},
    {"roost_social_decide_invite", CommandMode::Async, 16},
    {"roost_social_revoke_invite", CommandMode::Async, 16},
    {"roost_social_set_discovery", CommandMode::Async, 16},
    {"roost_voice_clear_identity", CommandMode::Async, 18},
    {"roost_library_share_current", CommandMode::Async, 13},
    {"roost_library_set_visibility", CommandMode::Async, 13},
    {"roost_room_tools_select_live", CommandMode::Async, 10},
    {"roost_social_refresh_friends", CommandMode::Async, 16},
    {"roost_intelligence_set_manual", CommandMode::Async, 15},
    {"roost_room_tools_select_frame", CommandMode::Async, 10},
    {"roost_intelligence_leaderboard", CommandMode::Async, 15},
    {"roost_intelligence_progression", CommandMode::Async, 15},
    {"roost_equipment_adopt_optimizer", CommandMode::Sync, 14},
    {"roost_intelligence_reset_manual", CommandMode::Async, 15},
    {"roost_intelligence_server_status", CommandMode::Async, 15},
    {"roost_library_prepare_confirmation", CommandMode::Sync, 13},
});
// clang-format on

static_assert(kCommands.size() == 120);

// Compares each name with its predecessor: shorter names come first, and names of equal length
// stand in byte order. So "open_url" (8 bytes) precedes "game_servers" (12), which precedes
// "get_settings" (also 12) because 'a' sorts before 'e'. The comparison is strict, so a name
// listed twice fails too.
constexpr bool ordered_by_length_then_bytes() {
    for (std::size_t i = 1; i < kCommands.size(); ++i) {
        auto const& a = kCommands[i - 1].name;
        auto const& b = kCommands[i].name;
        if (a.size() > b.size() || (a.size() == b.size() && !(a < b)))
            return false;
    }
    return true;
}
static_assert(ordered_by_length_then_bytes(), "find_command narrows by length first");

// Runs at compile time for the check below, so moving a command between the modes breaks the build
// until the expected counts are changed with it.
constexpr std::size_t count_mode(CommandMode mode) {
    std::size_t n = 0;
    for (auto const& c : kCommands)
        n += c.mode == mode ? 1 : 0;
    return n;
}
static_assert(count_mode(CommandMode::Sync) == 43 && count_mode(CommandMode::Async) == 77);

// The first key, in the order of the text, that repeats an earlier key of its
// own object anywhere inside `root`.
std::optional<std::string_view> first_repeated_key(json::Value const& root) {
    constexpr std::size_t kSmallObject = 16;
    // One container that is still being walked, with the position of its next child. The set is
    // filled only for objects above the small size, and its views point into the parsed tree,
    // which must stay alive during the walk.
    struct Frame {
        json::Value const* container;
        std::size_t next{0};
        std::unordered_set<std::string_view> seen{};
    };
    // An explicit stack takes the place of recursion, so deeply nested input grows this vector and
    // not the call stack.
    std::vector<Frame> stack;
    auto enter = [&](json::Value const& value) {
        if (value.is_object() || value.is_array())
            stack.push_back(Frame{&value});
    };
    // A plain string, number, boolean or null pushes nothing, so the loop is skipped and no repeat
    // is reported.
    enter(root);
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.container->is_array()) {
            auto const& elements = top.container->as_array();
            if (top.next == elements.size()) {
                stack.pop_back();
                continue;
            }
            enter(elements[top.next++]); // may move `top`
            continue;
        }
        auto const& members = top.container->as_object().members();
        if (top.next == members.size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before the child is entered, so the walk resumes at the following
        // member once the child's frame is popped.
        auto const index = top.next++;
        auto const& member = members[index];
        // Small objects, the usual kind, are searched in place.
        bool repeated = false;
        // With at most 16 members, the pairwise search costs no more than 0 + 1 + ... + 15 = 120
        // comparisons and allocates no set.
        if (members.size() <= kSmallObject) {
            for (std::size_t i = 0; i < index && !repeated; ++i)
                repeated = members[i].key == member.key;
        } else {
            // The insertion reports false when the key is already in the set, which is the repeat
            // being looked for.
            repeated = !top.seen.insert(member.key).second;
        }
        if (repeated)
            return member.key;
        // Descending before the next sibling keeps the order of the text. In
        // {"a":{"b":1,"b":2},"a":3} the inner "b" is returned, because the walk ends before it
        // reaches the second "a".
        enter(member.value); // may move `top`
    }
    return std::nullopt;
}

// For mistakes in the program's own set-up, which no caller could handle. The lengths are passed
// explicitly because a string view need not end in a NUL.
[[noreturn]] void wiring_bug(std::string_view what, std::string_view name) {
    std::fprintf(stderr, "dispatcher: %.*s: %.*s\n", int(what.size()), what.data(), int(name.size()),
                 name.data());
    std::abort();
}

} // namespace

// The span views static storage, so it stays valid for the whole run. A position in it is the same
// index that the lookup below returns.
std::span<CommandInfo const> command_table() {
    return kCommands;
}

// Gives the index into the table, which is also the slot of the command's body. For "get_settings"
// the binary search skips the one shorter name and lands on "game_servers" at index 1; the scan
// then matches at index 2. It stops at the first longer name, so an unknown name costs at most one
// group of equal lengths.
std::optional<std::size_t> find_command(std::string_view name) {
    // Names of one length sit together; only those are compared byte-wise.
    auto first = std::partition_point(kCommands.begin(), kCommands.end(),
                                      [&](CommandInfo const& c) { return c.name.size() < name.size(); });
    for (auto it = first; it != kCommands.end() && it->name.size() == name.size(); ++it) {
        if (it->name == name)
            return std::size_t(it - kCommands.begin());
    }
    return std::nullopt;
}

// These commands are answerable only in QA mode; the dispatcher treats them as unknown otherwise.
bool is_diagnostic_command(std::string_view name) {
    return name == "game_steam_mint_probe" || name == "game_steam_spawn_probe" ||
           name == "roost_qa_dom_evidence";
}

// ---- CommandArgs ----

CommandArgs::CommandArgs(Shell& shell, std::string_view command, std::string_view payload,
                         std::string_view window_label)
    : m_shell(shell), m_command(command), m_payload(payload), m_window_label(window_label) {}

// Has three outcomes: a rejection, a null pointer when the key is absent, or a pointer to the
// value. Absence is left to the caller, which can then treat an argument as optional or required.
// The pointer leads into the parse result held by this object and must not be used after it is
// gone.
std::expected<json::Value const*, Rejection> CommandArgs::lookup(std::string_view key) {
    if (!m_parsed) {
        // Every member is kept so that a repeat can be refused below, by the
        // argument it belongs to: a parser that kept the last of each would
        // hide it from every decoder after it.
        json::ReadOptions options;
        options.duplicate_keys = json::DuplicateKeys::KeepAll;
        // The result is kept even when parsing failed, so later lookups repeat the same error
        // under their own key without parsing again. An empty payload counts as an empty object,
        // which makes arguments absent and not malformed.
        m_parsed = json::parse(m_payload.empty() ? std::string_view("{}") : m_payload, options);
    }
    if (!*m_parsed)
        return std::unexpected(invalid(key, m_parsed->error().to_string()));
    auto const& root = **m_parsed;
    if (!root.is_object())
        return std::unexpected(
            invalid(key, json::invalid_type(json::describe_found(root), "a map").to_string()));
    // The scan goes on after a match in order to find a repeat. Only the requested key matters:
    // with {"a":1,"a":2,"b":3}, asking for "b" succeeds while asking for "a" is refused.
    json::Value const* found = nullptr;
    for (auto const& member : root.as_object()) {
        if (member.key != key)
            continue;
        if (found)
            return std::unexpected(invalid(key, json::duplicate_field(key).to_string()));
        found = &member.value;
    }
    if (found) {
        // The rejection is filed under the argument's key, but its reason names the repeated key,
        // which may lie several levels inside the value.
        if (auto repeated = first_repeated_key(*found))
            return std::unexpected(invalid(key, json::duplicate_field(*repeated).to_string()));
    }
    return found;
}

Rejection CommandArgs::state_not_managed(std::string_view key) const {
    return Rejection::text(
        fmt::format("state not managed for argument `{}` of command `{}`", key, m_command));
}

// The text passes through the general wording, so command and key appear twice: "invalid args `id`
// for command `roost_catalog_item`: command roost_catalog_item missing required key id".
Rejection CommandArgs::missing_key(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
}

Rejection CommandArgs::invalid(std::string_view key, std::string_view reason) const {
    return Rejection::text(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// ---- Dispatcher ----

void answer_call(Responder& responder, CommandResult result) {
    // A successful body is already JSON text and is passed on as it stands.
    if (result) {
        responder.resolve(std::move(*result));
        return;
    }
    // JSON and plain text errors need different calls, since a JSON body sent as text would reach
    // the page as a string. An error marked Resolve is still rejected, so a failed result cannot
    // look like a success.
    switch (result.error().kind) {
    case ReplyKind::RejectJson:
        responder.reject(std::move(result.error().body));
        break;
    case ReplyKind::RejectText:
    case ReplyKind::Resolve:
        responder.reject_text(std::move(result.error().body));
        break;
    }
}

Dispatcher::Dispatcher(AsyncRuntime& runtime, DispatcherOptions options)
    : m_runtime(runtime), m_options(std::move(options)) {}

void Dispatcher::add(std::string_view name, CommandBody body) {
    auto index = find_command(name);
    if (!index)
        wiring_bug("not a command of the table", name);
    if (m_bodies[*index])
        wiring_bug("registered twice", name);
    // Held by shared pointer so that a running task can keep its own reference to the body.
    m_bodies[*index] = std::make_shared<CommandBody const>(std::move(body));
}

// False both for a name outside the table and for a listed command that has no body yet.
bool Dispatcher::is_registered(std::string_view name) const {
    auto index = find_command(name);
    return index && m_bodies[*index] != nullptr;
}

// True means the call has been answered or handed to a task that will answer it. False means that
// nothing was sent and the call is still intact, so the caller has to answer it.
bool Dispatcher::dispatch_invoke(Shell& shell, InvokeCall& call) {
    if (is_builtin_command(call.command))
        return dispatch_builtin(shell, call);
    auto index = find_command(call.command);
    if (!index || !m_bodies[*index])
        return false;
    // Gives the same result as for an unknown name, so a page cannot tell that the command exists.
    if (!m_options.qa_mode && is_diagnostic_command(call.command))
        return false;
    auto body = m_bodies[*index];
    // A synchronous body runs on the calling thread and is answered before this returns, so a slow
    // one holds up that thread.
    if (kCommands[*index].mode == CommandMode::Sync) {
        CommandArgs args(shell, call.command, call.payload, call.window_label);
        answer_call(call.responder, (*body)(args));
        return true;
    }
    // The task owns the call; nothing here waits for it or keeps a handle.
    m_runtime.spawn([&shell, body, owned = std::move(call)]() mutable {
        // The arguments are built from the task's own copy of the call, because the caller's was
        // moved from when the task was created. The shell is captured by reference and must
        // outlive the task.
        CommandArgs args(shell, owned.command, owned.payload, owned.window_label);
        answer_call(owned.responder, (*body)(args));
    });
    return true;
}

// Answers the window and app functions directly, without table or task. Permission depends on the
// label of the calling window and is checked before the name is matched, so a refused call counts
// as handled and returns true.
bool Dispatcher::dispatch_builtin(Shell& shell, InvokeCall& call) {
    auto const& name = call.command;
    if (!builtin_allowed(call.window_label, name)) {
        call.responder.reject_text(command_not_allowed_text(name));
        return true;
    }
    auto const& label = call.window_label;
    // This helper and the two after it send the answer and return true, so each branch below is a
    // single return. Success without a value is sent as the JSON text null.
    auto unit = [&](std::expected<void, ShellError> r) {
        if (r)
            call.responder.resolve("null");
        else
            call.responder.reject_text(r.error().message);
        return true;
    };
    auto flag = [&](std::expected<bool, ShellError> r) {
        if (r)
            call.responder.resolve(*r ? "true" : "false");
        else
            call.responder.reject_text(r.error().message);
        return true;
    };
    // The value is quoted and escaped as a JSON string, because the responder expects JSON text.
    auto text = [&](std::string_view value) {
        std::string quoted;
        json::append_string(quoted, value);
        call.responder.resolve(std::move(quoted));
        return true;
    };
    // Window functions act on the calling window only.
    if (name == "plugin:window|minimize")
        return unit(shell.minimise(label));
    if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize")
        return unit(shell.toggle_maximise(label));
    if (name == "plugin:window|is_maximized")
        return flag(shell.is_maximised(label));
    if (name == "plugin:window|is_minimized")
        return flag(shell.is_minimised(label));
    if (name == "plugin:window|is_visible")
        return flag(shell.is_visible(label));
    if (name == "plugin:window|close")
        return unit(shell.close(label));
    if (name == "plugin:window|start_dragging")
        return unit(shell.start_drag(label));
    // Both names do the same thing here: asking only to show the window also gives it the focus.
    if (name == "plugin:window|set_focus" || name == "plugin:window|show")
        return unit(shell.show_and_focus(label));
    if (name == "plugin:window|hide")
        return unit(shell.hide(label));
    if (name == "plugin:app|name")
        return text(m_options.app_name);
    if (name == "plugin:app|version")
        return text(m_options.app_version);
    if (name == "plugin:app|identifier")
        return text(m_options.app_identifier);
    // Granted but not offered by this shell.
    return false;
}

// The handler holds a plain pointer to this dispatcher, which must stay at its address for as long
// as the handler can be called.
InvokeHandler Dispatcher::invoke_handler() {
    return [this](Shell& shell, InvokeCall& call) { return dispatch_invoke(shell, call); };
}

} // namespace roost
