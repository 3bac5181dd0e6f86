#include "base/command_error.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

// FIXME: write through the shared JSON writer once it is in base/json.
void append_json_string(std::string& out, std::string_view text) {
    std::string const valid = utf8_decode_lossy(text);
    out.push_back('"');
    for (char c : valid) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace

CommandError command_error_new(std::string_view code, std::string_view message) {
    return CommandError{std::string(code), std::string(message), false, std::nullopt};
}

std::string command_error_to_json(const CommandError& error) {
    // Keys in ascending byte order: code, field, message, retryable.
    std::string out = "{\"code\":";
    append_json_string(out, error.code);
    if (error.field) {
        out += ",\"field\":";
        append_json_string(out, *error.field);
    }
    out += ",\"message\":";
    append_json_string(out, error.message);
    out += error.retryable ? ",\"retryable\":true}" : ",\"retryable\":false}";
    return out;
}

std::string command_error_debug(const CommandError& error) {
    std::string out = "CommandError { code: ";
    append_json_string(out, error.code);
    out += ", message: ";
    append_json_string(out, error.message);
    out += error.retryable ? ", retryable: true, field: " : ", retryable: false, field: ";
    if (error.field) {
        out += "Some(";
        append_json_string(out, *error.field);
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

} // namespace roost
