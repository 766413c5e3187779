// SPDX-License-Identifier: GPL-3.0-or-later
#include "plain_copy.h"

#include <algorithm>

#include "keying_track.h"
#include "morse.h"

namespace orvalt::audio {
namespace {

// A pause this long ends a line.
constexpr double LineEndSeconds = 2.0;
// Mean dot log-likelihood ratio a character needs to count as keyed.
constexpr double LeastStrength = 4.0;
// A code longer than any character's is noise.
constexpr std::size_t LongestCode = 8;

}  // namespace

// Carries the copy between Process calls, so a character or a line may begin in one call and end
// in a later one.
struct PlainCopy::State {
    const KeyingTrack& ev;
    std::int64_t n = -1;  // next step to read
    bool on = false;
    std::int64_t run = 0;  // steps in the current state
    // The sum of the LLRs over the key-down decisions of the character being built, with
    // strengthCount as their number.
    double strength = 0.0;
    int strengthCount = 0;
    std::string code;
    std::int64_t charStart = -1;
    std::int64_t markEnd = -1;  // step after the character's last mark so far
    std::string line;
    std::int64_t lineStart = -1;
    std::int64_t lineEnd = -1;

    explicit State(const KeyingTrack& e) : ev(e) {}

    void CommitChar() {
        if (!code.empty()) {
            const char c = CharForMorse(code);
            // A character is kept only if its code maps to one (not '\0') and its mean key-down
            // LLR is at least 4. For example, LLRs of 3, 5 and 6 give a mean of 4.67, which is
            // enough.
            if (c != '\0' && strengthCount > 0 && strength / strengthCount >= LeastStrength) {
                if (line.empty()) lineStart = charStart;
                line += c;
                lineEnd = markEnd;
            }
        }
        code.clear();
        strength = 0.0;
        strengthCount = 0;
        charStart = -1;
    }

    void Flush(std::vector<PlainText>& out) {
        CommitChar();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        const auto keyed = std::count_if(line.begin(), line.end(), [](char c) { return c != ' '; });
        // A line with fewer than two keyed characters, such as a lone E read from noise, is
        // dropped.
        if (keyed >= 2) out.push_back({lineStart, lineEnd, line});
        line.clear();
        lineStart = lineEnd = -1;
    }
};

PlainCopy::PlainCopy(const KeyingTrack& evidence) : s_(std::make_unique<State>(evidence)) {}
PlainCopy::~PlainCopy() = default;

std::int64_t PlainCopy::Reached() const { return s_->n; }

void PlainCopy::Process(std::int64_t until, const std::vector<StepSpan>& records, bool final,
                        std::vector<PlainText>& out) {
    State& s = *s_;
    // Without a dot length no mark can be measured, so nothing is read and n stays where it was.
    if (!s.ev.SpeedKnown()) return;
    const double dot = s.ev.Dot();
    const int half = s.ev.Window() / 2;
    if (s.n < 0) s.n = s.ev.Begin() + half;
    s.n = std::max(s.n, s.ev.Begin() + half);
    // Step n reads the ratio at n - half, so until is capped where the ratios run out.
    until = std::min(until, s.ev.LlrEnd() + half);
    // One decision every few steps is plenty for marks of a dot or more.
    const int stride = std::max(1, static_cast<int>(dot / 6.0));
    while (s.n < until) {
        bool jumped = false;
        for (const StepSpan& r : records) {
            if (s.n >= r.From && s.n < r.To) {
                // A record's stretch ends the line so far, and the copy resumes at the record's
                // end, key-up.
                s.Flush(out);
                s.n = r.To;
                s.on = false;
                s.run = 0;
                jumped = true;
            }
        }
        if (jumped) continue;
        const float llr = s.ev.Llr(s.n - half);
        const bool on = llr > 0.0F;
        if (on != s.on) {
            // This is the length of the run just ended, in dots. With a dot of 60 steps, a run of
            // 180 is 3 dots, a dash; a run under half a dot or of 7 dots or more adds nothing.
            const double dots = static_cast<double>(s.run) / dot;
            if (s.on) {
                if (dots >= 0.5 && dots < 7.0) s.code += dots < 2.0 ? '.' : '-';
                s.markEnd = s.n;
                // A code longer than any character's discards the marks gathered so far.
                if (s.code.size() > LongestCode) s.code.clear();
            } else if (dots >= 2.0) {
                s.CommitChar();
                if (dots >= 5.0 && !s.line.empty() && s.line.back() != ' ') s.line += ' ';
            }
            if (on && s.charStart < 0) s.charStart = s.n;
            s.on = on;
            s.run = 0;
        }
        if (on) {
            s.strength += llr;
            ++s.strengthCount;
        }
        // run grows by stride at each decision, so it counts steps, not decisions.
        s.run += stride;
        if (!on && static_cast<double>(s.run) > LineEndSeconds * s.ev.StepRate() && !s.line.empty())
            s.Flush(out);
        s.n += stride;
    }
    if (final) s.Flush(out);
}

}  // namespace orvalt::audio
