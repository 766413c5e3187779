// SPDX-License-Identifier: GPL-3.0-or-later
// nconvert: turns a window snapshot bitmap into a palette PNG beside it.
// Command line: nconvert -out png -colors 256 -quiet -D -- <file>
#include <iostream>
#include <string_view>
#include <vector>

#include "conversion.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return orvalt::RunConverter(arguments, std::cout, std::cerr);
}
