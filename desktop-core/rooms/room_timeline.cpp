#include "desktop-core/rooms/room_timeline.hpp"

namespace roost {

std::uint64_t room_timeline_bump(RoomTimeline& timeline) {
    timeline.revision = timeline.revision == UINT64_MAX ? 1 : timeline.revision + 1;
    return timeline.revision;
}

std::uint64_t room_timeline_reset(RoomTimeline& timeline, std::uint64_t account_generation,
                                  std::uint64_t room_generation) {
    // 1. Generations.
    timeline.account_generation = account_generation;
    timeline.room_generation = room_generation;
    // 2. Identity.
    timeline.room_code.reset();
    timeline.round.reset();
    timeline.map.reset();
    // 3. Clock and mode.
    timeline.newest_ms = 0;
    timeline.mode = RoomTimelineMode{};
    // 4. FIXME: drop the keyframes and the op log once they are recorded.
    // 5. Revision.
    return room_timeline_bump(timeline);
}

} // namespace roost
