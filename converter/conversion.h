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

#include "colour_reduction.h"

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
    std::string Source;
};

struct ParsedArguments {
    ConverterOptions Options;
    std::string Error;  // empty when the command line is usable
};

// Accepts -out png, -colors N (1..256), -quiet and -D in any order and exactly
// one file; "--" ends the options. arguments excludes the program name.
ParsedArguments ParseConverterArguments(std::span<const std::string_view> arguments);

// The source's name with its last extension replaced by png, or with .png
// appended when the file name has no extension.
std::filesystem::path PngPathFor(const std::filesystem::path& source);

struct FileReadResult {
    std::vector<std::uint8_t> Bytes;
    std::string Error;  // empty on success
};

// Reads a whole regular file of at most ConverterMaxFileBytes.
FileReadResult ReadWholeFile(const std::filesystem::path& path);

// Writes image as a PNG to a temporary file in target's folder, syncs it and
// renames it over target. On failure nothing is left behind and target is
// untouched. Returns an empty string on success, else the reason.
std::string WritePngFileReplacing(const std::filesystem::path& target, const PaletteImage& image);

struct ConversionResult {
    std::filesystem::path Png;
    std::size_t PaletteSize = 0;
    bool Exact = false;  // every pixel kept its colour
    bool SourceDeleted = false;
    std::string Error;    // empty on success
    std::string Warning;  // PNG written, but the source could not be deleted
};

ConversionResult ConvertBmpToPng(const std::filesystem::path& source, int colours, bool deleteSource);

// The whole program: messages go to out (none with -quiet) and err (one line
// per problem); returns the exit code.
int RunConverter(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

}  // namespace orvalt
