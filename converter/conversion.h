// SPDX-License-Identifier: GPL-3.0-or-later
// The nconvert program without its main(): the command line, reading the
// bitmap, and writing the PNG beside it so that a reader never sees half a
// file and the source goes only once the PNG is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "colour_reduction.h"
#include "png_name.h"

namespace orvalt {

inline constexpr int ConverterExitSuccess = 0;
inline constexpr int ConverterExitFailure = 1;  // unreadable input, bad bitmap, failed write
inline constexpr int ConverterExitUsage = 2;    // the command line itself is wrong

// Bigger than any bitmap within the reader's pixel limits; keeps a stray huge
// file from being read into memory at all.
inline constexpr std::uint64_t ConverterMaxFileBytes = std::uint64_t{512} << 20;

struct ConverterOptions {
    int Colours = MaxPaletteColours;
    bool Quiet = false;
    bool DeleteSource = false;
    bool Help = false;  // --help: the usage line on standard output, nothing converted
    std::string Source;
};

struct ParsedArguments {
    ConverterOptions Options;
    std::string Error;  // empty when the command line is usable
};

// Accepts -out png, -colors N (1..256), -quiet and -D in any order and exactly
// one file, or --help alone; "--" ends the options, so a file name may begin
// with "-" after it. arguments excludes the program name.
ParsedArguments ParseConverterArguments(std::span<const std::string_view> arguments);

struct FileReadResult {
    std::vector<std::uint8_t> Bytes;
    std::string Error;  // empty on success
};

// Reads a whole regular file of at most ConverterMaxFileBytes. Anything else
// (a FIFO, a device, a folder) is refused at once: the file is opened without
// blocking and examined before a byte is read.
FileReadResult ReadWholeFile(const std::filesystem::path& path);

// Writes image as a PNG through the atomic writer (see ReplaceFileAtomically).
// On failure nothing is left behind and target is untouched. Returns an empty
// string on success, else the reason.
std::string WritePngFileReplacing(const std::filesystem::path& target, const PaletteImage& image,
                                  const AtomicFileCalls& calls = {});

struct ConversionResult {
    std::filesystem::path Png;
    std::size_t PaletteSize = 0;
    bool Exact = false;  // every pixel kept its colour
    bool SourceDeleted = false;
    std::string Error;    // empty on success
    std::string Warning;  // PNG written, but the source could not be deleted
};

// The PNG is named by PngPathFor (png_name.h).
ConversionResult ConvertBmpToPng(const std::filesystem::path& source, int colours, bool deleteSource,
                                 const AtomicFileCalls& calls = {});

// The whole program: messages go to out (none with -quiet) and err (one line
// per problem); returns the exit code, a failure also when out cannot take
// its text. While the PNG is written, SIGTERM and SIGINT remove its temporary
// file before they end the program. calls: the atomic writer's, for tests.
int RunConverter(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err,
                 const AtomicFileCalls& calls = {});

}  // namespace orvalt
