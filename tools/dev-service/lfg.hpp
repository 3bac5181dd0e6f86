#pragma once

// Squad posts as the web service keeps them, in memory: posts, the join
// requests on them, reports and blocks (the routes and their answers are
// listed in README.md). The acting player (owner, requester, reporter,
// blocker) is always the bearer token's account, never a key of the body;
// bodies are read strictly and within the squad-post limits; every change of
// a post raises its `revision`; `roomCode` reaches only the owner and
// accepted requesters; every 2xx answer carries a JSON value. Control under
// /__control/lfg plants posts as given (odd shapes included), sets a page
// size and a clock offset, and reads what the service holds.

namespace roost::dev {

struct ServiceContext;

void register_lfg_routes(ServiceContext& context);

} // namespace roost::dev
