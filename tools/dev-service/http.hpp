#pragma once

// The request and answer records that route handlers see. The server parses
// the wire with Beast and hands handlers these plain values, so a handler is a
// function from one request to one answer and never touches a socket.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roost::dev {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    HeaderList headers;
    std::string body;
    std::string remote_address;
    bool tls = false;
    // Filled by the router from `{name}` segments of the matched pattern.
    std::map<std::string, std::string, std::less<>> params;

    // Case-insensitive; the first header of that name.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // First `key=value` piece of the query, percent-decoded ("+" is a space).
    [[nodiscard]] std::optional<std::string> query_param(std::string_view key) const;
    // The token of an `Authorization: Bearer …` header.
    [[nodiscard]] std::optional<std::string> bearer_token() const;
    [[nodiscard]] std::string const& param(std::string_view name) const;
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // Sent with chunked transfer coding and no Content-Length.
    bool chunked = false;

    [[nodiscard]] static Response json(int status, std::string body);
    [[nodiscard]] static Response text(int status, std::string body,
                                       std::string_view content_type = "text/plain; charset=utf-8");
    // The web service's error body: `{"error":code,"message":message}`.
    [[nodiscard]] static Response error(int status, std::string_view code, std::string_view message);
    [[nodiscard]] static Response redirect(std::string location);
    [[nodiscard]] static Response no_content();

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    void set_header(std::string name, std::string value);
};

[[nodiscard]] std::string_view reason_phrase(int status);
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

} // namespace roost::dev
