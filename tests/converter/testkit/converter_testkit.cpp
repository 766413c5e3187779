// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter_testkit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn, so the child inherits the test's environment.
extern char** environ;

namespace orvalt::testkit {
namespace {

// Rounded blend per channel: (ink*a + bg*(255-a) + 127) / 255. For ink 0, background 240 and a =
// 128: (240*127 + 127) / 255 = 30607 / 255, giving 120. alpha must not exceed 255, or 255 - alpha
// wraps.
std::uint8_t Blend(std::uint8_t ink, std::uint8_t background, unsigned alpha) {
    return static_cast<std::uint8_t>((ink * alpha + background * (255 - alpha) + 127) / 255);
}

// Blends with whatever the pixel already holds, so strokes drawn over each other darken further.
void BlendPixel(RgbaImage& image, int x, int y, Colour ink, unsigned alpha) {
    const Colour bg = PixelAt(image, x, y);
    SetPixel(image, x, y,
             {Blend(ink[0], bg[0], alpha), Blend(ink[1], bg[1], alpha), Blend(ink[2], bg[2], alpha)});
}

// Fills the half-open rectangle [x0,x1) by [y0,y1) with no clipping, so callers must keep it
// inside the image.
void FillRect(RgbaImage& image, int x0, int y0, int x1, int y1, Colour c) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            SetPixel(image, x, y, c);
        }
    }
}

// Text-like strokes: cells of ink with anti-aliased edges and gaps between
// "characters", as a rendered font gives.
void DrawTextLike(RgbaImage& image, std::mt19937& rng, int x0, int y0, int width, Colour ink) {
    constexpr int GlyphHeight = 9;
    constexpr int GlyphPitch = 6;
    // Draws one random roll per pixel, including gap columns, so the picture depends only on the
    // seed and the call order.
    for (int y = y0; y < y0 + GlyphHeight; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            const unsigned roll = rng() % 100;
            // Column offsets 5, 11, 17 and so on stay blank as the gap between cells; rolls below
            // 55 leave a pixel untouched, 55 to 74 give full ink, and 75 to 99 give a random
            // partial alpha from 1 to 254.
            if ((x - x0) % GlyphPitch == GlyphPitch - 1 || roll < 55) {
                continue;
            }
            BlendPixel(image, x, y, ink, roll < 75 ? 255 : 1 + rng() % 254);
        }
    }
}

// Little-endian, low byte first, as BMP fields are stored.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Little-endian 32-bit, low byte first.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The defaults describe a 24-bit bottom-up bitmap with a 40-byte header; Compression 3 (bitfields)
// is used together with Masks.
struct LayoutInfo {
    std::uint32_t HeaderSize = 40;
    int Bits = 24;
    std::uint32_t Compression = 0;
    std::vector<std::uint32_t> Masks;  // written behind a 40-byte header, or inside a V5 header
    bool TopDown = false;
};

// Reaching the throw needs a value outside the listed enumerators.
LayoutInfo Describe(BmpLayout layout) {
    switch (layout) {
        case BmpLayout::Rgb24BottomUp:
            return {};
        case BmpLayout::Rgb24TopDown:
            return {40, 24, 0, {}, true};
        case BmpLayout::Rgb32:
            return {40, 32, 0, {}, false};
        case BmpLayout::Rgb32BitfieldsRgbx:
            return {40, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, false};
        case BmpLayout::Rgb32BitfieldsV5:
            return {124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false};
        case BmpLayout::Rgb16Bitfields565:
            return {40, 16, 3, {0xF800, 0x07E0, 0x001F}, false};
        case BmpLayout::Rgb16Default555:
            return {40, 16, 0, {}, false};
        case BmpLayout::Palette8:
            return {40, 8, 0, {}, false};
        case BmpLayout::Palette4:
            return {40, 4, 0, {}, false};
        case BmpLayout::Palette1:
            return {40, 1, 0, {}, false};
        case BmpLayout::CoreHeader24:
            return {12, 24, 0, {}, false};
    }
    throw std::logic_error("unknown BMP layout");
}

// Builds the pixel value that the layout's masks expect; EncodeBmp then stores its low bytes
// little-endian. In 565, (255,128,0) gives (31<<11)|(32<<5)|0 = 0xFC00. Layouts without their own
// case get 0x00RRGGBB.
std::uint32_t PackedPixel(BmpLayout layout, Colour c) {
    const std::uint32_t r = c[0], g = c[1], b = c[2];
    switch (layout) {
        case BmpLayout::Rgb32BitfieldsRgbx:
            return r | (g << 8) | (b << 16);
        case BmpLayout::Rgb32BitfieldsV5:
            return 0xFF000000u | (r << 16) | (g << 8) | b;
        case BmpLayout::Rgb16Bitfields565:
            return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        case BmpLayout::Rgb16Default555:
            return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        default:
            return (r << 16) | (g << 8) | b;  // B G R X in memory
    }
}

}  // namespace

// Pixels are row-major RGBA, 4 bytes each, with alpha 255.
RgbaImage MakeImage(int width, int height, Colour fill) {
    RgbaImage image{width, height, {}};
    image.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < image.Pixels.size(); i += 4) {
        image.Pixels[i] = fill[0];
        image.Pixels[i + 1] = fill[1];
        image.Pixels[i + 2] = fill[2];
        image.Pixels[i + 3] = 255;
    }
    return image;
}

// The offset is (y*Width + x)*4 with no bounds check; for Width 64, (3,2) is byte 524. Alpha is
// not returned.
Colour PixelAt(const RgbaImage& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) + x) * 4;
    return {image.Pixels[at], image.Pixels[at + 1], image.Pixels[at + 2]};
}

// Always writes alpha 255, whatever the pixel held before.
void SetPixel(RgbaImage& image, int x, int y, Colour c) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) + x) * 4;
    image.Pixels[at] = c[0];
    image.Pixels[at + 1] = c[1];
    image.Pixels[at + 2] = c[2];
    image.Pixels[at + 3] = 255;
}

// Collects RGB only; EncodeBmp uses this set's order as the palette order.
std::set<Colour> DistinctColours(const RgbaImage& image) {
    std::set<Colour> colours;
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            colours.insert(PixelAt(image, x, y));
        }
    }
    return colours;
}

// colours must not be empty; every pixel is overwritten with colours[(x + 2y) % n], so with n =
// 12, pixel (5,3) takes entry 11.
RgbaImage StripesPicture(int width, int height, std::span<const Colour> colours) {
    RgbaImage image = MakeImage(width, height, colours.front());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Diagonal stripes, so that rows differ and row order matters.
            SetPixel(image, x, y, colours[static_cast<std::size_t>(x + 2 * y) % colours.size()]);
        }
    }
    return image;
}

// The fixed seed yields the same picture on every run, which the measured error limits in the test
// depend on. Red ramps across x, green down y, blue follows a sine, and each channel gets noise
// from -12 to +12 before clamping. width and height must exceed 1, since both serve as divisors
// minus one.
RgbaImage PhotoLikePicture(int width, int height) {
    std::mt19937 rng(20210305);
    RgbaImage image = MakeImage(width, height, {0, 0, 0});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double base[3] = {255.0 * x / (width - 1), 255.0 * y / (height - 1),
                                    128.0 + 100.0 * std::sin((x + y) / 20.0)};
            Colour c{};
            for (std::size_t i = 0; i < 3; ++i) {
                const double noisy = base[i] + static_cast<int>(rng() % 25) - 12;
                c[i] = static_cast<std::uint8_t>(std::clamp(noisy, 0.0, 255.0));
            }
            SetPixel(image, x, y, c);
        }
    }
    return image;
}

// The fixed seed keeps the picture identical between runs. Later fills overwrite earlier ones and
// blends mix with what is already there, so the drawing order shapes the result.
RgbaImage WindowLikePicture(int width, int height) {
    std::mt19937 rng(769665);
    constexpr Colour Black{0, 0, 0};
    constexpr Colour Frame{160, 160, 160};
    RgbaImage image = MakeImage(width, height, WindowGrey);

    // Input box with pasted lines.
    FillRect(image, 8, 8, 361, 231, Frame);
    FillRect(image, 9, 9, 360, 230, BoxWhite);
    for (int line = 0; line < 14; ++line) {
        DrawTextLike(image, rng, 12, 14 + 15 * line, 330, Black);
    }

    // Channel grid: labels on the grey, value boxes, two of them marked.
    for (int row = 0; row < 10; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Pulled left so that the 96-pixel box ends at least 4 pixels before the right edge.
            const int x0 = std::min(400 + col * 125, width - 100);
            const int y0 = 12 + row * 22;
            // Cells with row*3+col leaving 1 mod 13 are yellow: indices 1, 14 and 27 of the 30, at
            // row 0 column 1, row 4 column 2 and row 9 column 0.
            FillRect(image, x0, y0, x0 + 96, y0 + 18, (row * 3 + col) % 13 == 1 ? MarkedYellow : BoxWhite);
            DrawTextLike(image, rng, x0 + 4, y0 + 5, 40, Black);
            // The label sits 30 pixels left of its box, in dark blue on the window grey.
            DrawTextLike(image, rng, x0 - 30, y0 + 5, 26, {0, 0, 128});
        }
    }

    // Chart: white plot area, light grid, an anti-aliased blue curve.
    constexpr Colour Curve{0, 0, 255};
    const int chartBottom = height - 65;
    FillRect(image, 8, 250, width - 8, chartBottom, BoxWhite);
    // One-pixel light lines every 50 pixels from x = 58.
    for (int gx = 58; gx < width - 8; gx += 50) {
        FillRect(image, gx, 250, gx + 1, chartBottom, {220, 220, 220});
    }
    for (int x = 8; x < width - 8; ++x) {
        // The centre swings 100 pixels around the plot's middle; only rows within 2 pixels get
        // coverage 1 - |y - yc|/2. With yc = 300.5, row 299 gets 0.25, i.e. alpha 63.
        const double yc = (250 + chartBottom) / 2.0 + 100.0 * std::sin(x / 40.0);
        for (int y = static_cast<int>(yc) - 2; y <= static_cast<int>(yc) + 3; ++y) {
            const double coverage = 1.0 - std::abs(y - yc) / 2.0;
            if (coverage > 0) {
                BlendPixel(image, x, y, Curve, static_cast<unsigned>(coverage * 255));
            }
        }
    }

    // Navigator, the "S" button and the status line.
    FillRect(image, 8, height - 55, width - 70, height - 37, {205, 205, 205});
    FillRect(image, width - 60, height - 57, width - 8, height - 35, {225, 225, 225});
    DrawTextLike(image, rng, width - 40, height - 51, 8, Black);
    DrawTextLike(image, rng, 8, height - 25, 420, Black);
    return image;
}

// Palette layouts build the palette from the picture's distinct colours and throw when there are
// more than 2^Bits. Rows are padded to 4 bytes: width 64 at 24 bits gives (1536 + 31)/32*4 = 192
// bytes. The pixel offset is 14 + header + masks (behind a 40-byte header only) + 4 bytes per
// palette entry.
std::vector<std::uint8_t> EncodeBmp(const RgbaImage& image, BmpLayout layout) {
    const LayoutInfo info = Describe(layout);
    std::vector<Colour> palette;
    if (info.Bits <= 8) {
        const std::set<Colour> distinct = DistinctColours(image);
        if (distinct.size() > (std::size_t{1} << info.Bits)) {
            throw std::invalid_argument("too many colours for a palette BMP");
        }
        palette.assign(distinct.begin(), distinct.end());
    }
    const std::size_t stride = ((static_cast<std::size_t>(image.Width) * info.Bits + 31) / 32) * 4;
    const std::size_t maskBytes = info.HeaderSize == 40 ? info.Masks.size() * 4 : 0;
    const std::size_t paletteBytes = palette.size() * 4;
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.HeaderSize + maskBytes + paletteBytes);
    const std::size_t dataSize = stride * static_cast<std::size_t>(image.Height);

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<std::uint32_t>(offset + dataSize));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, info.HeaderSize);
    // The 12-byte core header has only 16-bit width, height, planes and bit count: no compression,
    // masks or colour count.
    if (info.HeaderSize == 12) {
        Put16(out, static_cast<unsigned>(image.Width));
        Put16(out, static_cast<unsigned>(image.Height));
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(info.Bits));
    } else {
        Put32(out, static_cast<std::uint32_t>(image.Width));
        // A negative height marks a top-down bitmap.
        Put32(out, static_cast<std::uint32_t>(info.TopDown ? -image.Height : image.Height));
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(info.Bits));
        Put32(out, info.Compression);
        Put32(out, static_cast<std::uint32_t>(dataSize));
        Put32(out, 2835);  // 72 dpi
        Put32(out, 2835);
        // The colours-used count is the palette size, 0 for layouts without one.
        Put32(out, static_cast<std::uint32_t>(palette.size()));
        Put32(out, 0);
        if (info.HeaderSize > 40) {
            for (const std::uint32_t mask : info.Masks) {
                Put32(out, mask);
            }
            // In the V5 header the four masks follow the 40 standard bytes, and the rest up to 124
            // bytes is zero-filled.
            out.resize(14 + info.HeaderSize, 0);
        } else {
            for (const std::uint32_t mask : info.Masks) {
                Put32(out, mask);
            }
        }
    }
    for (const Colour& c : palette) {
        // Palette entries are stored as B, G, R, 0.
        out.insert(out.end(), {c[2], c[1], c[0], 0});
    }
    for (int row = 0; row < image.Height; ++row) {
        // Bottom-up files store the image's last row first.
        const int y = info.TopDown ? row : image.Height - 1 - row;
        std::vector<std::uint8_t> bytes(stride, 0);
        for (int x = 0; x < image.Width; ++x) {
            const Colour c = PixelAt(image, x, y);
            const std::size_t ux = static_cast<std::size_t>(x);
            if (info.Bits <= 8) {
                const auto index = static_cast<unsigned>(
                    std::distance(palette.begin(), std::find(palette.begin(), palette.end(), c)));
                const std::size_t perByte = 8 / static_cast<std::size_t>(info.Bits);
                // Packs from the high bits down: at 4 bits, even x shifts by 4 and odd x by 0; at
                // 1 bit, x = 0 shifts by 7.
                const int shift = 8 - info.Bits * static_cast<int>(ux % perByte + 1);
                bytes[ux / perByte] = static_cast<std::uint8_t>(bytes[ux / perByte] | (index << shift));
            } else if (info.Bits == 24) {
                bytes[ux * 3] = c[2];
                bytes[ux * 3 + 1] = c[1];
                bytes[ux * 3 + 2] = c[0];
            } else {
                const std::uint32_t v = PackedPixel(layout, c);
                const std::size_t n = static_cast<std::size_t>(info.Bits) / 8;
                for (std::size_t i = 0; i < n; ++i) {
                    // n is 4 for 32-bit and 2 for 16-bit layouts.
                    bytes[ux * n + i] = static_cast<std::uint8_t>(v >> (8 * i));
                }
            }
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Truncates an existing file. A failed open also leaves the stream failed, so it throws at the
    // flush check as well.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// On a failed open, Error is set and Image stays empty.
PngReadBack ReadPngBack(const std::filesystem::path& path) {
    PngReadBack result;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        result.Error = png.message;
        return result;
    }
    // The format and colour-map count must be read before png.format is replaced with RGBA for
    // decoding.
    result.Indexed = (png.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    result.PaletteEntries = static_cast<int>(png.colormap_entries);
    png.format = PNG_FORMAT_RGBA;
    result.Image.Width = static_cast<int>(png.width);
    result.Image.Height = static_cast<int>(png.height);
    // With the format now RGBA, this comes to width*height*4 bytes, matching RgbaImage's layout.
    result.Image.Pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, result.Image.Pixels.data(), 0, nullptr) == 0) {
        result.Error = png.message;
        png_image_free(&png);
    }
    return result;
}

// Averages the absolute RGB differences over pixels times 3, ignoring alpha; (10,20,30) against
// (12,20,27) gives 5/3, about 1.67. Mismatched or empty buffers return 1e9, so any limit fails.
// Only byte counts are compared, not widths.
double MeanChannelError(const RgbaImage& a, const RgbaImage& b) {
    if (a.Pixels.size() != b.Pixels.size() || a.Pixels.empty()) {
        return 1e9;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            sum += static_cast<std::uint64_t>(std::abs(a.Pixels[i + c] - b.Pixels[i + c]));
        }
    }
    return static_cast<double>(sum) / static_cast<double>(a.Pixels.size() / 4 * 3);
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-converter-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the final name is read back
    // from pattern.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Errors are ignored so that the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& captureFolder, const RunOptions& options) {
    // Output goes to StdoutTarget if one is given, otherwise to a capture file, otherwise to
    // /dev/null; stderr is captured or discarded.
    const bool capture = !captureFolder.empty();
    const std::filesystem::path outPath = !options.StdoutTarget.empty() ? options.StdoutTarget
                                          : capture                     ? captureFolder / "stdout.txt"
                                                                        : "/dev/null";
    const std::filesystem::path errPath = capture ? captureFolder / "stderr.txt" : "/dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the child in the order they were added, so the opens above resolve
    // before this chdir.
    if (!options.WorkingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.WorkingFolder.c_str());
    }

    // argv[0] is the program path; the strings live in argvStrings for as long as argv points into
    // them, and the list ends with nullptr.
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    ProcessResult result;
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    int status = 0;
    struct rusage usage {};
    // Retries when a signal interrupts the wait; wait4 also reports the child's resource usage.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("wait4 failed");
        }
    }
    // User plus system CPU time of the child, in seconds.
    result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // A child killed by a signal leaves ExitCode at the value ProcessResult starts with.
    if (WIFEXITED(status)) {
        result.ExitCode = WEXITSTATUS(status);
    }
    if (capture) {
        const auto err = ReadFileBytes(errPath);
        // Output sent to StdoutTarget is not read back, so Stdout stays empty for those runs.
        if (options.StdoutTarget.empty()) {
            const auto out = ReadFileBytes(outPath);
            result.Stdout.assign(out.begin(), out.end());
        }
        result.Stderr.assign(err.begin(), err.end());
    }
    return result;
}

}  // namespace orvalt::testkit
