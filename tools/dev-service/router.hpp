#pragma once

// Routes map a method and a path pattern to a handler. A pattern is split at
// "/"; a segment `{name}` (optionally followed by a literal suffix, as in
// `{y}.jpg`) matches one non-empty segment and stores it in `Request::params`,
// and a final `{name*}` takes the rest of the path. Literal segments match
// byte for byte: no decoding, so `%2e%2e` never becomes "..".

#include "tools/dev-service/http.hpp"
#include "tools/dev-service/websocket.hpp"

#include <functional>
#include <string>
#include <vector>

namespace roost::dev {

using Handler = std::function<Response(Request&)>;

class Router {
public:
    void add(std::string method, std::string pattern, Handler handler);
    void add_websocket(std::string pattern, WsHandler handler);

    // Runs the matching handler; an unknown path answers 404 and a known path
    // with another method 405, both in the web service's error form.
    [[nodiscard]] Response handle(Request& request) const;
    // The WebSocket handler for the request's path, with its params filled.
    [[nodiscard]] WsHandler const* find_websocket(Request& request) const;

private:
    struct Segment {
        std::string literal;
        std::string param;
        std::string suffix;
        bool is_param = false;
        bool is_rest = false;
    };
    struct Pattern {
        std::vector<Segment> segments;
    };
    struct Route {
        std::string method;
        Pattern pattern;
        Handler handler;
    };
    struct WsRoute {
        Pattern pattern;
        WsHandler handler;
    };

    static Pattern compile(std::string_view pattern);
    static bool match(Pattern const& pattern, std::string_view path,
                      std::map<std::string, std::string, std::less<>>& out);

    std::vector<Route> m_routes;
    std::vector<WsRoute> m_ws_routes;
};

} // namespace roost::dev
