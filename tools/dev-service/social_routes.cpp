#include "tools/dev-service/social_routes.hpp"

#include "tools/dev-service/service.hpp"
#include "tools/dev-service/social_world.hpp"
#include "tools/dev-service/typed.hpp"

namespace roost::dev {

void register_social_routes(ServiceContext& context) {
    register_social_world_routes(context, context.options.demo_social);
    context.routes.add("DELETE", "/api/v2/game/link",
                       signed_in(context, [](Request&, Account const&) { return Response::no_content(); }));
}

} // namespace roost::dev
