// SPDX-License-Identifier: GPL-3.0-or-later
#include "report.h"

#include "atomic_file.h"

namespace orvalt {

namespace {

constexpr std::string_view TitleLine = "Orvalt  XW-3 (CAS-9) CW telemetry report";
constexpr std::string_view LineEnd = "\r\n";
constexpr std::size_t RuleLength = 60;
constexpr std::string_view ColumnBar = " |  ";

// Cell widths of a channel row; the last unit cell is 8 wide, not 10.
constexpr std::int16_t NameWidth = 32;
constexpr std::int16_t ValueWidth = 10;
constexpr std::int16_t UnitWidth = 10;
constexpr std::int16_t LastUnitWidth = 8;

std::size_t CodePointCount(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        // UTF-8 continuation bytes (10xxxxxx) belong to the character before.
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::string PadRight(std::string_view text, std::int16_t width) {
    std::string padded(text);
    const std::size_t length = CodePointCount(text);
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        padded.append(static_cast<std::size_t>(width) - length, ' ');
    }
    return padded;
}

ReportInputs ReportInputsFor(const ShownRecord& shown) {
    ReportInputs inputs;
    for (std::size_t channel = 0; channel < inputs.Names.size(); ++channel) {
        inputs.Names[channel] = ChannelTable[channel].Name;
        // Channel 3 has no unit label, so its unit is empty in the report.
        if (HasUnitLabel(static_cast<int>(channel))) inputs.Units[channel] = ChannelTable[channel].Unit;
        inputs.ValueTexts[channel] = shown.BoxTexts[channel];
    }
    inputs.RawLine = shown.RawLine;
    return inputs;
}

std::string FormatTelemetryReport(const ReportInputs& inputs) {
    std::string report;
    const auto addLine = [&report](std::string_view line) {
        report += line;
        report += LineEnd;
    };
    addLine(TitleLine);
    addLine(std::string(RuleLength, '='));
    addLine("");
    addLine(inputs.RawLine);
    addLine("");
    for (int even = 0; even < ChannelCount; even += 2) {
        const int odd = even + 1;
        std::string row = PadRight(inputs.Names[even], NameWidth);
        row += PadRight(inputs.ValueTexts[even], ValueWidth);
        row += PadRight(inputs.Units[even], UnitWidth);
        row += ColumnBar;
        row += PadRight(inputs.Names[odd], NameWidth);
        row += PadRight(inputs.ValueTexts[odd], ValueWidth);
        row += PadRight(inputs.Units[odd], LastUnitWidth);
        addLine(row);
    }
    return report;
}

ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs) {
    return WriteTelemetryReport(programFolder, inputs, AtomicFileCalls{});
}

// The report is written beside the old one and renamed over it, so a failure
// at any step leaves the previous report whole and no temporary file behind.
ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs,
                                  const AtomicFileCalls& calls) {
    ReportResult result;
    result.Path = programFolder + '/' + std::string(ReportFileName);
    const std::string report = FormatTelemetryReport(inputs);

    const AtomicFileResult written = ReplaceFileAtomically(result.Path, report, calls);
    if (!written.Written()) {
        result.Error = written.Error;
        return result;
    }
    result.Written = true;
    return result;
}

}  // namespace orvalt
