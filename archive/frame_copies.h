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

// Copies are one frame when their times lie at most this far apart and at
// least SameFrameAgreeing of the 90 characters after the header read alike.
inline constexpr std::int64_t SameFrameSeconds = 60;
inline constexpr int SameFrameAgreeing = 80;

// One copy as the combination sees it.
struct FrameCopy {
    // The normalised record line (header first); a short one reaches less.
    std::string_view Normalised;
    // From sound: Doubts holds the confidence digit of each character it was
    // unsure of. From text there are no confidences: each character is one
    // vote of middling confidence, and Doubts is ignored.
    bool Heard = false;
    CharacterDoubts Doubts = NoDoubts();

    static constexpr CharacterDoubts NoDoubts() {
        CharacterDoubts none{};
        none.fill(NoDoubt);
        return none;
    }
};

// How many of the 90 characters after the header the two copies read alike:
// a cut letter and its digit read alike; a character that is neither reads
// like nothing.
int AgreeingCharacters(const FrameCopy& a, const FrameCopy& b);

// Whether the frame counters (channel 0) agree: they may differ only where
// one of the two is in doubt (marked by its copy, or no digit at all).
bool CountersAgree(const FrameCopy& a, const FrameCopy& b);

// Both rules; the caller checks the times.
bool SameFrame(const FrameCopy& a, const FrameCopy& b);

// A frame's reading from all its copies.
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
