// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_reader.h"

#include <array>
#include <bit>
#include <cstdlib>

namespace orvalt {
namespace {

// The 14-byte file header holds the "BM" signature and, at byte 10, the offset of the pixel data;
// the info header starts right after it with its own size at byte 14.
constexpr std::size_t FileHeaderSize = 14;
// The core header stores width, height, planes and bit count as 16-bit values; the info header
// stores width and height as signed 32-bit values.
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;

// Compression codes of BITMAPINFOHEADER.
constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiBitfields = 3;
constexpr std::uint32_t BiAlphaBitfields = 6;

// Header sizes in use: core, info, V2 and V3 (info with masks), V4, V5. The
// 64-byte OS/2 2.x header gives other meanings to the compression codes.
constexpr bool IsKnownHeaderSize(std::uint32_t size) {
    return size == CoreHeaderSize || size == InfoHeaderSize || size == 52 || size == 56 || size == 108 ||
           size == 124;
}

// Little-endian reads with no bounds check of their own; ParseHeaders first checks the file
// against the header size so that every offset it reads lies inside the span.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Two's complement reinterpretation, so a stored height of 0xFFFFFF9C reads as -100, which marks a
// top-down bitmap.
std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}

// One colour channel of a BITFIELDS pixel: where it sits and how wide it is.
struct MaskChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    // Channels of 8 bits or more keep their top 8 bits, so a 10-bit channel is shifted right by 2.
    std::uint8_t Extract(std::uint32_t value) const {
        const std::uint32_t raw = (value & Mask) >> Shift;
        if (Bits >= 8) {
            return static_cast<std::uint8_t>(raw >> (Bits - 8));
        }
        // Stretch to 0..255 so that the channel's maximum becomes white.
        const std::uint32_t max = (std::uint32_t{1} << Bits) - 1;
        // Rounded scaling: a 5-bit raw 31 gives (7905 + 15) / 31 = 255, and raw 16 gives (4080 +
        // 15) / 31 = 132.
        return static_cast<std::uint8_t>((raw * 255 + max / 2) / max);
    }
};

// A mask must be one contiguous run of bits within the pixel.
bool MakeChannel(std::uint32_t mask, int bitsPerPixel, MaskChannel& channel) {
    // An empty mask would give a channel of zero bits, and Extract would then divide by a maximum
    // of 0.
    if (mask == 0) {
        return false;
    }
    // A 16-bit pixel only fills the low 16 bits of the value DecodeRow builds, so a higher mask
    // bit could never be set.
    if (bitsPerPixel == 16 && (mask >> 16) != 0) {
        return false;
    }
    const int shift = std::countr_zero(mask);
    const std::uint32_t run = mask >> shift;
    // The shifted run must be all ones: 0x7C00 gives run 0x1F, and 0x1F & 0x20 is 0; 0x5 gives 5 &
    // 6 = 4, so it is refused.
    if ((run & (run + 1)) != 0) {
        return false;
    }
    // Since the run is contiguous, its popcount is its width.
    channel = MaskChannel{mask, shift, std::popcount(mask)};
    return true;
}

// Stride is the stored row size in bytes, padded to a multiple of 4; DataOffset is where the
// bottom or top row starts.
struct Layout {
    std::int64_t Width = 0;
    std::int64_t Rows = 0;
    bool TopDown = false;
    int Bits = 0;
    std::array<MaskChannel, 3> Masks{};                // red, green, blue for 16 and 32 bits
    std::vector<std::array<std::uint8_t, 3>> Palette;  // R, G, B for 1 to 8 bits
    std::size_t DataOffset = 0;
    std::size_t Stride = 0;
};

struct Rgb {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
};

// Fills layout from the headers; returns an error text or an empty string.
std::string ParseHeaders(std::span<const std::uint8_t> file, Layout& layout) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        return "not a BMP file (no BM signature)";
    }
    // Four more bytes are needed so that the header size field at 14..17 can be read.
    if (file.size() < FileHeaderSize + 4) {
        return "truncated BMP file header";
    }
    const std::uint32_t dataOffset = U32(file, 10);
    const std::uint32_t headerSize = U32(file, FileHeaderSize);
    if (!IsKnownHeaderSize(headerSize)) {
        return "unsupported BMP header size " + std::to_string(headerSize);
    }
    // Once this holds, every field read below for the chosen header size is inside the file.
    if (file.size() < FileHeaderSize + headerSize) {
        return "truncated BMP info header";
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint16_t planes = 0;
    std::uint32_t compression = BiRgb;
    std::uint32_t coloursUsed = 0;
    std::size_t paletteEntrySize = 4;
    // Core headers have unsigned 16-bit sizes, so they are always bottom-up, carry no compression
    // field, and use 3-byte palette entries.
    if (headerSize == CoreHeaderSize) {
        width = U16(file, 18);
        height = U16(file, 20);
        planes = U16(file, 22);
        layout.Bits = U16(file, 24);
        paletteEntrySize = 3;
    } else {
        width = I32(file, 18);
        height = I32(file, 22);
        planes = U16(file, 26);
        layout.Bits = U16(file, 28);
        compression = U32(file, 30);
        coloursUsed = U32(file, 46);
    }

    if (planes != 1) {
        return "bad BMP plane count " + std::to_string(planes);
    }
    if (width <= 0) {
        return "bad BMP width " + std::to_string(width);
    }
    if (height == 0) {
        return "bad BMP height 0";
    }
    // A negative height means rows are stored top-down; Rows keeps only the magnitude.
    layout.TopDown = height < 0;
    layout.Width = width;
    layout.Rows = std::abs(height);  // int64, so -2^31 is safe
    // The || stops before the product unless both sides are at most 32768, so Width * Rows stays
    // below 2^31.
    if (layout.Width > BmpMaxSide || layout.Rows > BmpMaxSide || layout.Width * layout.Rows > BmpMaxPixels) {
        return "BMP image too large (" + std::to_string(layout.Width) + " x " + std::to_string(layout.Rows) +
               ")";
    }

    const int bits = layout.Bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return "unsupported BMP bit count " + std::to_string(bits);
    }
    const bool bitfields = compression == BiBitfields || compression == BiAlphaBitfields;
    if (compression != BiRgb && !bitfields) {
        return "unsupported BMP compression " + std::to_string(compression);
    }
    if (bitfields && bits != 16 && bits != 32) {
        return "BMP bit fields need 16 or 32 bits per pixel";
    }

    // Where the colour masks or the palette start: behind the info header.
    std::uint64_t tableEnd = FileHeaderSize + headerSize;
    // These are the defaults for BI_RGB: 5-5-5 for 16 bits, and the low 24 bits for 32 bits with
    // the top byte ignored.
    if (bits == 16 || bits == 32) {
        std::array<std::uint32_t, 3> masks = bits == 16
                                                 ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                                 : std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
        if (bitfields) {
            // The masks sit at byte 54 in both cases. After a 40-byte info header they follow it
            // and move the table end on; in V2 and larger headers they lie inside the header
            // itself.
            std::size_t maskAt = FileHeaderSize + InfoHeaderSize;
            if (headerSize == InfoHeaderSize) {
                // A plain info header is followed by three masks, or four with alpha.
                tableEnd += compression == BiAlphaBitfields ? 16 : 12;
                // This check covers the reads up to byte 65 (or 69 with alpha) before they happen.
                if (tableEnd > file.size()) {
                    return "truncated BMP colour masks";
                }
            }
            for (std::uint32_t& mask : masks) {
                mask = U32(file, maskAt);
                maskAt += 4;
            }
        }
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (!MakeChannel(masks[i], bits, layout.Masks[i])) {
                return "bad BMP colour mask";
            }
        }
        // Each channel must own its bits; shared bits would let one stored bit feed two colours.
        if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0) {
            return "overlapping BMP colour masks";
        }
    }

    // coloursUsed of 0 means a full table: 4 bits and 0 give 16 entries, 64 bytes with 4-byte
    // entries.
    if (bits <= 8) {
        const std::uint32_t maxEntries = std::uint32_t{1} << bits;
        const std::uint32_t entries = coloursUsed == 0 ? maxEntries : coloursUsed;
        if (entries > maxEntries) {
            return "bad BMP palette size " + std::to_string(coloursUsed);
        }
        const std::uint64_t paletteStart = tableEnd;
        tableEnd += std::uint64_t{entries} * paletteEntrySize;
        if (tableEnd > file.size()) {
            return "truncated BMP palette";
        }
        layout.Palette.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = paletteStart + std::size_t{i} * paletteEntrySize;
            // Entries are stored blue, green, red, with a fourth byte unused in 4-byte entries.
            layout.Palette[i] = {file[at + 2], file[at + 1], file[at]};
        }
    }

    // The pixel data may not start inside the headers, masks or palette already read.
    if (dataOffset < tableEnd) {
        return "BMP pixel data offset " + std::to_string(dataOffset) + " overlaps the headers";
    }
    // 64-bit sums: width * bits and the data size cannot wrap after the limits above.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(layout.Width) * bits + 31) / 32) * 4;
    // Width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes a row, 30 of them pixels and 2 of
    // them padding.
    const std::uint64_t dataSize = stride * static_cast<std::uint64_t>(layout.Rows);
    // Subtracting from the file size instead of adding to the offset cannot wrap, because the
    // offset was first shown to be no larger than the file.
    if (std::uint64_t{dataOffset} > file.size() || dataSize > file.size() - dataOffset) {
        return "truncated BMP pixel data (needs " + std::to_string(dataSize) + " bytes at offset " +
               std::to_string(dataOffset) + ", file has " + std::to_string(file.size()) + ")";
    }
    layout.DataOffset = dataOffset;
    layout.Stride = static_cast<std::size_t>(stride);
    return {};
}

// Alpha is set to 255 here for every format, including the 32-bit and ALPHABITFIELDS cases.
void Put(std::uint8_t* out, Rgb c) {
    out[0] = c.R;
    out[1] = c.G;
    out[2] = c.B;
    out[3] = 255;
}

// Decodes one stored row into out (Width RGBA pixels); false on a palette
// index beyond the palette.
bool DecodeRow(const std::uint8_t* row, const Layout& layout, std::uint8_t* out) {
    const std::int64_t width = layout.Width;
    switch (layout.Bits) {
        case 24:
            for (std::int64_t x = 0; x < width; ++x, row += 3, out += 4) {
                Put(out, {row[2], row[1], row[0]});
            }
            return true;
        case 16:
        case 32: {
            const auto& m = layout.Masks;
            // Standard 32-bit layout, whose bytes are B, G, R and an ignored fourth byte, is
            // copied directly, skipping mask extraction.
            const bool plain32 =
                layout.Bits == 32 && m[0].Mask == 0xFF0000 && m[1].Mask == 0xFF00 && m[2].Mask == 0xFF;
            if (plain32) {
                for (std::int64_t x = 0; x < width; ++x, row += 4, out += 4) {
                    Put(out, {row[2], row[1], row[0]});
                }
                return true;
            }
            const int bytes = layout.Bits / 8;
            for (std::int64_t x = 0; x < width; ++x, row += bytes, out += 4) {
                std::uint32_t v =
                    static_cast<std::uint32_t>(row[0]) | (static_cast<std::uint32_t>(row[1]) << 8);
                // A 16-bit pixel reads only two bytes, so the mask checks above keep its channels
                // within those bits.
                if (bytes == 4) {
                    v |= (static_cast<std::uint32_t>(row[2]) << 16) |
                         (static_cast<std::uint32_t>(row[3]) << 24);
                }
                Put(out, {m[0].Extract(v), m[1].Extract(v), m[2].Extract(v)});
            }
            return true;
        }
        default: {
            // 1, 4 or 8 bits: palette indices packed from the most significant bit.
            const int bits = layout.Bits;
            const unsigned mask = (1u << bits) - 1;
            const int perByte = 8 / bits;
            for (std::int64_t x = 0; x < width; ++x, out += 4) {
                const std::uint8_t byte = row[x / perByte];
                // For 4 bits there are two pixels per byte: x = 2 reads byte 1 with shift 4, the
                // high nibble, and x = 3 reads the same byte with shift 0.
                const int shift = 8 - bits * (static_cast<int>(x % perByte) + 1);
                const unsigned index = (byte >> shift) & mask;
                // The palette may be shorter than 2^bits when coloursUsed is set, so a stored
                // index can point past it.
                if (index >= layout.Palette.size()) {
                    return false;
                }
                const auto& p = layout.Palette[index];
                Put(out, {p[0], p[1], p[2]});
            }
            return true;
        }
    }
}

}  // namespace

// Headers are checked in full before any pixels are allocated, so the sizes passed to resize are
// already within the limits.
BmpReadResult ReadBmp(std::span<const std::uint8_t> file) {
    BmpReadResult result;
    Layout layout;
    result.Error = ParseHeaders(file, layout);
    if (!result.Error.empty()) {
        return result;
    }
    RgbaImage& image = result.Image;
    image.Width = static_cast<int>(layout.Width);
    image.Height = static_cast<int>(layout.Rows);
    const std::size_t outStride = static_cast<std::size_t>(layout.Width) * 4;
    image.Pixels.resize(outStride * static_cast<std::size_t>(layout.Rows));
    for (std::int64_t y = 0; y < layout.Rows; ++y) {
        // Bottom-up files store the picture's last row first.
        const std::int64_t stored = layout.TopDown ? y : layout.Rows - 1 - y;
        // The row lies inside the file because ParseHeaders checked that DataOffset + Stride *
        // Rows fits.
        const std::uint8_t* row =
            file.data() + layout.DataOffset + static_cast<std::size_t>(stored) * layout.Stride;
        if (!DecodeRow(row, layout, image.Pixels.data() + static_cast<std::size_t>(y) * outStride)) {
            // The partly decoded image is dropped, leaving an empty image with size 0 x 0
            // alongside the error.
            result = BmpReadResult{};
            result.Error = "BMP pixel refers to a colour beyond the palette";
            return result;
        }
    }
    return result;
}

}  // namespace orvalt
