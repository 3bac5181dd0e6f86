/*
 * Picks the origin for the page script. The configured text is returned as given, without the
 * loopback check; only the QA variable goes through it, and an unset or refused value falls back
 * to the configured text.
 */
#include "app/maps/terrain_host.hpp"

#include "app/qa/qa_mode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <cstdlib>

namespace roost {

std::optional<std::string> loopback_origin(std::string_view text) {
    text = trim_white_space(text);
    if (text.ends_with('/'))
        text.remove_suffix(1);
    std::string_view rest;
    if (text.starts_with("http://"))
        rest = text.substr(7);
    else if (text.starts_with("https://"))
        rest = text.substr(8);
    else
        return std::nullopt;
    auto colon = rest.find(':');
    auto host = rest.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost")
        return std::nullopt;
    if (colon != std::string_view::npos) {
        auto port = rest.substr(colon + 1);
        // Five digits keep the value at 99999 or less, so it cannot overflow; "65536" passes here
        // and fails the range check.
        if (port.empty() || port.size() > 5)
            return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value == 0 || value > 65535)
            return std::nullopt;
    }
    return std::string(text);
}

std::string terrain_host_origin(std::string_view configured) {
    if (qa_mode_active()) {
        if (auto const* raw = std::getenv("TARNOCKROOST_QA_ARTILLERY_ORIGIN"))
            if (auto origin = loopback_origin(raw))
                return *origin;
    }
    return std::string(configured);
}

std::string terrain_host_page_script(std::string_view origin) {
    std::string script = "window.BASTION_ARTILLERY_ORIGIN = ";
    // This call must supply the quotes, as the text around it has none.
    json::append_string(script, origin);
    script += ";";
    return script;
}

} // namespace roost
