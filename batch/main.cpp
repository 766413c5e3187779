// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode: the batch decoder, from decoder logs to CSV on standard output.
#include <string>
#include <vector>

#include "program.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return orvalt::RunOrvaltDecode(arguments);
}
