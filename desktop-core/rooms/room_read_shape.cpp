/*
 * Reads map points and the six kinds of shape from JSON. shape looks for the tag first, shape_tag
 * turns it into an index, and shape_of_kind uses the index to choose a field table, fill a common
 * ShapeParts and move the members into the shape of that kind. On the page path a shape may also
 * be an array whose first element is the tag; the wire takes an object. The index ties
 * shape_kind_words to the order of ShapeKind, so the two must be kept in step.
 */
#include "desktop-core/rooms/room_read.hpp"

#include <array>

namespace roost::room_read {

using json::Result;
using json::Value;

// ---- points ----

template <Path P>
Result<MapPoint> point(Value const& value) {
    // The elements are read before the length is judged, so a bad element is reported first: ["a"]
    // fails on its element, [1] on length 1 and [1, 2, 3] on length 3. A third element is counted
    // but not looked at.
    constexpr std::string_view expected = "an array of length 2";
    if (!value.is_array())
        return std::unexpected(wrong_type(value, expected));
    auto const& elements = value.as_array();
    double xy[2] = {0, 0};
    // xy has two places, so the loop stops there. A shorter array leaves zeros behind, and the
    // length check below keeps them from being returned as a point.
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
    // Points are read from a const value on either path, so the list goes through the page's list
    // reader whatever P is. P still reaches each point.
    return read_list<Path::Page>(value, [](Value const& element) { return point<P>(element); });
}

// ---- shapes ----

namespace {

// Every field any kind has; a kind fills its own.
struct ShapeParts {
    // A member that the kind's table does not name keeps its default and is not moved into the
    // result. A danger zone, for example, leaves width at 0 and marker at Fob, and neither goes
    // further.
    std::string id, color, text, by;
    std::vector<MapPoint> pts;
    double width = 0;
    MapPoint at, gun, target;
    MarkerKind marker = MarkerKind::Fob;
    std::optional<std::string> squad, label;
    std::int64_t ts = 0;
};

// The fields, each named once; a kind's record lists its own in declared
// order, and its type names the expected side of its array form.
template <Path P>
struct ShapeFields {
    static constexpr auto read_text = [](In<P>& v) { return text<P>(v); };
    static constexpr auto read_point = [](json::Value const& v) { return point<P>(v); };
    static constexpr auto id = field("id", Need::Required, &ShapeParts::id, read_text);
    static constexpr auto pts =
        field("pts", Need::Required, &ShapeParts::pts, [](json::Value const& v) { return point_list<P>(v); });
    static constexpr auto color = field("color", Need::Required, &ShapeParts::color, read_text);
    // f64 is itself the reader, so a width has to be a finite number. Its sign and size are not
    // checked here.
    static constexpr auto width = field("width", Need::Required, &ShapeParts::width, f64);
    static constexpr auto by = field("by", Need::Required, &ShapeParts::by, read_text);
    static constexpr auto squad =
        field("squad", &ShapeParts::squad, [](In<P>& v) { return optional_text<P>(v); });
    static constexpr auto ts = field("ts", Need::Required, &ShapeParts::ts, i64);
    static constexpr auto at = field("at", Need::Required, &ShapeParts::at, read_point);
    // Read from the key "text", unlike the other fields here, which are named after their keys.
    static constexpr auto words = field("text", Need::Required, &ShapeParts::text, read_text);
    static constexpr auto marker =
        field("marker", Need::Required, &ShapeParts::marker,
              [](json::Value const& v) { return name<P, MarkerKind>(v, marker_kind_words); });
    static constexpr auto label =
        field("label", &ShapeParts::label, [](In<P>& v) { return optional_text<P>(v); });
    static constexpr auto gun = field("gun", Need::Required, &ShapeParts::gun, read_point);
    static constexpr auto target = field("target", Need::Required, &ShapeParts::target, read_point);

    // The order is that of the array form after the tag: a line is [tag, id, pts, color, width,
    // by, squad, ts]. Moving a field in the table changes which element is read into it.
    static constexpr auto line = record<ShapeParts>("struct variant Shape::Line", UnknownKeys::Skip, id, pts,
                                                    color, width, by, squad, ts);
    static constexpr auto arrow = record<ShapeParts>("struct variant Shape::Arrow", UnknownKeys::Skip, id,
                                                     pts, color, width, by, squad, ts);
    static constexpr auto text_kind = record<ShapeParts>("struct variant Shape::Text", UnknownKeys::Skip, id,
                                                         at, words, color, by, squad, ts);
    // The name marker already belongs to the field above, which this table uses as one of its
    // entries.
    static constexpr auto marker_kind = record<ShapeParts>("struct variant Shape::Marker", UnknownKeys::Skip,
                                                           id, at, marker, label, by, squad, ts);
    static constexpr auto danger =
        record<ShapeParts>("struct variant Shape::Danger", UnknownKeys::Skip, id, pts, color, by, squad, ts);
    static constexpr auto arty =
        record<ShapeParts>("struct variant Shape::Arty", UnknownKeys::Skip, id, gun, target, by, squad, ts);
};

// The fields of one kind, from the object's other members or (page) the
// array's elements after the tag.
template <Path P, class... E>
Result<ShapeParts> read_shape_fields(In<P>& value, Record<ShapeParts, E...> const& kind) {
    ShapeParts parts;
    if constexpr (P == Path::Page) {
        if (value.is_array()) {
            // The 1 starts the reading after the tag, which shape has already read.
            TRY(read_array(value.as_array(), 1, kind.fields, kind.type, fields_of<P>(kind, parts)));
            return parts;
        }
    }
    // The key "kind" is in none of the field tables, so at this point it is an unknown key. The
    // tables say UnknownKeys::Skip for that reason too: one that refused unknown keys would refuse
    // the tag itself.
    TRY(read_object<P>(value, kind.fields, kind.unknown, fields_of<P>(kind, parts)));
    return parts;
}

template <Path P>
Result<Shape> shape_of_kind(In<P>& value, std::size_t kind) {
    // Each result is built by position, so its list must follow the member order of that shape's
    // struct, not the order of ShapeParts. Many of the members are strings, and two of them
    // swapped would still compile.
    switch (static_cast<ShapeKind>(kind)) {
    case ShapeKind::Line: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::line)));
        return LineShape{std::move(p.id),
                         std::move(p.pts),
                         std::move(p.color),
                         p.width,
                         std::move(p.by),
                         std::move(p.squad),
                         p.ts};
    }
    case ShapeKind::Arrow: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::arrow)));
        return ArrowShape{std::move(p.id),
                          std::move(p.pts),
                          std::move(p.color),
                          p.width,
                          std::move(p.by),
                          std::move(p.squad),
                          p.ts};
    }
    case ShapeKind::Text: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::text_kind)));
        return TextShape{std::move(p.id),    p.at, std::move(p.text), std::move(p.color), std::move(p.by),
                         std::move(p.squad), p.ts};
    }
    case ShapeKind::Marker: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::marker_kind)));
        return MarkerShape{std::move(p.id),    p.at, p.marker, std::move(p.label), std::move(p.by),
                           std::move(p.squad), p.ts};
    }
    case ShapeKind::Danger: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::danger)));
        return DangerShape{std::move(p.id), std::move(p.pts),   std::move(p.color),
                           std::move(p.by), std::move(p.squad), p.ts};
    }
    case ShapeKind::Arty: {
        auto p = TRY((read_shape_fields<P>(value, ShapeFields<P>::arty)));
        return ArtyShape{std::move(p.id), p.gun, p.target, std::move(p.by), std::move(p.squad), p.ts};
    }
    }
    // An index that matches no case ends here as an error, so a word added to shape_kind_words
    // without a case fails to read instead of giving some other shape.
    return std::unexpected(json::custom_error("unreachable shape kind"));
}

} // namespace

// Returns the index in shape_kind_words that shape_of_kind casts to ShapeKind. Both paths accept
// the word. A number of class Signed or Float falls through to the type error at the end, as does
// any number on the wire.
template <Path P>
Result<std::size_t> shape_tag(Value const& value) {
    if (value.is_string()) {
        std::size_t const index = find_word(shape_kind_words, value.as_string());
        // find_word answers with the size of the list when no word matches.
        if (index == shape_kind_words.size())
            return std::unexpected(json::unknown_variant(value.as_string(), shape_kind_words));
        return index;
    }
    if constexpr (P == Path::Page) {
        // The page's JSON layer also lets a tag stand as the kind's index.
        if (value.is_number() && value.as_number().number_class() == json::NumberClass::Unsigned) {
            std::uint64_t const index = value.as_number().unsigned_value();
            // With six words, 0 to 5 pass and 6 is refused. The error text holds the count as a
            // literal, so a seventh kind has to change it as well.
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
        // The tag may stand anywhere among the members, so the search covers them all, and going
        // on after a match is what finds a second tag. The fields can be read only afterwards,
        // once the kind is known.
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
            // front() below needs an element. An empty array has no tag, so it gets the same error
            // as an object without one.
            if (value.as_array().empty())
                return std::unexpected(json::missing_field("kind"));
            std::size_t const kind = TRY(shape_tag<P>(value.as_array().front()));
            return shape_of_kind<P>(value, kind);
        }
    }
    // On the wire an array ends here too, with strings, numbers and null.
    return std::unexpected(wrong_type(value, "internally tagged enum Shape"));
}

template <Path P>
Result<std::vector<Shape>> shape_list(In<P>& value) {
    return read_list<P>(value, [](In<P>& element) { return shape<P>(element); });
}

// The definitions are in this source file, so each reader is instantiated here for both paths;
// without its line, another source that calls it would not link.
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
