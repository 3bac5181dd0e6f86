#pragma once

// The error text a reader gives, over a JSON text and over its parsed value,
// for tests that hold the two paths to the same words.

#include "base/json.hpp"

#include <string>
#include <string_view>

namespace roost::test {

// Decodes `text` with `read` and gives the error text ("" on success).
template <class F>
std::string text_error(std::string_view text, F read) {
    auto r = json::decode_text(text, read);
    return r ? std::string() : r.error().to_string();
}

// The same reader over the parsed value (duplicate keys kept, so that the
// reader is the one to refuse them).
template <class F>
std::string value_error(std::string_view text, F read) {
    auto v = json::parse(text, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    if (!v)
        return "parse: " + v.error().to_string();
    auto r = json::decode_value(*v, read);
    return r ? std::string() : r.error().to_string();
}

} // namespace roost::test
