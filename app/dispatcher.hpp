#pragma once

// The command dispatcher. Every call a page makes arrives here by name. The
// program's own commands form one fixed table of 120 names, each marked
// synchronous (runs at once on the UI thread) or asynchronous (runs as a task
// on the async runtime and answers when the task ends). A subsystem makes its
// commands live by registering their bodies (`register_<area>_commands`);
// until then a name of the table answers like an unknown one. Names that
// start with "plugin:" are the shell's built-in facilities: they are checked
// against the window capability table before anything else happens.
//
// A body takes its arguments from `CommandArgs` in the order the command
// declares them, states first; the first argument that cannot be taken
// rejects the call with a plain text and the body goes no further. A key
// given twice, at the payload's top or anywhere inside an argument's value,
// is such an argument ("duplicate field `<key>`"), so no decoder after this
// ever meets a repeated key from a page.

#include "app/runtime.hpp"
#include "base/command_error.hpp"
#include "base/json_decode.hpp"
#include "shell/shell.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace roost {

enum class CommandMode : std::uint8_t {
    Sync,
    Async,
};

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
    std::uint8_t subsystem;
};

// The 120 commands, ordered by name length, then bytes.
[[nodiscard]] std::span<CommandInfo const> command_table();
// The table index of `name` (exact, case-sensitive), or nothing.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name);
// The QA harness's probe and evidence commands, live only in QA mode.
[[nodiscard]] bool is_diagnostic_command(std::string_view name);

// Why a call is rejected: a plain text (argument failures), or a JSON value
// (a `CommandError` object, or a JSON string).
struct Rejection {
    ReplyKind kind{ReplyKind::RejectText};
    std::string body;

    static Rejection text(std::string text) { return {ReplyKind::RejectText, std::move(text)}; }
    static Rejection json(std::string json_text) { return {ReplyKind::RejectJson, std::move(json_text)}; }
    Rejection() = default;
    Rejection(ReplyKind k, std::string b) : kind(k), body(std::move(b)) {}
    // A command body's failure.
    Rejection(CommandError const& error) : kind(ReplyKind::RejectJson), body(command_error_to_json(error)) {}
};

// The JSON text of a command's result, or why the call is rejected.
using CommandResult = std::expected<std::string, Rejection>;

// The arguments of one call, taken one by one. Lives on the thread that runs
// the body (the UI thread for sync commands, a worker for async ones).
class CommandArgs {
public:
    CommandArgs(Shell& shell, std::string_view command, std::string_view payload,
                std::string_view window_label);

    // The application handle; every command may take it.
    [[nodiscard]] Shell& app() { return m_shell; }
    [[nodiscard]] std::string_view window_label() const { return m_window_label; }
    [[nodiscard]] std::string_view command() const { return m_command; }

    // A shared state by type; `key` names the argument in the error text.
    template <typename T>
    [[nodiscard]] std::expected<std::shared_ptr<T>, Rejection> state(std::string_view key) {
        auto found = m_shell.states().find<T>();
        if (!found)
            return std::unexpected(state_not_managed(key));
        return found;
    }

    // A required payload value: a missing member fails.
    template <typename T>
    [[nodiscard]] std::expected<T, Rejection> required(std::string_view key) {
        auto member = TRY(lookup(key));
        if (!member)
            return std::unexpected(missing_key(key));
        auto value = json::decode_value<T>(*member);
        if (!value)
            return std::unexpected(invalid(key, value.error().to_string()));
        return std::move(*value);
    }

    // An optional payload value: a missing member or null is absent.
    template <typename T>
    [[nodiscard]] std::expected<std::optional<T>, Rejection> optional(std::string_view key) {
        auto member = TRY(lookup(key));
        if (!member || member->is_null())
            return std::optional<T>{};
        auto value = json::decode_value<T>(*member);
        if (!value)
            return std::unexpected(invalid(key, value.error().to_string()));
        return std::optional<T>{std::move(*value)};
    }

    // A payload value read with a decoder of the caller's (word lists, types
    // with their own reader).
    template <typename F>
    [[nodiscard]] auto required_with(std::string_view key, F&& read)
        -> std::expected<typename std::invoke_result_t<F&, json::Decoder&>::value_type, Rejection> {
        auto member = TRY(lookup(key));
        if (!member)
            return std::unexpected(missing_key(key));
        auto value = json::decode_value(*member, read);
        if (!value)
            return std::unexpected(invalid(key, value.error().to_string()));
        return std::move(*value);
    }

private:
    // The member named `key`, null when missing; fails when the payload is
    // not a JSON object.
    std::expected<json::Value const*, Rejection> lookup(std::string_view key);
    Rejection state_not_managed(std::string_view key) const;
    Rejection missing_key(std::string_view key) const;
    Rejection invalid(std::string_view key, std::string_view reason) const;

    Shell& m_shell;
    std::string_view m_command;
    std::string_view m_payload;
    std::string_view m_window_label;
    std::optional<json::Result<json::Value>> m_parsed;
};

using CommandBody = std::function<CommandResult(CommandArgs&)>;

struct DispatcherOptions {
    // Diagnostic commands are live only in QA mode.
    bool qa_mode{false};
    // Answers of the built-in application-information functions.
    std::string app_name;
    std::string app_version;
    std::string app_identifier;
};

class Dispatcher {
public:
    Dispatcher(AsyncRuntime& runtime, DispatcherOptions options);
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // Makes a command of the table live. A name outside the table, or one
    // registered twice, is a wiring bug and aborts. UI thread, before the
    // loop runs (or in tests).
    void add(std::string_view name, CommandBody body);
    [[nodiscard]] bool is_registered(std::string_view name) const;

    // The invoke handler: true when the call was taken (and is, or will be,
    // answered exactly once); false, with the call untouched, for a name
    // that is no live command. UI thread.
    bool dispatch_invoke(Shell& shell, InvokeCall& call);

    // The hook to install in a shell. The dispatcher must outlive it.
    [[nodiscard]] InvokeHandler invoke_handler();

private:
    bool dispatch_builtin(Shell& shell, InvokeCall& call);

    AsyncRuntime& m_runtime;
    DispatcherOptions m_options;
    // Indexed like `command_table()`; shared so a running task keeps its
    // body alive.
    std::array<std::shared_ptr<CommandBody const>, 120> m_bodies;
};

// Answers `responder` with the outcome of a body.
void answer_call(Responder& responder, CommandResult result);

} // namespace roost
