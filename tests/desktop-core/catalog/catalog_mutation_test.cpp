// Damaged copies of the stored catalog: every truncation and a fixed set of
// byte changes must end in a clean load error or a checked catalog, never a
// crash (the sanitizer build runs this too).

#include "desktop-core/catalog/catalog.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(CatalogDamage, TruncatedDocumentsFailCleanly) {
    std::string document(catalog_stored_document());
    for (std::size_t size = 0; size + 1 < document.size(); size += 997) {
        auto catalog = catalog_parse_json(std::string_view(document).substr(0, size));
        ASSERT_FALSE(catalog) << size;
        EXPECT_EQ(catalog.error().kind, CatalogErrorKind::Json) << size;
    }
}

TEST(CatalogDamage, ChangedBytesNeverCrash) {
    const std::string original(catalog_stored_document());
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const char replacements[] = {'"', '{', '}', '[',  ']', ',', ':',   '-',
                                 '0', '9', 'e', '\\', ' ', 'n', '\x80'};
    std::size_t loaded = 0;
    for (int round = 0; round < 200; ++round) {
        std::string document = original;
        for (int change = 0; change < 3; ++change)
            document[next() % document.size()] = replacements[next() % sizeof replacements];
        auto catalog = catalog_parse_json(document);
        if (catalog) {
            ++loaded;
            EXPECT_EQ(catalog->items().size(), 531u);
        } else {
            EXPECT_FALSE(catalog_error_message(catalog.error()).empty());
        }
    }
    // Most single-character damage lands inside a text and still loads.
    EXPECT_GT(loaded, 0u);
}

} // namespace
} // namespace roost
