// The stand-in's map pictures: tiles cut from the generated map art at every
// level of the pyramid, each pixel the art's own (averaged where a tile holds
// more of it, interpolated where less), and the same bytes every time.

#include "tools/dev-service/pictures.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace roost::dev {
namespace {

std::array<int, 3> at(Canvas const& c, int x, int y) {
    auto const* p = &c.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4];
    return {p[0], p[1], p[2]};
}

TEST(MapTiles, AreCutFromTheMapArtAtEveryLevel) {
    for (auto map : map_ids) {
        SCOPED_TRACE(std::string(map));
        auto const* art = map_art(map);
        ASSERT_NE(art, nullptr) << "the generated art is missing";
        ASSERT_EQ(art->width, 1024);
        ASSERT_EQ(art->height, 1024);

        // One tile pixel to one art pixel at level 2; the mean of 4 × 4 at level 0.
        auto level2 = draw_tile(map, 2, 1, 3);
        EXPECT_EQ(at(level2, 0, 0), at(*art, 256, 768));
        EXPECT_EQ(at(level2, 255, 255), at(*art, 511, 1023));
        auto level0 = draw_tile(map, 0, 0, 0);
        std::array<int, 3> mean{};
        for (int k = 0; k < 3; ++k) {
            int sum = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    sum += at(*art, 4 + x, 8 + y)[k];
            mean[k] = (sum + 8) / 16;
        }
        auto got = at(level0, 1, 2);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], mean[k], 1) << k;

        // The finest level is the art enlarged: no two neighbours far apart,
        // and no flat or checkered stand-in.
        auto finest = draw_tile(map, max_tile_zoom, 20, 41);
        std::set<std::array<int, 3>> colours;
        int jump = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 1; x < 256; ++x) {
                colours.insert(at(finest, x, y));
                for (int k = 0; k < 3; ++k)
                    jump = std::max(jump, std::abs(at(finest, x, y)[k] - at(finest, x - 1, y)[k]));
            }
        EXPECT_GT(colours.size(), 50u);
        EXPECT_LT(jump, 40);

        EXPECT_EQ(encode_jpeg(draw_tile(map, 3, 5, 2)), encode_jpeg(draw_tile(map, 3, 5, 2)));
    }
}

} // namespace
} // namespace roost::dev
