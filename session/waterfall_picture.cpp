// SPDX-License-Identifier: GPL-3.0-or-later
#include "waterfall_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "png_writer.h"

namespace orvalt::session {
namespace {

using audio::RecordSpan;
using audio::TonePoint;
using audio::Waterfall;

// ---- Text: a 5 x 7 font of the characters the axes and record numbers use.

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 7;
constexpr int Advance = GlyphWidth + 1;  // one column between characters

struct Glyph {
    char Character;
    std::array<std::string_view, GlyphHeight> Rows;  // '#' is ink
};

constexpr Glyph Font[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
};

const Glyph* GlyphOf(char c) {
    for (const Glyph& glyph : Font) {
        if (glyph.Character == c) return &glyph;
    }
    return nullptr;  // drawn as a space
}

int TextWidth(std::string_view text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * Advance - 1) * scale;
}

// ---- Layout: margins for the axes around the plot.

constexpr int Pad = 3;         // between the picture's edge and text
constexpr int TickLength = 4;  // ticks stand in the margin, off the cells

struct Layout {
    int Scale = 1;  // of the font
    int TextHeight = GlyphHeight;
    PixelRect Plot;
};

Layout LayoutFor(int width, int height) {
    Layout layout;
    // Doubled glyphs from window size on; single ones stay legible only on
    // small pictures, where the margins must stay narrow.
    layout.Scale = width >= 640 ? 2 : 1;
    layout.TextHeight = GlyphHeight * layout.Scale;
    // The widest time label, its gap to the tick, the tick and the frame.
    const int left = Pad + TextWidth("00:00:00", layout.Scale) + Pad + TickLength + 1;
    const int top = Pad + layout.TextHeight + Pad + TickLength + 1;
    const int right = Pad + 1;
    const int bottom = Pad + 1;
    const int plotWidth = width - left - right;
    const int plotHeight = height - top - bottom;
    if (plotWidth > 0 && plotHeight > 0) layout.Plot = {left, top, plotWidth, plotHeight};
    return layout;
}

// ---- Mapping between seconds and Hz and pixels of the plot.

// Keeps far-off marks' pixel coordinates in int range; they are clipped anyway.
int ToPixel(double value) { return static_cast<int>(std::clamp(std::floor(value), -1.0e6, 1.0e6)); }

struct Mapping {
    PixelRect Plot;
    WaterfallView View;
    double SecondsPerPixel = 1.0;
    double HzPerPixel = 1.0;

    // The pixel holding a time or frequency; outside the plot when they are.
    int Y(double seconds) const { return Plot.Top + ToPixel((seconds - View.FromSeconds) / SecondsPerPixel); }
    int X(double hz) const { return Plot.Left + ToPixel((hz - View.FromHz) / HzPerPixel); }
};

bool Valid(const WaterfallView& view) {
    return std::isfinite(view.FromSeconds) && std::isfinite(view.ToSeconds) && std::isfinite(view.FromHz) &&
           std::isfinite(view.ToHz) && view.ToSeconds > view.FromSeconds && view.ToHz > view.FromHz;
}

std::optional<Mapping> MappingFor(const WaterfallView& view, int width, int height) {
    const Layout layout = LayoutFor(width, height);
    if (layout.Plot.Width <= 0 || !Valid(view)) return std::nullopt;
    return Mapping{layout.Plot, view, view.Seconds() / layout.Plot.Height,
                   (view.ToHz - view.FromHz) / layout.Plot.Width};
}

// A copied record's span: its time on its tone, this wide on either side so
// a little drift stays inside, and never too thin to see or click.
constexpr double RecordHalfHz = 30.0;
constexpr int MinimumHalfWidth = 5;
constexpr int MinimumBoxHeight = 3;

PixelRect SpanBox(const RecordSpan& span, const Mapping& m) {
    const int half = std::max(MinimumHalfWidth, ToPixel(RecordHalfHz / m.HzPerPixel + 0.5));
    const int x = m.X(span.Hz);
    const int top = m.Y(span.StartSeconds);
    const int bottom = std::max(m.Y(span.EndSeconds), top + MinimumBoxHeight - 1);
    return {x - half, top, 2 * half + 1, bottom - top + 1};
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
    const int left = std::max(a.Left, b.Left);
    const int top = std::max(a.Top, b.Top);
    const int right = std::min(a.Left + a.Width, b.Left + b.Width);
    const int bottom = std::min(a.Top + a.Height, b.Top + b.Height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool Overlap(const PixelRect& a, const PixelRect& b) { return Intersect(a, b).Width > 0; }

PixelRect Grown(const PixelRect& r, int by) {
    return {r.Left - by, r.Top - by, r.Width + 2 * by, r.Height + 2 * by};
}

// ---- Drawing into the palette picture, clipped to a rectangle.

std::uint8_t IndexOf(Ink ink) { return static_cast<std::uint8_t>(ink); }

class Canvas {
  public:
    Canvas(PaletteImage& image, const PixelRect& clip)
        : image_(image), clip_(Intersect(clip, {0, 0, image.Width, image.Height})) {}

    void Point(int x, int y, Ink ink) {
        if (clip_.Contains(x, y)) image_.Indices[Offset(x, y)] = IndexOf(ink);
    }
    void Fill(const PixelRect& area, Ink ink) {
        const PixelRect r = Intersect(area, clip_);
        for (int y = r.Top; y < r.Top + r.Height; ++y) {
            std::memset(&image_.Indices[Offset(r.Left, y)], IndexOf(ink), static_cast<std::size_t>(r.Width));
        }
    }
    void Outline(const PixelRect& r, Ink ink) {
        Fill({r.Left, r.Top, r.Width, 1}, ink);
        Fill({r.Left, r.Top + r.Height - 1, r.Width, 1}, ink);
        Fill({r.Left, r.Top, 1, r.Height}, ink);
        Fill({r.Left + r.Width - 1, r.Top, 1, r.Height}, ink);
    }
    void Line(int x0, int y0, int x1, int y1, Ink ink) {
        const int dx = std::abs(x1 - x0);
        const int dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1;
        const int sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            Point(x0, y0, ink);
            if (x0 == x1 && y0 == y1) return;
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
    void Text(int x, int y, std::string_view text, int scale, Ink ink) {
        for (const char c : text) {
            if (const Glyph* glyph = GlyphOf(c)) {
                for (int row = 0; row < GlyphHeight; ++row) {
                    for (int column = 0; column < GlyphWidth; ++column) {
                        if (glyph->Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] ==
                            '#')
                            Fill({x + column * scale, y + row * scale, scale, scale}, ink);
                    }
                }
            }
            x += Advance * scale;
        }
    }

  private:
    std::size_t Offset(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.Width) +
               static_cast<std::size_t>(x);
    }

    PaletteImage& image_;
    PixelRect clip_;
};

// ---- Colours.

// The map by dB over the noise floor: the floor's speckle stays dark, a weak
// beacon (6 to 12 dB) shows blue, a usual pass (15 to 25 dB) teal to yellow,
// and only the strongest cells turn white.
struct Stop {
    double Db;
    PaletteColour Colour;
};
constexpr Stop MapStops[] = {
    {0.0, {4, 6, 32}},      {3.0, {10, 18, 72}},    {9.0, {28, 64, 178}},
    {17.0, {28, 160, 178}}, {26.0, {246, 222, 46}}, {Waterfall::LevelTopDb, {255, 255, 255}},
};

PaletteColour MapColour(int index) {
    const double db = Waterfall::LevelTopDb * index / (MapColours - 1);
    for (std::size_t k = 1; k < std::size(MapStops); ++k) {
        const Stop& a = MapStops[k - 1];
        const Stop& b = MapStops[k];
        if (db <= b.Db) {
            const double t = (db - a.Db) / (b.Db - a.Db);
            PaletteColour c{};
            for (std::size_t channel = 0; channel < 3; ++channel) {
                c[channel] = static_cast<std::uint8_t>(
                    std::lround(a.Colour[channel] + t * (b.Colour[channel] - a.Colour[channel])));
            }
            return c;
        }
    }
    return MapStops[std::size(MapStops) - 1].Colour;
}

std::vector<PaletteColour> MakePalette() {
    std::vector<PaletteColour> palette;
    palette.reserve(PaletteSize);
    for (int k = 0; k < MapColours; ++k) palette.push_back(MapColour(k));
    // In Ink's order. Marks in colours the map never takes, so they show on
    // the dark floor and on a bright tone alike.
    palette.push_back({30, 32, 38});     // Margin
    palette.push_back({222, 226, 232});  // Text
    palette.push_back({120, 126, 138});  // Tick
    palette.push_back({52, 54, 60});     // NoData
    palette.push_back({255, 48, 128});   // Track
    palette.push_back({255, 150, 30});   // Candidate
    palette.push_back({110, 255, 110});  // Record
    palette.push_back({140, 255, 140});  // RecordText
    palette.push_back({14, 16, 20});     // LabelPlate
    return palette;
}

// ---- The cells.

struct CellRange {
    std::int64_t First = 0;
    std::int64_t End = 0;  // one past the last

    bool Empty() const { return End <= First; }
    bool operator==(const CellRange&) const = default;
};

// The cells of `size` (cell k spans [k * size, (k + 1) * size)) whose
// centres lie in [lo, hi), or the one holding the middle of a span narrower
// than a cell; clipped to [first, end).
CellRange CellsIn(double lo, double hi, double size, std::int64_t first, std::int64_t end) {
    constexpr double Far = 1.0e15;  // keeps the casts defined
    auto a = static_cast<std::int64_t>(std::clamp(std::ceil(lo / size - 0.5), -Far, Far));
    auto b = static_cast<std::int64_t>(std::clamp(std::ceil(hi / size - 0.5), -Far, Far));
    if (a >= b) {
        a = static_cast<std::int64_t>(std::clamp(std::floor((lo + hi) / 2 / size), -Far, Far));
        b = a + 1;
    }
    return {std::max(a, first), std::min(b, end)};
}

// Levels as power over the floor and back, for averaging rows as a longer
// analysis would: a keyed tone on three rows in four keeps all but about a
// dB of its level, while the floor's speckle averages down to the floor.
// The strongest of many rows would instead lift the speckle towards the
// beacon's level, and a plain mean of dB would sink a keyed tone into it.
class PowerScale {
  public:
    PowerScale() {
        for (std::size_t level = 0; level < power_.size(); ++level)
            power_[level] = Power(static_cast<double>(level));
        // Between level k - 1 and k: the power at k - 0.5.
        for (std::size_t k = 1; k < power_.size(); ++k)
            thresholds_[k - 1] = Power(static_cast<double>(k) - 0.5);
    }
    double PowerOf(std::uint8_t level) const { return power_[level]; }
    std::uint8_t LevelOf(double power) const {
        return static_cast<std::uint8_t>(std::upper_bound(thresholds_.begin(), thresholds_.end(), power) -
                                         thresholds_.begin());
    }

  private:
    static double Power(double level) { return std::pow(10.0, level * Waterfall::DbPerLevel / 10.0); }

    std::array<double, 256> power_{};
    std::array<double, 255> thresholds_{};
};

// A pixel over several rows shows their power mean (see PowerScale); one
// over several columns shows the strongest, so a narrow tone is never
// averaged away.
void DrawCells(const Waterfall& w, const Mapping& m, PaletteImage& image) {
    const PixelRect& plot = m.Plot;
    const bool hasCells = w.Columns > 0 && w.RowSeconds > 0 && w.ColumnHz > 0 && w.Rows() > 0;
    const std::uint8_t noData = IndexOf(Ink::NoData);
    std::array<std::uint8_t, 256> colour{};
    for (std::size_t level = 0; level < colour.size(); ++level) {
        colour[level] = LevelIndex(static_cast<std::uint8_t>(level));
    }
    std::vector<CellRange> columns(static_cast<std::size_t>(plot.Width));
    for (int x = 0; x < plot.Width; ++x) {
        const double lo = m.View.FromHz + x * m.HzPerPixel;
        if (hasCells)
            columns[static_cast<std::size_t>(x)] = CellsIn(lo, lo + m.HzPerPixel, w.ColumnHz, 0, w.Columns);
    }
    const auto columnCount = static_cast<std::size_t>(std::max(w.Columns, 0));
    const PowerScale scale;
    std::vector<double> sums(columnCount);
    std::vector<std::uint8_t> means(columnCount);
    CellRange previousRows;
    const std::uint8_t* previousLine = nullptr;
    for (int y = 0; y < plot.Height; ++y) {
        std::uint8_t* line =
            &image.Indices[static_cast<std::size_t>(plot.Top + y) * static_cast<std::size_t>(image.Width) +
                           static_cast<std::size_t>(plot.Left)];
        const double lo = m.View.FromSeconds + y * m.SecondsPerPixel;
        const CellRange rows =
            hasCells ? CellsIn(lo, lo + m.SecondsPerPixel, w.RowSeconds, w.FirstRow, w.FirstRow + w.Rows())
                     : CellRange{};
        if (rows.Empty()) {
            std::memset(line, noData, static_cast<std::size_t>(plot.Width));
            previousLine = nullptr;
            continue;
        }
        // Zoomed in, several pixel rows show one row of cells.
        if (previousLine != nullptr && rows == previousRows) {
            std::memcpy(line, previousLine, static_cast<std::size_t>(plot.Width));
            continue;
        }
        const std::uint8_t* levels =
            &w.Levels[static_cast<std::size_t>(rows.First - w.FirstRow) * columnCount];
        if (rows.End - rows.First > 1) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::int64_t r = rows.First; r < rows.End; ++r) {
                const std::uint8_t* row = &w.Levels[static_cast<std::size_t>(r - w.FirstRow) * columnCount];
                for (std::size_t c = 0; c < columnCount; ++c) sums[c] += scale.PowerOf(row[c]);
            }
            const auto count = static_cast<double>(rows.End - rows.First);
            for (std::size_t c = 0; c < columnCount; ++c) means[c] = scale.LevelOf(sums[c] / count);
            levels = means.data();
        }
        for (int x = 0; x < plot.Width; ++x) {
            const CellRange& cells = columns[static_cast<std::size_t>(x)];
            if (cells.Empty()) {
                line[x] = noData;
                continue;
            }
            std::uint8_t level = levels[cells.First];
            for (std::int64_t c = cells.First + 1; c < cells.End; ++c) level = std::max(level, levels[c]);
            line[x] = colour[level];
        }
        previousRows = rows;
        previousLine = line;
    }
}

// ---- Marks on the cells.

// Track points further apart than this are a tone lost and found again,
// not one to join with a line.
constexpr double TrackGapSeconds = 1.5;

void DrawTrack(const Waterfall& w, const Mapping& m, Canvas& plot) {
    const TonePoint* previous = nullptr;
    for (const TonePoint& point : w.Track) {
        const bool joined = previous != nullptr && point.Seconds >= previous->Seconds &&
                            point.Seconds - previous->Seconds <= TrackGapSeconds;
        if (joined && point.Seconds >= m.View.FromSeconds && previous->Seconds <= m.View.ToSeconds) {
            plot.Line(m.X(previous->Hz), m.Y(previous->Seconds), m.X(point.Hz), m.Y(point.Seconds),
                      Ink::Track);
        } else if (!joined) {
            plot.Point(m.X(point.Hz), m.Y(point.Seconds), Ink::Track);
        }
        previous = &point;
    }
}

// A tone considered: a short stroke either side of it, leaving the tone
// itself in view.
void DrawCandidates(const Waterfall& w, const Mapping& m, Canvas& plot) {
    constexpr int Inner = 3;
    constexpr int Outer = 8;
    for (const TonePoint& tone : w.Candidates) {
        const int x = m.X(tone.Hz);
        const int y = m.Y(tone.Seconds);
        for (int thickness = 0; thickness < 2; ++thickness) {
            plot.Fill({x - Outer, y + thickness, Outer - Inner + 1, 1}, Ink::Candidate);
            plot.Fill({x + Inner, y + thickness, Outer - Inner + 1, 1}, Ink::Candidate);
        }
    }
}

// Each span as a box on its tone, its number beside it on a dark plate; a
// number that would cover one already drawn is left out (zoom in to read it).
void DrawRecords(const Waterfall& w, std::span<const int> numbers, const Mapping& m, int scale,
                 Canvas& plot) {
    std::vector<PixelRect> plates;
    for (std::size_t k = 0; k < w.Records.size(); ++k) {
        const PixelRect box = SpanBox(w.Records[k], m);
        if (!Overlap(box, m.Plot)) continue;
        plot.Outline(box, Ink::Record);
        const int number = k < numbers.size() ? numbers[k] : 0;
        if (number <= 0) continue;
        // Appended: GCC 12 warns falsely (-Wrestrict) on "#" + a number's text.
        const std::string text = std::string("#").append(std::to_string(number));
        const int width = TextWidth(text, scale);
        const int height = GlyphHeight * scale;
        int x = box.Left + box.Width + 2 + scale;
        if (x + width + scale > m.Plot.Left + m.Plot.Width) x = box.Left - 2 - scale - width;
        const int y = std::max(box.Top, m.Plot.Top + scale);
        const PixelRect plate = Grown({x, y, width, height}, scale);
        if (std::any_of(plates.begin(), plates.end(), [&](const PixelRect& p) { return Overlap(p, plate); }))
            continue;
        plates.push_back(plate);
        plot.Fill(plate, Ink::LabelPlate);
        plot.Text(x, y, text, scale, Ink::RecordText);
    }
}

// ---- Axes.

// The smallest step of `steps` whose ticks lie at least minimumGap pixels apart.
template <std::size_t N>
double StepFor(const std::array<double, N>& steps, double unitsPerPixel, int minimumGap) {
    for (const double step : steps) {
        if (step / unitsPerPixel >= minimumGap) return step;
    }
    return steps[N - 1];
}

constexpr std::array<double, 4> HzSteps = {100.0, 250.0, 500.0, 1000.0};
// Round UTC times; a day at most, for recordings of many hours.
constexpr std::array<double, 9> TimeSteps = {10.0,   60.0,    300.0,   600.0,  3600.0,
                                             7200.0, 21600.0, 43200.0, 86400.0};

std::string TwoDigits(std::int64_t value) {
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// "14:05" or, for ticks closer than a minute, "14:05:30".
std::string ClockText(std::int64_t utc, bool withSeconds) {
    constexpr std::int64_t Day = 86400;
    const std::int64_t ofDay = ((utc % Day) + Day) % Day;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a + ":" + b.
    std::string text = TwoDigits(ofDay / 3600);
    text.append(":").append(TwoDigits(ofDay / 60 % 60));
    if (withSeconds) text.append(":").append(TwoDigits(ofDay % 60));
    return text;
}

void DrawFrequencyAxis(const Mapping& m, const Layout& layout, Canvas& all, int width) {
    const int s = layout.Scale;
    const int minimumGap = TextWidth("0000", s) + 3 * Advance * s;
    const double step = StepFor(HzSteps, m.HzPerPixel, minimumGap);
    std::vector<std::pair<int, double>> ticks;  // pixel, Hz
    for (double hz = std::ceil(m.View.FromHz / step) * step; hz <= m.View.ToHz + 1e-9; hz += step) {
        const int x = std::min(m.X(hz), m.Plot.Left + m.Plot.Width - 1);
        all.Fill({x, m.Plot.Top - 1 - TickLength, 1, TickLength}, Ink::Tick);
        ticks.emplace_back(x, hz);
    }
    // Right to left, so the unit goes with the highest label and a label
    // that would touch the one to its right is the one left out.
    const int y = Pad;
    int limit = width;
    for (auto tick = ticks.rbegin(); tick != ticks.rend(); ++tick) {
        std::string text = std::to_string(static_cast<long long>(std::lround(tick->second)));
        if (tick == ticks.rbegin()) text += " Hz";
        const int textWidth = TextWidth(text, s);
        const int x = std::max(0, std::min(tick->first - textWidth / 2, width - textWidth - 1));
        if (x + textWidth + Advance * s > limit && tick != ticks.rbegin()) continue;
        all.Text(x, y, text, s, Ink::Text);
        limit = x;
    }
}

void DrawTimeAxis(const Mapping& m, const Layout& layout, Canvas& all, std::int64_t startUtc, int height) {
    const int s = layout.Scale;
    all.Text(Pad, Pad, "UTC", s, Ink::Text);
    const double step = StepFor(TimeSteps, m.SecondsPerPixel, 3 * layout.TextHeight);
    const auto start = static_cast<double>(startUtc);
    const double first = std::ceil((start + m.View.FromSeconds) / step) * step;
    const int right = m.Plot.Left - 1 - TickLength - Pad;
    for (double utc = first; utc - start <= m.View.ToSeconds; utc += step) {
        const int y = std::min(m.Y(utc - start), m.Plot.Top + m.Plot.Height - 1);
        all.Fill({m.Plot.Left - 1 - TickLength, y, TickLength, 1}, Ink::Tick);
        const std::string text = ClockText(static_cast<std::int64_t>(utc), step < 60.0);
        // Kept whole inside the picture, though a label may reach into the top margin.
        const int top = std::max(m.Plot.Top - layout.TextHeight / 2,
                                 std::min(y - layout.TextHeight / 2, height - layout.TextHeight - 1));
        all.Text(right - TextWidth(text, s), top, text, s, Ink::Text);
    }
}

}  // namespace

WaterfallView WholeView(const Waterfall& waterfall) {
    WaterfallView view;
    if (waterfall.Rows() > 0 && waterfall.RowSeconds > 0) {
        view.FromSeconds = waterfall.RowStart(waterfall.FirstRow);
        view.ToSeconds = waterfall.RowStart(waterfall.FirstRow + waterfall.Rows());
    }
    return view;
}

WaterfallView ZoomedView(const WaterfallView& view, double anchorSeconds, double factor,
                         const WaterfallView& whole) {
    const double wholeLength = whole.Seconds();
    const double length =
        std::clamp(view.Seconds() * factor, std::min(MinimumViewSeconds, wholeLength), wholeLength);
    const double part = view.Seconds() > 0 ? (anchorSeconds - view.FromSeconds) / view.Seconds() : 0.5;
    const double from =
        std::clamp(anchorSeconds - part * length, whole.FromSeconds, whole.ToSeconds - length);
    WaterfallView zoomed = view;
    zoomed.FromSeconds = from;
    zoomed.ToSeconds = from + length;
    return zoomed;
}

WaterfallView PannedView(const WaterfallView& view, double seconds, const WaterfallView& whole) {
    const double length = std::min(view.Seconds(), whole.Seconds());
    const double from = std::clamp(view.FromSeconds + seconds, whole.FromSeconds, whole.ToSeconds - length);
    WaterfallView panned = view;
    panned.FromSeconds = from;
    panned.ToSeconds = from + length;
    return panned;
}

PixelRect PlotArea(int width, int height) { return LayoutFor(width, height).Plot; }

std::uint8_t LevelIndex(std::uint8_t level) {
    return static_cast<std::uint8_t>((level * (MapColours - 1) + 127) / 255);
}

PaletteImage RenderWaterfall(const Waterfall& waterfall, const WaterfallView& view, int width, int height,
                             std::int64_t startUtc, std::span<const int> recordNumbers) {
    PaletteImage image;
    image.Width = std::max(width, 0);
    image.Height = std::max(height, 0);
    image.Palette = MakePalette();
    image.Indices.assign(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height),
                         IndexOf(Ink::Margin));
    const std::optional<Mapping> mapping = MappingFor(view, width, height);
    if (!mapping) return image;
    const Mapping& m = *mapping;
    const Layout layout = LayoutFor(width, height);

    DrawCells(waterfall, m, image);
    Canvas plot(image, m.Plot);
    DrawCandidates(waterfall, m, plot);
    DrawTrack(waterfall, m, plot);
    DrawRecords(waterfall, recordNumbers, m, layout.Scale, plot);

    Canvas all(image, {0, 0, width, height});
    all.Outline(Grown(m.Plot, 1), Ink::Tick);
    DrawFrequencyAxis(m, layout, all, width);
    DrawTimeAxis(m, layout, all, startUtc, height);
    return image;
}

WaterfallHit HitTest(const Waterfall& waterfall, const WaterfallView& view, int width, int height, int x,
                     int y) {
    WaterfallHit hit;
    const std::optional<Mapping> mapping = MappingFor(view, width, height);
    if (!mapping || !mapping->Plot.Contains(x, y)) return hit;
    const Mapping& m = *mapping;
    hit.InPlot = true;
    hit.Seconds = view.FromSeconds + (y - m.Plot.Top + 0.5) * m.SecondsPerPixel;
    hit.Hz = view.FromHz + (x - m.Plot.Left + 0.5) * m.HzPerPixel;
    // A couple of pixels of slack around the outline; the span drawn last
    // (on top) wins where two meet.
    constexpr int Slack = 2;
    for (std::size_t k = waterfall.Records.size(); k-- > 0;) {
        if (Grown(SpanBox(waterfall.Records[k], m), Slack).Contains(x, y)) {
            hit.Record = k;
            break;
        }
    }
    return hit;
}

PictureSize WholeRecordingSize(const Waterfall& waterfall) {
    constexpr int Width = 1200;
    constexpr double PixelsPerSecond = 2.0;
    constexpr int MinimumPlotHeight = 120;   // a minute
    constexpr int MaximumPlotHeight = 7200;  // an hour
    constexpr int Tall = 100000;             // only for the margins' size
    const double seconds = WholeView(waterfall).Seconds();
    const int plot = static_cast<int>(std::clamp(std::ceil(seconds * PixelsPerSecond),
                                                 double{MinimumPlotHeight}, double{MaximumPlotHeight}));
    return {Width, plot + Tall - LayoutFor(Width, Tall).Plot.Height};
}

std::string WriteWaterfallPng(const std::filesystem::path& path, const Waterfall& waterfall,
                              std::int64_t startUtc, std::span<const int> recordNumbers) {
    const PictureSize size = WholeRecordingSize(waterfall);
    const PaletteImage image =
        RenderWaterfall(waterfall, WholeView(waterfall), size.Width, size.Height, startUtc, recordNumbers);
    std::string bytes;
    if (const std::string failure = EncodePalettePng(image, bytes); !failure.empty()) {
        return "cannot write " + path.string() + ": " + failure;
    }
    const AtomicFileResult written = ReplaceFileAtomically(path.string(), bytes);
    return written.Written() ? std::string() : "cannot write " + path.string() + ": " + written.Error;
}

}  // namespace orvalt::session
