#include "desktop-core/rooms/room_read.hpp"

#include <array>

namespace roost::room_read {

using json::Result;
using json::Value;

// ---- points ----

template <Path P>
Result<MapPoint> point(Value const& value) {
    constexpr std::string_view expected = "an array of length 2";
    if (!value.is_array())
        return std::unexpected(wrong_type(value, expected));
    auto const& elements = value.as_array();
    double xy[2] = {0, 0};
    for (std::size_t i = 0; i < elements.size() && i < 2; ++i)
        xy[i] = TRY(f64(elements[i]));
    if (elements.size() < 2)
        return std::unexpected(json::invalid_length(elements.size(), expected));
    if (elements.size() > 2)
        return std::unexpected(json::invalid_length(elements.size(), "2 elements in sequence"));
    return MapPoint{xy[0], xy[1]};
}

template <Path P>
Result<std::vector<MapPoint>> point_list(Value const& value) {
    return read_list<Path::Page>(value, [](Value const& element) { return point<P>(element); });
}

// ---- shapes ----

namespace {

enum class ShapeField : std::uint8_t {
    Id,
    Pts,
    Color,
    Width,
    By,
    Squad,
    Ts,
    At,
    Text,
    Marker,
    Label,
    Gun,
    Target
};

constexpr std::string_view shape_field_key(ShapeField field) {
    constexpr std::string_view keys[] = {"id", "pts",  "color",  "width", "by",  "squad", "ts",
                                         "at", "text", "marker", "label", "gun", "target"};
    return keys[static_cast<std::size_t>(field)];
}

constexpr bool shape_field_optional(ShapeField field) {
    return field == ShapeField::Squad || field == ShapeField::Label;
}

// One kind's fields in declared order, and the expected side its array form names.
template <std::size_t N>
struct ShapeLayout {
    std::string_view variant;
    std::array<ShapeField, N> order;
    std::array<FieldSpec, N> specs;
};

template <std::size_t N>
constexpr ShapeLayout<N> layout(std::string_view variant, std::array<ShapeField, N> order) {
    ShapeLayout<N> out{variant, order, {}};
    for (std::size_t i = 0; i < N; ++i)
        out.specs[i] = {shape_field_key(order[i]),
                        shape_field_optional(order[i]) ? Need::Optional : Need::Required};
    return out;
}

using SF = ShapeField;
constexpr auto line_layout = layout<7>("struct variant Shape::Line",
                                       {SF::Id, SF::Pts, SF::Color, SF::Width, SF::By, SF::Squad, SF::Ts});
constexpr auto arrow_layout = layout<7>("struct variant Shape::Arrow",
                                        {SF::Id, SF::Pts, SF::Color, SF::Width, SF::By, SF::Squad, SF::Ts});
constexpr auto text_layout =
    layout<7>("struct variant Shape::Text", {SF::Id, SF::At, SF::Text, SF::Color, SF::By, SF::Squad, SF::Ts});
constexpr auto marker_layout = layout<7>("struct variant Shape::Marker",
                                         {SF::Id, SF::At, SF::Marker, SF::Label, SF::By, SF::Squad, SF::Ts});
constexpr auto danger_layout =
    layout<6>("struct variant Shape::Danger", {SF::Id, SF::Pts, SF::Color, SF::By, SF::Squad, SF::Ts});
constexpr auto arty_layout =
    layout<6>("struct variant Shape::Arty", {SF::Id, SF::Gun, SF::Target, SF::By, SF::Squad, SF::Ts});

// Every field any kind has; a kind fills its own.
struct ShapeParts {
    std::string id, color, text, by;
    std::vector<MapPoint> pts;
    double width = 0;
    MapPoint at, gun, target;
    MarkerKind marker = MarkerKind::Fob;
    std::optional<std::string> squad, label;
    std::int64_t ts = 0;
};

template <Path P>
Result<void> read_shape_field(ShapeParts& parts, ShapeField field, In<P>& value) {
    switch (field) {
    case SF::Id:
        parts.id = TRY(text<P>(value));
        break;
    case SF::Pts:
        parts.pts = TRY(point_list<P>(value));
        break;
    case SF::Color:
        parts.color = TRY(text<P>(value));
        break;
    case SF::Width:
        parts.width = TRY(f64(value));
        break;
    case SF::By:
        parts.by = TRY(text<P>(value));
        break;
    case SF::Squad:
        parts.squad = TRY(optional_text<P>(value));
        break;
    case SF::Ts:
        parts.ts = TRY(i64(value));
        break;
    case SF::At:
        parts.at = TRY(point<P>(value));
        break;
    case SF::Text:
        parts.text = TRY(text<P>(value));
        break;
    case SF::Marker:
        parts.marker = TRY((name<P, MarkerKind>(value, marker_kind_words)));
        break;
    case SF::Label:
        parts.label = TRY(optional_text<P>(value));
        break;
    case SF::Gun:
        parts.gun = TRY(point<P>(value));
        break;
    case SF::Target:
        parts.target = TRY(point<P>(value));
        break;
    }
    return {};
}

// The fields of one kind, from the object's other members or (page) the
// array's elements after the tag.
template <Path P, std::size_t N>
Result<ShapeParts> read_shape_fields(In<P>& value, ShapeLayout<N> const& layout) {
    ShapeParts parts;
    auto read = [&](std::size_t i, In<P>& field) {
        return read_shape_field<P>(parts, layout.order[i], field);
    };
    if constexpr (P == Path::Page) {
        if (value.is_array()) {
            TRY(read_array(value.as_array(), 1, layout.specs, layout.variant, read));
            return parts;
        }
    }
    TRY(read_object<P>(value, layout.specs, UnknownKeys::Skip, read));
    return parts;
}

template <Path P>
Result<Shape> shape_of_kind(In<P>& value, std::size_t kind) {
    switch (static_cast<ShapeKind>(kind)) {
    case ShapeKind::Line: {
        auto p = TRY((read_shape_fields<P>(value, line_layout)));
        return LineShape{std::move(p.id),
                         std::move(p.pts),
                         std::move(p.color),
                         p.width,
                         std::move(p.by),
                         std::move(p.squad),
                         p.ts};
    }
    case ShapeKind::Arrow: {
        auto p = TRY((read_shape_fields<P>(value, arrow_layout)));
        return ArrowShape{std::move(p.id),
                          std::move(p.pts),
                          std::move(p.color),
                          p.width,
                          std::move(p.by),
                          std::move(p.squad),
                          p.ts};
    }
    case ShapeKind::Text: {
        auto p = TRY((read_shape_fields<P>(value, text_layout)));
        return TextShape{std::move(p.id),    p.at, std::move(p.text), std::move(p.color), std::move(p.by),
                         std::move(p.squad), p.ts};
    }
    case ShapeKind::Marker: {
        auto p = TRY((read_shape_fields<P>(value, marker_layout)));
        return MarkerShape{std::move(p.id),    p.at, p.marker, std::move(p.label), std::move(p.by),
                           std::move(p.squad), p.ts};
    }
    case ShapeKind::Danger: {
        auto p = TRY((read_shape_fields<P>(value, danger_layout)));
        return DangerShape{std::move(p.id), std::move(p.pts),   std::move(p.color),
                           std::move(p.by), std::move(p.squad), p.ts};
    }
    case ShapeKind::Arty: {
        auto p = TRY((read_shape_fields<P>(value, arty_layout)));
        return ArtyShape{std::move(p.id), p.gun, p.target, std::move(p.by), std::move(p.squad), p.ts};
    }
    }
    return std::unexpected(json::custom_error("unreachable shape kind"));
}

} // namespace

template <Path P>
Result<std::size_t> shape_tag(Value const& value) {
    if (value.is_string()) {
        std::size_t const index = find_word(shape_kind_words, value.as_string());
        if (index == shape_kind_words.size())
            return std::unexpected(json::unknown_variant(value.as_string(), shape_kind_words));
        return index;
    }
    if constexpr (P == Path::Page) {
        // The page's JSON layer also lets a tag stand as the kind's index.
        if (value.is_number() && value.as_number().number_class() == json::NumberClass::Unsigned) {
            std::uint64_t const index = value.as_number().unsigned_value();
            if (index >= shape_kind_words.size())
                return std::unexpected(
                    json::invalid_value(value.as_number().describe(), "variant index 0 <= i < 6"));
            return static_cast<std::size_t>(index);
        }
    }
    return std::unexpected(wrong_type(value, "variant identifier"));
}

template <Path P>
Result<Shape> shape(In<P>& value) {
    if (value.is_object()) {
        std::optional<std::size_t> kind;
        for (auto const& member : value.as_object()) {
            if (member.key != "kind")
                continue;
            if (kind)
                return std::unexpected(json::duplicate_field("kind"));
            kind = TRY(shape_tag<P>(member.value));
        }
        if (!kind)
            return std::unexpected(json::missing_field("kind"));
        return shape_of_kind<P>(value, *kind);
    }
    if constexpr (P == Path::Page) {
        if (value.is_array()) {
            if (value.as_array().empty())
                return std::unexpected(json::missing_field("kind"));
            std::size_t const kind = TRY(shape_tag<P>(value.as_array().front()));
            return shape_of_kind<P>(value, kind);
        }
    }
    return std::unexpected(wrong_type(value, "internally tagged enum Shape"));
}

template <Path P>
Result<std::vector<Shape>> shape_list(In<P>& value) {
    return read_list<P>(value, [](In<P>& element) { return shape<P>(element); });
}

template Result<MapPoint> point<Path::Page>(Value const&);
template Result<MapPoint> point<Path::Wire>(Value const&);
template Result<std::vector<MapPoint>> point_list<Path::Page>(Value const&);
template Result<std::vector<MapPoint>> point_list<Path::Wire>(Value const&);
template Result<std::size_t> shape_tag<Path::Page>(Value const&);
template Result<std::size_t> shape_tag<Path::Wire>(Value const&);
template Result<Shape> shape<Path::Page>(In<Path::Page>&);
template Result<Shape> shape<Path::Wire>(In<Path::Wire>&);
template Result<std::vector<Shape>> shape_list<Path::Page>(In<Path::Page>&);
template Result<std::vector<Shape>> shape_list<Path::Wire>(In<Path::Wire>&);

} // namespace roost::room_read
