// SPDX-License-Identifier: GPL-3.0-or-later
// Test and benchmark helpers for the converter: synthetic pictures, a tiny BMP
// writer for the layouts the reader must accept, reading a PNG back, and
// running a program as a child process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bmp_reader.h"

namespace orvalt::testkit {

using Colour = std::array<std::uint8_t, 3>;

// The colours of a window snapshot's flat areas.
inline constexpr Colour WindowGrey{240, 240, 240};
inline constexpr Colour BoxWhite{255, 255, 255};
inline constexpr Colour MarkedYellow{255, 255, 192};

// The size of the main window's client area.
inline constexpr int WindowWidth = 769;
inline constexpr int WindowHeight = 665;

RgbaImage MakeImage(int width, int height, Colour fill);
Colour PixelAt(const RgbaImage& image, int x, int y);
void SetPixel(RgbaImage& image, int x, int y, Colour c);
std::set<Colour> DistinctColours(const RgbaImage& image);

// Stripes of the given colours, every colour used.
RgbaImage StripesPicture(int width, int height, std::span<const Colour> colours);
// Smooth gradients plus noise: many thousands of colours.
RgbaImage PhotoLikePicture(int width, int height);
// Flat grey window with white and light-yellow boxes, a chart, and
// anti-aliased text-like strokes: about a thousand colours, most pixels flat.
RgbaImage WindowLikePicture(int width = WindowWidth, int height = WindowHeight);

enum class BmpLayout {
    Rgb24BottomUp,  // what a Qt snapshot writes
    Rgb24TopDown,
    Rgb32,               // BI_RGB, fourth byte unused
    Rgb32BitfieldsRgbx,  // info header plus three masks, channels in R G B X order
    Rgb32BitfieldsV5,    // 124-byte header with B G R A masks
    Rgb16Bitfields565,
    Rgb16Default555,
    Palette8,
    Palette4,
    Palette1,
    CoreHeader24,  // the 12-byte header of old OS/2 files
};

// The BMP file of image in the given layout; palette layouts need few enough
// colours. Channels are stored truncated to the layout's precision.
std::vector<std::uint8_t> EncodeBmp(const RgbaImage& image, BmpLayout layout);

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

struct PngReadBack {
    std::string Error;     // empty when the file is a readable PNG
    bool Indexed = false;  // colour type 3
    int PaletteEntries = 0;
    RgbaImage Image;  // decoded to RGBA
};

PngReadBack ReadPngBack(const std::filesystem::path& path);

// Mean absolute difference per colour channel over all pixels.
double MeanChannelError(const RgbaImage& a, const RgbaImage& b);

// A private folder for one test, removed with everything in it on destruction.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int ExitCode = -1;      // -1 when the child did not exit normally
    double CpuSeconds = 0;  // the child's user and system time
    std::string Stdout;
    std::string Stderr;
};

struct RunOptions {
    std::filesystem::path WorkingFolder;  // empty: the test's own
    std::filesystem::path StdoutTarget;   // instead of the capture file, e.g. /dev/full
};

// Runs program with arguments (no shell), capturing its output through files
// in captureFolder; or sending it to /dev/null when captureFolder is empty.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& captureFolder, const RunOptions& options = {});

}  // namespace orvalt::testkit
