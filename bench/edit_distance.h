// SPDX-License-Identifier: GPL-3.0-or-later
// Edit distance between a copy and what was sent, for the error rates of
// the copy from sound: insertions and deletions count as one error each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace orvalt::bench {

inline std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace orvalt::bench
