#pragma once

// The single failure value of every IPC command. Subsystems turn their own
// errors into a CommandError at the command boundary; the dispatcher rejects
// the front end's call with command_error_to_json of it.

#include "base/json_value.hpp"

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

// The JSON object {code, field (only when set), message, retryable}; written
// as an assembled payload its keys come out in that (byte) order.
[[nodiscard]] json::Value command_error_to_json_value(const CommandError& error);
// Its compact text.
[[nodiscard]] std::string command_error_to_json(const CommandError& error);

// For diagnostic log lines only:
// CommandError { code: "…", message: "…", retryable: false, field: None | Some("…") }
[[nodiscard]] std::string command_error_debug(const CommandError& error);

} // namespace roost
