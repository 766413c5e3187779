// SPDX-License-Identifier: GPL-3.0-or-later
// Finds and follows every keyed tone in the passband from the normalised
// spectrum frames: each frame's peaks well over the noise are key-down
// moments of some tone; peaks near a followed tone's predicted frequency
// extend it, the rest start tentative tones, confirmed once they key down
// again and again nearby. A tone's frequency at any moment comes from a
// local fit through its key-down moments (a line, or a parabola where the
// tone moves fast), so Doppler of 100 Hz/s is followed without lag. A tone
// that keys down nearly all the time is a steady carrier. When a followed
// tone falls silent just as a new one starts a few hundred hertz away and
// it stays silent, the new one is the same signal retuned: the tone jumps
// there. Which tone is the beacon is not decided here; its header does that.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <tuple>
#include <vector>

#include "front_end.h"

namespace orvalt::audio {

// What happened to the tones with a frame.
struct ToneEvent {
    enum class Kind {
        Confirmed,  // a keyed tone is followed from now on
        Jumped,     // Tone moved to another frequency at Frame (a retune)
        // Tone is the same signal as Into, whose frequency now follows Tone's
        // key-down moments from Frame on; Tone ends.
        Merged,
        Ended,  // Tone has not keyed for a long time
    };
    Kind Type = Kind::Confirmed;
    int Tone = 0;
    int Into = 0;
    std::int64_t Frame = 0;
};

class ToneSearch {
  public:
    // binHz and lowBin describe the frames' Ratio bins; frameRate is frames a second.
    ToneSearch(double binHz, int lowBin, double frameRate);
    ~ToneSearch();
    ToneSearch(const ToneSearch&) = delete;
    ToneSearch& operator=(const ToneSearch&) = delete;

    // Follows the tones through one more frame; what changed goes to events.
    void Add(const SpectrumFrame& frame, std::vector<ToneEvent>& events);

    // Confirmed tones that key (not steady carriers), newest evidence first.
    std::vector<int> KeyedTones() const;
    bool Exists(int tone) const;
    bool Steady(int tone) const;
    // The frame of the tone's first key-down moment.
    std::int64_t FirstFrame(int tone) const;
    // Frames analysed so far.
    std::int64_t Frames() const { return frames_; }
    // The tone's frequency at a (fractional) frame, Hz.
    double HzAt(int tone, double frame) const;
    // Key-down moments of the tone in the last few seconds.
    int RecentMoments(int tone) const;

    // Follows only a tone near hz (it may still drift), or every tone again
    // with nullopt. A confirmed tone near hz is the one kept, under its own
    // id; the other tones are dropped without events. Unlocked, the locked
    // tone goes on as an ordinary one if it ever keyed.
    void Lock(std::optional<double> hz);

  private:
    struct Moment {
        double Frame = 0.0;
        double Hz = 0.0;
        double Weight = 0.0;
        int Segment = 0;
    };
    struct Tone {
        int Id = 0;
        bool Confirmed = false;
        bool Locked = false;
        std::int64_t First = 0;
        std::int64_t Last = 0;
        int Segment = 0;
        std::deque<Moment> Moments;
        std::deque<std::int64_t> Keyed;  // frames with a moment lately, for the carrier test
        double PredictHz = 0.0;
    };

    // Fit through a tone's moments around a frame: frequency and slope.
    // Where widen, a steady tone's fit takes in seconds of moments.
    std::pair<double, double> Fit(const Tone& tone, double frame, double ridge, bool widen) const;
    std::tuple<double, double, double> Solve(const std::vector<const Moment*>& used, double at, double ridge,
                                             bool parabola) const;
    // Whether the tone keyed as a confirmed tone does lately.
    bool KeysLately(const Tone& tone, std::int64_t frame) const;
    Tone* Find(int id);
    const Tone* Find(int id) const;
    void Forget(std::int64_t frame);
    void CheckJumps(std::vector<ToneEvent>& events);
    void CheckMerges(std::vector<ToneEvent>& events);

    double binHz_;
    int lowBin_;
    double frameRate_;
    std::int64_t frames_ = 0;
    int nextId_ = 1;
    std::vector<Tone> tones_;
    std::optional<double> lock_;
};

}  // namespace orvalt::audio
