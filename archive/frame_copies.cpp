// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_copies.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvalt {

namespace {

constexpr std::size_t HeaderLength = RecordHeader.size();
constexpr std::size_t CounterWidth = 3;  // channel 0 follows the header

// A copy from text says nothing of how sure it is: half way.
constexpr double TextVote = 0.5;
// A character the copier did not mark was read with at least 90 % confidence.
constexpr double SureVote = 0.95;
// A character that is no digit still votes, so a position every copy lost
// keeps what was written there, but any digit outweighs it.
constexpr double NoDigitFactor = 0.01;
// A winner with less than this share of the votes is in doubt even without a
// tie: two sure copies against one are not.
constexpr double ClearShare = 0.6;
// Sums closer than this are a tie.
constexpr double TieMargin = 1e-9;

// The digit a character stands for as a character, the character itself when
// it stands for none; 0 past the end of the line.
char Canonical(const FrameCopy& copy, std::size_t at) {
    if (at >= copy.Normalised.size()) return 0;
    const char c = copy.Normalised[at];
    const int digit = SymbolDigit(c);
    return digit >= 0 ? static_cast<char>('0' + digit) : c;
}

bool IsDigit(const FrameCopy& copy, std::size_t at) {
    return at < copy.Normalised.size() && SymbolDigit(copy.Normalised[at]) >= 0;
}

bool Marked(const FrameCopy& copy, std::size_t at) { return copy.Heard && copy.Doubts[at] != NoDoubt; }

// The confidence a copy gives its character at a position.
double Confidence(const FrameCopy& copy, std::size_t at) {
    if (!copy.Heard) return TextVote;
    const std::uint8_t digit = copy.Doubts[at];
    // Digit d stands for d*10 % to d*10+9 %: the middle of it.
    return digit == NoDoubt ? SureVote : (digit * 10 + 5) / 100.0;
}

double Vote(const FrameCopy& copy, std::size_t at) {
    return Confidence(copy, at) * (IsDigit(copy, at) ? 1.0 : NoDigitFactor);
}

// The mean vote over the body: which copy is heard best overall.
double Quality(const FrameCopy& copy) {
    double sum = 0;
    for (std::size_t at = HeaderLength; at < static_cast<std::size_t>(RecordLength); ++at) {
        if (at < copy.Normalised.size()) sum += Vote(copy, at);
    }
    return sum / static_cast<double>(RecordLength - HeaderLength);
}

struct Candidate {
    char Reading = 0;  // canonical
    double Sum = 0;
    int Copies = 0;
    std::size_t Surest = 0;     // the copy giving it the greatest vote
    double SurestVote = -1;     // that vote
    bool AnySure = false;       // a vote that is not in doubt
    double MissedByAll = 1;     // product of (1 - confidence) of the doubtful votes
    double SurestQuality = -1;  // quality of the best copy voting for it
};

}  // namespace

int AgreeingCharacters(const FrameCopy& a, const FrameCopy& b) {
    int agreeing = 0;
    for (std::size_t at = HeaderLength; at < static_cast<std::size_t>(RecordLength); ++at) {
        if (IsDigit(a, at) && IsDigit(b, at) && Canonical(a, at) == Canonical(b, at)) ++agreeing;
    }
    return agreeing;
}

bool CountersAgree(const FrameCopy& a, const FrameCopy& b) {
    for (std::size_t at = HeaderLength; at < HeaderLength + CounterWidth; ++at) {
        const bool doubtful = !IsDigit(a, at) || !IsDigit(b, at) || Marked(a, at) || Marked(b, at);
        if (!doubtful && Canonical(a, at) != Canonical(b, at)) return false;
    }
    return true;
}

bool SameFrame(const FrameCopy& a, const FrameCopy& b) {
    return CountersAgree(a, b) && AgreeingCharacters(a, b) >= SameFrameAgreeing;
}

CombinedReading CombineCopies(std::span<const FrameCopy> copies) {
    CombinedReading combined;
    combined.Doubts.fill(NoDoubt);
    combined.Normalised.assign(RecordHeader);
    std::fill(combined.Agreeing.begin(), combined.Agreeing.begin() + HeaderLength,
              static_cast<std::uint8_t>(std::min<std::size_t>(copies.size(), 255)));

    std::vector<double> quality(copies.size());
    for (std::size_t k = 0; k < copies.size(); ++k) quality[k] = Quality(copies[k]);

    std::vector<Candidate> candidates;
    std::vector<char> winners;        // canonical, per body position reached
    std::vector<std::size_t> surest;  // the copy surest of each
    for (std::size_t at = HeaderLength; at < static_cast<std::size_t>(RecordLength); ++at) {
        candidates.clear();
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const char reading = Canonical(copies[k], at);
            if (reading == 0) continue;
            auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                          [&](const Candidate& c) { return c.Reading == reading; });
            if (candidate == candidates.end()) {
                candidates.push_back({});
                candidate = candidates.end() - 1;
                candidate->Reading = reading;
            }
            const double vote = Vote(copies[k], at);
            candidate->Sum += vote;
            ++candidate->Copies;
            if (vote > candidate->SurestVote) {
                candidate->SurestVote = vote;
                candidate->Surest = k;
            }
            candidate->SurestQuality = std::max(candidate->SurestQuality, quality[k]);
            if (Marked(copies[k], at)) {
                candidate->MissedByAll *= 1.0 - Confidence(copies[k], at);
            } else {
                candidate->AnySure = true;
            }
        }
        if (candidates.empty()) break;  // no copy reaches this far

        // The greatest sum wins; between equal sums the one the better copy
        // read, so a tie still takes the likelier reading, marked in doubt.
        double total = 0;
        double greatest = 0;
        for (const Candidate& c : candidates) {
            total += c.Sum;
            greatest = std::max(greatest, c.Sum);
        }
        std::size_t winner = candidates.size();
        int tied = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (candidates[c].Sum < greatest - TieMargin) continue;
            ++tied;
            if (winner == candidates.size() || candidates[c].SurestQuality > candidates[winner].SurestQuality)
                winner = c;
        }
        const bool tie = tied > 1;
        const Candidate& best = candidates[winner];
        winners.push_back(best.Reading);
        surest.push_back(best.Surest);
        combined.Agreeing[at] = static_cast<std::uint8_t>(std::min(best.Copies, 255));

        const double share = total > 0 ? best.Sum / total : 0;
        if (tie || share < ClearShare) {
            combined.Doubts[at] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(share * 10), 0, 8));
        } else if (!best.AnySure) {
            // Copies in doubt that agree make each other likelier.
            const double confidence = 1.0 - best.MissedByAll;
            if (confidence < 0.9) combined.Doubts[at] = static_cast<std::uint8_t>(confidence * 10);
        }
    }

    // The copy closest to the combination writes every character it read as
    // the combination does, so a frame its copies agree on keeps a copy's
    // own line; the others come from the copy surest of them.
    std::size_t closestAgreeing = 0;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        std::size_t agreeing = 0;
        for (std::size_t n = 0; n < winners.size(); ++n) {
            if (Canonical(copies[k], HeaderLength + n) == winners[n]) ++agreeing;
        }
        if (k == 0 || agreeing > closestAgreeing ||
            (agreeing == closestAgreeing && quality[k] > quality[combined.Closest])) {
            combined.Closest = k;
            closestAgreeing = agreeing;
        }
    }
    const FrameCopy& closest = copies[combined.Closest];
    for (std::size_t n = 0; n < winners.size(); ++n) {
        const std::size_t at = HeaderLength + n;
        combined.Normalised +=
            Canonical(closest, at) == winners[n] ? closest.Normalised[at] : copies[surest[n]].Normalised[at];
    }
    combined.SameAsClosest =
        copies[combined.Closest].Normalised.substr(0, RecordLength) == combined.Normalised;
    return combined;
}

}  // namespace orvalt
