// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour_reduction.h"

#include <algorithm>
#include <bit>
#include <memory>

#include <libimagequant.h>

namespace orvalt {
namespace {

// A colour that covers at least 1/200 of the picture (0.5 %) is a flat area:
// window backgrounds, boxes, buttons. Such colours are handed to the quantiser
// as fixed palette entries so that they come out exactly, never as a near shade.
constexpr std::uint64_t FlatAreaShareDivisor = 200;
// Fixed entries never take more than a quarter of the palette, so that the
// quantiser keeps room for the anti-aliased text and the chart.
constexpr int FixedShareDivisor = 4;

// libimagequant speed 1 (slowest) to 10. On the window picture's thousand
// colours speeds 1 to 4 give the same error; its default 4 keeps the time of a
// photo-like picture with half a million colours within reason.
constexpr int QuantiserSpeed = 4;

// A picture with more colours is pre-reduced before quantising. libimagequant
// itself takes at most 2^23 - 1 colours, and its time and memory grow with
// their number: measured on a picture of 2^23 + 1 colours, 26 s and 1.2 GB
// unreduced, 13 s at a limit of 2^23, 3 s at 2^18. Dropping bits down to 2^18
// costs a 256-colour palette nothing visible: its own steps are far coarser.
constexpr std::size_t MaxQuantiserColours = std::size_t{1} << 18;

// The distinct colours are mapped to the palette as a picture of rows this
// wide; one row of millions of pixels would exceed the library's row limit.
constexpr std::size_t ColourRowWidth = 4096;

// Drops the low bits of each channel; what is kept is the middle of the
// dropped range, the least-error stand-in for every value in it.
struct ChannelReduction {
    std::uint8_t Mask = 0xFF;
    std::uint8_t Middle = 0;

    static ChannelReduction DroppingBits(int bits) {
        const auto mask = static_cast<std::uint8_t>(0xFFu << bits);
        return {mask, static_cast<std::uint8_t>((0xFFu & ~static_cast<unsigned>(mask)) >> 1)};
    }
    std::uint32_t Apply(std::uint8_t channel) const { return (channel & Mask) | Middle; }
};

std::uint32_t PixelKey(const std::uint8_t* p, ChannelReduction reduction = {}) {
    // Bit 24 set marks a used slot, so black is a key like any other.
    return 0x1000000u | (reduction.Apply(p[0]) << 16) | (reduction.Apply(p[1]) << 8) | reduction.Apply(p[2]);
}

PaletteColour KeyColour(std::uint32_t key) {
    return {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
            static_cast<std::uint8_t>(key)};
}

// Counts the pixels of every distinct colour and numbers the colours in the
// order they first occur. Open addressing with linear probing, kept at most
// half full.
class ColourHistogram {
  public:
    struct Entry {
        std::uint32_t Key = 0;  // 0: free slot
        std::uint32_t Order = 0;
        std::uint64_t Count = 0;
    };

    void Add(std::uint32_t key, std::uint64_t count) {
        Entry& entry = slots_[Find(key)];
        if (entry.Key == 0) {
            entry.Key = key;
            entry.Order = static_cast<std::uint32_t>(size_++);
            if (size_ * 2 > slots_.size()) {
                Grow();
                slots_[Find(key)].Count += count;
                return;
            }
        }
        entry.Count += count;
    }

    // The entry of a key that was added.
    const Entry& Lookup(std::uint32_t key) const { return slots_[Find(key)]; }

    std::size_t Size() const { return size_; }

    // Every colour, in the order of first occurrence.
    std::vector<Entry> Entries() const {
        std::vector<Entry> used(size_);
        for (const Entry& e : slots_) {
            if (e.Key != 0) {
                used[e.Order] = e;
            }
        }
        return used;
    }

  private:
    std::size_t Find(std::uint32_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = (key * 0x9E3779B1u) & mask;
        while (slots_[at].Key != 0 && slots_[at].Key != key) {
            at = (at + 1) & mask;
        }
        return at;
    }

    void Grow() {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Entry& e : old) {
            if (e.Key != 0) {
                slots_[Find(e.Key)] = e;
            }
        }
    }

    // A window picture has about a thousand colours: no growth needed for it.
    static constexpr std::size_t InitialSlots = 4096;
    std::vector<Entry> slots_ = std::vector<Entry>(InitialSlots);
    std::size_t size_ = 0;
};

// Which of the 2^24 colours occur, one bit each: 2 MiB whatever the picture,
// where a histogram of millions of colours would take hundreds of megabytes.
class ColourSet {
  public:
    void Insert(std::uint32_t colour) { bits_[colour >> 6] |= std::uint64_t{1} << (colour & 63u); }

    // The number of distinct colours left after dropping the low bits.
    std::size_t CountAfter(ChannelReduction reduction) const {
        ColourSet reduced;
        std::size_t count = 0;
        for (std::size_t word = 0; word < bits_.size(); ++word) {
            for (std::uint64_t w = bits_[word]; w != 0; w &= w - 1) {
                const auto colour = static_cast<std::uint32_t>(word * 64 + std::countr_zero(w));
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(colour >> 16),
                                             static_cast<std::uint8_t>(colour >> 8),
                                             static_cast<std::uint8_t>(colour)};
                const std::uint32_t key = PixelKey(rgb, reduction) & 0xFFFFFFu;
                const std::uint64_t bit = std::uint64_t{1} << (key & 63u);
                if ((reduced.bits_[key >> 6] & bit) == 0) {
                    reduced.bits_[key >> 6] |= bit;
                    ++count;
                }
            }
        }
        return count;
    }

  private:
    std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>((std::size_t{1} << 24) / 64);
};

// The fewest low bits to drop so that at most MaxQuantiserColours remain,
// for a picture known to have more.
ChannelReduction PreReduction(const RgbaImage& image) {
    const std::size_t pixels = image.Pixels.size() / 4;
    ColourSet colours;
    for (std::size_t i = 0; i < pixels; ++i) {
        colours.Insert(PixelKey(image.Pixels.data() + i * 4) & 0xFFFFFFu);
    }
    // Dropping 7 bits leaves 8 colours: the loop always ends.
    for (int bits = 1;; ++bits) {
        const ChannelReduction reduction = ChannelReduction::DroppingBits(bits);
        if (colours.CountAfter(reduction) <= MaxQuantiserColours) {
            return reduction;
        }
    }
}

// Stops early, with more than limit colours counted, once the picture has
// more: a picture of millions of colours never fills the table.
ColourHistogram CountColours(const RgbaImage& image, ChannelReduction reduction, std::size_t limit) {
    ColourHistogram histogram;
    const std::size_t pixels = image.Pixels.size() / 4;
    const std::uint8_t* p = image.Pixels.data();
    std::size_t i = 0;
    while (i < pixels && histogram.Size() <= limit) {
        // Runs of one colour are the rule in a window picture: count them at once.
        const std::uint32_t key = PixelKey(p + i * 4, reduction);
        std::size_t end = i + 1;
        while (end < pixels && PixelKey(p + end * 4, reduction) == key) {
            ++end;
        }
        histogram.Add(key, end - i);
        i = end;
    }
    return histogram;
}

// Palette index of every pixel, from the index of its colour's histogram
// order. Runs of one colour are looked up once; no pixel key is 0.
template <class IndexOfOrder>
std::vector<std::uint8_t> MapPixels(const RgbaImage& image, const ColourHistogram& histogram,
                                    ChannelReduction reduction, IndexOfOrder indexOfOrder) {
    const std::size_t pixels = image.Pixels.size() / 4;
    std::vector<std::uint8_t> indices(pixels);
    std::uint32_t lastKey = 0;
    std::uint8_t lastIndex = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t key = PixelKey(image.Pixels.data() + i * 4, reduction);
        if (key != lastKey) {
            lastKey = key;
            lastIndex = indexOfOrder(histogram.Lookup(key).Order);
        }
        indices[i] = lastIndex;
    }
    return indices;
}

PaletteImage KeepExactColours(const RgbaImage& image, const ColourHistogram& histogram) {
    PaletteImage out{image.Width, image.Height, {}, {}};
    out.Palette.reserve(histogram.Size());
    for (const auto& e : histogram.Entries()) {
        out.Palette.push_back(KeyColour(e.Key));
    }
    out.Indices =
        MapPixels(image, histogram, {}, [](auto order) { return static_cast<std::uint8_t>(order); });
    return out;
}

// One colour for a picture of many: their mean, the least-error single colour.
PaletteImage SingleColour(const RgbaImage& image) {
    const std::size_t pixels = image.Pixels.size() / 4;
    std::array<std::uint64_t, 3> sum{};
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += image.Pixels[i * 4 + c];
        }
    }
    PaletteColour mean{};
    for (std::size_t c = 0; c < 3; ++c) {
        mean[c] = static_cast<std::uint8_t>((sum[c] + pixels / 2) / pixels);
    }
    return PaletteImage{image.Width, image.Height, {mean}, std::vector<std::uint8_t>(pixels, 0)};
}

struct LiqAttrDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqHistogramDeleter {
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};
struct LiqImageDeleter {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultDeleter {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

std::string LiqFailure(const char* step, liq_error error) {
    return std::string("colour quantisation failed at ") + step + " (libimagequant error " +
           std::to_string(static_cast<int>(error)) + ")";
}

// The colours that cover a flat area, most frequent first, at most a quarter
// of the palette.
std::vector<ColourHistogram::Entry> FlatAreaColours(const std::vector<ColourHistogram::Entry>& colours,
                                                    std::uint64_t pixels, int maxColours) {
    std::vector<ColourHistogram::Entry> flat = colours;
    std::erase_if(flat, [&](const auto& e) { return e.Count * FlatAreaShareDivisor < pixels; });
    std::stable_sort(flat.begin(), flat.end(),
                     [](const auto& a, const auto& b) { return a.Count > b.Count; });
    flat.resize(std::min<std::size_t>(flat.size(), static_cast<std::size_t>(maxColours / FixedShareDivisor)));
    return flat;
}

// The quantiser is given the colour counts instead of the pixels, and each
// distinct colour is mapped to the palette once; the window picture has half
// a million pixels but only about a thousand colours. Measured on it: the same
// mean error as quantising the picture itself, at a sixth of the time.
ReductionResult Quantise(const RgbaImage& image, const ColourHistogram& histogram, ChannelReduction reduction,
                         int maxColours) {
    ReductionResult result;
    const std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr) {
        result.Error = "colour quantisation failed: out of memory";
        return result;
    }
    liq_error status = liq_set_max_colors(attr.get(), maxColours);
    if (status == LIQ_OK) {
        status = liq_set_speed(attr.get(), QuantiserSpeed);
    }
    if (status != LIQ_OK) {
        result.Error = LiqFailure("set-up", status);
        return result;
    }

    const std::vector<ColourHistogram::Entry> colours = histogram.Entries();
    std::vector<liq_histogram_entry> counts;
    counts.reserve(colours.size());
    // The distinct colours as a picture, for mapping them to the palette; the
    // last row is filled up with the last colour.
    const std::size_t rowWidth = std::min(colours.size(), ColourRowWidth);
    const std::size_t rows = (colours.size() + rowWidth - 1) / rowWidth;
    std::vector<std::uint8_t> colourRow;
    colourRow.reserve(rowWidth * rows * 4);
    for (const auto& e : colours) {
        const PaletteColour c = KeyColour(e.Key);
        // At most BmpMaxPixels (2^26) pixels, so a count fits an unsigned int.
        counts.push_back({liq_color{c[0], c[1], c[2], 255}, static_cast<unsigned>(e.Count)});
        colourRow.insert(colourRow.end(), {c[0], c[1], c[2], 255});
    }
    while (colourRow.size() < rowWidth * rows * 4) {
        colourRow.insert(colourRow.end(), colourRow.end() - 4, colourRow.end());
    }
    const std::unique_ptr<liq_histogram, LiqHistogramDeleter> liqHistogram(liq_histogram_create(attr.get()));
    if (!liqHistogram) {
        result.Error = "colour quantisation failed: out of memory";
        return result;
    }
    // Gamma 0: the library's sRGB default, as for a picture.
    status = liq_histogram_add_colors(liqHistogram.get(), attr.get(), counts.data(),
                                      static_cast<int>(counts.size()), 0.0);
    const std::uint64_t pixels = image.Pixels.size() / 4;
    for (const auto& e : FlatAreaColours(colours, pixels, maxColours)) {
        if (status == LIQ_OK) {
            const PaletteColour c = KeyColour(e.Key);
            status = liq_histogram_add_fixed_color(liqHistogram.get(), liq_color{c[0], c[1], c[2], 255}, 0.0);
        }
    }
    if (status != LIQ_OK) {
        result.Error = LiqFailure("colour counts", status);
        return result;
    }

    liq_result* rawResult = nullptr;
    status = liq_histogram_quantize(liqHistogram.get(), attr.get(), &rawResult);
    const std::unique_ptr<liq_result, LiqResultDeleter> quantised(rawResult);
    if (status != LIQ_OK) {
        result.Error = LiqFailure("palette search", status);
        return result;
    }
    // No dithering: every colour maps to its nearest palette entry, so flat
    // areas stay flat instead of turning into dot patterns.
    status = liq_set_dithering_level(quantised.get(), 0.0f);
    const std::unique_ptr<liq_image, LiqImageDeleter> row(liq_image_create_rgba(
        attr.get(), colourRow.data(), static_cast<int>(rowWidth), static_cast<int>(rows), 0.0));
    if (!row) {
        result.Error = "colour quantisation failed: cannot take the colours";
        return result;
    }
    std::vector<std::uint8_t> indexByOrder(rowWidth * rows);
    if (status == LIQ_OK) {
        status =
            liq_write_remapped_image(quantised.get(), row.get(), indexByOrder.data(), indexByOrder.size());
    }
    if (status != LIQ_OK) {
        result.Error = LiqFailure("remapping", status);
        return result;
    }

    PaletteImage& out = result.Image;
    out.Width = image.Width;
    out.Height = image.Height;
    out.Indices = MapPixels(image, histogram, reduction, [&](auto order) { return indexByOrder[order]; });
    // The palette is final only after remapping.
    const liq_palette* palette = liq_get_palette(quantised.get());
    out.Palette.reserve(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
        out.Palette.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    }
    return result;
}

}  // namespace

ReductionResult ReduceColours(const RgbaImage& image, int maxColours) {
    ReductionResult result;
    if (maxColours < MinPaletteColours || maxColours > MaxPaletteColours) {
        result.Error = "palette size " + std::to_string(maxColours) + " outside 1..256";
        return result;
    }
    if (image.Width <= 0 || image.Height <= 0 ||
        image.Pixels.size() !=
            static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 4) {
        result.Error = "empty or inconsistent picture";
        return result;
    }
    ChannelReduction reduction;
    ColourHistogram histogram = CountColours(image, reduction, MaxQuantiserColours);
    const bool preReduced = histogram.Size() > MaxQuantiserColours;
    if (preReduced) {
        reduction = PreReduction(image);
        histogram = CountColours(image, reduction, MaxQuantiserColours);
    }
    if (!preReduced && histogram.Size() <= static_cast<std::size_t>(maxColours)) {
        result.Image = KeepExactColours(image, histogram);
        result.Exact = true;
        return result;
    }
    if (maxColours == 1) {
        result.Image = SingleColour(image);
        return result;
    }
    return Quantise(image, histogram, reduction, maxColours);
}

}  // namespace orvalt
