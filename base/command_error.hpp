#pragma once

// The single failure value of every IPC command. Subsystems turn their own
// errors into a CommandError at the command boundary; the dispatcher rejects
// the front end's call with command_error_to_json of it.

#include <optional>
#include <string>
#include <string_view>

namespace roost {

struct CommandError {
    std::string code;
    std::string message;
    bool retryable = false;
    std::optional<std::string> field;

    bool operator==(const CommandError&) const = default;
};

// retryable false, no field; the texts are taken as given (even empty).
[[nodiscard]] CommandError command_error_new(std::string_view code, std::string_view message);

// Compact JSON object with the keys in byte order: code, field (only when
// set), message, retryable.
[[nodiscard]] std::string command_error_to_json(const CommandError& error);

// For diagnostic log lines only:
// CommandError { code: "…", message: "…", retryable: false, field: None | Some("…") }
[[nodiscard]] std::string command_error_debug(const CommandError& error);

} // namespace roost
