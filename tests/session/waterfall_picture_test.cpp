// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall picture: a cell lands at the pixel of its time and
// frequency whatever the zoom, the axes tick at round UTC times and round
// frequencies, marks stay inside the plot, a span's number is drawn, the
// hit test finds a span and the time and frequency under a pixel, zoom and
// pan stay inside the picture, and the PNG is written or its failure told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "converter_testkit.h"
#include "waterfall_picture.h"
#include "waterfall_testkit.h"

namespace orvalt::session {
namespace {

using audio::Waterfall;

// 2024-05-01T12:00:07Z: not on a round minute, so ticks at round sound
// seconds would be wrong.
constexpr std::int64_t StartUtc = 1714564807;

// A silent picture of `seconds` at 0.25 s rows and 15.625 Hz columns.
Waterfall Quiet(double seconds, std::int64_t firstRow = 0) {
    // Renders hand-built waterfalls and inspects the image's palette indices pixel by pixel. Where
    // a time and frequency must land is predicted from the view's proportions alone, through
    // PlotArea and PixelOf. Quiet gives an all-zero picture whose cells the tests light with
    // SetCell, which takes absolute row numbers and subtracts FirstRow. WithOneSpan adds one span,
    // track and candidate for the mark and hit tests. The tick helpers read Tick ink three pixels
    // outside the plot's left and top edges and compare it with round UTC times counted from
    // StartUtc, while other tests cover zoom and pan limits, tiny pictures, and PNGs written and
    // read back or refused.
    Waterfall w;
    w.RowSeconds = 0.25;
    w.Columns = 192;
    w.ColumnHz = Waterfall::TopHz / w.Columns;
    w.FirstRow = firstRow;
    // Truncated to whole rows, so a minute gives 240 rows of 192 cells, all zero.
    w.Levels.assign(static_cast<std::size_t>(seconds / w.RowSeconds) * 192, 0);
    return w;
}

void SetCell(Waterfall& w, std::int64_t row, int column, std::uint8_t level) {
    // A row before FirstRow would fall outside Levels, so callers pass rows from FirstRow on.
    w.Levels[static_cast<std::size_t>(row - w.FirstRow) * static_cast<std::size_t>(w.Columns) +
             static_cast<std::size_t>(column)] = level;
}

// Indices run row by row, Width to a row.
std::uint8_t At(const PaletteImage& image, int x, int y) {
    return image.Indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) +
                         static_cast<std::size_t>(x)];
}

// An ink's enum value is its palette index.
std::uint8_t IndexOf(Ink ink) { return static_cast<std::uint8_t>(ink); }

// Counts over a half-open rectangle given by its corner, width and height.
int Count(const PaletteImage& image, const PixelRect& area, Ink ink) {
    int count = 0;
    for (int y = area.Top; y < area.Top + area.Height; ++y) {
        for (int x = area.Left; x < area.Left + area.Width; ++x) count += At(image, x, y) == IndexOf(ink);
    }
    return count;
}

// The pixel holding a time and frequency, by the plot's own proportions.
struct Pixel {
    int X;
    int Y;
};
// Floor picks the pixel holding the value: 1500 Hz in a 0 to 3000 Hz view across a 400-pixel plot
// lands at Left + 200.
Pixel PixelOf(const WaterfallView& view, const PixelRect& plot, double seconds, double hz) {
    return {
        plot.Left + static_cast<int>(std::floor((hz - view.FromHz) / (view.ToHz - view.FromHz) * plot.Width)),
        plot.Top + static_cast<int>(std::floor((seconds - view.FromSeconds) / view.Seconds() * plot.Height))};
}

TEST(WaterfallPicture, ABrightCellLandsAtItsTimeAndFrequency) {
    struct Case {
        const char* Name;
        double Seconds;  // of the picture
        std::int64_t FirstRow;
        std::int64_t Row;  // the first bright one
        int Rows;          // bright from Row on
        int Column;
        WaterfallView View;
        int Width;
        int Height;
    };
    // ZoomedInTime's row 1210 is at 302.5 s, inside 300 to 310 s. LiveMinute's picture starts at
    // row 2400, 600 s, so its row 2500 is at 625 s. LastRowAndColumn lights row 239 and column
    // 191, the last cell of a minute.
    const Case cases[] = {
        {"Whole", 60, 0, 100, 1, 64, {0, 60, 0, 3000}, 500, 300},
        {"ZoomedInTime", 600, 0, 1210, 1, 64, {300, 310, 0, 3000}, 500, 300},
        {"ZoomedInFrequency", 60, 0, 100, 1, 70, {0, 60, 1000, 1200}, 500, 300},
        // 45 minutes in 278 pixel rows, 39 rows a pixel: 30 s cover whole pixels.
        {"ManyRowsAPixel", 2700, 0, 5003, 120, 64, {0, 2700, 0, 3000}, 500, 300},
        {"LiveMinute", 60, 2400, 2500, 1, 150, {600, 660, 0, 3000}, 900, 400},
        {"LastRowAndColumn", 60, 0, 239, 1, 191, {0, 60, 0, 3000}, 500, 300},
    };
    for (const Case& c : cases) {
        Waterfall w = Quiet(c.Seconds, c.FirstRow);
        for (int r = 0; r < c.Rows; ++r) SetCell(w, c.Row + r, c.Column, 255);
        const PaletteImage image = RenderWaterfall(w, c.View, c.Width, c.Height, StartUtc, {});
        const PixelRect plot = PlotArea(c.Width, c.Height);
        // The middle of the lit block: Whole's row 100 gives (100 + 0.5) × 0.25 = 25.125 s, and
        // column 64 gives 64.5 columns' worth of hertz.
        const double seconds = (static_cast<double>(c.Row) + c.Rows / 2.0) * w.RowSeconds;
        const double hz = (c.Column + 0.5) * w.ColumnHz;
        const Pixel p = PixelOf(c.View, plot, seconds, hz);
        EXPECT_EQ(At(image, p.X, p.Y), LevelIndex(255)) << c.Name;
        // Nothing else is bright: the cells' footprint, not a smear.
        const double columnPixels = w.ColumnHz / (c.View.ToHz - c.View.FromHz) * plot.Width;
        const double rowPixels = c.Rows * w.RowSeconds / c.View.Seconds() * plot.Height;
        int bright = 0;
        for (int y = plot.Top; y < plot.Top + plot.Height; ++y) {
            for (int x = plot.Left; x < plot.Left + plot.Width; ++x) {
                if (At(image, x, y) != LevelIndex(255)) continue;
                ++bright;
                // One pixel of slack is allowed where a cell is smaller than a pixel.
                EXPECT_LE(std::abs(x - p.X), std::max(1.0, columnPixels)) << c.Name;
                EXPECT_LE(std::abs(y - p.Y), std::max(1.0, rowPixels)) << c.Name;
            }
        }
        EXPECT_GT(bright, 0) << c.Name;
    }
}

TEST(WaterfallPicture, APixelOverManyRowsShowsTheirPowerMeanAndOverManyColumnsTheStrongest) {
    // A minute in 20 pixel rows and 40 pixel columns: 12 rows and about 5 columns a pixel.
    Waterfall w = Quiet(60);
    for (std::int64_t row = 0; row < 240; ++row) {
        // Levels 200 and 0 alternate, so each pixel row holds six of each.
        SetCell(w, row, 10, row % 2 == 0 ? 200 : 0);  // keyed every other row
        SetCell(w, row, 100, 120);                    // one column among quiet ones
    }
    // The margins are the picture size less the plot, so adding those of a larger picture to 40
    // and 20 gives a plot of exactly 40 by 20, which the asserts confirm.
    const int width = 40 + 400 - PlotArea(400, 400).Width;
    const int height = 20 + 400 - PlotArea(width, 400).Height;
    const PixelRect plot = PlotArea(width, height);
    ASSERT_EQ(plot.Width, 40);
    ASSERT_EQ(plot.Height, 20);
    // A view gives seconds from and to, then hertz from and to.
    const WaterfallView view{0, 60, 0, 3000};
    const PaletteImage image = RenderWaterfall(w, view, width, height, StartUtc, {});
    for (int y = plot.Top; y < plot.Top + plot.Height; ++y) {
        // Half the power of 31.4 dB: 28.4 dB, level 181 (not the mean of
        // levels, 100, nor the strongest, 200).
        EXPECT_EQ(At(image, PixelOf(view, plot, 0, 10.5 * w.ColumnHz).X, y), LevelIndex(181)) << y;
        // One bright column among quiet ones keeps its own level, 120, because the strongest
        // column under a pixel wins.
        EXPECT_EQ(At(image, PixelOf(view, plot, 0, 100.5 * w.ColumnHz).X, y), LevelIndex(120)) << y;
    }
}

TEST(WaterfallPicture, TimesAndFrequenciesWithoutCellsShowAsSuch) {
    const Waterfall w = Quiet(60);
    // 30 s before the sound to 30 s into it, and up to 3600 Hz.
    const PaletteImage image = RenderWaterfall(w, {-30, 30, 0, 3600}, 500, 300, StartUtc, {});
    const PixelRect plot = PlotArea(500, 300);
    // The top lies before the sound begins, so it has no cells.
    EXPECT_EQ(At(image, plot.Left + 10, plot.Top + 5), IndexOf(Ink::NoData));
    // The right edge lies beyond the picture's highest column, so it has none either.
    EXPECT_EQ(At(image, plot.Left + plot.Width - 5, plot.Top + plot.Height - 5), IndexOf(Ink::NoData));
    // Inside both, a quiet cell shows as level 0, not as no data.
    EXPECT_EQ(At(image, plot.Left + 10, plot.Top + plot.Height - 5), LevelIndex(0));
}

TEST(WaterfallPicture, PicturesTooSmallForTheirTextStillComeOutWhole) {
    const Waterfall w = testkit::MakeSyntheticWaterfall({});
    const std::vector<int> numbers = testkit::NumberRecords(w);
    struct Case {
        const char* Name;
        int Width;
        int Height;
    };
    // From no pixels at all to plots too thin or flat for their labels; every one must still hold
    // exactly Width × Height indices.
    const Case cases[] = {
        {"Nothing", 0, 0},    {"OnePixel", 1, 1},    {"MarginOnly", 40, 20},
        {"ThinPlot", 70, 30}, {"FlatPlot", 400, 26},
    };
    for (const Case& c : cases) {
        const PaletteImage image = RenderWaterfall(w, WholeView(w), c.Width, c.Height, StartUtc, numbers);
        EXPECT_EQ(image.Width, c.Width) << c.Name;
        EXPECT_EQ(image.Height, c.Height) << c.Name;
        ASSERT_EQ(image.Indices.size(), static_cast<std::size_t>(c.Width * c.Height)) << c.Name;
        const PixelRect plot = PlotArea(c.Width, c.Height);
        // With no room for a plot, every pixel is margin.
        if (plot.Width == 0) {
            EXPECT_EQ(Count(image, {0, 0, c.Width, c.Height}, Ink::Margin), c.Width * c.Height) << c.Name;
        }
        // The top row is never in the plot, whatever the size, so the hit test must say so.
        EXPECT_FALSE(HitTest(w, WholeView(w), c.Width, c.Height, c.Width / 2, 0).InPlot) << c.Name;
    }
}

// The y of every time tick: Tick ink just left of the plot's frame.
std::vector<int> TimeTicks(const PaletteImage& image, const PixelRect& plot) {
    std::vector<int> ys;
    for (int y = plot.Top; y < plot.Top + plot.Height; ++y) {
        // Reads the column three pixels left of the frame.
        if (At(image, plot.Left - 3, y) == IndexOf(Ink::Tick)) ys.push_back(y);
    }
    return ys;
}

std::vector<int> FrequencyTicks(const PaletteImage& image, const PixelRect& plot) {
    std::vector<int> xs;
    for (int x = plot.Left; x < plot.Left + plot.Width; ++x) {
        if (At(image, x, plot.Top - 3) == IndexOf(Ink::Tick)) xs.push_back(x);
    }
    return xs;
}

TEST(WaterfallPicture, TimeTicksAtRoundUtcTimesSpacedByTheSpanShown) {
    struct Case {
        const char* Name;
        WaterfallView View;
        int Width;
        int Height;
        double Step;  // seconds between ticks
    };
    // The step widens with the span shown and with a shorter plot: two hours get a tick every ten
    // minutes on a tall plot but only hourly on a short one.
    const Case cases[] = {
        {"HalfMinute", {100, 130, 0, 3000}, 900, 600, 10},
        {"TenMinutes", {0, 600, 0, 3000}, 900, 600, 60},
        {"FortyFiveMinutes", {0, 2700, 0, 3000}, 900, 600, 300},
        {"TwoHoursTall", {0, 7200, 0, 3000}, 900, 1000, 600},
        {"TwoHoursShort", {0, 7200, 0, 3000}, 900, 300, 3600},
    };
    for (const Case& c : cases) {
        const Waterfall w = Quiet(c.View.ToSeconds);
        const PaletteImage image = RenderWaterfall(w, c.View, c.Width, c.Height, StartUtc, {});
        const PixelRect plot = PlotArea(c.Width, c.Height);
        std::vector<int> expected;
        // The first round UTC time at or after the view's start: HalfMinute starts at StartUtc +
        // 100, whose next multiple of 10 is 103 s into the sound, so ticks sit at 103, 113 and 123
        // s.
        for (double utc = std::ceil((StartUtc + c.View.FromSeconds) / c.Step) * c.Step;
             utc - StartUtc <= c.View.ToSeconds; utc += c.Step) {
            const Pixel p = PixelOf(c.View, plot, utc - StartUtc, 0);
            // A tick at the view's very end is drawn on the plot's last row.
            expected.push_back(std::min(p.Y, plot.Top + plot.Height - 1));
        }
        EXPECT_EQ(TimeTicks(image, plot), expected) << c.Name;
    }
}

TEST(WaterfallPicture, FrequencyTicksAtRoundHertz) {
    struct Case {
        const char* Name;
        double FromHz;
        double ToHz;
        int Width;
        double Step;
    };
    // The step follows the pixels per hertz: the whole 3000 Hz gets 500 Hz in 900 pixels, 250 in
    // 1200 and 1000 in 300, and a 1000 Hz zoom gets 250.
    const Case cases[] = {
        {"WholeBandInTheWindow", 0, 3000, 900, 500},
        {"WholeBandInThePng", 0, 3000, 1200, 250},
        {"ZoomedToAKilohertz", 700, 1700, 900, 250},
        {"SmallPicture", 0, 3000, 300, 1000},
    };
    for (const Case& c : cases) {
        const WaterfallView view{0, 60, c.FromHz, c.ToHz};
        const PaletteImage image = RenderWaterfall(Quiet(60), view, c.Width, 400, StartUtc, {});
        const PixelRect plot = PlotArea(c.Width, 400);
        std::vector<int> expected;
        for (double hz = std::ceil(c.FromHz / c.Step) * c.Step; hz <= c.ToHz; hz += c.Step) {
            // Likewise a tick at the top frequency sits in the last column.
            expected.push_back(std::min(PixelOf(view, plot, 0, hz).X, plot.Left + plot.Width - 1));
        }
        EXPECT_EQ(FrequencyTicks(image, plot), expected) << c.Name;
    }
}

// One span on 1500 Hz from 20 s to 30 s of a minute, a track beside it and
// a tone considered at 25 s.
Waterfall WithOneSpan() {
    Waterfall w = Quiet(60);
    // A span is start, end and tone; track and candidate points are time and tone.
    w.Records = {{20.0, 30.0, 1500.0}};
    w.Track = {{19.5, 1500.0}, {19.75, 1500.0}, {20.0, 1500.0}};
    w.Candidates = {{25.0, 1500.0}};
    return w;
}

TEST(WaterfallPicture, ASpansNumberIsDrawnBesideIt) {
    struct Case {
        const char* Name;
        std::vector<int> Numbers;
        bool Drawn;
    };
    // A zero stands for no number, as does a missing entry.
    const Case cases[] = {
        {"Numbered", {12}, true},
        {"NumberZero", {0}, false},
        {"NoNumbers", {}, false},
    };
    const WaterfallView view{0, 60, 0, 3000};
    const PixelRect plot = PlotArea(500, 300);
    const Pixel top = PixelOf(view, plot, 20.0, 1500.0);
    for (const Case& c : cases) {
        const PaletteImage image = RenderWaterfall(WithOneSpan(), view, 500, 300, StartUtc, c.Numbers);
        // The span's top-left corner, at 20 s and 1500 Hz, always shows the box's Record ink,
        // numbered or not.
        EXPECT_EQ(At(image, top.X, top.Y), IndexOf(Ink::Record)) << c.Name;  // the box's top edge
        // Looks for number text in a 60 by 14 pixel area starting just above that corner.
        const int text = Count(image, {top.X, top.Y - 2, 60, 14}, Ink::RecordText);
        EXPECT_EQ(text > 0, c.Drawn) << c.Name << ": " << text;
    }
}

TEST(WaterfallPicture, NumbersThatWouldCoverEachOtherAreLeftOut) {
    Waterfall w = Quiet(60);
    // Two short spans close together on one tone: at a minute in 278 pixel
    // rows their numbers would overlap.
    w.Records = {{20.0, 21.0, 1500.0}, {21.5, 23.0, 1500.0}};
    const PaletteImage both =
        RenderWaterfall(w, {0, 60, 0, 3000}, 500, 300, StartUtc, std::vector<int>{7, 8});
    const PaletteImage first =
        RenderWaterfall(w, {0, 60, 0, 3000}, 500, 300, StartUtc, std::vector<int>{7, 0});
    // Leaving out the second number changes nothing, so at full view it was not drawn.
    EXPECT_EQ(both.Indices, first.Indices);
    // Zoomed in, both have room.
    const PaletteImage zoomed =
        RenderWaterfall(w, {15, 45, 0, 3000}, 500, 300, StartUtc, std::vector<int>{7, 8});
    const PaletteImage zoomedFirst =
        RenderWaterfall(w, {15, 45, 0, 3000}, 500, 300, StartUtc, std::vector<int>{7, 0});
    // With 30 s in the plot the spans lie far enough apart, so the second number is drawn.
    EXPECT_NE(zoomed.Indices, zoomedFirst.Indices);
}

TEST(WaterfallPicture, MarksOutsideTheViewStayOffTheAxes) {
    struct Case {
        const char* Name;
        WaterfallView View;
    };
    // The span, track and tone considered straddle each view's edge.
    const Case cases[] = {
        {"SpanStartsAbove", {25, 55, 0, 3000}},
        {"SpanEndsBelow", {0, 24, 0, 3000}},
        {"ToneLeftOfTheView", {0, 60, 1510, 2500}},
        {"ToneRightOfTheView", {0, 60, 500, 1490}},
    };
    const std::vector<int> numbers = {12};
    for (const Case& c : cases) {
        const PaletteImage image = RenderWaterfall(WithOneSpan(), c.View, 500, 300, StartUtc, numbers);
        const PixelRect plot = PlotArea(500, 300);
        for (const Ink mark : {Ink::Record, Ink::RecordText, Ink::Track, Ink::Candidate, Ink::LabelPlate}) {
            // Every mark ink must lie inside the plot, none spilling onto the axes or margins.
            const int inPlot = Count(image, plot, mark);
            EXPECT_EQ(Count(image, {0, 0, 500, 300}, mark), inPlot)
                << c.Name << " ink " << static_cast<int>(mark);
        }
        // The part of the span inside the view is still drawn.
        EXPECT_GT(Count(image, plot, Ink::Record), 0) << c.Name;
    }
}

TEST(WaterfallPicture, HitTestFindsTheSpanAndWhatLiesUnderAPixel) {
    const Waterfall w = WithOneSpan();
    const WaterfallView view{0, 60, 0, 3000};
    const PixelRect plot = PlotArea(500, 300);
    // One pixel's worth of seconds and of hertz, the tolerance for the hit test's answers.
    const double secondsPerPixel = view.Seconds() / plot.Height;
    const double hzPerPixel = 3000.0 / plot.Width;
    struct Case {
        const char* Name;
        double Seconds;
        double Hz;
        bool InPlot;
        bool OnSpan;
    };
    // The span's start counts as on it; a negative frequency lands left of the plot and a negative
    // time above it, both outside.
    const Case cases[] = {
        {"InsideTheSpan", 25.0, 1500.0, true, true},
        {"OnItsEdgeInTime", 20.0, 1500.0, true, true},
        {"BesideItInFrequency", 25.0, 1600.0, true, false},
        {"AfterIt", 35.0, 1500.0, true, false},
        {"FarOff", 50.0, 400.0, true, false},
        {"OnTheTimeAxis", 25.0, -200.0, false, false},
        {"OnTheFrequencyAxis", -5.0, 1500.0, false, false},
    };
    for (const Case& c : cases) {
        const Pixel p = PixelOf(view, plot, c.Seconds, c.Hz);
        const WaterfallHit hit = HitTest(w, view, 500, 300, p.X, p.Y);
        EXPECT_EQ(hit.InPlot, c.InPlot) << c.Name;
        if (!c.InPlot) continue;
        EXPECT_NEAR(hit.Seconds, c.Seconds, secondsPerPixel) << c.Name;
        EXPECT_NEAR(hit.Hz, c.Hz, hzPerPixel) << c.Name;
        // The span found is its index in Records, 0 here.
        EXPECT_EQ(hit.Record, c.OnSpan ? std::optional<std::size_t>(0) : std::nullopt) << c.Name;
    }
}

TEST(WaterfallPicture, ZoomAndPanStayInsideThePicture) {
    // The bounds that every zoomed or panned view must stay within.
    const WaterfallView whole{0, 600, 0, 3000};
    struct Case {
        const char* Name;
        WaterfallView View;
        double Anchor;  // zoom: the time kept in place
        double Factor;  // zoom: 0 pans instead
        double Pan;
        double From;
        double To;
    };
    // Zoom scales the width by Factor and keeps Anchor at the same fraction of it: 150, a quarter
    // of 0 to 600, stays a quarter into 300 s, giving 75 to 375. A view pushed past the end moves
    // back, so 500 to 600 doubled around 590 would be 410 to 610 and becomes 400 to 600, while a 2
    // s result is widened to 10 s.
    const Case cases[] = {
        {"ZoomInAroundTheMiddle", whole, 300, 0.5, 0, 150, 450},
        {"ZoomInKeepsTheAnchorsPlace", whole, 150, 0.5, 0, 75, 375},
        {"NoNarrowerThanTheMinimum", {100, 120, 0, 3000}, 110, 0.1, 0, 105, 115},
        {"NoWiderThanTheWhole", {100, 400, 0, 3000}, 250, 4.0, 0, 0, 600},
        {"ZoomOutStopsAtTheEnd", {500, 600, 0, 3000}, 590, 2.0, 0, 400, 600},
        {"PanLater", {100, 200, 0, 3000}, 0, 0, 50, 150, 250},
        {"PanStopsAtTheStart", {100, 200, 0, 3000}, 0, 0, -500, 0, 100},
        {"PanStopsAtTheEnd", {100, 200, 0, 3000}, 0, 0, 500, 500, 600},
    };
    for (const Case& c : cases) {
        const WaterfallView v =
            c.Factor > 0 ? ZoomedView(c.View, c.Anchor, c.Factor, whole) : PannedView(c.View, c.Pan, whole);
        EXPECT_DOUBLE_EQ(v.FromSeconds, c.From) << c.Name;
        EXPECT_DOUBLE_EQ(v.ToSeconds, c.To) << c.Name;
        // Neither zoom nor pan moves the frequency range.
        EXPECT_EQ(v.FromHz, c.View.FromHz) << c.Name;
    }
}

TEST(WaterfallPng, AWholeRecordingIsWrittenAndReadsBack) {
    struct Case {
        const char* Name;
        double Seconds;
        int PlotHeight;  // two pixel rows a second, a minute to an hour
    };
    // Ten seconds is raised to a minute's 120 rows, and two hours is capped at an hour's 7200.
    const Case cases[] = {
        {"TenSeconds", 10, 120},
        {"TenMinutes", 600, 1200},
        {"FortyFiveMinutes", 2700, 5400},
        {"TwoHours", 7200, 7200},
    };
    testkit::TemporaryFolder folder;
    for (const Case& c : cases) {
        testkit::SyntheticPass pass;
        pass.Seconds = c.Seconds;
        const Waterfall w = testkit::MakeSyntheticWaterfall(pass);
        const PictureSize size = WholeRecordingSize(w);
        // The width stays at 1200 whatever the length.
        EXPECT_EQ(size.Width, 1200) << c.Name;
        EXPECT_EQ(PlotArea(size.Width, size.Height).Height, c.PlotHeight) << c.Name;

        const std::filesystem::path path = folder.Path() / (std::string(c.Name) + ".png");
        // An empty answer means the PNG was written; any other text is its error.
        ASSERT_EQ(WriteWaterfallPng(path, w, StartUtc, testkit::NumberRecords(w)), "") << c.Name;
        const testkit::PngReadBack png = testkit::ReadPngBack(path);
        ASSERT_EQ(png.Error, "") << c.Name;
        // The PNG keeps its palette: indexed, with PaletteSize entries.
        EXPECT_TRUE(png.Indexed) << c.Name;
        EXPECT_EQ(png.PaletteEntries, PaletteSize) << c.Name;
        EXPECT_EQ(png.Image.Width, size.Width) << c.Name;
        EXPECT_EQ(png.Image.Height, size.Height) << c.Name;
    }
}

TEST(WaterfallPng, AFolderThatIsAFileIsToldAndNothingWritten) {
    testkit::TemporaryFolder folder;
    const std::filesystem::path file = folder.Path() / "plain";
    std::ofstream(file) << "text";
    // A plain file used as a folder, so nothing can be made beneath it.
    const std::filesystem::path path = file / "waterfall.png";
    const Waterfall w = testkit::MakeSyntheticWaterfall({});
    const std::string error = WriteWaterfallPng(path, w, StartUtc, {});
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // The error names the path and carries the system's reason.
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    // The error_code form of exists does not throw when a parent is a plain file.
    std::error_code ignored;
    EXPECT_FALSE(std::filesystem::exists(path, ignored));
}

}  // namespace
}  // namespace orvalt::session
