// SPDX-License-Identifier: GPL-3.0-or-later
// Archived records as CSV, in time order with their times: the same rows the
// window and orvalt-decode write for a text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive.h"
#include "csv.h"

namespace orvalt {

// Appends the rows of the frames in range to out, numbered from 1, each with
// its combined reading and how many copies it combines; with copies, every
// copy follows its frame ("3 copy 1", "3 copy 2", with their own sources)
// and, for a combined frame, a row "3 agreeing" telling per character of the
// normalised record how many copies read it so. After each frame afterRow
// may empty out (a writer flushing it) or, returning false, stop. Empty when
// they were read whole, else why not.
std::string AppendArchiveCsvRows(std::string& out, const Archive& archive, const TimeRange& range,
                                 std::uint64_t* rows = nullptr, const std::function<bool()>& afterRow = {},
                                 bool copies = false);

// Writes the header and those rows to path atomically.
CsvResult WriteArchiveCsvFile(const std::string& path, const Archive& archive, const TimeRange& range);

}  // namespace orvalt
