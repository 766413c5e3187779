// SPDX-License-Identifier: GPL-3.0-or-later
// Reducing an RGBA picture to a palette of at most N colours: kept exactly when
// it already has no more than N, otherwise quantised by libimagequant without
// dithering, so flat window areas stay flat instead of turning into dots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_reader.h"

namespace orvalt {

using PaletteColour = std::array<std::uint8_t, 3>;  // R, G, B

// One palette index per pixel, rows top-down.
struct PaletteImage {
    int Width = 0;
    int Height = 0;
    std::vector<PaletteColour> Palette;
    std::vector<std::uint8_t> Indices;
};

struct ReductionResult {
    PaletteImage Image;
    bool Exact = false;  // every pixel kept its colour
    std::string Error;   // empty on success
};

inline constexpr int MinPaletteColours = 1;
inline constexpr int MaxPaletteColours = 256;

// maxColours must lie in MinPaletteColours..MaxPaletteColours. An exact
// palette lists the colours in the order they first occur, top-left first.
ReductionResult ReduceColours(const RgbaImage& image, int maxColours);

}  // namespace orvalt
