// SPDX-License-Identifier: GPL-3.0-or-later
#include "copier.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "channel.h"
#include "keying_evidence.h"
#include "plain_copy.h"
#include "record_decoder.h"
#include "tone_search.h"
#include "waterfall_maker.h"

namespace orvalt::audio {
namespace {

// Samples per read: a tenth of a second at 48 kHz keeps memory flat.
constexpr std::size_t ReadBlock = 4800;
// Sound fed at once is taken on in slices of at most this long.
constexpr double FeedSliceSeconds = 0.25;
// Tones copied at once; the rest wait until one of these ends.
constexpr std::size_t MostTones = 6;
// A new tone's channel starts this long before its first key-down moment,
// so the start of its first character is heard.
constexpr double BackfillSeconds = 1.0;
// The channels stay this far behind the analysed sound, so the tone's fit
// sees a little of what comes after each moment; a tone moving fast (a
// satellite near its closest approach) needs more of it, up to the second
// bound at the third rate (Hz/s), as a fit at its newest end is off most.
constexpr double LookaheadSeconds = 0.2;
constexpr double MostLookaheadSeconds = 0.6;
constexpr double FastToneHzPerSecond = 50.0;
// After a retune the tone's copy starts again this long before the record
// or the jump, with the new frequency from the jump on: longer than a
// header, so a header the retune cut in two is still found.
constexpr double RewindSeconds = 8.0;
// A record waits at most this long for another tone's copy of the same
// keying to finish: a harmonic's copy ends up to two seconds later, and a
// copy that lost its way ends early, seconds before the right one.
constexpr double MostHoldSeconds = 12.0;
// Silence heard after the end of the input.
constexpr double TailSeconds = 0.5;
// The key-down level of the tone followed comes from the frames of this
// long lately: the loudest share of them, about the frames a dash covers
// whole in 12-30 WPM keying, are taken as key-down. Until the first bound
// has been heard the level is not known.
constexpr double LevelSeconds = 8.0;
constexpr double LeastLevelSeconds = 2.0;
constexpr double KeyDownShare = 0.15;
// A tone's power in a frame lies in the window's main lobe, its bin and two
// either side; summed over them, it reads as the tone's power whatever the
// window and wherever the tone falls between bins, and over the noise per
// bin as the SNR in one bin width. One more bin either side keeps the lobe
// whole where the tone has moved a little since its frequency was fitted.
constexpr int LobeBins = 3;
// The loudest share of frames of plain noise stands this far over the
// noise's mean in such a lobe (in noise per bin, measured): a weak tone's
// loudest frames carry that much of the noise's own peaks with them.
constexpr double NoiseTopExcess = 6.2;
// The noise per bin changes slowly: it is taken every this many frames.
constexpr std::int64_t NoiseEveryFrames = 16;
// The tone followed is marked in a row of the picture this many rows after
// the row is complete, so its fit sees sound after the row's middle too:
// just after a pause, a fit with moments on one side only lags a drifting tone.
constexpr std::int64_t TrackLagRows = 2;
// The tone's frequency is told for this long before the newest sound.
constexpr double LookbackSeconds = 0.5;
// The SNR is told in this bandwidth (Hz), as receivers and the benchmarks do.
constexpr double SnrBandwidthHz = 2500.0;

}  // namespace

// One keyed tone's stages.
struct TonePipeline {
    int Tone = 0;
    std::int64_t First = 0;  // first step
    std::unique_ptr<Channel> Mixer;
    std::unique_ptr<KeyingEvidence> Evidence;
    std::unique_ptr<RecordDecoder> Records;
    std::unique_ptr<PlainCopy> Plain;
    bool GaveRecord = false;
    std::int64_t TextUntil = -1;  // text before this step was handed out already
    std::vector<std::complex<float>> Steps;
    std::vector<float> Noise;

    TonePipeline(const FrontEnd& front, int tone, std::int64_t first, SenderGrouping& grouping)
        : Tone(tone),
          First(first),
          Mixer(std::make_unique<Channel>(front, first)),
          Evidence(std::make_unique<KeyingEvidence>(front.StepRate(), first)),
          Records(std::make_unique<RecordDecoder>(*Evidence, grouping)),
          Plain(std::make_unique<PlainCopy>(*Evidence)) {}
};

struct StreamCopier::Parts {
    FrontEnd front;
    ToneSearch search;
    SenderGrouping grouping;
    std::vector<std::unique_ptr<TonePipeline>> pipelines;
    std::vector<SpectrumFrame> frames;
    std::vector<ToneEvent> events;
    std::vector<StepSpan> emitted;  // records handed out lately
    int beaconTone = 0;             // tone ids count from 1
    std::optional<double> lock;
    WaterfallMaker picture;
    // The tone followed for the live view, its frequency lately, and its
    // power over the noise per bin in each usable frame lately.
    int lobeTone = 0;
    double lobeHz = 0.0;
    std::deque<float> lobes;       // the tone's power, in the spectrum's power units
    std::deque<float> noises;      // per bin, every NoiseEveryFrames frames
    std::vector<float> bandNoise;  // scratch
    std::int64_t trackedRows = 0;  // rows before this have their track marked

    Parts(double rate, SoundSource source)
        : front(rate, source),
          search(front.BinHz(), front.LowBin(), FrameRate()),
          picture(front.BinHz(), front.LowBin(), front.BinCount(), FrameRate(),
                  static_cast<double>(FrontEnd::FrameSteps / 2) / FrontEnd::HopSteps) {}

    double FrameRate() const { return front.StepRate() / FrontEnd::HopSteps; }
    double SecondsToSteps(double seconds) const { return seconds * front.StepRate(); }
    static double FrameAt(double step) {
        return (step - FrontEnd::FrameSteps / 2) / static_cast<double>(FrontEnd::HopSteps);
    }
    // The tone's frequency in the middle of a stretch of steps.
    double HzBetween(int tone, std::int64_t from, std::int64_t to) const {
        return search.HzAt(tone, FrameAt(0.5 * static_cast<double>(from + to)));
    }

    // The tone the copier follows for the beacon: the tone of the records
    // given, else the one with a record under way (the earliest), else the
    // keyed tone with the most key-down moments lately; 0 when none.
    int FollowedTone() const {
        if (search.Exists(beaconTone)) return beaconTone;
        const TonePipeline* busy = nullptr;
        for (const auto& p : pipelines)
            if (p->Records->Busy() &&
                (busy == nullptr || p->Records->PendingStart() < busy->Records->PendingStart()))
                busy = p.get();
        if (busy != nullptr) return busy->Tone;
        int best = 0, most = -1;
        for (const int tone : search.KeyedTones())
            if (const int moments = search.RecentMoments(tone); moments > most) best = tone, most = moments;
        return best;
    }

    // The followed tone's frequency a little before the newest sound, where
    // its fit has moments on both sides: at the newest frame a weak tone's
    // fit swings by several hertz.
    std::optional<double> FollowedHz() const {
        const int tone = FollowedTone();
        if (tone == 0) return std::nullopt;
        return search.HzAt(tone, static_cast<double>(search.Frames() - 1) - LookbackSeconds * FrameRate());
    }

    const TonePipeline* Find(int tone) const {
        for (const auto& p : pipelines)
            if (p->Tone == tone) return p.get();
        return nullptr;
    }

    TonePipeline* Find(int tone) {
        for (auto& p : pipelines)
            if (p->Tone == tone) return p.get();
        return nullptr;
    }

    std::int64_t EarliestStep() const {
        return (front.WorkBegin() + front.StepSamples() - 1) / front.StepSamples() + Channel::Lookahead() + 1;
    }

    void Start(int tone, std::int64_t from) {
        if (Find(tone) != nullptr || search.Steady(tone)) return;
        if (pipelines.size() >= MostTones) {
            // The tone keying least lately gives way, unless it gave a
            // record or is copying one.
            TonePipeline* weakest = nullptr;
            for (auto& p : pipelines) {
                if (p->GaveRecord || p->Records->Busy()) continue;
                if (weakest == nullptr || search.RecentMoments(p->Tone) < search.RecentMoments(weakest->Tone))
                    weakest = p.get();
            }
            if (weakest == nullptr || search.RecentMoments(weakest->Tone) >= search.RecentMoments(tone))
                return;
            std::erase_if(pipelines, [&](const auto& p) { return p.get() == weakest; });
        }
        from = std::max(from, EarliestStep());
        pipelines.push_back(std::make_unique<TonePipeline>(front, tone, from, grouping));
    }

    // A retune: the tone's stages start again from before the record or
    // the jump, keeping the speed found, with the new frequency from the jump on.
    void Restart(TonePipeline& p, std::int64_t jumpStep) {
        std::int64_t from = jumpStep;
        if (const std::int64_t pending = p.Records->PendingStart(); pending >= 0)
            from = std::min(from, pending);
        from = std::max(
            {from - static_cast<std::int64_t>(SecondsToSteps(RewindSeconds)), p.First, EarliestStep()});
        // Before the speed is known the decoder has looked at none of the
        // sound: starting again would lose it, the first header with it,
        // and find the speed only 20 s later. The stretch mixed off
        // frequency is the smaller loss then.
        if (!p.Evidence->SpeedKnown() && from > p.Records->NeededFrom()) return;
        auto fresh = std::make_unique<TonePipeline>(front, p.Tone, from, grouping);
        if (p.Evidence->SpeedKnown()) fresh->Evidence->AdoptSpeed(p.Evidence->Dot());
        // Keying within a record handed out already is no text.
        fresh->TextUntil = p.TextUntil;
        for (const StepSpan& e : emitted) fresh->TextUntil = std::max(fresh->TextUntil, e.To);
        fresh->GaveRecord = p.GaveRecord;
        p = std::move(*fresh);
    }

    void Follow(const ToneEvent& e) {
        switch (e.Type) {
            case ToneEvent::Kind::Confirmed:
                // A tone merged into another in the frame that confirmed it
                // is that other one, already considered.
                if (search.Exists(e.Tone))
                    picture.AddCandidate({std::max(0.0, front.SecondsAt(FrontEnd::FrameCentreStep(e.Frame))),
                                          search.HzAt(e.Tone, static_cast<double>(e.Frame))});
                Start(e.Tone, FrontEnd::FrameCentreStep(search.FirstFrame(e.Tone)) -
                                  static_cast<std::int64_t>(SecondsToSteps(BackfillSeconds)));
                break;
            case ToneEvent::Kind::Jumped:
                if (TonePipeline* p = Find(e.Tone)) Restart(*p, FrontEnd::FrameCentreStep(e.Frame));
                break;
            case ToneEvent::Kind::Merged: {
                // The beacon goes on as the tone it merged into.
                if (beaconTone == e.Tone) beaconTone = e.Into;
                TonePipeline* gone = Find(e.Tone);
                TonePipeline* kept = Find(e.Into);
                if (gone == nullptr) break;
                // The copy with a record under way or behind it goes on.
                const auto worth = [](const TonePipeline* p) { return p->GaveRecord || p->Records->Busy(); };
                const bool keepInto = kept != nullptr && (worth(kept) || !worth(gone));
                TonePipeline* drop = keepInto ? gone : kept;
                std::erase_if(pipelines, [&](const auto& p) { return p.get() == drop; });
                if (TonePipeline* left = Find(e.Tone)) left->Tone = e.Into;
                // Where Into's copy has mixed the stretch since the merged
                // tone began, it did so at a frequency the merged moments have
                // now moved: it copies that stretch again.
                const std::int64_t began = FrontEnd::FrameCentreStep(e.Frame);
                if (TonePipeline* p = Find(e.Into); keepInto && p != nullptr && p->Mixer->Next() > began)
                    Restart(*p, began);
                break;
            }
            case ToneEvent::Kind::Ended:
                std::erase_if(pipelines, [&](const auto& p) { return p->Tone == e.Tone; });
                break;
        }
    }

    // A record copied, until no other tone's copy may still give the same
    // one.
    struct Held {
        DecodedRecord Record;
        int Tone = 0;
        double Hz = 0.0;         // the tone's frequency in the middle of the record
        std::int64_t Since = 0;  // step known when it was copied
    };
    std::vector<Held> held;

    static double Sureness(const DecodedRecord& r) {
        double sum = 0.0;
        for (const double c : r.Confidence) sum += c;
        return sum;
    }

    // Hands out the records held that no other tone's copy is busy with,
    // or that waited long enough.
    void Release(bool final, std::vector<CopiedItem>& items) {
        const auto longest = static_cast<std::int64_t>(SecondsToSteps(MostHoldSeconds));
        std::erase_if(held, [&](Held& h) {
            bool wait = false;
            for (const auto& p : pipelines) {
                const std::int64_t start = p->Records->PendingStart();
                wait = wait || (p->Tone != h.Tone && start >= 0 && start < h.Record.End);
            }
            if (wait && !final && front.StepsKnown() - h.Since < longest) return false;
            DecodedRecord& r = h.Record;
            emitted.push_back({r.Start, r.End});
            if (emitted.size() > 16) emitted.erase(emitted.begin());
            beaconTone = h.Tone;
            if (TonePipeline* p = Find(h.Tone)) p->GaveRecord = true;
            CopiedItem item;
            item.Type = CopiedItem::Kind::Record;
            item.OffsetSeconds = std::max(0.0, front.SecondsAt(r.Start));
            item.EndSeconds = std::max(0.0, front.SecondsAt(r.End));
            item.ToneHz = h.Hz;
            picture.AddRecord({item.OffsetSeconds, item.EndSeconds, item.ToneHz});
            item.Text = std::move(r.Text);
            item.Confidence = std::move(r.Confidence);
            item.WordGapBefore = std::move(r.WordGapBefore);
            items.push_back(std::move(item));
            return true;
        });
    }

    bool Overlaps(const DecodedRecord& r) const {
        for (const StepSpan& e : emitted)
            if (r.Start < e.To && r.End > e.From) return true;
        return false;
    }

    double Lookahead(int tone) const {
        const double frameRate = front.StepRate() / FrontEnd::HopSteps;
        const auto now = static_cast<double>(search.Frames() - 1);
        const double hzPerSecond = std::abs(search.HzAt(tone, now) - search.HzAt(tone, now - frameRate));
        return std::min(MostLookaheadSeconds, LookaheadSeconds + (MostLookaheadSeconds - LookaheadSeconds) *
                                                                     hzPerSecond / FastToneHzPerSecond);
    }

    void Run(TonePipeline& p, bool final, std::vector<CopiedItem>& items) {
        std::int64_t until = front.StepsKnown();
        const int tone = p.Tone;
        if (!final) until -= static_cast<std::int64_t>(SecondsToSteps(Lookahead(tone)));
        // The fit is asked at whole frames and drawn straight between them:
        // a frame is 16 ms, and a tone moving 100 Hz/s bends little in it.
        std::int64_t known = std::numeric_limits<std::int64_t>::min();
        double hzLow = 0.0, hzHigh = 0.0;
        const auto toneAt = [&, tone](double step) {
            const double frame = (step - FrontEnd::FrameSteps / 2) / FrontEnd::HopSteps;
            const auto whole = static_cast<std::int64_t>(std::floor(frame));
            if (whole != known) {
                hzLow = whole == known + 1 ? hzHigh : search.HzAt(tone, static_cast<double>(whole));
                hzHigh = search.HzAt(tone, static_cast<double>(whole + 1));
                known = whole;
            }
            return hzLow + (hzHigh - hzLow) * (frame - static_cast<double>(whole));
        };
        p.Steps.clear();
        p.Noise.clear();
        p.Mixer->Run(until, toneAt, p.Steps, p.Noise);
        p.Evidence->Append(p.Steps.data(), p.Noise.data(), p.Steps.size());
        p.Evidence->Update(final, p.Records->Busy());
        std::vector<DecodedRecord> records;
        p.Records->Process(final, records);
        for (DecodedRecord& r : records) {
            if (Overlaps(r)) continue;
            // The same keying heard on another tone (a harmonic, a tone
            // split in two) gives the same record: the surer copy is kept.
            Held* rival = nullptr;
            for (Held& h : held)
                if (r.Start < h.Record.End && r.End > h.Record.Start) rival = &h;
            const double hz = HzBetween(p.Tone, r.Start, r.End);
            if (rival == nullptr) {
                held.push_back({std::move(r), p.Tone, hz, front.StepsKnown()});
            } else if (Sureness(r) > Sureness(rival->Record)) {
                rival->Record = std::move(r);
                rival->Tone = p.Tone;
                rival->Hz = hz;
            }
        }
        // Keying that is no record is copied as text.
        {
            std::vector<PlainText> texts;
            p.Plain->Process(final ? p.Evidence->LlrEnd() + p.Evidence->Window() : p.Records->SettledBefore(),
                             p.Records->Records(), final, texts);
            for (PlainText& t : texts) {
                if (t.Start < p.TextUntil) continue;
                p.TextUntil = t.Start + 1;
                CopiedItem item;
                item.OffsetSeconds = std::max(0.0, front.SecondsAt(t.Start));
                item.EndSeconds = std::max(item.OffsetSeconds, front.SecondsAt(t.End));
                item.ToneHz = HzBetween(p.Tone, t.Start, t.End);
                item.Text = std::move(t.Text);
                items.push_back(std::move(item));
            }
        }
        std::int64_t keep = p.Records->NeededFrom();
        keep = std::min(keep, p.Plain->Reached() - p.Evidence->Window());
        p.Evidence->ForgetBefore(keep);
    }

    // A row of the picture is complete: the tone followed is marked in the
    // rows TrackLagRows before it, and its frequency now is where its level
    // is measured until the next row.
    void RowDone(std::int64_t row) {
        const int tone = FollowedTone();
        if (tone != lobeTone) lobes.clear(), noises.clear();
        lobeTone = tone;
        if (tone != 0) lobeHz = search.HzAt(tone, static_cast<double>(search.Frames() - 1));
        MarkTrack(row - TrackLagRows, tone);
    }

    void MarkTrack(std::int64_t upTo, int tone) {
        for (; trackedRows <= upTo; ++trackedRows)
            if (tone != 0)
                picture.AddTrack({(static_cast<double>(trackedRows) + 0.5) * picture.RowSeconds(),
                                  search.HzAt(tone, picture.MiddleFrame(trackedRows))});
    }

    // The followed tone's power in a frame, summed over its lobe; and every
    // NoiseEveryFrames frames the noise per bin across the band.
    void MeasureLobe(const SpectrumFrame& f) {
        if (lobeTone == 0 || !f.Usable || f.Noise.size() != f.Ratio.size()) return;
        const int bins = static_cast<int>(f.Ratio.size());
        const int centre = static_cast<int>(std::lround(lobeHz / front.BinHz())) - front.LowBin();
        if (centre - LobeBins < 0 || centre + LobeBins >= bins) return;
        float power = 0.0F;
        for (int k = centre - LobeBins; k <= centre + LobeBins; ++k)
            power += f.Ratio[static_cast<std::size_t>(k)] * f.Noise[static_cast<std::size_t>(k)];
        lobes.push_back(power);
        if (static_cast<double>(lobes.size()) > LevelSeconds * FrameRate()) lobes.pop_front();
        if (f.Index % NoiseEveryFrames == 0) {
            // The median, so other stations and the tone's own clicks,
            // which lift the bins near a strong keyed tone, count little.
            bandNoise = f.Noise;
            const auto mid = bandNoise.begin() + static_cast<std::ptrdiff_t>(bandNoise.size() / 2);
            std::nth_element(bandNoise.begin(), mid, bandNoise.end());
            noises.push_back(*mid);
            if (static_cast<double>(noises.size() * NoiseEveryFrames) > LevelSeconds * FrameRate())
                noises.pop_front();
        }
    }

    // The key-down power of the followed tone over the noise in
    // SnrBandwidthHz: its loudest share of frames lately against the noise
    // per bin, averaged, since a frame's own noise swings by a fifth with
    // the band's common gain while the tone in a dash hardly moves.
    std::optional<double> SnrDb() const {
        if (noises.empty() || static_cast<double>(lobes.size()) < LeastLevelSeconds * FrameRate())
            return std::nullopt;
        std::vector<float> power(lobes.begin(), lobes.end());
        const auto top =
            static_cast<std::ptrdiff_t>(static_cast<double>(power.size()) * (1.0 - KeyDownShare));
        std::nth_element(power.begin(), power.begin() + top, power.end());
        double sum = 0.0;
        for (auto it = power.begin() + top; it != power.end(); ++it) sum += *it;
        const double keyDown = sum / static_cast<double>(power.end() - (power.begin() + top));
        double noise = 0.0;
        for (const float n : noises) noise += n;
        noise /= static_cast<double>(noises.size());
        // Over the noise per bin, less the noise in the lobe's own bins and
        // what the noise adds to the loudest frames.
        const double perBin = keyDown / noise - (2 * LobeBins + 1) - NoiseTopExcess;
        if (!(perBin > 0.0)) return std::nullopt;
        return 10.0 * std::log10(perBin * front.BinHz() / SnrBandwidthHz);
    }

    void Lock(std::optional<double> hz) {
        lock = hz;
        search.Lock(hz);
        // The copies of tones the search let go of end; a record one of them
        // copied already is still given.
        std::erase_if(pipelines, [&](const auto& p) { return !search.Exists(p->Tone); });
    }

    std::vector<CopiedItem> Collect(bool final) {
        frames.clear();
        front.TakeFrames(frames);
        for (const SpectrumFrame& f : frames) {
            if (const std::int64_t row = picture.Add(f); row >= 0) RowDone(row);
            MeasureLobe(f);
            events.clear();
            search.Add(f, events);
            for (const ToneEvent& e : events) Follow(e);
        }
        if (final) {
            if (const std::int64_t row = picture.Finish(); row >= 0) {
                RowDone(row);
                MarkTrack(row, FollowedTone());
            }
        }
        // A carrier first taken for keying is dropped once it shows itself;
        // tones that waited for room get it.
        std::erase_if(pipelines, [&](const auto& p) {
            return search.Steady(p->Tone) && !p->GaveRecord && !p->Records->Busy();
        });
        for (const int tone : search.KeyedTones())
            Start(tone, FrontEnd::FrameCentreStep(search.FirstFrame(tone)) -
                            static_cast<std::int64_t>(SecondsToSteps(BackfillSeconds)));
        std::vector<CopiedItem> items;
        for (auto& p : pipelines) Run(*p, final, items);
        Release(final, items);
        std::stable_sort(items.begin(), items.end(), [](const CopiedItem& a, const CopiedItem& b) {
            return a.OffsetSeconds < b.OffsetSeconds;
        });
        return items;
    }
};

StreamCopier::StreamCopier(double sampleRate, SoundSource source)
    : rate_(sampleRate), parts_(std::make_unique<Parts>(sampleRate, source)) {}
StreamCopier::~StreamCopier() = default;

std::vector<CopiedItem> StreamCopier::Feed(const float* samples, std::size_t n) {
    fed_ += static_cast<std::int64_t>(n);
    if (n > 0) {
        double sum = 0.0;
        std::size_t heard = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(samples[i])) continue;
            sum += static_cast<double>(samples[i]) * samples[i];
            ++heard;
        }
        levelDbfs_ = sum > 0.0 ? 10.0 * std::log10(sum / static_cast<double>(heard))
                               : -std::numeric_limits<double>::infinity();
    }
    // The stages follow the tones as the sound goes: a tone that keys and
    // ends within one long chunk must still be copied.
    const auto slice = static_cast<std::size_t>(std::max(1.0, FeedSliceSeconds * rate_));
    std::vector<CopiedItem> items;
    for (std::size_t at = 0; at < n || (n == 0 && at == 0); at += slice) {
        parts_->front.Push(samples + at, std::min(slice, n - at));
        for (CopiedItem& item : Collect(false)) items.push_back(std::move(item));
        if (n == 0) break;
    }
    return items;
}

std::vector<CopiedItem> StreamCopier::Finish() {
    // Sound that ends on a mark (a recording stopped on the last dot, a
    // keyer that cuts its final element short) is heard as if silence
    // followed, so its last mark's window can be weighed.
    parts_->picture.EndAt(static_cast<double>(fed_) / rate_);
    const std::vector<float> silence(static_cast<std::size_t>(TailSeconds * rate_), 0.0F);
    const double level = levelDbfs_;  // the input's, not the silence's
    std::vector<CopiedItem> items = Feed(silence.data(), silence.size());
    levelDbfs_ = level;
    parts_->front.Flush();
    for (CopiedItem& item : Collect(true)) items.push_back(std::move(item));
    return items;
}

std::vector<CopiedItem> StreamCopier::Collect(bool final) { return parts_->Collect(final); }

std::optional<double> StreamCopier::ToneHz() const { return parts_->FollowedHz(); }

double StreamCopier::DotSeconds() const {
    const Parts& p = *parts_;
    for (const auto& pipe : p.pipelines)
        if (pipe->Tone == p.beaconTone && pipe->Evidence->SpeedKnown())
            return pipe->Evidence->Dot() / p.front.StepRate();
    for (const auto& pipe : p.pipelines)
        if (pipe->Evidence->SpeedKnown()) return pipe->Evidence->Dot() / p.front.StepRate();
    return 0.0;
}

void StreamCopier::LockTone(std::optional<double> hz) { parts_->Lock(hz); }

std::optional<double> StreamCopier::LockedHz() const { return parts_->lock; }

Waterfall StreamCopier::TakeWaterfall() { return parts_->picture.Take(); }

LiveView StreamCopier::Now() const {
    const Parts& p = *parts_;
    LiveView view;
    view.LevelDbfs = levelDbfs_;
    view.Locked = p.lock.has_value();
    const int tone = p.FollowedTone();
    if (tone == 0) return view;
    view.ToneHz = p.FollowedHz();
    if (tone == p.lobeTone) view.SnrDb = p.SnrDb();
    if (const TonePipeline* pipe = p.Find(tone)) {
        if (pipe->Evidence->SpeedKnown()) view.Wpm = 1.2 * p.front.StepRate() / pipe->Evidence->Dot();
        view.Record = pipe->Records->Decided();
    }
    return view;
}

CopyResult CopySource(SampleSource& source, const CopyProgress& progress, const CopyOptions& options) {
    CopyResult result;
    const std::string rateError = CheckSampleRate(source.SampleRate());
    if (!rateError.empty()) {
        result.Error = rateError;
        return result;
    }
    StreamCopier copier(source.SampleRate());
    if (options.ToneHz) copier.LockTone(options.ToneHz);
    std::vector<float> block(ReadBlock);
    std::int64_t done = 0;
    const std::int64_t total = source.Frames();
    const auto append = [&](std::vector<CopiedItem>&& items) {
        for (CopiedItem& item : items) result.Items.push_back(std::move(item));
    };
    while (true) {
        std::string error;
        const std::size_t got = source.Read(block.data(), block.size(), error);
        if (!error.empty()) {
            if (done == 0) {
                result.Error = error;
                return result;
            }
            // The sound before a failed read is copied as far as it goes.
            result.Warning = error;
            break;
        }
        if (got == 0) {
            result.Warning = source.CutShort();
            break;
        }
        append(copier.Feed(block.data(), got));
        result.Picture.Append(copier.TakeWaterfall());
        done += static_cast<std::int64_t>(got);
        if (progress && total > 0 && !progress(std::min(1.0, static_cast<double>(done) / total))) {
            result.Cancelled = true;
            return result;
        }
    }
    append(copier.Finish());
    result.Picture.Append(copier.TakeWaterfall());
    std::stable_sort(result.Items.begin(), result.Items.end(), [](const CopiedItem& a, const CopiedItem& b) {
        return a.OffsetSeconds < b.OffsetSeconds;
    });
    result.DurationSeconds = static_cast<double>(done) / source.SampleRate();
    // A dot is 1.2 s divided by the speed in words a minute (PARIS timing).
    if (const double dot = copier.DotSeconds(); dot > 0.0) result.Wpm = 1.2 / dot;
    if (progress) progress(1.0);
    return result;
}

CopyResult CopyRecording(const std::filesystem::path& path, const CopyProgress& progress,
                         const CopyOptions& options) {
    std::string error;
    const auto file = RecordingFile::Open(path, error);
    if (!file) {
        CopyResult result;
        result.Error = error;
        return result;
    }
    return CopySource(*file, progress, options);
}

CopyResult CopyRawPcm(int fd, double sampleRate, const CopyProgress& progress, const CopyOptions& options) {
    RawPcmSource source(fd, sampleRate);
    return CopySource(source, progress, options);
}

}  // namespace orvalt::audio
