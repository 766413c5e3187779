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

    const bool fromDefault = configuration.ImagePath == "/prog/";
    const bool fromText = text.find(configuration.ImagePath) != std::string_view::npos;
    if (configuration.ConfigPath != "/prog/conf.ini" || (!fromDefault && !fromText) ||
        configuration.ImagePath.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
