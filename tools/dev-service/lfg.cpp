#include "tools/dev-service/lfg.hpp"

#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <memory>

namespace roost::dev {

void LfgPosts::put(std::string id, json::Value post) {
    std::lock_guard lock(m_mutex);
    m_posts.insert_or_assign(std::move(id), std::move(post));
}

std::optional<json::Value> LfgPosts::get(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_posts.find(id);
    if (it == m_posts.end())
        return std::nullopt;
    return it->second;
}

void LfgPosts::clear() {
    std::lock_guard lock(m_mutex);
    m_posts.clear();
}

namespace {

std::string post_answer(json::Value post, Account const& reader) {
    auto const* owner = post.find("owner");
    auto const* owner_id = owner && owner->is_object() ? owner->find("id") : nullptr;
    bool mine = owner_id && owner_id->is_string() && owner_id->as_string() == reader.sid;
    if (auto* owned = post.find("ownedByMe"))
        *owned = json::Value(mine);
    else
        post.as_object().set("ownedByMe", json::Value(mine));
    json::Value answer = json::Object{};
    answer.as_object().set("post", std::move(post));
    return json::to_string(answer, {.key_order = json::KeyOrder::AsStored});
}

} // namespace

void register_lfg_routes(ServiceContext& context) {
    // Lives as long as the routes that hold it.
    auto posts = std::make_shared<LfgPosts>();

    context.routes.add("GET", "/api/v2/lfg/{id}",
                       signed_in(context, [posts](Request& request, Account const& account) {
                           auto post = posts->get(request.param("id"));
                           if (!post)
                               return Response::error(404, "not_found", "Squad post not found.");
                           return Response::json(200, post_answer(std::move(*post), account));
                       }));

    context.control_routes.add("POST", "/__control/lfg/posts", [posts](Request& request) {
        auto post = json::decode_text<json::Value>(request.body);
        if (!post || !post->is_object())
            return Response::error(400, invalid_body_code, "A squad post is a JSON object.");
        auto const* id = post->find("id");
        if (!id || !id->is_string())
            return Response::error(400, invalid_body_code, "A squad post needs a string id.");
        std::string key = id->as_string();
        posts->put(key, std::move(*post));
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.member("id", key);
        w.end_object();
        return Response::json(200, std::move(body));
    });
    context.control_routes.add("DELETE", "/__control/lfg/posts", [posts](Request&) {
        posts->clear();
        return Response::no_content();
    });
}

} // namespace roost::dev
