#pragma once

// The sign-out deletions of the web service: the presence of the account that
// signs out and its game-account link. Both need the bearer token of that
// account and answer 204; removing what is already gone is no error, as a
// client may ask again after it did not hear the first answer.
//
//   DELETE /api/v2/presence   body {"leaseId": text, "epoch": unsigned (optional)};
//                             400 `invalid_request` for another body
//   DELETE /api/v2/game/link  no body

namespace roost::dev {

struct ServiceContext;

void register_social_routes(ServiceContext& context);

} // namespace roost::dev
