#pragma once

// The ballistics feed: the service's two copies of the ballistics document
// (the publisher's mirror under /data/tarnock-intel/ and the plain one under
// /data/), both the program's own built-in copy. `?pad=N` pads the document
// with trailing white space to N bytes, so tests can reach the feed's size cap
// with a document that is still valid; faults (status, body, declared length,
// chunking, slow heads, redirects by a forced 3xx) come from /__control/faults.

namespace roost::dev {

struct ServiceContext;

void register_ballistics_routes(ServiceContext& context);

} // namespace roost::dev
