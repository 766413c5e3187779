// SPDX-License-Identifier: GPL-3.0-or-later
#include "synth.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "frame_format.h"
#include "morse.h"

namespace orvalt::audio::synth {
namespace {

// Key-down intervals, in dots from the start of the text.
std::vector<std::pair<int, int>> KeyDown(std::string_view text, int& totalDots) {
    // Gives each coded character's marks offset by the running position; characters without a code
    // are skipped and add no gap. totalDots receives the end of the last character plus any word
    // gaps after it.
    std::vector<std::pair<int, int>> marks;
    int at = 0;
    bool first = true;
    for (const char c : text) {
        if (c == ' ') {
            // A blank adds only the part of the word gap beyond the letter gap, because the next
            // character adds CharacterGapDots itself; two blanks in a row add this part twice.
            at += WordGapDots - CharacterGapDots;  // the letter gap is already there
            continue;
        }
        const std::string_view code = MorseFor(c);
        if (code.empty()) continue;
        // No letter gap goes before the first coded character, so a text starts with its first
        // mark at the piece start.
        if (!first) at += CharacterGapDots;
        first = false;
        for (const Mark& m : MarksOf(code))
            marks.emplace_back(at + static_cast<int>(m.Start), at + static_cast<int>(m.Start + m.Length));
        at += static_cast<int>(MorseSpanDots(code));
    }
    totalDots = at;
    return marks;
}

}  // namespace

Transmission Synthesize(const std::vector<Piece>& pieces, double leadSeconds, const Keying& k) {
    // Dot length in seconds is 1.2 / Wpm; e.g. 22 wpm gives about 0.0545 s.
    const double dot = 1.2 / k.Wpm;
    std::vector<std::pair<double, double>> marks;  // seconds
    Transmission out;
    double t = leadSeconds;
    for (const Piece& piece : pieces) {
        int dots = 0;
        out.PieceStarts.push_back(t);
        for (const auto& [a, b] : KeyDown(piece.Text, dots)) marks.emplace_back(t + a * dot, t + b * dot);
        // The piece's key-down span plus its pause moves t on, so the sound also holds the last
        // piece's pause.
        t += dots * dot + piece.PauseAfterSeconds;
    }
    // The sample count is rounded up; e.g. t = 10.3 s at 8000 Hz gives 82400 samples.
    const auto n = static_cast<std::size_t>(std::ceil(t * k.SampleRate));
    out.Samples.assign(n, 0.0f);
    const double edge = k.EdgeSeconds;
    // This first pass stores only the envelope in Samples, with overlapping marks overwriting each
    // other rather than adding; the second pass turns it into sound.
    for (const auto& [on, off] : marks) {
        // Each mark's envelope reaches edge/2 before its key-down and edge/2 after its key-up,
        // clamped to 0 and to n.
        const auto from = static_cast<std::size_t>(std::max(0.0, (on - edge / 2) * k.SampleRate));
        const auto to = std::min(n, static_cast<std::size_t>((off + edge / 2) * k.SampleRate) + 1);
        for (std::size_t i = from; i < to; ++i) {
            const double s = static_cast<double>(i) / k.SampleRate;
            double env = 1.0;
            // The raised-cosine rise is 0 at on − edge/2, 0.5 at on and 1 at on + edge/2; the fall
            // mirrors it around off. Taking the minimum lets an element shorter than one edge get
            // both slopes.
            if (s < on + edge / 2)
                env =
                    0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp((s - on + edge / 2) / edge, 0.0, 1.0));
            if (s > off - edge / 2)
                env = std::min(env, 0.5 + 0.5 * std::cos(std::numbers::pi *
                                                         std::clamp((s - off + edge / 2) / edge, 0.0, 1.0)));
            out.Samples[i] = static_cast<float>(env);
        }
    }
    // The start phase is drawn before any noise, so for a given Seed both the phase and the noise
    // sequence are fixed.
    std::mt19937_64 rng(k.Seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Tone power A²/2 against noise σ² spread evenly over 0..fs/2, of which 2500 Hz count.
    const double sigma = std::sqrt(k.Amplitude * k.Amplitude / 2.0 / std::pow(10.0, k.SnrDb / 10.0) *
                                   (k.SampleRate / 2.0) / 2500.0);
    const double phase0 = std::uniform_real_distribution<double>(0.0, 2.0 * std::numbers::pi)(rng);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / k.SampleRate;
        double v = 0.0;
        // The tone is computed from absolute time, so its phase runs on across gaps; samples with
        // a zero envelope get noise only.
        if (out.Samples[i] != 0.0f) {
            const double phase =
                phase0 + 2.0 * std::numbers::pi * (k.ToneHz * s + 0.5 * k.DriftHzPerSecond * s * s);
            const double fade =
                1.0 - k.FadeDepth * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k.FadeHz * s));
            v = k.Amplitude * fade * out.Samples[i] * std::sin(phase);
        }
        if (k.WithNoise) v += sigma * gauss(rng);
        out.Samples[i] = static_cast<float>(v);
    }
    return out;
}

// Starts from RecordHeader and fills each later position with one of the first ten SentSymbols
// entries, drawn evenly; a header already RecordLength long comes back unchanged.
std::string RandomRecord(std::mt19937_64& rng) {
    std::string record(RecordHeader);
    std::uniform_int_distribution<int> digit(0, 9);
    while (record.size() < static_cast<std::size_t>(RecordLength))
        record += SentSymbols[static_cast<std::size_t>(digit(rng))];
    return record;
}

std::string WriteAudio(const std::filesystem::path& path, const std::vector<float>& samples,
                       double sampleRate, FileKind kind, int channels, std::string_view date) {
    SF_INFO info{};
    // libsndfile takes an integer rate, so any fraction of sampleRate is dropped.
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    switch (kind) {
        case FileKind::Wav16:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case FileKind::Flac:
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            break;
        case FileKind::OggVorbis:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        case FileKind::Mp3:
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle, sf_strerror(nullptr) reports why the last open failed.
    if (file == nullptr) return path.string() + ": " + sf_strerror(nullptr);
    if (!date.empty()) sf_set_string(file, SF_STR_DATE, std::string(date).c_str());
    std::vector<float> frames;
    // Interleaves the frames: each mono sample is copied once per channel.
    frames.reserve(samples.size() * static_cast<std::size_t>(channels));
    for (const float s : samples)
        for (int c = 0; c < channels; ++c) frames.push_back(s);
    // In pieces: libvorbis's encoder crashes on one write of many minutes.
    constexpr sf_count_t Piece = 65536;
    const auto want = static_cast<sf_count_t>(samples.size());
    std::string error;
    // The offset counts frames, so the float offset is at × channels; the loop stops at the first
    // short write.
    for (sf_count_t at = 0; at < want && error.empty(); at += Piece) {
        const sf_count_t count = std::min(Piece, want - at);
        if (sf_writef_float(file, frames.data() + at * channels, count) != count)
            error = path.string() + ": " + sf_strerror(file);
    }
    // The file is closed even after a write error, but a close failure is reported only when no
    // earlier error was recorded.
    if (sf_close(file) != 0 && error.empty()) error = path.string() + ": closing failed";
    return error;
}

// Record positions are 1-based. Apart from NoWordGaps and GapEverywhere, the line begins with the
// header (HeaderThreeWords splits it 4, 3, 3), and each SentGroup follows as its own word.
std::string Regroup(const std::string& record, Grouping grouping) {
    std::string line;
    const auto header = std::string(RecordHeader);
    switch (grouping) {
        case Grouping::NoWordGaps:
            return record;
        case Grouping::GapEverywhere:
            for (std::size_t i = 0; i < record.size(); ++i) {
                if (i > 0) line += ' ';
                line += record[i];
            }
            return line;
        case Grouping::HeaderThreeWords:
            line = header.substr(0, 4) + " " + header.substr(4, 3) + " " + header.substr(7, 3);
            break;
        default:
            line = header;
            break;
    }
    const int status = ChannelTable[StatusChannel].Position;
    for (std::size_t g = 0; g < SentGroups.size(); ++g) {
        const SentGroup& group = SentGroups[g];
        // The status digits come as single groups in the usual layout.
        const bool joinStatus = grouping == Grouping::StatusOneGroup && group.Position > status &&
                                group.Position < status + ChannelTable[StatusChannel].Width;
        if (!joinStatus) line += ' ';
        line += record.substr(static_cast<std::size_t>(group.Position - 1),
                              static_cast<std::size_t>(group.Width));
    }
    return line;
}

// The carrier starts at phase 0 and has no envelope or noise.
std::vector<float> Carrier(std::size_t samples, double sampleRate, double hz, double amplitude) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return out;
}

std::vector<float> Traffic(std::size_t samples, double sampleRate, double hz, double amplitude, double wpm,
                           std::uint64_t seed) {
    static const char* const Lines[] = {
        "CQ CQ CQ DE DL1ABC DL1ABC K",
        "DL1ABC DE G4XYZ G4XYZ KN",
        "R R TNX FER CALL UR RST 599 599 BK",
        "NAME IS JOHN JOHN QTH LONDON HW",
        "73 ES GUD DX SK",
        "QRZ DE W1AW",
        "5NN 14 073 599 TU",
        "1234 5678 9012 3456",
    };
    std::mt19937_64 rng(seed);
    std::vector<Piece> pieces;
    // A line lasts several seconds; more than enough of them, cut to length below.
    for (std::size_t i = 0; i < samples / static_cast<std::size_t>(4.0 * sampleRate) + 1; ++i)
        pieces.push_back({Lines[rng() % std::size(Lines)], 1.0 + static_cast<double>(rng() % 3)});
    Keying k;
    k.SampleRate = sampleRate;
    k.Wpm = wpm;
    k.ToneHz = hz;
    k.WithNoise = false;
    k.Amplitude = amplitude;
    k.Seed = seed;
    std::vector<float> out = Synthesize(pieces, 0.3, k).Samples;
    out.resize(samples, 0.0F);
    return out;
}

}  // namespace orvalt::audio::synth
