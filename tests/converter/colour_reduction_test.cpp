// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour_reduction.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_testkit.h"

namespace orvalt {
namespace {

using testkit::Colour;

// count distinct colours, black first: black is the colour most likely to
// collide with an "empty" marker in a colour table.
std::vector<Colour> DistinctSet(int count) {
    std::vector<Colour> colours;
    for (int i = 0; i < count; ++i) {
        colours.push_back({static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>((i >> 8) * 50),
                           static_cast<std::uint8_t>((i * 7) & 0xFF)});
    }
    return colours;
}

RgbaImage Decode(const PaletteImage& image) {
    RgbaImage out = testkit::MakeImage(image.Width, image.Height, {0, 0, 0});
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) + x;
            testkit::SetPixel(out, x, y, image.Palette.at(image.Indices[i]));
        }
    }
    return out;
}

struct ReductionCase {
    const char* Name;
    int Distinct;
    int MaxColours;
    bool Exact;
    const char* ErrorPart = nullptr;
};

void PrintTo(const ReductionCase& c, std::ostream* os) { *os << c.Name; }

class ColourReduction : public testing::TestWithParam<ReductionCase> {};

TEST_P(ColourReduction, KeepsOrReducesThePalette) {
    const ReductionCase& c = GetParam();
    const std::vector<Colour> colours = DistinctSet(c.Distinct);
    // 300 x 20 diagonal stripes use every one of up to 300 colours.
    const RgbaImage picture = testkit::StripesPicture(300, 20, colours);
    const ReductionResult result = ReduceColours(picture, c.MaxColours);
    if (c.ErrorPart != nullptr) {
        EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos) << result.Error;
        return;
    }
    ASSERT_EQ(result.Error, "");
    const PaletteImage& image = result.Image;
    ASSERT_EQ(image.Indices.size(), 300u * 20u);
    EXPECT_LE(image.Palette.size(), static_cast<std::size_t>(c.MaxColours));
    for (const std::uint8_t index : image.Indices) {
        ASSERT_LT(index, image.Palette.size());
    }
    EXPECT_EQ(result.Exact, c.Exact);
    if (c.Exact) {
        EXPECT_EQ(std::set<Colour>(image.Palette.begin(), image.Palette.end()),
                  std::set<Colour>(colours.begin(), colours.end()));
        EXPECT_EQ(image.Palette.size(), colours.size());
        EXPECT_EQ(Decode(image).Pixels, picture.Pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(PaletteLimits, ColourReduction,
                         testing::Values(ReductionCase{"OneColourKept", 1, 1, true},
                                         ReductionCase{"TwoColoursIntoOne", 2, 1, false},
                                         ReductionCase{"TwoColoursKept", 2, 2, true},
                                         ReductionCase{"ThreeColoursIntoTwo", 3, 2, false},
                                         ReductionCase{"Colours255Of256Kept", 255, 256, true},
                                         ReductionCase{"Colours256Of256Kept", 256, 256, true},
                                         ReductionCase{"Colours257IntoAtMost256", 257, 256, false},
                                         ReductionCase{"PaletteOfZeroRefused", 3, 0, false, "outside 1..256"},
                                         ReductionCase{"PaletteOf257Refused", 3, 257, false,
                                                       "outside 1..256"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// With one palette entry left for many colours, that entry is their mean.
TEST(ColourReductionSingle, UsesTheMeanColour) {
    const std::array<Colour, 2> colours{{{0, 100, 200}, {100, 200, 0}}};
    const ReductionResult result = ReduceColours(testkit::StripesPicture(10, 10, colours), 1);
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(result.Image.Palette.size(), 1u);
    EXPECT_EQ(result.Image.Palette[0], (PaletteColour{50, 150, 100}));
}

// A flat grey among many near shades: left to the quantiser alone, a small
// palette's nearest entry drifts to an average of the shades.
TEST(ColourReductionFlatAreas, KeepTheirExactColourInASmallPalette) {
    std::mt19937 rng(5);
    RgbaImage picture = testkit::MakeImage(120, 100, testkit::WindowGrey);
    for (int y = 0; y < picture.Height; ++y) {
        for (int x = 0; x < picture.Width; ++x) {
            if (rng() % 100 < 40) {
                const auto v = static_cast<std::uint8_t>(200 + rng() % 56);
                testkit::SetPixel(picture, x, y, {v, v, static_cast<std::uint8_t>(v - rng() % 30)});
            }
        }
    }
    const ReductionResult result = ReduceColours(picture, 4);
    ASSERT_EQ(result.Error, "");
    int changed = 0;
    for (int y = 0; y < picture.Height; ++y) {
        for (int x = 0; x < picture.Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * picture.Width + x);
            changed += testkit::PixelAt(picture, x, y) == testkit::WindowGrey &&
                               result.Image.Palette.at(result.Image.Indices[i]) != testkit::WindowGrey
                           ? 1
                           : 0;
        }
    }
    EXPECT_EQ(changed, 0);
}

// Every pixel a colour of its own, more than the quantiser takes (2^23 + 1):
// the colours are pre-reduced instead of the quantiser failing on them.
TEST(ColourReductionManyColours, MoreColoursThanTheQuantiserTakes) {
    constexpr int Width = 4097;
    constexpr int Height = 2048;
    RgbaImage picture = testkit::MakeImage(Width, Height, {0, 0, 0});
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(Width * Height); ++i) {
        // An odd factor permutes the 2^24 colours, so no two pixels match.
        const std::uint32_t colour = (i * 2654435761u) & 0xFFFFFFu;
        picture.Pixels[i * 4] = static_cast<std::uint8_t>(colour >> 16);
        picture.Pixels[i * 4 + 1] = static_cast<std::uint8_t>(colour >> 8);
        picture.Pixels[i * 4 + 2] = static_cast<std::uint8_t>(colour);
    }
    const ReductionResult result = ReduceColours(picture, 256);
    ASSERT_EQ(result.Error, "");
    EXPECT_FALSE(result.Exact);
    EXPECT_EQ(result.Image.Palette.size(), 256u);
    ASSERT_EQ(result.Image.Indices.size(), picture.Pixels.size() / 4);
    // Colours spread over the whole cube: a 256-colour palette leaves about
    // ten steps per channel (measured 10.2).
    EXPECT_LE(testkit::MeanChannelError(Decode(result.Image), picture), 14.0);
}

}  // namespace
}  // namespace orvalt
