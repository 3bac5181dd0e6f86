#include "base/command_error.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace roost {

CommandError command_error_new(std::string_view code, std::string_view message) {
    return CommandError{std::string(code), std::string(message), false, std::nullopt};
}

json::Value command_error_to_json_value(const CommandError& error) {
    // Texts that arrived as bytes of any kind still make a valid JSON string.
    json::Object object;
    object.set("code", utf8_decode_lossy(error.code));
    object.set("message", utf8_decode_lossy(error.message));
    object.set("retryable", error.retryable);
    if (error.field)
        object.set("field", utf8_decode_lossy(*error.field));
    return object;
}

std::string command_error_to_json(const CommandError& error) {
    // An assembled payload: the writer puts the keys in ascending byte order.
    return json::to_string(command_error_to_json_value(error));
}

std::string command_error_debug(const CommandError& error) {
    std::string out = "CommandError { code: ";
    json::append_string(out, utf8_decode_lossy(error.code));
    out += ", message: ";
    json::append_string(out, utf8_decode_lossy(error.message));
    out += error.retryable ? ", retryable: true, field: " : ", retryable: false, field: ";
    if (error.field) {
        out += "Some(";
        json::append_string(out, utf8_decode_lossy(*error.field));
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

} // namespace roost
