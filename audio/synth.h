// SPDX-License-Identifier: GPL-3.0-or-later
// Test signals for the copier: Morse keying of a text with soft edges, a
// drifting tone, sinusoidal fading, white Gaussian noise at a given SNR in
// 2500 Hz, random beacon records, and fixture files through libsndfile.
// Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvalt::audio::synth {

struct Keying {
    double SampleRate = 8000.0;
    double Wpm = 22.0;
    double ToneHz = 700.0;
    double DriftHzPerSecond = 0.0;
    // Fading: the amplitude swings between 1 and 1 - FadeDepth at FadeHz
    // (depth 0.5 puts the troughs 6 dB down).
    double FadeDepth = 0.0;
    double FadeHz = 0.1;
    // Key-down tone power over the noise power in 2500 Hz; noise off when
    // WithNoise is false.
    double SnrDb = 10.0;
    bool WithNoise = true;
    double Amplitude = 0.3;
    // Rise and fall of each element (raised cosine), seconds.
    double EdgeSeconds = 0.0045;
    std::uint64_t Seed = 1;
};

// One piece of sent text and the silence after it.
struct Piece {
    std::string Text;
    double PauseAfterSeconds = 3.0;
};

struct Transmission {
    std::vector<float> Samples;
    // Seconds from the start to each piece's first element.
    std::vector<double> PieceStarts;
};

// Keys the pieces one after the other behind leadSeconds of silence;
// blanks in a text are word spaces.
Transmission Synthesize(const std::vector<Piece>& pieces, double leadSeconds, const Keying& keying);

// A record of RecordLength characters: the header and a random symbol at
// each of the other positions.
std::string RandomRecord(std::mt19937_64& rng);

// How a sender groups the 100 characters of a record: word gaps where the
// beacon's usual layout has them, the status channel as one group, the
// header as three words, none at all, or after every character.
enum class Grouping { Usual, StatusOneGroup, HeaderThreeWords, NoWordGaps, GapEverywhere };
// The record as text to key; a blank is a word gap.
std::string Regroup(const std::string& record, Grouping grouping);

// A steady carrier (a receiver's birdie) of the given peak amplitude.
std::vector<float> Carrier(std::size_t samples, double sampleRate, double hz, double amplitude);

// Other stations' CW: calls, QSO text and plain digits at their own speed
// and tone, without noise, cut to the given length.
std::vector<float> Traffic(std::size_t samples, double sampleRate, double hz, double amplitude, double wpm,
                           std::uint64_t seed);

enum class FileKind { Wav16, Flac, OggVorbis, Mp3 };

// Writes the samples (mono, or the same signal on two channels) to path;
// the error text is empty on success.
std::string WriteAudio(const std::filesystem::path& path, const std::vector<float>& samples,
                       double sampleRate, FileKind kind, int channels = 1, std::string_view date = {});

}  // namespace orvalt::audio::synth
