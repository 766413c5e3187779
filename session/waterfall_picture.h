// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall as a palette picture, one renderer for the Signal window and
// for orvalt-decode's PNG so both show the same: the cells through a colour
// map, the followed tone, the tones considered, each copied record's span
// with its number, a frequency axis in Hz and a time axis in UTC with text
// in a small built-in font. Plus the way back from a pixel to its time,
// frequency and record span, for clicks on the window's picture.
//
// Frequency runs across and time runs down, newest at the bottom, as the
// waterfalls of CW programs scroll: the tones read as vertical traces at
// their pitch, a live minute scrolls up like text, and a long recording
// becomes a page as tall as its length at a width that fits a screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "colour_reduction.h"
#include "waterfall.h"

namespace orvalt::session {

// What part of the picture is shown: seconds from the start of the sound
// (top to bottom) and Hz (left to right); From < To for both.
struct WaterfallView {
    double FromSeconds = 0.0;
    double ToSeconds = 60.0;
    double FromHz = 0.0;
    double ToHz = audio::Waterfall::TopHz;

    double Seconds() const { return ToSeconds - FromSeconds; }
    bool operator==(const WaterfallView&) const = default;
};

// Every row the picture holds, 0 Hz to TopHz; a minute from 0 s when it
// holds none, so an empty picture still gets its axes.
WaterfallView WholeView(const audio::Waterfall& waterfall);

// The narrowest time span zooming reaches: a few characters of the beacon.
inline constexpr double MinimumViewSeconds = 10.0;

// `view` scaled in time by `factor` (< 1 zooms in) around `anchorSeconds`,
// which keeps its place; never narrower than MinimumViewSeconds (nor than
// `whole`) nor wider than `whole`, and kept inside it. Frequencies stay.
WaterfallView ZoomedView(const WaterfallView& view, double anchorSeconds, double factor,
                         const WaterfallView& whole);
// `view` moved by `seconds` (> 0: later), stopped at the ends of `whole`.
WaterfallView PannedView(const WaterfallView& view, double seconds, const WaterfallView& whole);

struct PixelRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool Contains(int x, int y) const {
        return x >= Left && x < Left + Width && y >= Top && y < Top + Height;
    }
};

// Where the cells lie in a picture of this size; the axes take the margins.
PixelRect PlotArea(int width, int height);

// The palette: the colour map's entries first, dark blue through yellow to
// white, then the colours of the marks and axes.
inline constexpr int MapColours = 240;
enum class Ink : std::uint8_t {
    Margin = MapColours,  // around the plot
    Text,                 // axis labels
    Tick,                 // axis ticks and the plot's frame
    NoData,               // times and frequencies the picture holds no cells for
    Track,                // the followed tone
    Candidate,            // a tone considered
    Record,               // a copied record's span
    RecordText,           // its number
    LabelPlate,           // behind a number, so it reads on any cell
};
inline constexpr int PaletteSize = static_cast<int>(Ink::LabelPlate) + 1;

// The palette index a cell of this level is drawn in.
std::uint8_t LevelIndex(std::uint8_t level);

// The picture of `view` at width x height pixels. startUtc is the sound's
// start, UTC seconds, for the time labels. recordNumbers runs parallel to
// waterfall.Records: the number drawn beside each span, 0 for none (missing
// entries count as 0). A size too small for the axes gives a picture of
// margin only.
PaletteImage RenderWaterfall(const audio::Waterfall& waterfall, const WaterfallView& view, int width,
                             int height, std::int64_t startUtc, std::span<const int> recordNumbers);

// What lies under a pixel of a picture RenderWaterfall made with the same
// view and size.
struct WaterfallHit {
    bool InPlot = false;   // on the cells, not on an axis; the rest holds only then
    double Seconds = 0.0;  // of the sound, at the pixel's centre
    double Hz = 0.0;
    std::optional<std::size_t> Record;  // index into waterfall.Records whose span is there
};
WaterfallHit HitTest(const audio::Waterfall& waterfall, const WaterfallView& view, int width, int height,
                     int x, int y);

// A whole recording as orvalt-decode writes it: 1200 pixels wide, two pixel
// rows a second (one hour at most: longer recordings are squeezed into that
// height, shorter ones are never less than a minute's).
struct PictureSize {
    int Width = 0;
    int Height = 0;
};
PictureSize WholeRecordingSize(const audio::Waterfall& waterfall);

// Renders the whole recording at WholeRecordingSize and replaces path with
// the PNG in one step. Returns an empty string when written, else why not.
std::string WriteWaterfallPng(const std::filesystem::path& path, const audio::Waterfall& waterfall,
                              std::int64_t startUtc, std::span<const int> recordNumbers);

}  // namespace orvalt::session
