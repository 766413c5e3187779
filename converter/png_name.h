// SPDX-License-Identifier: GPL-3.0-or-later
// The name of the PNG made from a bitmap, shared by the converter, which
// writes it, and the snapshot, which reports it and avoids taken names.
#pragma once

#include <string>
#include <string_view>

namespace orvalt {

// Only the extension changes: the file name's last extension becomes .png,
// and a name without one ("snap", ".hidden") gets .png appended. The folder
// part is never touched.
std::string PngPathFor(std::string_view bitmapPath);

}  // namespace orvalt
