// SPDX-License-Identifier: GPL-3.0-or-later
// The third stage of the copier, for one tone: finds record headers in the
// keying evidence and copies each record with a dynamic programme over
// time and position in the record. The header letters are fixed and every
// later position is one of the ten symbols; between any two characters
// there may be a character gap or a word gap, so the copy holds whatever
// grouping the sender used, and the copy text keeps the grouping heard.
// A little timing slack per character follows speed errors.
//
// Nothing is taken for a record unless it is one: a header counts only
// when it explains its stretch of sound clearly better than free keying
// (any marks and gaps, each mark paying a price) does, and a record only
// when its characters do. Per-character confidence comes from the
// programme's max-marginals, lowered where free keying explains the
// character's sound better than the record's alphabet can, and where the
// marks of the character or its neighbours faded under the key-down level:
// a record keeps the characters a fade took, marked, for other stations'
// copies to fill in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_format.h"

namespace orvalt::audio {

class KeyingTrack;

struct DecodedRecord {
    std::int64_t Start = 0;  // step of the first mark
    std::int64_t End = 0;    // step after the last mark
    std::string Text;        // RecordLength characters
    // The gap heard before each character (0 for the first): true for a word gap.
    std::vector<bool> WordGapBefore;
    std::vector<double> Confidence;
};

// Dot-level spans of sound that the record decoder took as records, for the
// plain copy to pass over.
struct StepSpan {
    std::int64_t From = 0;
    std::int64_t To = 0;
};

// What the records copied so far tell of the sender's grouping. A sender
// keeps its grouping, so where it put word gaps before it likely puts them
// again: weak sound then cannot as easily read a dot into a word gap
// (3 + 1 + 3 dots last as long as 7) or a U as E T. Before anything is
// learnt, the word gaps of the beacon's usual layout are leant towards, a
// little, until the sender's sure gaps show it keys another layout. One
// copier's decoders share it, so a copy that starts again on a new tone
// keeps what was learnt.
class SenderGrouping {
  public:
    SenderGrouping();
    // Learns from a record copied: the gaps between its sure characters.
    void Learn(const DecodedRecord& record);
    // Log odds in nats of the gap after the character at position.
    float Prior(std::size_t position, bool wordGap) const { return priors_[position][wordGap ? 1 : 0]; }

  private:
    void SetPriors();

    // Per boundary, votes for a character gap and a word gap, older records counting less.
    std::array<std::array<float, 2>, RecordLength> votes_{};
    std::array<bool, RecordLength> usualWordGap_{};
    float layoutVotes_ = 1.0F;
    std::array<std::array<float, 2>, RecordLength> priors_{};
};

class RecordDecoder {
  public:
    RecordDecoder(const KeyingTrack& evidence, SenderGrouping& grouping);
    ~RecordDecoder();
    RecordDecoder(const RecordDecoder&) = delete;
    RecordDecoder& operator=(const RecordDecoder&) = delete;

    // Decodes as far as the evidence allows; at the end of input (final)
    // also what would otherwise wait for more. Completed records go to out.
    void Process(bool final, std::vector<DecodedRecord>& out);

    // A record is being copied: its speed must hold.
    bool Busy() const;
    // The first step of the record being copied, or of a header waiting to
    // be confirmed; -1 when there is none.
    std::int64_t PendingStart() const;
    // Steps before this can no longer start a header or a record.
    std::int64_t SettledBefore() const;
    // Steps the decoder may still look at start here.
    std::int64_t NeededFrom() const;
    // Stretches taken as records so far (recent ones).
    const std::vector<StepSpan>& Records() const;
    // The characters of the record being copied that no reading of the
    // sound near as likely as the best has otherwise, header first, with a
    // blank at each word gap heard between them; the header alone while a
    // header heard waits; empty when neither. The record may still be
    // dropped as a whole at its end.
    std::string Decided() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvalt::audio
