#pragma once

// Squad posts as the web service keeps them. A post is held as the JSON
// object the service answers with (tests put the posts they need in place
// through the control endpoint, whole, so a test can also seed the odd shapes
// a strict client must refuse).
//
//   GET  /api/v2/lfg/{id}        signed in; {"post": …} with `ownedByMe` set for
//                                the caller, 404 `not_found` for an unknown id
//   POST /__control/lfg/posts    a post object with a string `id`; replaces any
//                                post of that id
//   DELETE /__control/lfg/posts  removes every post

#include "base/json_value.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace roost::dev {

struct ServiceContext;

class LfgPosts {
public:
    void put(std::string id, json::Value post);
    [[nodiscard]] std::optional<json::Value> get(std::string_view id) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, json::Value, std::less<>> m_posts;
};

void register_lfg_routes(ServiceContext& context);

} // namespace roost::dev
