// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_copies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orvalt {

namespace {

constexpr std::size_t HeaderLength = RecordHeader.size();
constexpr std::size_t BodyLength = RecordLength - HeaderLength;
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
// Copies that disagree in place on more characters than this leaves are not
// looked at again with characters lost or gained: two different frames read
// about one in ten alike, while a copy that lost a character still reads
// most in place or is in doubt where it does not.
constexpr int WorthAligning = 40;

// The digit each byte stands for, -1 for none: looked up for every pair of
// characters lined up, so a table rather than a search of the cut letters.
constexpr std::array<signed char, 256> DigitTable = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<signed char>(SymbolDigit(static_cast<char>(c)));
    return table;
}();

int DigitOf(char c) { return DigitTable[static_cast<unsigned char>(c)]; }

std::size_t BodySize(const FrameCopy& copy) {
    return copy.Normalised.size() > HeaderLength ? std::min(copy.Normalised.size() - HeaderLength, BodyLength)
                                                 : 0;
}

// The digit a character stands for as a character, the character itself when
// it stands for none; 0 past the end of the line.
char Canonical(const FrameCopy& copy, std::size_t at) {
    if (at >= copy.Normalised.size()) return 0;
    const char c = copy.Normalised[at];
    const int digit = DigitOf(c);
    return digit >= 0 ? static_cast<char>('0' + digit) : c;
}

bool IsDigit(const FrameCopy& copy, std::size_t at) {
    return at < copy.Normalised.size() && DigitOf(copy.Normalised[at]) >= 0;
}

// Two characters read alike: the same digit, whatever form each is in.
bool Alike(const FrameCopy& a, std::size_t i, const FrameCopy& b, std::size_t j) {
    return IsDigit(a, i) && IsDigit(b, j) && Canonical(a, i) == Canonical(b, j);
}

// A copy's body as digits 0..9, -1 for a character that is none or is not there.
using BodyDigits = std::array<signed char, BodyLength>;
BodyDigits DigitsOf(const FrameCopy& copy) {
    BodyDigits digits;
    digits.fill(-1);
    const std::size_t n = BodySize(copy);
    for (std::size_t k = 0; k < n; ++k)
        digits[k] = DigitTable[static_cast<unsigned char>(copy.Normalised[HeaderLength + k])];
    return digits;
}

bool Marked(const FrameCopy& copy, std::size_t at) { return copy.Heard && copy.Doubts[at] != NoDoubt; }

// The confidence a copy gives its character at a position.
double Confidence(const FrameCopy& copy, std::size_t at) {
    if (!copy.Heard) return TextVote;
    if (copy.Percent[at] <= 100) return copy.Percent[at] / 100.0;
    const std::uint8_t digit = copy.Doubts[at];
    // Digit d stands for d*10 % to d*10+9 %: the middle of it.
    return digit == NoDoubt ? SureVote : (digit * 10 + 5) / 100.0;
}

double Vote(const FrameCopy& copy, std::size_t at) {
    return Confidence(copy, at) * (IsDigit(copy, at) ? 1.0 : NoDigitFactor);
}

// The mean vote over the body: how well a copy was heard overall, and what
// it weighs where it says a character is not there.
double Quality(const FrameCopy& copy) {
    double sum = 0;
    for (std::size_t at = HeaderLength; at < HeaderLength + BodySize(copy); ++at) sum += Vote(copy, at);
    return sum / static_cast<double>(BodyLength);
}

// Where neither copy is sure of its character, they do not disagree.
bool EitherInDoubt(const FrameCopy& a, std::size_t i, const FrameCopy& b, std::size_t j) {
    return i < a.Normalised.size() && j < b.Normalised.size() &&
           (!IsDigit(a, i) || !IsDigit(b, j) || Marked(a, i) || Marked(b, j));
}

void Count(Agreement& agreement, const FrameCopy& a, std::size_t i, const FrameCopy& b, std::size_t j) {
    if (Alike(a, i, b, j)) {
        ++agreement.Alike;
        ++agreement.NotDisagreeing;
    } else if (EitherInDoubt(a, i, b, j)) {
        ++agreement.NotDisagreeing;
    }
}

Agreement AgreementInPlace(const FrameCopy& a, const FrameCopy& b) {
    Agreement agreement;
    for (std::size_t at = HeaderLength; at < static_cast<std::size_t>(RecordLength); ++at)
        Count(agreement, a, at, b, at);
    return agreement;
}

// A copy's body lined up with a reference's body at the least number of
// characters changed, lost or gained: a copier that ran two characters into
// one, or split one, shifts everything up to where it made up for it.
constexpr int Gap = -1;     // the copy has no character for this one
constexpr int NoVote = -2;  // the copy ended before it
struct Alignment {
    // The copy's body index read for each reference position.
    std::array<int, BodyLength> At{};
    // A character the copy has before each reference position (and after
    // the last) that the reference lacks, or Gap.
    std::array<int, BodyLength + 1> Inserted{};
    Agreement Agreeing;
};

Alignment Align(const FrameCopy& copy, const FrameCopy& reference) {
    const std::size_t n = BodySize(copy);
    const std::size_t m = BodySize(reference);
    const BodyDigits a = DigitsOf(copy);
    const BodyDigits b = DigitsOf(reference);
    const auto alike = [&](std::size_t i, std::size_t j) { return a[i] >= 0 && a[i] == b[j]; };
    Alignment alignment;
    alignment.At.fill(Gap);
    alignment.Inserted.fill(Gap);
    // Two or fewer characters read otherwise in place: no shift can do
    // better (losing and gaining a character costs two), so the copy stands
    // as it is.
    if (n == m) {
        int otherwise = 0;
        for (std::size_t k = 0; k < n && otherwise <= 2; ++k) otherwise += !alike(k, k);
        if (otherwise <= 2) {
            for (std::size_t k = 0; k < n; ++k) {
                alignment.At[k] = static_cast<int>(k);
                Count(alignment.Agreeing, copy, HeaderLength + k, reference, HeaderLength + k);
            }
            for (std::size_t k = n; k < BodyLength; ++k) alignment.At[k] = NoVote;
            return alignment;
        }
    }
    // A copy cut short says nothing of what follows its end.
    const bool cut = n < BodyLength;
    static constexpr std::size_t Size = BodyLength + 1;
    std::array<std::array<std::uint8_t, Size>, Size> cost{};
    for (std::size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<std::uint8_t>(i);
    for (std::size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<std::uint8_t>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int same = alike(i - 1, j - 1) ? 0 : 1;
            cost[i][j] = static_cast<std::uint8_t>(
                std::min({cost[i - 1][j - 1] + same, cost[i - 1][j] + 1, cost[i][j - 1] + 1}));
        }
    }
    std::size_t end = m;
    if (cut) {
        for (std::size_t j = 0; j <= m; ++j) {
            if (cost[n][j] < cost[n][end]) end = j;
        }
    }
    for (std::size_t j = end; j < BodyLength; ++j) alignment.At[j] = NoVote;
    std::size_t i = n;
    std::size_t j = end;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0) {
            const bool same = alike(i - 1, j - 1);
            if (cost[i][j] == cost[i - 1][j - 1] + (same ? 0 : 1)) {
                alignment.At[j - 1] = static_cast<int>(i - 1);
                Count(alignment.Agreeing, copy, HeaderLength + i - 1, reference, HeaderLength + j - 1);
                --i;
                --j;
                continue;
            }
        }
        if (i > 0 && (j == 0 || cost[i][j] == cost[i - 1][j] + 1)) {
            alignment.Inserted[j] = static_cast<int>(i - 1);
            --i;
        } else {
            alignment.At[j - 1] = Gap;
            --j;
        }
    }
    return alignment;
}

// What one copy says of one place in the frame: a character, or that there
// is none (Reading 0).
struct Ballot {
    char Reading = 0;
    double Weight = 0;
    std::size_t Copy = 0;
    std::size_t At = 0;  // index in the copy's normalised line, for a character
    bool Doubtful = false;
    double Confidence = 0;
    // How well the copy was heard around it: what settles a tie.
    double Nearby = 0;
};

struct Candidate {
    char Reading = 0;
    double Sum = 0;
    int Copies = 0;
    std::size_t Surest = 0;  // the ballot giving it the greatest weight
    double SurestWeight = -1;
    bool AnySure = false;       // a character vote not in doubt
    double MissedByAll = 1;     // product of (1 - confidence) of the doubtful votes
    double SurestQuality = -1;  // quality of the best copy voting for it
};

// One place decided.
struct Decision {
    char Reading = 0;  // 0: no character here
    std::size_t Copy = 0;
    std::size_t At = 0;
    std::uint8_t Doubt = NoDoubt;
    int Agreeing = 0;
};

Decision Decide(const std::vector<Ballot>& ballots) {
    std::vector<Candidate> candidates;
    double total = 0;
    for (const Ballot& ballot : ballots) {
        auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const Candidate& c) { return c.Reading == ballot.Reading; });
        if (candidate == candidates.end()) {
            candidates.push_back({});
            candidate = candidates.end() - 1;
            candidate->Reading = ballot.Reading;
        }
        candidate->Sum += ballot.Weight;
        total += ballot.Weight;
        ++candidate->Copies;
        if (ballot.Weight > candidate->SurestWeight) {
            candidate->SurestWeight = ballot.Weight;
            candidate->Surest = static_cast<std::size_t>(&ballot - ballots.data());
        }
        candidate->SurestQuality = std::max(candidate->SurestQuality, ballot.Nearby);
        if (ballot.Doubtful) {
            candidate->MissedByAll *= 1.0 - ballot.Confidence;
        } else {
            candidate->AnySure = true;
        }
    }
    // The greatest sum wins; between equal sums the one the copy heard better
    // around it read (noise comes in bursts, and a copier sure of a wrong
    // character is mostly unsure of its neighbours), so a tie still takes the
    // likelier reading, marked in doubt.
    double greatest = 0;
    for (const Candidate& c : candidates) greatest = std::max(greatest, c.Sum);
    std::size_t winner = candidates.size();
    int tied = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (candidates[c].Sum < greatest - TieMargin) continue;
        ++tied;
        if (winner == candidates.size() || candidates[c].SurestQuality > candidates[winner].SurestQuality)
            winner = c;
    }
    const Candidate& best = candidates[winner];
    Decision decision;
    decision.Reading = best.Reading;
    decision.Copy = ballots[best.Surest].Copy;
    decision.At = ballots[best.Surest].At;
    decision.Agreeing = best.Copies;
    const double share = total > 0 ? best.Sum / total : 0;
    if (tied > 1 || share < ClearShare) {
        decision.Doubt = static_cast<std::uint8_t>(std::clamp(static_cast<int>(share * 10), 0, 8));
    } else if (!best.AnySure) {
        // Copies in doubt that agree make each other likelier.
        const double confidence = 1.0 - best.MissedByAll;
        if (confidence < 0.9) decision.Doubt = static_cast<std::uint8_t>(confidence * 10);
    }
    return decision;
}

// The mean vote of the characters around a place in a copy.
constexpr std::size_t NearbyReach = 4;
double NearbyQuality(const FrameCopy& copy, std::size_t at) {
    const std::size_t first = std::max(HeaderLength, at > NearbyReach ? at - NearbyReach : 0);
    const std::size_t last = std::min(HeaderLength + BodySize(copy), at + NearbyReach + 1);
    double sum = 0;
    for (std::size_t k = first; k < last; ++k) sum += Vote(copy, k);
    return last > first ? sum / static_cast<double>(last - first) : 0;
}

Ballot CharacterBallot(const FrameCopy& copy, std::size_t k, std::size_t at) {
    return {Canonical(copy, at),  Vote(copy, at),         k, at, Marked(copy, at),
            Confidence(copy, at), NearbyQuality(copy, at)};
}

// The frame read place by place along the reference: each of its positions
// and the place before it. withStructure: a character the copies lost or
// gained may be dropped or put in; without, the reference's places stay.
std::vector<Decision> Consensus(std::span<const FrameCopy> copies, const std::vector<Alignment>& alignments,
                                const std::vector<double>& quality, std::size_t reference,
                                bool withStructure) {
    std::vector<Decision> decided;
    std::vector<Ballot> ballots;
    const std::size_t m = BodySize(copies[reference]);
    for (std::size_t s = 0; s <= m; ++s) {
        if (withStructure) {
            ballots.clear();
            bool inserted = false;
            for (std::size_t k = 0; k < copies.size(); ++k) {
                const Alignment& alignment = alignments[k];
                const bool speaks = s < m ? alignment.At[s] != NoVote : BodySize(copies[k]) == BodyLength;
                if (alignment.Inserted[s] != Gap) {
                    ballots.push_back(CharacterBallot(
                        copies[k], k, HeaderLength + static_cast<std::size_t>(alignment.Inserted[s])));
                    inserted = true;
                } else if (speaks) {
                    ballots.push_back({0, quality[k], k, 0, false, 0, quality[k]});
                }
            }
            if (inserted) {
                const Decision decision = Decide(ballots);
                if (decision.Reading != 0) decided.push_back(decision);
            }
        }
        if (s == m) break;
        ballots.clear();
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const int at = alignments[k].At[s];
            if (at >= 0) {
                ballots.push_back(CharacterBallot(copies[k], k, HeaderLength + static_cast<std::size_t>(at)));
            } else if (at == Gap && withStructure) {
                ballots.push_back({0, quality[k], k, 0, false, 0, quality[k]});
            }
        }
        if (ballots.empty()) continue;
        const Decision decision = Decide(ballots);
        if (decision.Reading != 0) decided.push_back(decision);
    }
    return decided;
}

}  // namespace

Agreement AgreeingCharacters(const FrameCopy& a, const FrameCopy& b) {
    const Agreement inPlace = AgreementInPlace(a, b);
    if (Enough(inPlace) || inPlace.NotDisagreeing < WorthAligning) return inPlace;
    const Agreement aligned = Align(a, b).Agreeing;
    return aligned.Alike > inPlace.Alike ? aligned : inPlace;
}

bool CountersAgree(const FrameCopy& a, const FrameCopy& b) {
    for (std::size_t at = HeaderLength; at < HeaderLength + CounterWidth; ++at) {
        const bool doubtful = !IsDigit(a, at) || !IsDigit(b, at) || Marked(a, at) || Marked(b, at);
        if (!doubtful && Canonical(a, at) != Canonical(b, at)) return false;
    }
    return true;
}

bool SameFrame(const FrameCopy& a, const FrameCopy& b) {
    return CountersAgree(a, b) && Enough(AgreeingCharacters(a, b));
}

CombinedReading CombineCopies(std::span<const FrameCopy> copies) {
    std::vector<double> quality(copies.size());
    for (std::size_t k = 0; k < copies.size(); ++k) quality[k] = Quality(copies[k]);
    // The copy heard best is the frame's first outline.
    std::size_t reference = 0;
    for (std::size_t k = 1; k < copies.size(); ++k) {
        if (quality[k] > quality[reference]) reference = k;
    }
    std::vector<Alignment> alignments;
    alignments.reserve(copies.size());
    for (const FrameCopy& copy : copies) alignments.push_back(Align(copy, copies[reference]));

    // A frame has its fixed length: where putting in or dropping characters
    // does not give it, the copies are read in the reference's places.
    std::vector<Decision> decided = Consensus(copies, alignments, quality, reference, true);
    if (decided.size() != BodyLength) decided = Consensus(copies, alignments, quality, reference, false);

    CombinedReading combined;
    combined.Doubts.fill(NoDoubt);
    std::fill(combined.Agreeing.begin(), combined.Agreeing.begin() + HeaderLength,
              static_cast<std::uint8_t>(std::min<std::size_t>(copies.size(), 255)));
    // A copy that reads exactly so writes the frame in its own letters: its
    // line can then stand for the frame. The best heard of those.
    std::string reading;
    for (const Decision& decision : decided) reading += decision.Reading;
    combined.Closest = reference;
    bool whole = false;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        if (BodySize(copies[k]) != decided.size()) continue;
        bool same = true;
        for (std::size_t n = 0; n < decided.size() && same; ++n)
            same = Canonical(copies[k], HeaderLength + n) == reading[n];
        if (same && (!whole || quality[k] > quality[combined.Closest])) {
            combined.Closest = k;
            whole = true;
        }
    }
    combined.Normalised.assign(RecordHeader);
    for (std::size_t n = 0; n < decided.size() && n < BodyLength; ++n) {
        const Decision& decision = decided[n];
        const std::size_t at = HeaderLength + n;
        combined.Normalised +=
            whole ? copies[combined.Closest].Normalised[at] : copies[decision.Copy].Normalised[decision.At];
        combined.Doubts[at] = decision.Doubt;
        combined.Agreeing[at] = static_cast<std::uint8_t>(std::min(decision.Agreeing, 255));
    }
    combined.SameAsClosest =
        whole && copies[combined.Closest].Normalised.substr(0, RecordLength) == combined.Normalised;
    return combined;
}

}  // namespace orvalt
