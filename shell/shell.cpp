/*
 * Settles each command call through a one-use sink, and supplies the refusal texts, the event-name
 * check and the defaults for shells without real windows or web views. Resolving, rejecting,
 * overwriting and destroying a responder meet in answer, which empties the sink before calling it.
 */
#include "shell/shell.hpp"

#include <fmt/format.h>

namespace roost {

Responder::Responder(std::string command, ReplySink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // Overwriting a responder that still owes an answer rejects the old call first, while
        // m_command still holds the old name.
        if (m_sink)
            answer(ReplyKind::RejectText, fmt::format("Command {} ended without an answer", m_command));
        m_command = std::move(other.m_command);
        m_sink = std::move(other.m_sink);
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink)
        answer(ReplyKind::RejectText, fmt::format("Command {} ended without an answer", m_command));
}

void Responder::resolve(std::string json_text) {
    answer(ReplyKind::Resolve, std::move(json_text));
}

void Responder::reject(std::string json_text) {
    answer(ReplyKind::RejectJson, std::move(json_text));
}

void Responder::reject_text(std::string text) {
    answer(ReplyKind::RejectText, std::move(text));
}

void Responder::answer(ReplyKind kind, std::string body) {
    // A second answer, or one on a default-constructed responder, is dropped silently.
    if (!m_sink)
        return;
    // Take the sink out first so a sink that drops this responder cannot
    // answer a second time.
    auto sink = std::move(m_sink);
    // A moved-from function object is left in an unspecified state, so the explicit null is what
    // makes answered() true and keeps the destructor quiet.
    m_sink = nullptr;
    sink(kind, std::move(body));
}

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string command_not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::expected<void, ShellError> Shell::set_inner_size(std::string_view label, int, int) {
    if (!has_window(label))
        return std::unexpected(ShellError{fmt::format("No window is labelled '{}'.", label)});
    return {};
}

std::expected<void, ShellError> Shell::with_webview(std::string_view, WebViewTask) {
    return std::unexpected(ShellError{"This shell has no web views."});
}

} // namespace roost
