#pragma once

// The cloud loadout service of the web service, under /api/v2/loadouts. Each
// loadout belongs to the account whose token created it, carries a revision
// that every change raises by 1, and is changed only by a request that names
// the revision it last saw (409 `revision_conflict` otherwise). A create
// names an idempotency key: repeating it answers the loadout it made. The
// cloud id is the document's own id when that is free and well formed, so a
// client's local id and its cloud id line up; the stored document always
// carries the cloud id as its `id`.
//
//   GET    /api/v2/loadouts?limit=&cursor=          public loadouts, paged
//   GET    /api/v2/loadouts/mine?limit=&cursor=     signed in; the caller's own
//   POST   /api/v2/loadouts                         {document, idempotencyKey}
//   PATCH  /api/v2/loadouts/{id}                    {document, expectedRevision}
//   GET    /api/v2/loadouts/{id}                    the owner's, or a public one
//   DELETE /api/v2/loadouts/{id}                    {expectedRevision}
//   POST   /api/v2/loadouts/{id}/share-token        {expectedRevision}; unlisted only
//   POST   /api/v2/loadouts/{id}/publish            {expectedRevision}
//   PATCH  /api/v2/loadouts/{id}/visibility         {visibility, expectedRevision}
//   POST   /api/v2/loadouts/{id}/share-current      {document, visibility, expectedRevision}
//
// Tests shape the answers through /__control/loadouts (see README.md): the
// route runs and changes its state, then a rule damages what goes out.
// Everything lives in memory.

namespace roost::dev {

struct ServiceContext;

void register_cloud_loadout_routes(ServiceContext& context);

} // namespace roost::dev
