// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_reader.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter_testkit.h"

namespace orvalt {
namespace {

using testkit::BmpLayout;
using testkit::Colour;

// Saturated colours survive every layout exactly, 16 bits per pixel included;
// red and blue differ so that a swapped channel order shows.
constexpr std::array<Colour, 8> EightColours{{{255, 0, 0},
                                              {0, 255, 0},
                                              {0, 0, 255},
                                              {0, 0, 0},
                                              {255, 255, 255},
                                              {255, 255, 0},
                                              {255, 0, 255},
                                              {0, 255, 255}}};
// Used only for the 1-bit palette, which holds two entries; red and blue again expose swapped
// channels.
constexpr std::array<Colour, 2> TwoColours{{{255, 0, 0}, {0, 0, 255}}};

// 13 x 7: every layout needs row padding, and rows differ from each other.
RgbaImage SmallPicture(bool twoColours) {
    if (twoColours) {
        return testkit::StripesPicture(13, 7, TwoColours);
    }
    return testkit::StripesPicture(13, 7, EightColours);
}

// TwoColours selects the two-colour picture for layouts whose palette cannot hold eight colours.
struct LayoutCase {
    const char* Name;
    BmpLayout Layout;
    bool TwoColours = false;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.Name; }

class BmpReaderLayouts : public testing::TestWithParam<LayoutCase> {};

// Encodes the picture with the test kit in the given layout and decodes it back. An empty Error
// means success, and Pixels must match byte for byte.
TEST_P(BmpReaderLayouts, DecodesThePictureExactly) {
    const RgbaImage picture = SmallPicture(GetParam().TwoColours);
    const BmpReadResult read = ReadBmp(testkit::EncodeBmp(picture, GetParam().Layout));
    ASSERT_EQ(read.Error, "");
    EXPECT_EQ(read.Image.Width, picture.Width);
    EXPECT_EQ(read.Image.Height, picture.Height);
    EXPECT_EQ(read.Image.Pixels, picture.Pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpReaderLayouts,
    testing::Values(LayoutCase{"Rgb24BottomUpAsQtWrites", BmpLayout::Rgb24BottomUp},
                    LayoutCase{"Rgb24TopDown", BmpLayout::Rgb24TopDown},
                    LayoutCase{"Rgb32", BmpLayout::Rgb32},
                    LayoutCase{"Rgb32BitfieldsInRgbxOrder", BmpLayout::Rgb32BitfieldsRgbx},
                    LayoutCase{"Rgb32BitfieldsV5Header", BmpLayout::Rgb32BitfieldsV5},
                    LayoutCase{"Rgb16Bitfields565", BmpLayout::Rgb16Bitfields565},
                    LayoutCase{"Rgb16Default555", BmpLayout::Rgb16Default555},
                    LayoutCase{"Palette8", BmpLayout::Palette8}, LayoutCase{"Palette4", BmpLayout::Palette4},
                    LayoutCase{"Palette1", BmpLayout::Palette1, true},
                    LayoutCase{"CoreHeader24", BmpLayout::CoreHeader24}),
    [](const auto& info) { return std::string(info.param.Name); });

// Stores v little-endian at byte offset at, overwriting in place. No bounds check: at + 1 must lie
// inside b.
void SetU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores v little-endian in four bytes at at; at + 3 must lie inside b.
void SetU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Reads a little-endian value. The top byte is widened first because shifting a promoted int left
// by 24 could overflow it.
std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Field offsets in the file: file header, then the info header from 14.
constexpr std::size_t DataOffsetAt = 10;
constexpr std::size_t HeaderSizeAt = 14;
constexpr std::size_t WidthAt = 18;
constexpr std::size_t HeightAt = 22;
constexpr std::size_t PlanesAt = 26;
constexpr std::size_t BitCountAt = 28;
constexpr std::size_t CompressionAt = 30;
constexpr std::size_t ColoursUsedAt = 46;
// 54 is 14 plus a 40-byte info header, the first byte after that header.
constexpr std::size_t FirstMaskAt = 54;

// Base is encoded from the small picture and then Damage edits its bytes. ErrorPart must appear in
// the reader's message.
struct MalformedCase {
    const char* Name;
    BmpLayout Base;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    const char* ErrorPart;  // what the message must name
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.Name; }

class BmpReaderRejects : public testing::TestWithParam<MalformedCase> {};

// A refusal must both name the fault and return no pixel buffer.
TEST_P(BmpReaderRejects, NamesTheFault) {
    std::vector<std::uint8_t> file = testkit::EncodeBmp(SmallPicture(false), GetParam().Base);
    GetParam().Damage(file);
    const BmpReadResult read = ReadBmp(file);
    EXPECT_NE(read.Error.find(GetParam().ErrorPart), std::string::npos) << read.Error;
    EXPECT_TRUE(read.Image.Pixels.empty());
}

// NegativeWidth stores -5 in two's complement, so the reader treats width as signed. 0x80000000 is
// the most negative 32-bit height, whose negation does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BmpReaderRejects,
    testing::Values(
        MalformedCase{"EmptyFile", BmpLayout::Rgb24BottomUp, [](auto& b) { b.clear(); }, "not a BMP"},
        MalformedCase{"PngSignature", BmpLayout::Rgb24BottomUp,
                      [](auto& b) {
                          // The file now starts with other bytes than "BM".
                          b[0] = 0x89;
                          b[1] = 'P';
                      },
                      "not a BMP"},
        MalformedCase{"CutInFileHeader", BmpLayout::Rgb24BottomUp, [](auto& b) { b.resize(16); },
                      "truncated BMP file header"},
        MalformedCase{"CutInInfoHeader", BmpLayout::Rgb24BottomUp, [](auto& b) { b.resize(40); },
                      "truncated BMP info header"},
        MalformedCase{"Os2Version2HeaderSize", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, HeaderSizeAt, 64); }, "unsupported BMP header size 64"},
        MalformedCase{"ZeroWidth", BmpLayout::Rgb24BottomUp, [](auto& b) { SetU32(b, WidthAt, 0); },
                      "bad BMP width 0"},
        MalformedCase{"NegativeWidth", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, WidthAt, static_cast<std::uint32_t>(-5)); },
                      "bad BMP width -5"},
        MalformedCase{"ZeroHeight", BmpLayout::Rgb24BottomUp, [](auto& b) { SetU32(b, HeightAt, 0); },
                      "bad BMP height 0"},
        MalformedCase{"MostNegativeHeight", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, HeightAt, 0x80000000u); }, "too large"},
        MalformedCase{"SidesThatOverflowAProduct", BmpLayout::Rgb24BottomUp,
                      [](auto& b) {
                          // Both sides are at the 32-bit maximum, far beyond any product that fits
                          // in 32 bits.
                          SetU32(b, WidthAt, 0x7FFFFFFF);
                          SetU32(b, HeightAt, 0x7FFFFFFF);
                      },
                      "too large"},
        // At a limit the size passes and only the missing pixel data is refused.
        MalformedCase{"SideAtLimit", BmpLayout::Palette8,
                      [](auto& b) {
                          // Width 32768 by height 1 passes the size check, but the 13 x 7 file
                          // lacks its 32768 bytes of row data.
                          SetU32(b, WidthAt, 32768);
                          SetU32(b, HeightAt, 1);
                      },
                      "truncated BMP pixel data"},
        MalformedCase{"SideJustOverLimit", BmpLayout::Palette8,
                      [](auto& b) {
                          // One past the side limit; this fails before any pixel data is needed.
                          SetU32(b, WidthAt, 32769);
                          SetU32(b, HeightAt, 1);
                      },
                      "too large"},
        MalformedCase{"PixelCountAtLimit", BmpLayout::Palette8,
                      [](auto& b) {
                          // 32768 x 2048 = 67108864 pixels, the largest count still accepted.
                          SetU32(b, WidthAt, 32768);
                          SetU32(b, HeightAt, 2048);
                      },
                      "truncated BMP pixel data"},
        MalformedCase{"PixelCountJustOverLimit", BmpLayout::Palette8,
                      [](auto& b) {
                          // One more row adds 32768 pixels beyond that count.
                          SetU32(b, WidthAt, 32768);
                          SetU32(b, HeightAt, 2049);
                      },
                      "too large"},
        MalformedCase{"TwoPlanes", BmpLayout::Rgb24BottomUp, [](auto& b) { SetU16(b, PlanesAt, 2); },
                      "plane count 2"},
        MalformedCase{"SevenBitsPerPixel", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU16(b, BitCountAt, 7); }, "bit count 7"},
        MalformedCase{"Rle8Compressed", BmpLayout::Palette8, [](auto& b) { SetU32(b, CompressionAt, 1); },
                      "compression 1"},
        MalformedCase{"BitfieldsOn24Bits", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, CompressionAt, 3); }, "16 or 32 bits"},
        MalformedCase{"ZeroRedMask", BmpLayout::Rgb32BitfieldsRgbx,
                      [](auto& b) { SetU32(b, FirstMaskAt, 0); }, "bad BMP colour mask"},
        MalformedCase{"GappedRedMask", BmpLayout::Rgb32BitfieldsRgbx,
                      [](auto& b) { SetU32(b, FirstMaskAt, 0x0F000005); }, "bad BMP colour mask"},
        MalformedCase{"MaskBeyond16Bits", BmpLayout::Rgb16Bitfields565,
                      [](auto& b) { SetU32(b, FirstMaskAt, 0x1F0000); }, "bad BMP colour mask"},
        MalformedCase{"OverlappingMasks", BmpLayout::Rgb32BitfieldsRgbx,
                      [](auto& b) { SetU32(b, FirstMaskAt, 0xFFFF); }, "overlapping"},
        MalformedCase{"CutInMasks", BmpLayout::Rgb32BitfieldsRgbx, [](auto& b) { b.resize(FirstMaskAt + 6); },
                      "truncated BMP colour masks"},
        MalformedCase{"PaletteLargerThanBitDepth", BmpLayout::Palette4,
                      [](auto& b) { SetU32(b, ColoursUsedAt, 17); }, "bad BMP palette size 17"},
        MalformedCase{"CutInPalette", BmpLayout::Palette8, [](auto& b) { b.resize(FirstMaskAt + 10); },
                      "truncated BMP palette"},
        MalformedCase{"DataOffsetInsideHeaders", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, DataOffsetAt, 20); }, "overlaps the headers"},
        MalformedCase{"DataOffsetBeyondFile", BmpLayout::Rgb24BottomUp,
                      [](auto& b) { SetU32(b, DataOffsetAt, 0xFFFFFFF0u); }, "truncated BMP pixel data"},
        MalformedCase{"LastByteMissing", BmpLayout::Rgb24BottomUp, [](auto& b) { b.pop_back(); },
                      "truncated BMP pixel data"},
        MalformedCase{"IndexBeyondPalette", BmpLayout::Palette8,
                      [](auto& b) { b[GetU32(b, DataOffsetAt) + 5] = 200; }, "beyond the palette"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Whatever byte a cut removes, the reader must notice instead of reading past
// the end: every proper prefix of a valid file is refused.
TEST(BmpReaderTruncation, RefusesEveryProperPrefix) {
    // These layouts cover the bottom-up, palette, V5-header, 16-bit mask and core-header parsing
    // paths.
    for (const BmpLayout layout : {BmpLayout::Rgb24BottomUp, BmpLayout::Palette4, BmpLayout::Rgb32BitfieldsV5,
                                   BmpLayout::Rgb16Bitfields565, BmpLayout::CoreHeader24}) {
        const std::vector<std::uint8_t> file = testkit::EncodeBmp(SmallPicture(false), layout);
        // The whole file must decode first, so every refusal below comes from the cut alone.
        ASSERT_EQ(ReadBmp(file).Error, "");
        for (std::size_t size = 0; size < file.size(); ++size) {
            // first(size) views a prefix without copying; size 0, the empty input, is included.
            const BmpReadResult read = ReadBmp(std::span(file).first(size));
            EXPECT_NE(read.Error, "")
                << "layout " << static_cast<int>(layout) << " cut to " << size << " bytes";
        }
    }
}

// Random damage to the headers and palette: the reader either refuses the file
// or returns a picture whose buffer matches its size. Run under the sanitizers
// this shows any read outside the file.
TEST(BmpReaderCorruption, EitherRefusesOrReturnsAConsistentPicture) {
    // A fixed seed makes any failing round repeat on the next run.
    std::mt19937 rng(3200);
    for (const BmpLayout layout :
         {BmpLayout::Palette8, BmpLayout::Rgb32BitfieldsRgbx, BmpLayout::Rgb24TopDown}) {
        const std::vector<std::uint8_t> original = testkit::EncodeBmp(SmallPicture(false), layout);
        // The min keeps every damaged index inside the file even if an encoding is under 120
        // bytes.
        const std::size_t damageZone = std::min<std::size_t>(original.size(), 120);
        for (int round = 0; round < 3000; ++round) {
            std::vector<std::uint8_t> file = original;
            // One to four bytes per round; a change may write the value already there, leaving the
            // file valid.
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < changes; ++i) {
                file[rng() % damageZone] = static_cast<std::uint8_t>(rng());
            }
            const BmpReadResult read = ReadBmp(file);
            if (read.Error.empty()) {
                ASSERT_GT(read.Image.Width, 0);
                ASSERT_GT(read.Image.Height, 0);
                // Casting to size_t before multiplying keeps width x height x 4 from overflowing
                // int.
                ASSERT_EQ(read.Image.Pixels.size(), static_cast<std::size_t>(read.Image.Width) *
                                                        static_cast<std::size_t>(read.Image.Height) * 4);
            } else {
                ASSERT_TRUE(read.Image.Pixels.empty());
            }
        }
    }
}

}  // namespace
}  // namespace orvalt
