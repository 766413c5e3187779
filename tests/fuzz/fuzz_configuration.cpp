// SPDX-License-Identifier: GPL-3.0-or-later
// Any conf.ini content: the parse must finish, and what it yields must come
// from the text or the defaults.
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const orvalt::Configuration configuration = orvalt::ParseConfiguration(text, "/prog");

    const std::string_view path = configuration.ImagePath;
    const bool fromDefault = path == "/prog/";
    // An absolute path as written, or a relative one behind the program's folder.
    const bool fromText = text.find(path) != std::string_view::npos ||
                          (path.starts_with("/prog/") && text.find(path.substr(6)) != std::string_view::npos);
    if (configuration.ConfigPath != "/prog/conf.ini" || (!fromDefault && !fromText) ||
        configuration.ImagePath.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
