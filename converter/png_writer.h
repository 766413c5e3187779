// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding a palette picture as a PNG of colour type 3 (indexed colour).
// A library of its own, libpng only: orvalt-decode writes its waterfall
// picture with it and does not link the converter's quantiser.
#pragma once

#include <string>

#include "colour_reduction.h"

namespace orvalt {

// Encodes the whole PNG into bytes, so the file is written in one go by the
// atomic writer. Returns an empty string on success, else libpng's message.
// The bit depth is the smallest that holds the palette (1, 2, 4 or 8 bits
// per pixel).
std::string EncodePalettePng(const PaletteImage& image, std::string& bytes);

}  // namespace orvalt
