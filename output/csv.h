// SPDX-License-Identifier: GPL-3.0-or-later
// CSV export of decoded records: one header row, then one row per record with
// its number, time and source, the 30 channel values, its doubtful channels
// and the raw line. Pure formatting plus an
// atomic file writer; shared by the window's export and the batch decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "frame_store.h"
#include "reception_time.h"

namespace orvalt {

// The name the save dialog proposes, in the program's folder.
inline constexpr std::string_view CsvFileName = "orvalt_tlm.csv";

// "Record", "Time (UTC)", "Source", the 30 channels with channel 3's status
// text right after its number, "Doubtful channels", "Raw line", "Copies",
// "Unusual channels" (the last two after the raw line, where files written
// before them end).
inline constexpr int CsvColumnCount = ChannelCount + 8;

// Header cells in column order: the channel name, with " [unit]" where it has
// a unit; channels that share a name carry their number, "Device Switch
// Status (3)"; channel 3's status text column adds " text" to its name.
std::array<std::string, CsvColumnCount> CsvHeaderCells();

// The header row, ended by CR LF.
std::string CsvHeaderRow();

// Appends text as one field, quoted the RFC 4180 way when it holds a comma, a
// double quote, a CR or an LF (quotes inside doubled); else unchanged.
void AppendCsvField(std::string& out, std::string_view text);

// Where a row's record came from (a file's name, "paste", "sound card",
// "standard input") and its doubtful channels, bit c for channel c: those the
// text makes doubtful and those a copy from sound marked.
// How many copies a row's reading combines (0 leaves the cell empty, for a
// row that is one copy of a frame) and its channels whose values look
// unusual, bit c for channel c.
struct CsvRowMarks {
    std::uint32_t Copies = 1;
    std::uint32_t Unusual = 0;
};

struct CsvRowOrigin {
    std::string_view Source;
    std::uint32_t Doubtful = 0;
    CsvRowMarks Marks = {};
};

// Appends the row of one record, ended by CR LF. Values are the value texts
// with "." as decimal mark whatever the locale; channel 3 gives its number and
// then its status sentence; the doubtful channels are named, "; " between. A
// raw line that is not valid UTF-8 is taken as Latin-1 and written as UTF-8,
// so the file is always UTF-8. Appending to one reused string costs no
// allocation per row.
void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber, const FrameRecord& record,
                        std::string_view source);

// The same for a record line as read, in any letter case: its raw line is
// upper-cased on the way, so nothing but the row is allocated.
void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber,
                        const std::optional<ReceptionTime>& time, const ChannelValues& values,
                        std::string_view rawLine, const CsvRowOrigin& origin);
void AppendCsvRecordRow(std::string& out, std::uint64_t recordNumber,
                        const std::optional<ReceptionTime>& time, const ChannelReadings& readings,
                        std::string_view rawLine, const CsvRowOrigin& origin);

// The row in two parts, for a writer that learns of a record's doubts only
// from the line after it: up to the last value, then the rest.
void AppendCsvRecordHead(std::string& out, std::uint64_t recordNumber,
                         const std::optional<ReceptionTime>& time, const ChannelReadings& readings,
                         std::string_view source);
void AppendCsvRecordTail(std::string& out, std::uint32_t doubtful, std::string_view rawLine,
                         const CsvRowMarks& marks = {});

std::string CsvRecordRow(std::uint64_t recordNumber, const FrameRecord& record, std::string_view source);

// Appends the names of the channels of a mask as one field ("VU 5V Voltage;
// IHU Temperature"), nothing for none: how the channel columns are written.
void AppendCsvChannelsField(std::string& out, std::uint32_t mask);

// The header row and the rows of records 1 to FrameCount.
std::string FormatCsv(const FrameStore& store, std::string_view source);

struct CsvResult {
    std::string Path;
    bool Written = false;
    int Records = 0;    // rows below the header
    std::string Error;  // why it was not written; empty when it was
    // Written, but what it comes from could not be read whole: why.
    std::string Incomplete;
};

// programFolder/orvalt_tlm.csv, what the save dialog proposes.
std::string DefaultCsvPath(const std::string& programFolder);

// The header row and a row for every record line of a text cut at CR LF as
// the ingest cuts it, with its time from the text's time stamps, its doubts
// from the text and from a copy's doubt line below it, and no limit on their
// number; *records counts them.
std::string FormatCsvOfText(std::string_view text, std::string_view source, int* records = nullptr);

// Writes FormatCsvOfText(text, source) to path atomically (temporary file,
// then rename); on failure the file that was there stays as it was.
CsvResult WriteCsvFile(const std::string& path, std::string_view text, std::string_view source,
                       const AtomicFileCalls& calls = {});

// The status line after an export: "<path> has been written (<n> records)",
// or "<path> could not be written: <reason>".
std::string CsvStatusText(const CsvResult& result);

}  // namespace orvalt
