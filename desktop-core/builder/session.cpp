#include "desktop-core/builder/session.hpp"

#include "desktop-core/store/loadout_library.hpp"

namespace roost {

BuilderSession builder_session_new_draft(Catalog const& catalog, WallClock const& clock) {
    BuilderSession session;
    session.document = loadout_new_draft(catalog, untitled_loadout_name, clock);
    session.status = std::string(builder_new_draft_status);
    return session;
}

} // namespace roost
