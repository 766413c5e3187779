// Encoding a palette picture as a PNG of colour type 3 (indexed colour).
#pragma once

#include <cstdio>
#include <string>

#include "colour_reduction.h"

namespace orvalt {

// Writes the whole PNG to out and flushes it; the caller owns and closes the
// stream. Returns an empty string on success, else what went wrong (libpng's
// own message or the stream's error). The bit depth is the smallest that
// holds the palette (1, 2, 4 or 8 bits per pixel).
std::string WritePalettePng(std::FILE* out, const PaletteImage& image);

}  // namespace orvalt
