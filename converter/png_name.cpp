// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_name.h"

namespace orvalt {

std::string PngPathFor(std::string_view bitmapPath) {
    const std::size_t slash = bitmapPath.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = bitmapPath.rfind('.');
    std::string png(bitmapPath);
    // A dot that begins the name marks a hidden file, not an extension; "."
    // and ".." are no names with an extension either.
    const std::string_view name = bitmapPath.substr(nameStart);
    if (dot != std::string_view::npos && dot > nameStart && name != "..") {
        png.resize(dot);
    }
    return png + ".png";
}

}  // namespace orvalt
