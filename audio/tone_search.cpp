// SPDX-License-Identifier: GPL-3.0-or-later
#include "tone_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "real_fft.h"

namespace orvalt::audio {
namespace {

// A bin this far over the noise's mean is a key-down moment of some tone:
// plain noise passes it in one bin of 3000 per frame.
constexpr double MomentRatio = 8.0;
// ...and no fainter than this share of the frame's loudest bin (−35 dB)...
constexpr float FaintestShare = 3.2e-4F;
// ...and this many times the bins this far to either side.
constexpr int PeakClearBins = 3;
constexpr float PeakClearRatio = 4.0F;
// How far from its predicted frequency a tone's moment may lie (Hz), and how
// fast that widens while the tone is silent (Hz/s), up to a bound.
constexpr double GateHz = 25.0;
constexpr double GateGrowth = 40.0;
constexpr double GateMostHz = 70.0;
constexpr double LockGateHz = 40.0;
// The most a prediction moves between the frames it is made in (a tone at
// 100 Hz/s silent for a word gap), for the test whether a peak is near.
constexpr double NearPeakHz = 60.0;
// A tentative tone is confirmed by this many moments within its first seconds.
constexpr int ConfirmMoments = 5;
constexpr double ConfirmSeconds = 1.5;
// A tone that has not keyed for this long has ended; longer than a pause
// between records, so a record's tone is still followed at the next one.
constexpr double EndSeconds = 12.0;
// Moments in this share of the frames over the last seconds make a carrier.
constexpr double SteadyShare = 0.85;
constexpr double SteadySeconds = 3.0;
// A retune: the old tone silent this long (longer than a word gap) while a
// new one that started close to its last moment keys, within this distance.
constexpr double JumpSilenceSeconds = 0.9;
constexpr double JumpBeforeSeconds = 0.3;
constexpr double JumpAfterSeconds = 1.0;
constexpr double JumpLeastHz = 60.0;
constexpr double JumpMostHz = 700.0;
constexpr int StrayMoments = 2;
constexpr double StrayShare = 0.1;
// A tone keys in earnest from the first of this many moments within this long.
constexpr std::size_t DenseMoments = 3;
constexpr double DenseSeconds = 0.5;
// Two confirmed tones this close, both keying, are one signal.
constexpr double MergeHz = 20.0;
// Moments are kept as long as the front end keeps sound.
constexpr double KeepSeconds = 160.0;
// Fit windows tried in turn (seconds either side) until enough moments fall
// in one; a parabola needs a short window of many moments.
constexpr std::array<double, 4> FitWindows = {0.75, 1.5, 3.0, 6.0};
constexpr int LeastFitMoments = 12;
// A fit takes the next wider window while a line through it leaves its
// moments no more spread than this many times the narrower fit did, plus
// this much (Hz).
constexpr double WidenSpread = 1.5;
constexpr double WidenSlackHz = 0.2;
constexpr int LeastParabolaMoments = 14;
// The fit extrapolates at most this far beyond its moments.
constexpr double ExtrapolateSeconds = 1.5;
// A moment further than this many times the fit's spread from it, and
// further than the least bound (Hz), is a noise peak and fitted without.
constexpr double OutlierSpread = 2.5;
constexpr double OutlierLeastHz = 6.0;
// A line's slope is drawn towards no drift as if its moments' times varied
// this much less (s²): a thin fit must not invent a drift from noise in the
// moments. The frequency a channel mixes with has moments on both sides and
// takes the steadier fit; the prediction at the live edge has them on one
// side only and must not lag a tone at 100 Hz/s out of its gate.
constexpr double SlopeRidge = 0.25;
constexpr double PredictRidge = 0.005;

// Offset of a peak's vertex from its bin, by a parabola through the log ratios.
double Vertex(const std::vector<float>& r, int k) {
    if (k <= 0 || k + 1 >= static_cast<int>(r.size())) return 0.0;
    const auto at = [&](int j) { return static_cast<double>(r[static_cast<std::size_t>(j)]); };
    return PeakVertex(at(k - 1), at(k), at(k + 1), 1e-9);
}

struct Peak {
    double Hz = 0.0;
    double Ratio = 0.0;
    bool Taken = false;
};

}  // namespace

ToneSearch::ToneSearch(double binHz, int lowBin, double frameRate)
    : binHz_(binHz), lowBin_(lowBin), frameRate_(frameRate) {}
ToneSearch::~ToneSearch() = default;

ToneSearch::Tone* ToneSearch::Find(int id) {
    for (Tone& t : tones_)
        if (t.Id == id) return &t;
    return nullptr;
}

const ToneSearch::Tone* ToneSearch::Find(int id) const {
    for (const Tone& t : tones_)
        if (t.Id == id) return &t;
    return nullptr;
}

std::tuple<double, double, double> ToneSearch::Solve(const std::vector<const Moment*>& used, double at,
                                                     double ridge, bool parabola) const {
    double sw = 0, st = 0, stt = 0, sttt = 0, stttt = 0, sf = 0, stf = 0, sttf = 0;
    for (const Moment* m : used) {
        const double t = (m->Frame - at) / frameRate_;
        const double w = m->Weight;
        sw += w, st += w * t, stt += w * t * t, sttt += w * t * t * t, stttt += w * t * t * t * t;
        sf += w * m->Hz, stf += w * t * m->Hz, sttf += w * t * t * m->Hz;
    }
    if (parabola) {
        // Normal equations of f = a + b t + c t², a little ridge on c.
        const double ridge = 1e-3 * sw;
        const double m[3][3] = {{sw, st, stt}, {st, stt, sttt}, {stt, sttt, stttt + ridge}};
        const double v[3] = {sf, stf, sttf};
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (std::abs(det) > 1e-12 * sw * sw * sw) {
            const auto solve = [&](int col) {
                double a[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) a[i][j] = j == col ? v[i] : m[i][j];
                return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                        a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                        a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) /
                       det;
            };
            return {solve(0), solve(1), solve(2)};
        }
    }
    if (used.size() < 3) return {sf / sw, 0.0, 0.0};
    // A line; a slope needs moments spread over a second or more, so a
    // short or thin fit is drawn towards no drift.
    const double meanT = st / sw, meanF = sf / sw;
    const double var = stt / sw - meanT * meanT;
    const double slope = (stf / sw - meanT * meanF) / (var + ridge);
    return {meanF - slope * meanT, slope, 0.0};
}

std::pair<double, double> ToneSearch::Fit(const Tone& tone, double frame, double ridge, bool widen) const {
    if (tone.Moments.empty()) return {tone.PredictHz, 0.0};
    // The segment in force at the frame: moments after a retune belong to
    // the new frequency, those before to the old.
    const auto from = std::lower_bound(tone.Moments.begin(), tone.Moments.end(), frame,
                                       [](const Moment& m, double f) { return m.Frame < f; });
    const auto upTo = std::upper_bound(tone.Moments.begin(), tone.Moments.end(), frame + 1e-9,
                                       [](double f, const Moment& m) { return f < m.Frame; });
    const int segment =
        upTo == tone.Moments.begin() ? tone.Moments.front().Segment : std::prev(upTo)->Segment;
    struct Result {
        double Hz = 0.0, Slope = 0.0, Spread = 0.0;
        double At = 0.0;
    };
    // One fit over the moments within seconds either side of the frame.
    const auto fitOver = [&](double seconds, bool mayCurve, bool anyCount) -> std::optional<Result> {
        const double reach = seconds * frameRate_;
        std::vector<const Moment*> used;
        for (auto it = from; it != tone.Moments.begin();) {
            --it;
            if (it->Frame < frame - reach) break;
            if (it->Segment == segment) used.push_back(&*it);
        }
        for (auto it = from; it != tone.Moments.end() && it->Frame <= frame + reach; ++it)
            if (it->Segment == segment) used.push_back(&*it);
        if (static_cast<int>(used.size()) < LeastFitMoments && !anyCount) return std::nullopt;
        if (used.empty()) return std::nullopt;
        double first = used.front()->Frame, last = first;
        for (const Moment* m : used) first = std::min(first, m->Frame), last = std::max(last, m->Frame);
        // Evaluate inside the moments and carry on along the slope outside.
        const double at = std::clamp(frame, first, last);
        const bool parabola = mayCurve && seconds <= 1.5 &&
                              static_cast<int>(used.size()) >= LeastParabolaMoments &&
                              (last - first) >= 0.8 * frameRate_;
        auto [hz, slope, curve] = Solve(used, at, ridge, parabola);
        // A noise peak that fell in the gate pulls a fit far off; moments
        // far from the first fit are left out of the second.
        const auto residual = [&, &hz = hz, &slope = slope, &curve = curve](const Moment* m) {
            const double t = (m->Frame - at) / frameRate_;
            return m->Hz - (hz + slope * t + curve * t * t);
        };
        const auto spreadOf = [&](const std::vector<const Moment*>& ms) {
            double spread = 0.0, weights = 0.0;
            for (const Moment* m : ms) {
                spread += m->Weight * residual(m) * residual(m);
                weights += m->Weight;
            }
            return std::sqrt(spread / weights);
        };
        const double bound = std::max(OutlierLeastHz, OutlierSpread * spreadOf(used));
        std::vector<const Moment*> kept;
        for (const Moment* m : used)
            if (std::abs(residual(m)) <= bound) kept.push_back(m);
        if (kept.size() < used.size() && kept.size() >= 3)
            std::tie(hz, slope, curve) = Solve(kept, at, ridge, parabola);
        else
            kept = used;
        return Result{hz, slope, spreadOf(kept), at};
    };
    const auto hzOf = [&](const Result& fit) {
        return fit.Hz +
               fit.Slope * std::clamp((frame - fit.At) / frameRate_, -ExtrapolateSeconds, ExtrapolateSeconds);
    };
    for (std::size_t w = 0; w < FitWindows.size(); ++w) {
        const bool widest = w + 1 == FitWindows.size();
        std::optional<Result> r = fitOver(FitWindows[w], true, widest);
        if (!r) {
            if (widest) break;
            continue;
        }
        // A steady tone is fitted over longer stretches while a line
        // through them explains its moments about as well as the short fit
        // did: the frequency then wanders less with the noise in each
        // moment (a few hertz off costs a weak dot a decibel).
        for (std::size_t v = w + 1; widen && v < FitWindows.size(); ++v) {
            const std::optional<Result> wider = fitOver(FitWindows[v], false, true);
            if (!wider || wider->Spread > WidenSpread * r->Spread + WidenSlackHz) break;
            r = wider;
        }
        return {hzOf(*r), r->Slope / frameRate_};
    }
    return {tone.PredictHz, 0.0};
}

void ToneSearch::Add(const SpectrumFrame& frame, std::vector<ToneEvent>& events) {
    const std::int64_t now = frame.Index;
    frames_ = now + 1;
    std::vector<Peak> peaks;
    if (frame.Usable) {
        const auto& r = frame.Ratio;
        // In sound without noise, a codec's and a hard keyer's faint
        // artifacts stand far over the floor; they are no tones of their own.
        const float loudest = *std::max_element(r.begin(), r.end());
        for (int k = 1; k + 1 < static_cast<int>(r.size()); ++k) {
            const auto kk = static_cast<std::size_t>(k);
            if (r[kk] < MomentRatio || r[kk] < r[kk - 1] || r[kk] <= r[kk + 1]) continue;
            if (r[kk] < FaintestShare * loudest) continue;
            // A tone's peak stands clear of the bins beyond its main lobe;
            // the splatter of a hard-keyed tone slopes away without such peaks.
            const float left = k >= PeakClearBins ? r[kk - PeakClearBins] : 0.0F;
            const float right = kk + PeakClearBins < r.size() ? r[kk + PeakClearBins] : 0.0F;
            if (r[kk] < PeakClearRatio * std::max(left, right)) continue;
            const double hz = (lowBin_ + k + Vertex(r, k)) * binHz_;
            if (hz < PassbandLowHz || hz > PassbandHighHz) continue;
            peaks.push_back({hz, r[kk], false});
        }
    }
    // Followed tones take the peaks near their prediction first, the locked
    // and the longest followed before the others.
    std::vector<Tone*> order;
    for (Tone& t : tones_) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const Tone* a, const Tone* b) {
        if (a->Locked != b->Locked) return a->Locked;
        if (a->Confirmed != b->Confirmed) return a->Confirmed;
        return a->First < b->First;
    });
    for (Tone* t : order) {
        const double silent = static_cast<double>(now - t->Last) / frameRate_;
        const double gate = t->Locked ? LockGateHz : std::min(GateMostHz, GateHz + GateGrowth * silent);
        // Most tones have no peak anywhere near them in a frame; the fit is
        // made only where one might fall in the gate.
        bool near = false;
        for (const Peak& p : peaks)
            near = near || (!p.Taken && std::abs(p.Hz - t->PredictHz) <= gate + NearPeakHz);
        if (!near) continue;
        if (t->Confirmed || static_cast<int>(t->Moments.size()) >= LeastFitMoments) {
            const double hz = Fit(*t, static_cast<double>(now), PredictRidge, false).first;
            // A locked tone never ends, and in silence its gate still takes a
            // noise peak now and then: its prediction moves only while it
            // keys, or it would wander off on the noise to another signal.
            if (!t->Moments.empty() && (!t->Locked || KeysLately(*t, now))) t->PredictHz = hz;
        } else if (!t->Moments.empty()) {
            // A tentative tone (most are noise) has too few moments for a
            // slope: it is looked for where it was last.
            t->PredictHz = t->Moments.back().Hz;
        }
        Peak* best = nullptr;
        for (Peak& p : peaks) {
            if (p.Taken || std::abs(p.Hz - t->PredictHz) > gate) continue;
            if (best == nullptr || p.Ratio > best->Ratio) best = &p;
        }
        if (best == nullptr) continue;
        best->Taken = true;
        t->Moments.push_back({static_cast<double>(now), best->Hz, std::min(best->Ratio, 1000.0), t->Segment});
        t->Keyed.push_back(now);
        t->Last = now;
        if (!t->Confirmed && static_cast<int>(t->Moments.size()) >= ConfirmMoments) {
            t->Confirmed = true;
            events.push_back({ToneEvent::Kind::Confirmed, t->Id, 0, now});
        }
    }
    // Peaks no tone took start tentative tones, unless only one tone is followed.
    if (!lock_) {
        for (const Peak& p : peaks) {
            if (p.Taken) continue;
            Tone t;
            t.Id = nextId_++;
            t.First = t.Last = now;
            t.PredictHz = p.Hz;
            t.Moments.push_back({static_cast<double>(now), p.Hz, std::min(p.Ratio, 1000.0), 0});
            t.Keyed.push_back(now);
            tones_.push_back(std::move(t));
        }
    }
    const auto steadyFrames = static_cast<std::int64_t>(SteadySeconds * frameRate_);
    for (Tone& t : tones_)
        while (!t.Keyed.empty() && t.Keyed.front() < now - steadyFrames) t.Keyed.pop_front();
    CheckJumps(events);
    CheckMerges(events);
    // Tentative tones that did not key again, and tones long silent, end.
    std::erase_if(tones_, [&](const Tone& t) {
        if (t.Locked) return false;
        const double age = static_cast<double>(now - t.First) / frameRate_;
        if (!t.Confirmed) return age > ConfirmSeconds;
        if (static_cast<double>(now - t.Last) / frameRate_ <= EndSeconds) return false;
        events.push_back({ToneEvent::Kind::Ended, t.Id, 0, now});
        return true;
    });
    Forget(now - static_cast<std::int64_t>(KeepSeconds * frameRate_));
}

void ToneSearch::CheckJumps(std::vector<ToneEvent>& events) {
    const std::int64_t now = frames_ - 1;
    // A silent tone's widening gate still takes a noise peak now and then:
    // that many stray moments do not count as keying.
    // Moments are in time order: counted from the newest back.
    const auto momentsIn = [](const Tone& t, double from, double to) {
        int count = 0;
        for (auto it = t.Moments.rbegin(); it != t.Moments.rend() && it->Frame > from; ++it)
            count += it->Frame <= to ? 1 : 0;
        return count;
    };
    const double silence = JumpSilenceSeconds * frameRate_;
    for (Tone& a : tones_) {
        if (!a.Confirmed || a.Locked || Steady(a.Id)) continue;
        if (momentsIn(a, static_cast<double>(now) - silence, static_cast<double>(now)) > StrayMoments)
            continue;
        Tone* pick = nullptr;
        double pickLast = 0.0;
        double pickFirst = 0.0;
        for (Tone& b : tones_) {
            if (&b == &a || !b.Confirmed || Steady(b.Id) || b.First <= a.First) continue;
            // Where the new tone began to key in earnest (its first moment
            // may be a noise peak a while before), and where the old tone
            // last keyed before that.
            double first = static_cast<double>(b.First);
            for (std::size_t i = 0; i + DenseMoments - 1 < b.Moments.size(); ++i) {
                if (b.Moments[i + DenseMoments - 1].Frame - b.Moments[i].Frame <= DenseSeconds * frameRate_) {
                    first = b.Moments[i].Frame;
                    break;
                }
            }
            const double began = first + JumpBeforeSeconds * frameRate_;
            const auto after = std::upper_bound(a.Moments.begin(), a.Moments.end(), began,
                                                [](double f, const Moment& m) { return f < m.Frame; });
            if (after == a.Moments.begin()) continue;
            const double last = std::prev(after)->Frame;
            const double start = (first - last) / frameRate_;
            if (start < -JumpBeforeSeconds || start > JumpAfterSeconds) continue;
            // The old tone keyed on after the new one began: two signals.
            // Its gate, wide while silent, takes a few noise peaks; the new
            // tone keys many times more.
            if (momentsIn(a, began, static_cast<double>(now)) >
                StrayMoments + StrayShare * momentsIn(b, began, static_cast<double>(now)))
                continue;
            const double away = std::abs(HzAt(b.Id, first) - HzAt(a.Id, last));
            if (away < JumpLeastHz || away > JumpMostHz) continue;
            if (pick == nullptr || std::abs(first - last) < std::abs(pickFirst - pickLast)) {
                pick = &b;
                pickLast = last;
                pickFirst = first;
            }
        }
        if (pick == nullptr) continue;
        // The old tone goes on at the new frequency from the new one's start;
        // its stray moments after that were noise.
        std::erase_if(a.Moments,
                      [&](const Moment& m) { return m.Frame > pickFirst && m.Segment == a.Segment; });
        ++a.Segment;
        for (Moment m : pick->Moments) {
            if (m.Frame < pickFirst) continue;  // the noise peaks before it began
            m.Segment = a.Segment;
            a.Moments.push_back(m);
        }
        std::sort(a.Moments.begin(), a.Moments.end(),
                  [](const Moment& x, const Moment& y) { return x.Frame < y.Frame; });
        a.Keyed = pick->Keyed;
        a.Last = pick->Last;
        a.PredictHz = pick->PredictHz;
        events.push_back({ToneEvent::Kind::Jumped, a.Id, 0, static_cast<std::int64_t>(pickFirst)});
        events.push_back({ToneEvent::Kind::Merged, pick->Id, a.Id, static_cast<std::int64_t>(pickFirst)});
        const int gone = pick->Id;
        std::erase_if(tones_, [gone](const Tone& t) { return t.Id == gone; });
        return;  // the vector changed; the next frame looks again
    }
}

void ToneSearch::CheckMerges(std::vector<ToneEvent>& events) {
    const std::int64_t now = frames_ - 1;
    const auto recent = static_cast<std::int64_t>(frameRate_);
    for (Tone& a : tones_) {
        if (!a.Confirmed || now - a.Last > recent) continue;
        for (Tone& b : tones_) {
            if (&a == &b || !b.Confirmed || b.First < a.First || (b.First == a.First && b.Id < a.Id))
                continue;
            if (now - b.Last > recent || std::abs(a.PredictHz - b.PredictHz) > MergeHz) continue;
            if (b.Locked) continue;
            for (Moment m : b.Moments) {
                m.Segment = a.Segment;
                a.Moments.push_back(m);
            }
            std::sort(a.Moments.begin(), a.Moments.end(),
                      [](const Moment& x, const Moment& y) { return x.Frame < y.Frame; });
            a.Last = std::max(a.Last, b.Last);
            events.push_back({ToneEvent::Kind::Merged, b.Id, a.Id, b.First});
            const int gone = b.Id;
            std::erase_if(tones_, [gone](const Tone& t) { return t.Id == gone; });
            return;
        }
    }
}

void ToneSearch::Forget(std::int64_t frame) {
    for (Tone& t : tones_) {
        // Keep the last moment of a long-silent tone so it can still be told where it was.
        while (t.Moments.size() > 1 && t.Moments.front().Frame < static_cast<double>(frame))
            t.Moments.pop_front();
    }
}

bool ToneSearch::KeysLately(const Tone& tone, std::int64_t frame) const {
    const double from = static_cast<double>(frame) - ConfirmSeconds * frameRate_;
    int count = 0;
    for (auto it = tone.Moments.rbegin(); it != tone.Moments.rend() && it->Frame >= from; ++it) ++count;
    return count >= ConfirmMoments;
}

std::vector<int> ToneSearch::KeyedTones() const {
    std::vector<const Tone*> keyed;
    for (const Tone& t : tones_)
        if (t.Confirmed && !Steady(t.Id)) keyed.push_back(&t);
    std::sort(keyed.begin(), keyed.end(), [](const Tone* a, const Tone* b) { return a->Last > b->Last; });
    std::vector<int> ids;
    for (const Tone* t : keyed) ids.push_back(t->Id);
    return ids;
}

bool ToneSearch::Exists(int tone) const { return Find(tone) != nullptr; }

bool ToneSearch::Steady(int tone) const {
    const Tone* t = Find(tone);
    if (t == nullptr || t->Locked) return false;
    const double span = SteadySeconds * frameRate_;
    if (static_cast<double>(frames_ - t->First) < span) return false;
    return static_cast<double>(t->Keyed.size()) >= SteadyShare * span;
}

std::int64_t ToneSearch::FirstFrame(int tone) const {
    const Tone* t = Find(tone);
    return t == nullptr ? 0 : t->First;
}

double ToneSearch::HzAt(int tone, double frame) const {
    const Tone* t = Find(tone);
    if (t == nullptr) return 0.0;
    return Fit(*t, frame, SlopeRidge, true).first;
}

int ToneSearch::RecentMoments(int tone) const {
    const Tone* t = Find(tone);
    return t == nullptr ? 0 : static_cast<int>(t->Keyed.size());
}

void ToneSearch::Lock(std::optional<double> hz) {
    lock_ = hz;
    const auto now = static_cast<double>(frames_ - 1);
    if (!hz) {
        // The tone followed under the lock goes on as any other, so a record
        // being copied on it is not lost; one that never keyed goes.
        std::erase_if(tones_, [](const Tone& t) { return t.Moments.empty(); });
        for (Tone& t : tones_) t.Locked = false;
        return;
    }
    // A confirmed tone already near the frequency is the one locked: it keeps
    // its moments and its name, so its copy goes on undisturbed.
    const Tone* nearest = nullptr;
    double away = LockGateHz;
    for (const Tone& t : tones_) {
        if (!t.Confirmed || t.Moments.empty()) continue;
        const double d = std::abs(Fit(t, now, PredictRidge, false).first - *hz);
        if (d <= away) nearest = &t, away = d;
    }
    Tone t;
    if (nearest != nullptr) {
        t = *nearest;
        t.PredictHz = Fit(t, now, PredictRidge, false).first;
    } else {
        t.Id = nextId_++;
        t.Confirmed = true;
        t.First = t.Last = frames_;
        t.PredictHz = *hz;
    }
    t.Locked = true;
    tones_.clear();
    tones_.push_back(std::move(t));
}

}  // namespace orvalt::audio
