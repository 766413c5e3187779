// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a Windows bitmap held in memory into plain RGBA pixels. Every header
// field and size is checked against the buffer, so a hostile file gives an
// error text, never an out-of-bounds read or an oversized allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvalt {

// Pixels top-down, four bytes each (R, G, B, A); alpha is always 255 because a
// window snapshot is opaque and the PNG carries no transparency.
struct RgbaImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
};

struct BmpReadResult {
    RgbaImage Image;
    std::string Error;  // empty on success
};

// Limits that keep a small hostile file (1 bit per pixel expands 32-fold) from
// asking for gigabytes: 32768 pixels a side and 2^26 pixels (256 MiB of RGBA)
// in all, far above any window snapshot.
inline constexpr std::int64_t BmpMaxSide = 32768;
inline constexpr std::int64_t BmpMaxPixels = std::int64_t{1} << 26;

// Supported: BITMAPCOREHEADER and BITMAPINFOHEADER up to V5; 1, 4 and 8 bits
// with a palette; 16 and 32 bits BI_RGB or (ALPHA)BITFIELDS; 24 bits;
// bottom-up and top-down. Compressed bitmaps (RLE, JPEG, PNG) are refused.
BmpReadResult ReadBmp(std::span<const std::uint8_t> file);

}  // namespace orvalt
