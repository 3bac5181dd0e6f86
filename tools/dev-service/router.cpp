/*
 * Turns route patterns into segment lists and picks the handler for a request path. Patterns are
 * compiled once, when a route is added; each lookup then splits the path and walks the routes in
 * registration order, so an earlier route wins over a later one that also fits. HTTP and websocket
 * routes sit in separate tables but share the same matching. Captured parameters reach the handler
 * through the request.
 */
#include "tools/dev-service/router.hpp"

#include <stdexcept>

namespace roost::dev {

// The parts are views into the caller's string, which must outlive them. Empty parts are kept:
// "/a/" gives "a" and "", and both "/" and "" give a single empty part.
static std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

Router::Pattern Router::compile(std::string_view pattern) {
    Pattern out;
    for (auto part : split_path(pattern)) {
        Segment seg;
        if (part.starts_with('{')) {
            auto close = part.find('}');
            if (close == std::string_view::npos)
                throw std::logic_error("route pattern with an unclosed parameter");
            auto name = part.substr(1, close - 1);
            seg.is_param = true;
            if (name.ends_with('*')) {
                seg.is_rest = true;
                name.remove_suffix(1);
            }
            seg.param = std::string(name);
            // Text after the brace must end the path part, so "{id}.json" takes "7.json" and
            // captures "7".
            seg.suffix = std::string(part.substr(close + 1));
        } else {
            seg.literal = std::string(part);
        }
        out.segments.push_back(std::move(seg));
    }
    return out;
}

// Captures gather in a local map and move to out only on success, so a failed match leaves out
// untouched.
bool Router::match(Pattern const& pattern, std::string_view path,
                   std::map<std::string, std::string, std::less<>>& out) {
    auto parts = split_path(path);
    std::map<std::string, std::string, std::less<>> found;
    for (size_t i = 0; i < pattern.segments.size(); ++i) {
        auto const& seg = pattern.segments[i];
        // A rest parameter joins all remaining parts with slashes and ends the match at once, so
        // it skips the count check below and belongs last in a pattern.
        if (seg.is_rest) {
            if (i >= parts.size())
                return false;
            std::string rest;
            for (size_t j = i; j < parts.size(); ++j) {
                if (j > i)
                    rest.push_back('/');
                rest += parts[j];
            }
            if (rest.empty())
                return false;
            found[seg.param] = std::move(rest);
            out = std::move(found);
            return true;
        }
        if (i >= parts.size())
            return false;
        auto part = parts[i];
        if (!seg.is_param) {
            if (part != seg.literal)
                return false;
            continue;
        }
        // The size test refuses an empty capture.
        if (!part.ends_with(seg.suffix) || part.size() == seg.suffix.size())
            return false;
        found[seg.param] = std::string(part.substr(0, part.size() - seg.suffix.size()));
    }
    if (parts.size() != pattern.segments.size())
        return false;
    out = std::move(found);
    return true;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
    m_routes.push_back({std::move(method), compile(pattern), std::move(handler)});
}

void Router::add_websocket(std::string pattern, WsHandler handler) {
    m_ws_routes.push_back({compile(pattern), std::move(handler)});
}

Response Router::handle(Request& request) const {
    bool path_known = false;
    for (auto const& route : m_routes) {
        std::map<std::string, std::string, std::less<>> params;
        if (!match(route.pattern, request.path, params))
            continue;
        path_known = true;
        // A GET route also answers HEAD. On a method mismatch the search goes on, since a later
        // route may share the path; path_known then separates 405 from 404.
        if (route.method != request.method && !(route.method == "GET" && request.method == "HEAD"))
            continue;
        request.params = std::move(params);
        return route.handler(request);
    }
    if (path_known)
        return Response::error(405, "method_not_allowed", "This method is not allowed here.");
    return Response::error(404, "not_found", "Nothing is served at this path.");
}

WsHandler const* Router::find_websocket(Request& request) const {
    for (auto const& route : m_ws_routes) {
        std::map<std::string, std::string, std::less<>> params;
        if (match(route.pattern, request.path, params)) {
            request.params = std::move(params);
            // This points at the stored handler, not a copy, so it depends on the route table
            // staying in place.
            return &route.handler;
        }
    }
    return nullptr;
}

} // namespace roost::dev
