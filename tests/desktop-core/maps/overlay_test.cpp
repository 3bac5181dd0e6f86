/*
 * Checks the stored map layers and the two stages a layer document passes: reading JSON text into
 * groups and items, then validating the result. Small builders assemble the JSON, and
 * validate_text runs both stages and reduces the outcome to one string that the table can compare.
 * The stored documents are checked against fixed counts, so changing their data means changing
 * those numbers too.
 */
#include "desktop-core/maps/overlay.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

std::size_t item_count(LayerMap const& overlay) {
    std::size_t total = 0;
    for (auto const& group : overlay.groups)
        total += group.items.size();
    return total;
}

// The pointer refers into the overlay passed in, so it must not outlive that overlay or a change
// to its groups. It is null when no group has the id.
LayerGroup const* find_group(LayerMap const& overlay, std::string_view id) {
    for (auto const& group : overlay.groups) {
        if (group.id == id)
            return &group;
    }
    return nullptr;
}

TEST(MapsOverlay, StoredDocumentsParseWithTheirCountsAndFacts) {
    struct Case {
        std::string_view id;
        std::size_t groups;
        std::size_t items;
        double metres;
    };
    for (auto const& c :
         {Case{"bakurani", 14, 236, 16320}, Case{"ozeti", 7, 110, 16320}, Case{"zesty", 12, 216, 16384}}) {
        SCOPED_TRACE(c.id);
        auto overlay = maps_parse_overlay(c.id);
        ASSERT_TRUE(overlay) << overlay.error();
        EXPECT_EQ(overlay->map, c.id);
        EXPECT_EQ(overlay->groups.size(), c.groups);
        EXPECT_EQ(item_count(*overlay), c.items);
        auto const* labels = find_group(*overlay, "labels.settlements");
        auto const* zones = find_group(*overlay, "zones.settlements");
        // Both pointers are used right after this, so a missing group has to end the test here.
        ASSERT_TRUE(labels && zones);
        EXPECT_EQ(labels->items.size(), zones->items.size());
        for (auto const& group : overlay->groups) {
            bool const tower = group.id.starts_with("control.");
            for (auto const& item : group.items) {
                if (group.kind == LayerKind::Zone) {
                    // The range of 4 to 44 corners describes the stored data. The validator is
                    // looser and also accepts 3.
                    ASSERT_TRUE(item.poly);
                    EXPECT_GE(item.poly->size(), 4u);
                    EXPECT_LE(item.poly->size(), 44u);
                    EXPECT_TRUE(item.fill);
                } else if (group.kind == LayerKind::Point) {
                    // Points in the control groups have a picture position alone, while points
                    // elsewhere carry a world position as well.
                    EXPECT_EQ(item.ue.has_value(), !tower) << item.id;
                    EXPECT_FALSE(item.icon.empty());
                    // Picture positions are fractions with the centre at 0.5, and world positions
                    // are in hundredths of a metre with the direction reversed. On a map 16320
                    // metres wide, 0.25 gives (0.5 - 0.25) * 16320 * 100 = 408000. The tolerance
                    // of 1.0 leaves room for rounding.
                    if (item.ue) {
                        // The world position follows the picture position on each axis.
                        for (int axis : {0, 1})
                            EXPECT_NEAR((*item.ue)[axis], (0.5 - (*item.at)[axis]) * c.metres * 100, 1.0);
                    }
                }
            }
        }
    }
}

TEST(MapsOverlay, MapIdsFoldAsciiCapitalsOnly) {
    EXPECT_TRUE(maps_parse_overlay("Bakurani"));
    EXPECT_TRUE(maps_parse_overlay("BAKURANI"));
    // Outer blanks are not trimmed here, unlike in maps_normalize_id, and a non-ASCII letter does
    // not fold to a plain one.
    for (std::string_view id : {" bakurani", "bakurani ", "", "zestafona", "bakurañi"}) {
        auto overlay = maps_parse_overlay(id);
        ASSERT_FALSE(overlay) << id;
        EXPECT_EQ(overlay.error(), "No approved layer snapshot exists for this map.");
    }
}

// A one-group document with the given group fields and items.
std::string document(std::string_view kind, std::string_view items, std::string_view group_id = "g") {
    // In a format string a doubled brace yields one literal brace, so only the single pairs take
    // the arguments.
    return fmt::format(
        R"({{"map":"m","source":"s","coords":"c","groups":[{{"id":"{}","label":"L","kind":"{}","items":[{}]}}]}})",
        group_id, kind, items);
}

std::string validate_text(std::string const& text) {
    auto overlay = maps_read_overlay(text);
    // The prefix keeps a reading failure apart from a validation failure, so a row cannot pass
    // with an error from the wrong stage.
    if (!overlay)
        return "read: " + overlay.error();
    auto checked = maps_validate_overlay(*overlay);
    return checked ? "ok" : checked.error();
}

// The x values cycle through 0.0 to 0.9 at a constant y, so the points lie on one line and repeat
// after ten. That makes them good for testing the number of corners, not the shape.
std::string points(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += fmt::format("{}[{},0.5]", i ? "," : "", static_cast<double>(i % 10) / 10);
    return out;
}

// The items share one position but have different ids, so a large group is not refused for
// duplicates before its size is tested.
std::string many_items(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += fmt::format(R"({}{{"id":"i{}","at":[0.5,0.5]}})", i ? "," : "", i);
    return out;
}

// Ids must be unique within a group, but two groups may use the same item id. A group may hold
// 2048 items, not 2049, and may not have an empty id. A document needs a non-empty map name and at
// least one group.
TEST(MapsOverlay, ValidationTable) {
    struct Case {
        std::string text;
        std::string expected;
    };
    std::string const long_id(161, 'x');
    // A zone needs an outline of at least 3 corners and no single position; points and labels need
    // a position and no outline. Coordinates run from 0 to 1 inclusive, so -0.0 passes because it
    // equals zero, while 1.0000001 fails. A null world position counts as absent. An item may also
    // be written as an array of its fields in order, and an unknown field is ignored.
    Case const cases[] = {
        {document("zone", fmt::format(R"({{"id":"z","poly":[{}]}})", points(3))), "ok"},
        {document("zone", fmt::format(R"({{"id":"z","poly":[{}]}})", points(2))),
         "zone feature z has invalid geometry"},
        {document("zone", fmt::format(R"({{"id":"z","poly":[{}]}})", points(513))),
         "zone feature z has invalid geometry"},
        {document("zone", fmt::format(R"({{"id":"z","poly":[{}],"at":[0,0]}})", points(3))),
         "zone feature z has invalid geometry"},
        {document("zone", R"({"id":"z","name":"","icon":"","poly":[[0,0],[1,0],[1,1]]})"), "ok"},
        {document("point", R"({"id":"p","at":[1,0]})"), "ok"},
        {document("point", R"({"id":"p","at":[-0.0,0]})"), "ok"},
        {document("point", R"({"id":"p","at":[1.0000001,0.5]})"), "point feature p has invalid geometry"},
        {document("label", R"({"id":"p","name":"x"})"), "point feature p has invalid geometry"},
        {document("point", R"({"id":"p","at":[0,0],"poly":[[0,0],[1,0],[1,1]]})"),
         "point feature p has invalid geometry"},
        {document("point", R"({"id":"p","at":[0.5,0.5],"ue":null})"), "ok"},

        {document("point", R"({"id":"p","at":[0.5,0.5]},{"id":"p","at":[0.1,0.1]})"),
         "map feature p is invalid"},
        {document("point", fmt::format(R"({{"id":"{}","at":[0.5,0.5]}})", long_id)),
         fmt::format("map feature {} is invalid", long_id)},
        {document("point", fmt::format(R"({{"id":"p","name":"{}","at":[0.5,0.5]}})", std::string(257, 'n'))),
         "map feature p is invalid"},
        {document("point", fmt::format(R"({{"id":"p","icon":"{}","at":[0.5,0.5]}})", std::string(65, 'i'))),
         "map feature p is invalid"},
        {document("point", R"({"id":"p","at":[0.5,0.5],"colour":"red"})"), "ok"},
        {document("point", R"(["p","name",[0.5,0.5]])"), "ok"},
        {document("point", many_items(2048)), "ok"},
        {document("point", many_items(2049)), "map group g is invalid"},
        {document("point", "", ""), "map group  is invalid"},
        {R"({"map":"","source":"s","coords":"c","groups":[]})", "map layer header is invalid"},
        {R"({"map":"m","source":"s","coords":"c","groups":[]})", "map layer header is invalid"},
        {R"({"map":"m","source":"s","coords":"c","groups":[{"id":"a","label":"A","kind":"point","items":[]},)"
         R"({"id":"a","label":"B","kind":"point","items":[]}]})",
         "map group a is invalid"},
        {R"({"map":"m","source":"s","coords":"c","groups":[{"id":"a","label":"A","kind":"point","items":[{"id":"x","at":[0,0]}]},)"
         R"({"id":"b","label":"B","kind":"point","items":[{"id":"x","at":[0,0]}]}]})",
         "ok"},
    };
    for (auto const& c : cases) {
        // Some rows hold thousands of items, so the trace shows just the start of the text.
        SCOPED_TRACE(c.text.substr(0, 160));
        EXPECT_EQ(validate_text(c.text), c.expected);
    }
}

TEST(MapsOverlay, NonFiniteWorldPositionIsRefused) {
    // The reader never yields an infinity; a built value can carry one.
    auto overlay = maps_read_overlay(document("point", R"({"id":"p","at":[0.5,0.5],"ue":[1,2]})"));
    ASSERT_TRUE(overlay) << overlay.error();
    // The item was valid as read, so the infinite coordinate is the one thing left for the
    // validator to refuse.
    overlay->groups[0].items[0].ue = LayerPoint{INFINITY, 0};
    auto checked = maps_validate_overlay(*overlay);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "map feature p is invalid");
}

TEST(MapsOverlay, FeatureBoundCountsTheWholeDocument) {
    std::string groups;
    // Each group holds 2048 items, which passes on its own, but three make 6144, so the refusal
    // must come from the total. The ids repeat between groups, which is allowed.
    for (int g = 0; g < 3; ++g)
        groups += fmt::format(R"({}{{"id":"g{}","label":"L","kind":"point","items":[{}]}})", g ? "," : "", g,
                              many_items(2048));
    EXPECT_EQ(validate_text(fmt::format(R"({{"map":"m","source":"s","coords":"c","groups":[{}]}})", groups)),
              "map snapshot exceeds the feature bound");
}

TEST(MapsOverlay, ReaderRefusesBadShapesWithAPosition) {
    // These fail while reading, before validation: a fill below zero or one past the 32-bit
    // maximum, a position with three numbers, a repeated key, a kind in the wrong case, a missing
    // id and text after the document.
    for (std::string const& text : {
             document("point", R"({"id":"p","at":[0.5,0.5],"fill":-1})"),
             document("point", R"({"id":"p","at":[0.5,0.5],"fill":4294967296})"),
             document("point", R"({"id":"p","at":[0.5,0.5,0.5]})"),
             document("point", R"({"id":"p","id":"q","at":[0.5,0.5]})"),
             document("Point", R"({"id":"p","at":[0.5,0.5]})"),
             document("point", R"({"name":"p","at":[0.5,0.5]})"),
             document("point", R"({"id":"p","at":[0.5,0.5]})") + " x",
         }) {
        SCOPED_TRACE(text.substr(0, 160));
        auto overlay = maps_read_overlay(text);
        ASSERT_FALSE(overlay);
        // The documents are written on a single line, so the reported line is 1 and the column
        // alone varies.
        EXPECT_NE(overlay.error().find(" at line 1 column "), std::string::npos) << overlay.error();
    }
    // This is the largest fill that fits in 32 bits, one below the value refused in the list
    // above.
    auto fill = maps_read_overlay(document("point", R"({"id":"p","at":[0.5,0.5],"fill":4294967295})"));
    ASSERT_TRUE(fill) << fill.error();
    EXPECT_EQ(fill->groups[0].items[0].fill, 4294967295u);
}

} // namespace
} // namespace roost
