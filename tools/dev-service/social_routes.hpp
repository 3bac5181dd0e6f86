#pragma once

// The social routes of the web service: presence, the player directory,
// friends and invitations (social_world.hpp), and the game-account link's
// removal at sign-out, which needs the bearer token of the account that
// signs out and answers 204; removing what is already gone is no error, as
// a client may ask again after it did not hear the first answer.
//
//   DELETE /api/v2/game/link  no body

namespace roost::dev {

struct ServiceContext;

void register_social_routes(ServiceContext& context);

} // namespace roost::dev
