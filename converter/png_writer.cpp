// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_writer.h"

#include <array>
#include <cstring>
#include <vector>

#include <png.h>

namespace orvalt {
namespace {

// libpng reports errors through a callback that must not return; the message
// is kept here for the caller and control goes back to the setjmp point.
struct PngErrorState {
    std::array<char, 256> Message{};
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::strncpy(state->Message.data(), message, state->Message.size() - 1);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendToBytes(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void FlushNothing(png_structp) {}

int BitDepthFor(std::size_t paletteSize) {
    if (paletteSize <= 2) {
        return 1;
    }
    if (paletteSize <= 4) {
        return 2;
    }
    return paletteSize <= 16 ? 4 : 8;
}

// Everything libpng may jump out of lives in here, with no object whose
// destructor a longjmp would skip; returns false after a libpng error.
bool Encode(png_structp png, png_infop info, std::string& out, const PaletteImage& image,
            const png_color* palette, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, &out, AppendToBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height),
                 BitDepthFor(image.Palette.size()), PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, static_cast<int>(image.Palette.size()));
    png_write_info(png, info);
    // Rows hold one index per byte; libpng packs them to the bit depth.
    png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string EncodePalettePng(const PaletteImage& image, std::string& bytes) {
    bytes.clear();
    if (image.Width <= 0 || image.Height <= 0 || image.Palette.empty() || image.Palette.size() > 256 ||
        image.Indices.size() !=
            static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height)) {
        return "empty or inconsistent palette picture";
    }
    std::vector<png_color> palette;
    palette.reserve(image.Palette.size());
    for (const PaletteColour& c : image.Palette) {
        palette.push_back(png_color{c[0], c[1], c[2]});
    }
    // libpng only reads the rows, but its interface takes them as non-const.
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.Height));
    auto* first = const_cast<png_bytep>(image.Indices.data());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = first + y * static_cast<std::size_t>(image.Width);
    }

    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        return "cannot set up the PNG encoder";
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "cannot set up the PNG encoder";
    }
    const bool encoded = Encode(png, info, bytes, image, palette.data(), rows.data());
    png_destroy_write_struct(&png, &info);
    if (!encoded) {
        bytes.clear();
        return std::string("PNG encoding failed: ") + state.Message.data();
    }
    return {};
}

}  // namespace orvalt
