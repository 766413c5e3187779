// SPDX-License-Identifier: GPL-3.0-or-later
// The record decoder's tests that keying was sent as the beacon's: a header,
// a whole record and each character must explain their sound better than
// free keying (any marks and gaps, each mark paying a price) does. Pure
// decisions on the two scores, so each margin can be checked on its own.
#pragma once

#include <cmath>
#include <cstddef>

namespace orvalt::audio {

// Free keying pays this for every mark it claims: the price of explaining
// sound by marks chosen freely rather than by the record's own letters.
inline constexpr float MarkPrice = 3.0F;
// A header must explain its sound better than free keying by this share of
// the price of its marks, and a record its whole stretch likewise...
inline constexpr float HeaderMargin = 0.5F;
inline constexpr float RecordMargin = 0.4F;
// ...or come within this share of free keying's score: in strong sound
// free keying explains a header's marks as well as the header does, less
// only the price of its marks, and a fade or a slightly uneven fist costs
// the header more than that. Keying that is no header falls far short of
// it, its marks where the header has gaps. Where dots stand well clear of
// the noise (CloseLevel, key-down power over the noise of a dot window:
// 13 dB), two of them lost to it still leave the header that close; in
// weak sound keying that is not the header comes as close.
inline constexpr float HeaderCloseness = 0.10F;
inline constexpr float WeakHeaderCloseness = 0.05F;
inline constexpr float CloseLevel = 20.0F;
inline constexpr float RecordCloseness = 0.03F;
// A record with more than this share of characters that free keying
// explains better than the record's alphabet was not heard as a record.
inline constexpr double MostUnheard = 0.1;
// A character counts as heard within this share of free keying's score.
inline constexpr float CharCloseness = 0.1F;
// Marks heard FadedFrom (3 dB) under the key-down level begin to count as
// faded, FadedWholly (9 dB) under it wholly, where the level stands clear of
// the noise (FadeShowsLevel, 11.5 dB) for a fade to show and not so clear
// (FadeHeardLevel, 30 dB) that marks 20 dB down still stand clear of it.
inline constexpr double FadedFrom = 2.0;
inline constexpr double FadedWholly = 8.0;
inline constexpr double FadeShowsLevel = 14.0;
inline constexpr double FadeHeardLevel = 1000.0;
// A record may lose this share of its characters to fades; combining other
// stations' copies fills them in.
inline constexpr double MostLost = 0.25;

// Better than free keying by margin × MarkPrice a mark, or within
// closeness of its score where that is positive.
inline bool BeatsFreeKeying(float score, float free, int marks, float margin, float closeness) {
    return score - free >= margin * MarkPrice * static_cast<float>(marks) ||
           (free > 0.0F && score >= (1.0F - closeness) * free);
}

// A header match scoring score over its stretch, against free keying's
// free there, at the key-down level given.
inline bool HeaderExplained(float score, float free, int marks, float level) {
    return BeatsFreeKeying(score, free, marks, HeaderMargin,
                           level >= CloseLevel ? HeaderCloseness : WeakHeaderCloseness);
}

// A whole record, of which unheard characters are not heard as such and
// lost ones were lost to fades.
inline bool RecordExplained(float score, float free, int marks, int unheard, int lost,
                            std::size_t characters) {
    return BeatsFreeKeying(score, free, marks, RecordMargin, RecordCloseness) &&
           unheard <= static_cast<int>(MostUnheard * static_cast<double>(characters)) &&
           lost <= static_cast<int>(MostLost * static_cast<double>(characters));
}

// How surely a character's marks, heard at `heard` (power over the noise of
// their dot windows) where the key-down level is `level`, faded: 0 not at
// all, 1 surely.
inline double MarksFaded(double level, double heard) {
    if (level < FadeShowsLevel || level > FadeHeardLevel) return 0.0;
    if (heard * FadedFrom >= level) return 0.0;
    if (heard * FadedWholly <= level) return 1.0;
    return std::log(level / (heard * FadedFrom)) / std::log(FadedWholly / FadedFrom);
}

// One character: an uneven fist costs its rigid marks a little against
// free keying's; another pattern than the alphabet's costs much more.
inline bool CharacterExplained(float score, float free) {
    return score >= free - CharCloseness * std::abs(free);
}

}  // namespace orvalt::audio
