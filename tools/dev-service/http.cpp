/*
 * Looks up and builds the plain request and answer records that handlers work with. Headers are an
 * ordered list of pairs, so a lookup is a linear scan that returns a copy of the value, or nullopt
 * when the name is missing. The static builders fill a fresh Response, and error() goes through
 * json() so that both set the same content type.
 */
#include "tools/dev-service/http.hpp"

#include "base/text.hpp"
#include "tools/dev-service/json_text.hpp"

namespace roost::dev {

// Folds only the ASCII letters A to Z, whatever the locale; other bytes must match exactly. The
// size check comes first because the loop indexes b by a's length.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string> Request::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view key) const {
    return form_query_value(query, key);
}

std::optional<std::string> Request::bearer_token() const {
    auto value = header("Authorization");
    if (!value)
        return std::nullopt;
    constexpr std::string_view prefix = "Bearer ";
    // The scheme matches in any letter case, and at least one character must follow the space:
    // "bearer abc" gives "abc", while "Bearer " alone gives nullopt. Nothing is trimmed, so a
    // second space would become part of the token.
    if (value->size() <= prefix.size() || !iequals(std::string_view(*value).substr(0, prefix.size()), prefix))
        return std::nullopt;
    return value->substr(prefix.size());
}

std::string const& Request::param(std::string_view name) const {
    // A missing name needs something to refer to after the call returns, hence the static string.
    // A found value is a reference into params and lasts only as long as the request's entry.
    static std::string const empty;
    auto it = params.find(name);
    return it == params.end() ? empty : it->second;
}

Response Response::json(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

Response Response::text(int status, std::string body, std::string_view content_type) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::string(content_type));
    r.body = std::move(body);
    return r;
}

// Both strings are written by append_json_string rather than pasted in, so a quote in a message
// cannot end the JSON string early.
Response Response::error(int status, std::string_view code, std::string_view message) {
    std::string body = "{\"error\":";
    append_json_string(body, code);
    body += ",\"message\":";
    append_json_string(body, message);
    body += '}';
    return json(status, std::move(body));
}

Response Response::redirect(std::string location) {
    Response r;
    r.status = 302;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Response Response::no_content() {
    Response r;
    r.status = 204;
    return r;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

// Overwrites the first match in place, keeping its position and the spelling of its name; further
// headers of that name stay as they are. An unknown name is appended.
void Response::set_header(std::string name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (iequals(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string_view reason_phrase(int status) {
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Codes outside the table still get a non-empty phrase.
        return "Status";
    }
}

} // namespace roost::dev
