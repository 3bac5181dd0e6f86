/*
 * Looks up JSON words by enumerator value, unchecked, so the value must be a declared one, and
 * reads a shape's kind and id whichever alternative it holds.
 */
#include "desktop-core/rooms/room_model.hpp"

namespace roost {

std::string_view room_word(MapName value) {
    return map_name_words[static_cast<std::size_t>(value)];
}

std::string_view room_word(MemberView value) {
    return member_view_words[static_cast<std::size_t>(value)];
}

std::string_view room_word(MarkerKind value) {
    return marker_kind_words[static_cast<std::size_t>(value)];
}

std::string_view room_word(SupplyKind value) {
    return supply_kind_words[static_cast<std::size_t>(value)];
}

std::string_view room_word(RequestStatus value) {
    return request_status_words[static_cast<std::size_t>(value)];
}

std::string_view room_word(ShapeKind value) {
    return shape_kind_words[static_cast<std::size_t>(value)];
}

ShapeKind shape_kind(Shape const& shape) {
    return static_cast<ShapeKind>(shape.index());
}

std::string const& shape_id(Shape const& shape) {
    // The written return type matters: a deduced one would copy the id and leave the caller a
    // dangling reference.
    return std::visit([](auto const& s) -> std::string const& { return s.id; }, shape);
}

} // namespace roost
