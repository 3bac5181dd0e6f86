/*
 * Parses the built-in ballistics document and the stored catalog, then looks up every weapon and
 * armour piece of the first in the second by id and compares the fields both hold.
 */
#include "app-native/data.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// The two stored documents agree: every modelled weapon and armour piece is a
// catalog item with the same identity.
TEST(BallisticsBuiltin, NamesCatalogItems) {
    auto read = ballistics_read_document(ballistics_builtin_document());
    ASSERT_TRUE(read);
    const Ballistics& data = *read;
    auto catalog = catalog_parse_json(catalog_stored_document());
    ASSERT_TRUE(catalog);
    for (const auto& weapon : data.weapons) {
        const Item* item = catalog->find_by_id(weapon.id);
        // Fatal, unlike the checks below, because they dereference item; the streamed id names the
        // entry that has no match.
        ASSERT_NE(item, nullptr) << weapon.id;
        EXPECT_EQ(item->slug, weapon.slug);
        EXPECT_EQ(item->tab, "weapons");
        EXPECT_EQ(item->calibre, weapon.calibre);
        // A weapon's own calibre and each shell it lists must be keys of the same calibres table.
        EXPECT_TRUE(data.calibres.contains(weapon.calibre)) << weapon.slug;
        for (const auto& shell : weapon.shells)
            EXPECT_TRUE(data.calibres.contains(shell)) << shell;
    }
    for (const auto& piece : data.armour) {
        const Item* item = catalog->find_by_id(piece.id);
        ASSERT_NE(item, nullptr) << piece.id;
        EXPECT_EQ(item->slug, piece.slug);
        EXPECT_EQ(item->name, piece.name);
        EXPECT_EQ(item->icon, piece.icon);
    }
}

} // namespace
} // namespace roost
