// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace orvalt::audio {
namespace {

// The step filter: a windowed sinc over 2·FilterReach+1 steps with its cut
// at this frequency. Keying sidebands of 12-30 WPM stay within ±25 Hz; a
// Blackman window puts everything from about 95 Hz on 70 dB down.
constexpr int FilterReach = 20;
constexpr double FilterCutHz = 60.0;

bool Erased(StepState s) { return s != StepState::Heard; }

}  // namespace

struct Channel::State {
    const FrontEnd& front;
    int r = 1;  // working samples per step
    double workRate = 0.0;
    std::vector<double> taps;

    std::int64_t mixNext = 0;  // next step to mix
    std::int64_t outNext = 0;  // next step to hand out
    double phase = 0.0;
    std::complex<double> lastA, lastB;  // the previous step's plain and ramped sums
    bool lastErased = true;
    // Triangle sums from yBase on, zero where erased.
    std::deque<std::complex<double>> y;
    std::int64_t yBase = 0;
    std::deque<double> toneHz;  // the frequency each mixed step was mixed at

    State(const FrontEnd& f, std::int64_t first) : front(f) {
        r = front.StepSamples();
        workRate = front.WorkRate();
        const double stepRate = front.StepRate();
        const int n = 2 * FilterReach + 1;
        double sum = 0.0;
        for (int j = -FilterReach; j <= FilterReach; ++j) {
            const double x = 2.0 * FilterCutHz / stepRate;
            const double sinc = j == 0 ? x : std::sin(std::numbers::pi * x * j) / (std::numbers::pi * j);
            const double i = j + FilterReach;
            const double blackman = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1)) +
                                    0.08 * std::cos(4.0 * std::numbers::pi * i / (n - 1));
            taps.push_back(sinc * blackman);
            sum += sinc * blackman;
        }
        for (double& t : taps) t /= sum;
        outNext = first;
        // Start early enough that the filter's history is sound, where there is any.
        const std::int64_t earliest = (front.WorkBegin() + r - 1) / r;
        mixNext = std::max(earliest, first - FilterReach - 1);
        yBase = mixNext;
    }

    void MixStep(std::int64_t n, double hz) {
        const std::int64_t from = n * r;
        const float* x = front.Work(from);
        const double step = 2.0 * std::numbers::pi * hz / workRate;
        std::complex<double> osc(std::cos(phase), -std::sin(phase));
        const std::complex<double> turn(std::cos(step), -std::sin(step));
        std::complex<double> a{0.0, 0.0}, b{0.0, 0.0};
        for (int i = 0; i < r; ++i) {
            const std::complex<double> v = static_cast<double>(x[i]) * osc;
            a += v;
            b += static_cast<double>(i) * v;
            osc *= turn;
        }
        phase = std::fmod(phase + step * r, 2.0 * std::numbers::pi);
        const bool erased = Erased(front.StateOf(n));
        // A triangle over this step and the one before, centred on their
        // boundary: twice the rejection of a plain sum far from the tone.
        std::complex<double> tri = (lastA + lastB) + (static_cast<double>(r) * a - b);
        tri /= static_cast<double>(r + 1);
        if (erased || lastErased) tri = {0.0, 0.0};
        y.push_back(tri);
        toneHz.push_back(hz);
        lastA = a;
        lastB = b;
        lastErased = erased;
    }
};

Channel::Channel(const FrontEnd& front, std::int64_t firstStep)
    : s_(std::make_unique<State>(front, firstStep)) {}
Channel::~Channel() = default;

int Channel::Lookahead() { return FilterReach + 1; }

std::int64_t Channel::Next() const { return s_->outNext; }

std::int64_t Channel::Run(std::int64_t until, const ToneAt& tone, std::vector<std::complex<float>>& steps,
                          std::vector<float>& noise) {
    State& s = *s_;
    const std::int64_t firstOut = s.outNext;
    const std::int64_t mixUntil =
        std::min({until + FilterReach + 1, s.front.StepsKnown(), s.front.WorkEnd() / s.r});
    // The frequency is taken every few steps and drawn straight between.
    constexpr int Every = FrontEnd::HopSteps;
    double fromHz = 0.0, toHz = 0.0;
    std::int64_t fromStep = -1;
    while (s.mixNext < mixUntil) {
        const std::int64_t n = s.mixNext;
        if (fromStep < 0 || n >= fromStep + Every) {
            fromStep = n - (n % Every);
            fromHz = tone(static_cast<double>(fromStep));
            toHz = tone(static_cast<double>(fromStep + Every));
        }
        const double hz = fromHz + (toHz - fromHz) * (static_cast<double>(n - fromStep) + 0.5) / Every;
        s.MixStep(n, hz);
        ++s.mixNext;
    }
    while (s.outNext < until && s.outNext + FilterReach < s.mixNext) {
        const std::int64_t n = s.outNext;
        std::complex<double> acc{0.0, 0.0};
        for (int j = -FilterReach; j <= FilterReach; ++j) {
            const std::int64_t k = n + j;
            if (k < s.yBase) continue;
            acc += s.taps[static_cast<std::size_t>(j + FilterReach)] *
                   s.y[static_cast<std::size_t>(k - s.yBase)];
        }
        steps.emplace_back(static_cast<float>(acc.real()), static_cast<float>(acc.imag()));
        const double hz =
            n >= s.yBase ? s.toneHz[static_cast<std::size_t>(n - s.yBase)] : tone(static_cast<double>(n));
        // A sum of r samples of white noise has r times their variance.
        noise.push_back(Erased(s.front.StateOf(n)) ? ErasedStep
                                                   : static_cast<float>(s.r * s.front.NoiseAt(n, hz)));
        ++s.outNext;
    }
    while (s.outNext - FilterReach - 1 > s.yBase && !s.y.empty()) {
        s.y.pop_front();
        s.toneHz.pop_front();
        ++s.yBase;
    }
    return firstOut;
}

}  // namespace orvalt::audio
