// SPDX-License-Identifier: GPL-3.0-or-later
// Copies of one frame. Many stations hear the same pass and each copy has its
// own errors: this decides whether two copies are one frame and reads the
// frame character by character from all of its copies. Pure computation; the
// archive keeps the copies and stores what this gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics.h"
#include "frame_format.h"

namespace orvalt {

// Copies are one frame when their times (each a stamp or the sound's clock:
// a guessed time tells no frame from another) lie at most this far apart and at
// least SameFrameAgreeing of the 90 characters after the header agree: read
// alike, or one of the two copies is in doubt of its character (a character
// in doubt is no evidence against the other). At least SameFrameAlike must
// read alike, so a copy mostly in doubt joins no frame.
inline constexpr std::int64_t SameFrameSeconds = 60;
inline constexpr int SameFrameAgreeing = 80;
inline constexpr int SameFrameAlike = 60;
// A record of 100 characters takes well over 20 s to send even at 60 WPM, so
// two copies whose sound's clocks put their starts this close are one frame
// even where their counters disagree.
inline constexpr std::int64_t OneFrameSeconds = 10;

// One copy as the combination sees it.
struct FrameCopy {
    // The normalised record line (header first); a short one reaches less.
    std::string_view Normalised;
    // From sound: Doubts holds the confidence digit of each character it was
    // unsure of. From text there are no confidences: each character is one
    // vote of middling confidence, and Doubts is ignored.
    bool Heard = false;
    CharacterDoubts Doubts = NoDoubts();
    // The copier's confidence in percent, finer than Doubts, where known.
    CharacterPercent Percent = NoDoubts();

    // Every character sure, and (the same bytes) no percent known.
    static constexpr CharacterDoubts NoDoubts() {
        CharacterDoubts none{};
        none.fill(NoDoubt);
        return none;
    }
};

// How many of the 90 characters after the header the two copies read alike
// (a cut letter and its digit alike; a character that is neither like
// nothing), and how many do not disagree. Where a copy ran two characters
// into one or split one, the characters after it are lined up again.
struct Agreement {
    int Alike = 0;
    int NotDisagreeing = 0;
};
Agreement AgreeingCharacters(const FrameCopy& a, const FrameCopy& b);
constexpr bool Enough(const Agreement& agreement) {
    return agreement.NotDisagreeing >= SameFrameAgreeing && agreement.Alike >= SameFrameAlike;
}

// Whether the frame counters (channel 0) agree: they may differ only where
// one of the two is in doubt (marked by its copy, or no digit at all).
bool CountersAgree(const FrameCopy& a, const FrameCopy& b);

// Both rules; the caller checks the times.
bool SameFrame(const FrameCopy& a, const FrameCopy& b);

// A frame's reading from all its copies, lined up with the best heard one
// (a character one copy lost or gained is put in or dropped as the copies
// vote, as long as the frame keeps its length).
struct CombinedReading {
    // Header and a character per position: the one with the greatest summed
    // confidence, written as the copy most sure of it wrote it.
    std::string Normalised;
    // A confidence digit where the combination is unsure: a tie, a near tie,
    // or only doubtful copies behind the character. NoDoubt elsewhere.
    CharacterDoubts Doubts{};
    // How many copies read each position as the combination does.
    std::array<std::uint8_t, RecordLength> Agreeing{};
    // The copy that reads most like the combination.
    std::size_t Closest = 0;
    // Whether Normalised reads exactly as the closest copy (letter for
    // letter, not only digit for digit): its line can then stand for it.
    bool SameAsClosest = false;
};

// copies must not be empty.
CombinedReading CombineCopies(std::span<const FrameCopy> copies);

}  // namespace orvalt
