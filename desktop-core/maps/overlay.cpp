/*
 * Turns a map id into checked overlay layers. maps_parse_overlay folds the id, picks the embedded
 * text, reads it through the nested map, group and item records, and validates the result. Reading
 * settles keys and types only; lengths, counts, repeated ids and geometry are checked afterwards,
 * so a LayerMap straight from maps_read_overlay may break those limits. The first failure ends the
 * run and its text goes back to the caller.
 */
#include "desktop-core/maps/overlay.hpp"

#include "base/json_record.hpp"

#include <cmath>
#include <fmt/format.h>
#include <set>
#include <utility>

// The stored documents, assembled into the program's read-only data (the
// assembler finds the files through the include path, the source root).
asm(".section .rodata\n"
    ".balign 16\n"
    "roost_maps_bakurani_begin:\n"
    ".incbin \"frontend/data/maps/bakurani.layers.json\"\n"
    "roost_maps_bakurani_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    "roost_maps_ozeti_begin:\n"
    ".incbin \"frontend/data/maps/ozeti.layers.json\"\n"
    "roost_maps_ozeti_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    "roost_maps_zesty_begin:\n"
    ".incbin \"frontend/data/maps/zesty.layers.json\"\n"
    "roost_maps_zesty_end:\n"
    ".byte 0\n"
    ".previous\n");

// Declared as arrays so that each name stands for the label's address. An end label sits just
// before the added zero byte, so end minus begin is the exact length of the document.
extern "C" const char roost_maps_bakurani_begin[];
extern "C" const char roost_maps_bakurani_end[];
extern "C" const char roost_maps_ozeti_begin[];
extern "C" const char roost_maps_ozeti_end[];
extern "C" const char roost_maps_zesty_begin[];
extern "C" const char roost_maps_zesty_end[];

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Kept in the order of LayerKind: group_record reads a kind through these words and
// layer_kind_word indexes them by the enum's value.
constexpr std::string_view kind_words[] = {"label", "point", "zone"};

Result<LayerPoint> read_point(Decoder& d) {
    LayerPoint point{};
    std::size_t index = 0;
    TRY(json::read_fixed(d, 2, "an array of length 2", [&](Decoder& d) -> Result<void> {
        // The callback runs once per element and read_fixed holds the array to two, so the index
        // stays inside the point: [0.25, 0.5] fills x, then y.
        point[index++] = TRY(json::read_f64(d));
        return {};
    }));
    return point;
}

// Only `id` must be present. Whether an item needs `at` or `poly` depends on its group's kind,
// which this record cannot see, so validate_geometry decides that later.
constexpr auto item_record = json::record<LayerItem>(
    {.type_name = "LayerItem", .short_array = json::ShortArray::TrailingDefaults},
    json::required("id", &LayerItem::id), json::defaulted("name", &LayerItem::name),
    json::optional("at", &LayerItem::at, json::optional_of(read_point)),
    json::optional("ue", &LayerItem::ue, json::optional_of(read_point)),
    json::optional("poly", &LayerItem::poly, json::optional_of(json::list_of(read_point))),
    json::optional("fill", &LayerItem::fill), json::defaulted("icon", &LayerItem::icon));

constexpr auto group_record = json::record<LayerGroup>(
    {"LayerGroup"}, json::required("id", &LayerGroup::id), json::required("label", &LayerGroup::label),
    json::required("kind", &LayerGroup::kind, json::word_of<LayerKind>(kind_words)),
    json::required("items", &LayerGroup::items, json::list_of(json::reader(item_record))));

constexpr auto map_record = json::record<LayerMap>(
    {"LayerMap"}, json::required("map", &LayerMap::map), json::required("source", &LayerMap::source),
    json::required("coords", &LayerMap::coords),
    json::required("groups", &LayerMap::groups, json::list_of(json::reader(group_record))));

// Counts bytes, not characters, and both ends are allowed.
bool length_within(std::string_view text, std::size_t low, std::size_t high) {
    return text.size() >= low && text.size() <= high;
}

// -0 compares equal to 0, so it passes as the edge it is.
bool unit_coordinate(double value) {
    // Both edges belong to the picture: 0.0 and 1.0 pass, 1.01 does not.
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool unit_point(LayerPoint const& point) {
    return unit_coordinate(point[0]) && unit_coordinate(point[1]);
}

std::expected<void, std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// A zone must have an outline of 3 to 512 points and no `at`; the other kinds must have `at` and
// no outline. Coordinates of either have to be picture fractions.
std::expected<void, std::string> validate_geometry(LayerKind kind, LayerItem const& item) {
    if (kind == LayerKind::Zone) {
        bool ok = item.poly && item.poly->size() >= 3 && item.poly->size() <= 512 && !item.at;
        // The outline is dereferenced only once the first test has shown that it exists.
        if (ok) {
            for (auto const& point : *item.poly)
                ok = ok && unit_point(point);
        }
        if (!ok)
            return fail(fmt::format("zone feature {} has invalid geometry", item.id));
        return {};
    }
    // Labels and points share this rule, and its message says "point" for both.
    if (!item.at || !unit_point(*item.at) || item.poly)
        return fail(fmt::format("point feature {} has invalid geometry", item.id));
    return {};
}

} // namespace

std::string_view layer_kind_word(LayerKind kind) {
    return kind_words[static_cast<std::size_t>(kind)];
}

// Matches the id exactly, so "Zesty" finds nothing here; maps_parse_overlay folds capitals before
// it calls. The returned view points at the program's own data and needs no owner.
std::optional<std::string_view> maps_stored_overlay(std::string_view map_id) {
    auto span = [](char const* begin, char const* end) {
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    if (map_id == "bakurani")
        return span(roost_maps_bakurani_begin, roost_maps_bakurani_end);
    if (map_id == "ozeti")
        return span(roost_maps_ozeti_begin, roost_maps_ozeti_end);
    if (map_id == "zesty")
        return span(roost_maps_zesty_begin, roost_maps_zesty_end);
    return std::nullopt;
}

std::expected<LayerMap, std::string> maps_read_overlay(std::string_view text) {
    auto overlay = json::decode_record(text, map_record);
    if (!overlay)
        return std::unexpected(overlay.error().to_string());
    return std::move(*overlay);
}

std::expected<void, std::string> maps_validate_overlay(LayerMap const& overlay) {
    if (!length_within(overlay.map, 1, 64) || !length_within(overlay.source, 1, 512) ||
        !length_within(overlay.coords, 1, 512) || overlay.groups.empty() ||
        overlay.groups.size() > maps_max_groups)
        return fail("map layer header is invalid");

    // Both sets hold views into the overlay's strings, which stay in place for the whole call.
    std::set<std::string_view> group_ids;
    // Keyed by group and item together, so the same item id may appear in two groups but not twice
    // in one.
    std::set<std::pair<std::string_view, std::string_view>> item_keys;
    std::size_t total = 0;
    for (auto const& group : overlay.groups) {
        // insert reports false in `second` for an id already seen, which makes a repeated group id
        // fail.
        if (!length_within(group.id, 1, 128) || !length_within(group.label, 1, 128) ||
            !group_ids.insert(group.id).second || group.items.size() > maps_max_group_items)
            return fail(fmt::format("map group {} is invalid", group.id));
        total += group.items.size();
        // The total is checked before the group's items are walked. Two groups of 2048 items reach
        // 4096 and pass; one more item in a third group fails.
        if (total > maps_max_features)
            return fail("map snapshot exceeds the feature bound");
        for (auto const& item : group.items) {
            // `ue` needs only finite numbers, as it holds centimetres and not fractions. Name and
            // icon may be empty, while the id may not.
            bool const ok = length_within(item.id, 1, 160) && item_keys.emplace(group.id, item.id).second &&
                            item.name.size() <= 256 && item.icon.size() <= 64 &&
                            (!item.ue || (std::isfinite((*item.ue)[0]) && std::isfinite((*item.ue)[1])));
            if (!ok)
                return fail(fmt::format("map feature {} is invalid", item.id));
            TRY(validate_geometry(group.kind, item));
        }
    }
    return {};
}

std::expected<LayerMap, std::string> maps_parse_overlay(std::string_view map_id) {
    // Folds a copy, since the stored documents are looked up by lower-case id: "Ozeti" becomes
    // "ozeti".
    std::string id(map_id);
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    auto const text = maps_stored_overlay(id);
    if (!text)
        return std::unexpected(std::string("No approved layer snapshot exists for this map."));
    auto overlay = maps_read_overlay(*text);
    if (!overlay)
        return overlay;
    // Validation runs on each parse, so a caller that gets a LayerMap can rely on the limits and
    // need not check them again.
    TRY(maps_validate_overlay(*overlay));
    return overlay;
}

} // namespace roost
