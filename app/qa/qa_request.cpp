/*
 * Checks and lowers a name in one pass over a trimmed copy: " Room-2 " comes back as "room-2",
 * while "a_b" or 33 bytes gives nothing.
 */
#include "app/qa/qa_request.hpp"

#include "base/text.hpp"

namespace roost {

std::optional<std::string> qa_route_token(std::string_view text) {
    auto trimmed = std::string(trim_white_space(text));
    if (trimmed.empty() || trimmed.size() > 32)
        return std::nullopt;
    for (auto& c : trimmed) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::nullopt;
    }
    return trimmed;
}

} // namespace roost
