// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed-column text report of the displayed record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "frame_format.h"
#include "shown_record.h"

namespace orvalt {

inline constexpr std::string_view ReportFileName = "orvalt_tlm.txt";

// Appends spaces up to width; never shortens; width <= 0 returns the text.
// Width counts characters: UTF-8 code points, so a name or a decimal separator
// with a non-ASCII letter still aligns.
std::string PadRight(std::string_view text, std::int16_t width);

struct ReportInputs {
    std::array<std::string, ChannelCount> Names;
    std::array<std::string, ChannelCount> ValueTexts;
    std::array<std::string, ChannelCount> Units;
    std::string RawLine;
};

// The inputs for the record the window shows: its names and units from the
// channel table, its value texts and raw line as shown.
ReportInputs ReportInputsFor(const ShownRecord& shown);

// The 20 report lines, each ended by CR LF.
std::string FormatTelemetryReport(const ReportInputs& inputs);

struct ReportResult {
    std::string Path;
    bool Written = false;
    std::string Error;  // why it was not written; empty when it was
};

// Writes programFolder/orvalt_tlm.txt atomically (temporary file, then rename).
ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs);

// calls: the atomic writer's injected calls, for tests.
ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs,
                                  const AtomicFileCalls& calls);

}  // namespace orvalt
