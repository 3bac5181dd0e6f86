/*
 * Registers the social world's routes and passes on whether the options ask for the demo players.
 */
#include "tools/dev-service/social_routes.hpp"

#include "tools/dev-service/service.hpp"
#include "tools/dev-service/social_world.hpp"
#include "tools/dev-service/typed.hpp"

namespace roost::dev {

void register_social_routes(ServiceContext& context) {
    register_social_world_routes(context, context.options.demo_social);
}

} // namespace roost::dev
