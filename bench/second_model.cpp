// SPDX-License-Identifier: GPL-3.0-or-later
// A second signal model of the beacon, sharing no code with the project's
// generator: its own Morse table, a keying with weighting, timing jitter and
// three edge shapes, an S-curve Doppler, other stations, and the faults of a
// pass and of a receiver chain. A trial is a pure function of the
// condition's name and the trial number.
#include "conditions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "frame_format.h"

extern char** environ;

namespace orvalt::bench {
namespace {

using Rng = std::mt19937_64;

// Noise power in the 2500 Hz reference band, 40 dB under full scale; every
// level is set from it, and crashes 25 dB over it still fit.
constexpr double NoiseBandPower = 1e-4;
constexpr double NoiseBandHz = 2500.0;

// Record layout of a trial: noise before, pause between records, noise after (s).
constexpr double LeadMinSeconds = 1.5;
constexpr double LeadMaxSeconds = 3.0;
constexpr double PauseMinSeconds = 4.5;
constexpr double PauseMaxSeconds = 5.5;
constexpr double TailMinSeconds = 2.0;
constexpr double TailMaxSeconds = 3.0;

// Own uniform and Gaussian draws from the raw 64-bit output, so a trial's
// sound does not depend on how a standard library shapes its distributions.
double Uniform(Rng& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }
double Between(Rng& rng, double lo, double hi) { return lo + (hi - lo) * Uniform(rng); }
int Below(Rng& rng, int n) { return std::min(n - 1, static_cast<int>(Uniform(rng) * n)); }
template <typename T, std::size_t N>
const T& Pick(Rng& rng, const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Below(rng, static_cast<int>(N)))];
}
double Gauss(Rng& rng) {
    const double u1 = 1.0 - Uniform(rng);  // (0, 1]: the logarithm stays finite
    const double u2 = Uniform(rng);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// FNV-1a over the name, then the trial and the stream mixed in, so each part
// of a trial (records, keying, noise, ...) draws from its own stream and a
// change to one impairment leaves the records of the trial as they were.
enum class Stream : std::uint64_t { Records = 1, Keying, Tuning, Noise, Stations, Static, Fading, Wander };
Rng StreamFor(std::string_view name, int trial, Stream stream) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    h ^= (static_cast<std::uint64_t>(trial) + 1) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(stream) * 0xc2b2ae3d27d4eb4fULL;
    return Rng(h);
}

// The header, then 90 symbols drawn evenly from the ten the beacon sends.
std::string RandomRecord(Rng& rng) {
    std::string record(RecordHeader);
    while (static_cast<int>(record.size()) < RecordLength)
        record += SentSymbols[static_cast<std::size_t>(Below(rng, static_cast<int>(SentSymbols.size())))];
    return record;
}

// International Morse, with the few signs that other stations' text uses.
struct Code {
    char Letter = 0;
    std::string_view Elements;
};
constexpr std::array<Code, 40> MorseCodes{{
    {'A', ".-"},    {'B', "-..."},   {'C', "-.-."},  {'D', "-.."},    {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},   {'I', ".."},    {'J', ".---"},   {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},     {'O', "---"},   {'P', ".--."},   {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},      {'U', "..-"},   {'V', "...-"},   {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},   {'0', "-----"}, {'1', ".----"},  {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."},  {'6', "-...."}, {'7', "--..."},  {'8', "---.."}, {'9', "----."},
    {'/', "-..-."}, {'?', "..--.."}, {'=', "-...-"}, {'.', ".-.-.-"},
}};

std::string_view ElementsOf(char c) {
    for (const Code& code : MorseCodes)
        if (code.Letter == c) return code.Elements;
    throw std::logic_error(std::string("second model: no Morse code for '") + c + "'");
}

// How a sender keys: speed, dash length and the spread of its timing.
struct Fist {
    double Wpm = 22.0;
    double DashDots = 3.0;  // dash length in dot lengths; 3.3 for a weighted keyer
    double Jitter = 0.03;   // standard deviation of each element and gap, fraction of it
};

struct Mark {
    double Start = 0.0;  // key down (s)
    double End = 0.0;    // key up (s)
};

// A length drawn around its nominal value; the spread is held to three
// standard deviations so one unlucky draw does not turn a dot into a dash.
double Jittered(double seconds, double jitter, Rng& rng) {
    const double spread = std::clamp(jitter * Gauss(rng), -3.0 * jitter, 3.0 * jitter);
    return seconds * (1.0 + spread);
}

// Keys text from start on (a blank is a word gap) and returns the time of
// the last key up. The dot unit is 1.2 s / WPM (the PARIS word).
double Key(std::string_view text, const Fist& fist, double start, Rng& rng, std::vector<Mark>& marks) {
    const double unit = 1.2 / fist.Wpm;
    double t = start;
    bool first = true;
    bool wordGap = false;
    for (const char c : text) {
        if (c == ' ') {
            wordGap = !first;
            continue;
        }
        if (!first) t += Jittered((wordGap ? 7.0 : 3.0) * unit, fist.Jitter, rng);
        first = false;
        wordGap = false;
        bool firstElement = true;
        for (const char element : ElementsOf(c)) {
            if (!firstElement) t += Jittered(unit, fist.Jitter, rng);
            firstElement = false;
            const double length = (element == '-' ? fist.DashDots : 1.0) * unit;
            const double end = t + Jittered(length, fist.Jitter, rng);
            marks.push_back({t, end});
            t = end;
        }
    }
    return t;
}

enum class Edge { Hard, RaisedCosine, Gaussian };

// One signal in the mix: keyed by its marks, or a steady carrier.
struct Emitter {
    std::vector<Mark> Marks;
    bool Steady = false;
    Edge Shape = Edge::RaisedCosine;
    double EdgeSeconds = 0.005;          // rise time, or the Gaussian's standard deviation
    double Amplitude = 0.0;              // of the sine at key down
    std::function<double(double)> Hz;    // tone at time t
    std::function<double(double)> Gain;  // fading at time t; empty for none
};

double RaisedCosineStep(double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

// The key-down envelope 0..1 per sample, built mark by mark over only the
// samples each one touches.
std::vector<float> Envelope(const Emitter& emitter, double rate, std::size_t samples) {
    std::vector<float> envelope(samples, 0.0f);
    const double sigmaRoot2 = emitter.EdgeSeconds * std::numbers::sqrt2;
    for (const Mark& mark : emitter.Marks) {
        double from = mark.Start;
        double to = mark.End;
        switch (emitter.Shape) {
            case Edge::Hard:
                break;
            case Edge::RaisedCosine:
                to += emitter.EdgeSeconds;
                break;
            case Edge::Gaussian:
                from -= 4.0 * emitter.EdgeSeconds;
                to += 4.0 * emitter.EdgeSeconds;
                break;
        }
        const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(from * rate)));
        const auto last = std::min(samples, static_cast<std::size_t>(std::max(0.0, std::ceil(to * rate))));
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i) / rate;
            double value = 1.0;
            if (emitter.Shape == Edge::RaisedCosine) {
                value = RaisedCosineStep((t - mark.Start) / emitter.EdgeSeconds) *
                        (1.0 - RaisedCosineStep((t - mark.End) / emitter.EdgeSeconds));
            } else if (emitter.Shape == Edge::Gaussian) {
                // A rectangle through a Gaussian filter.
                value =
                    0.5 * (std::erf((t - mark.Start) / sigmaRoot2) - std::erf((t - mark.End) / sigmaRoot2));
            }
            envelope[i] = std::min(1.0f, envelope[i] + static_cast<float>(value));
        }
    }
    return envelope;
}

// Adds the emitter with a free-running oscillator: the phase advances with
// the tone at every sample, keyed or not, as a transmitter's VFO does.
void AddEmitter(std::vector<double>& sound, double rate, const Emitter& emitter, double phase) {
    std::vector<float> envelope;
    if (!emitter.Steady) envelope = Envelope(emitter, rate, sound.size());
    constexpr double TwoPi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = emitter.Steady ? 1.0 : envelope[i];
        if (level > 0.0) {
            const double gain = emitter.Gain ? emitter.Gain(t) : 1.0;
            sound[i] += emitter.Amplitude * level * gain * std::sin(phase);
        }
        phase += TwoPi * emitter.Hz(t) / rate;
        if (phase > TwoPi) phase -= TwoPi;
    }
}

// Text another station sends in one over: calls, a QSO, or plain numbers.
std::string Callsign(Rng& rng) {
    static constexpr std::array<std::string_view, 22> Prefixes{"K",  "W",  "N",  "AA", "DL", "DK", "G",  "M",
                                                               "F",  "I",  "EA", "OK", "SP", "OH", "SM", "LA",
                                                               "PA", "ON", "JA", "VK", "VE", "UA"};
    std::string call(Pick(rng, Prefixes));
    call += static_cast<char>('0' + Below(rng, 10));
    const int suffix = 1 + Below(rng, 3);
    for (int i = 0; i < suffix; ++i) call += static_cast<char>('A' + Below(rng, 26));
    return call;
}

std::string Digits(Rng& rng, int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + Below(rng, 10));
    return digits;
}

std::string TrafficText(Rng& rng, const std::string& own) {
    static constexpr std::array<std::string_view, 8> Names{"JOE",   "ANNA", "KLAUS", "PETE",
                                                           "MARIA", "TOM",  "OLE",   "JAN"};
    static constexpr std::array<std::string_view, 8> Places{"BOSTON", "HAMBURG", "LYON",  "OSLO",
                                                            "PRAHA",  "TORINO",  "LEEDS", "GDANSK"};
    static constexpr std::array<std::string_view, 4> Reports{"599", "579", "559", "449"};
    const std::string other = Callsign(rng);
    switch (Below(rng, 5)) {
        case 0:
            return "CQ CQ CQ DE " + own + " " + own + " " + own + " K";
        case 1:
            return other + " DE " + own + " GM OM TNX FER CALL UR RST " + std::string(Pick(rng, Reports)) +
                   " " + std::string(Pick(rng, Reports)) + " NAME " + std::string(Pick(rng, Names)) +
                   " QTH " + std::string(Pick(rng, Places)) + " HW? " + other + " DE " + own + " KN";
        case 2:
            return other + " DE " + own + " R TNX QSO 73 ES GL " + other + " DE " + own + " SK";
        case 3: {
            std::string numbers = "NR";
            // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
            for (int i = 0, groups = 3 + Below(rng, 5); i < groups; ++i)
                numbers.append(" ").append(Digits(rng, 3 + Below(rng, 3)));
            return numbers;
        }
        default:
            return other + " " + own + " 5NN " + Digits(rng, 3) + " " + Callsign(rng) + " " + Callsign(rng);
    }
}

// Another station from start to the end of the sound: short breaks between
// transmissions, or long overs and long breaks when intermittent.
std::vector<Mark> StationMarks(Rng& rng, double seconds, bool intermittent, const Fist& fist) {
    std::vector<Mark> marks;
    const std::string own = Callsign(rng);
    double t = Between(rng, 0.0, intermittent ? 10.0 : 3.0);
    while (t < seconds) {
        const double overEnd = t + (intermittent ? Between(rng, 20.0, 40.0) : 0.0);
        do {
            t = Key(TrafficText(rng, own), fist, t, rng, marks) + Between(rng, 0.6, 1.5);
        } while (t < overEnd);
        t += intermittent ? Between(rng, 15.0, 35.0) : Between(rng, 1.0, 5.0);
    }
    // Cut at the end rather than leave a mark running past the sound.
    std::erase_if(marks, [&](const Mark& m) { return m.End >= seconds; });
    return marks;
}

Fist StationFist(Rng& rng) {
    return Fist{.Wpm = Between(rng, 15.0, 30.0),
                .DashDots = Between(rng, 2.8, 3.5),
                .Jitter = Between(rng, 0.02, 0.08)};
}

// Impulsive crashes: a Poisson train, each a burst of noise with a sharp
// onset and an exponential tail of a few milliseconds.
void AddStatic(std::vector<double>& sound, double rate, double perSecond, double amplitude, Rng& rng) {
    double t = -std::log(1.0 - Uniform(rng)) / perSecond;
    const double seconds = static_cast<double>(sound.size()) / rate;
    while (t < seconds) {
        const double decay = Between(rng, 0.002, 0.015);  // s
        const auto first = static_cast<std::size_t>(t * rate);
        const auto last = std::min(sound.size(), first + static_cast<std::size_t>(6.0 * decay * rate));
        for (std::size_t i = first; i < last; ++i) {
            const double age = static_cast<double>(i - first) / rate;
            const double onset = std::min(1.0, age / 0.0003);
            sound[i] += amplitude * onset * std::exp(-age / decay) * Gauss(rng);
        }
        t += -std::log(1.0 - Uniform(rng)) / perSecond;
    }
}

// A receiver's AGC: a peak detector with fast attack and slow release sets
// the gain, so a strong signal pulls the whole passband down and it comes
// back only over the release time; with a hang, the gain holds for that long
// after the last peak before it starts to come back.
void ApplyAgc(std::vector<double>& sound, double rate, double releaseSeconds = 0.5,
              double hangSeconds = 0.0) {
    constexpr double AttackSeconds = 0.002;
    constexpr double Target = 0.25;          // peak level the AGC holds
    constexpr double Floor = Target * 1e-3;  // 60 dB of gain at most
    const double attack = 1.0 - std::exp(-1.0 / (AttackSeconds * rate));
    const double release = 1.0 - std::exp(-1.0 / (releaseSeconds * rate));
    const auto hang = static_cast<std::size_t>(hangSeconds * rate);
    // Start as if the AGC had been running: from the first 20 ms' peak, not
    // from zero, which would open the sound with a burst of full gain.
    double detector = Floor;
    const auto settle = std::min(sound.size(), static_cast<std::size_t>(0.02 * rate));
    for (std::size_t i = 0; i < settle; ++i) detector = std::max(detector, std::abs(sound[i]));
    std::size_t sincePeak = 0;
    for (double& x : sound) {
        const double magnitude = std::abs(x);
        if (magnitude > detector) {
            detector += attack * (magnitude - detector);
            sincePeak = 0;
        } else if (++sincePeak > hang) {
            detector += release * (magnitude - detector);
        }
        x *= Target / std::max(detector, Floor);
    }
}

// A DSP receiver's IF filter: a linear-phase FIR band-pass, a windowed sinc
// of about 40 ms (Hamming: skirts about 100 Hz wide, the stopband some 50 dB
// down), unity gain at the centre. Another design than the first model's
// crystal filters, as a modern transceiver's filter is.
void ApplyFir(std::vector<double>& sound, double rate, double lowHz, double highHz) {
    const int half = static_cast<int>(0.02 * rate);
    std::vector<double> taps(static_cast<std::size_t>(2 * half + 1));
    const auto sinc = [](double x) {
        return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    };
    const double f1 = lowHz / rate, f2 = highHz / rate;
    for (int k = -half; k <= half; ++k) {
        const double window = 0.54 + 0.46 * std::cos(std::numbers::pi * k / half);
        taps[static_cast<std::size_t>(k + half)] =
            window * (2.0 * f2 * sinc(2.0 * f2 * k) - 2.0 * f1 * sinc(2.0 * f1 * k));
    }
    // Unity gain at the centre of the passband.
    const double centre = 2.0 * std::numbers::pi * (f1 + f2) / 2.0;
    double re = 0.0, im = 0.0;
    for (int k = -half; k <= half; ++k) {
        re += taps[static_cast<std::size_t>(k + half)] * std::cos(centre * k);
        im += taps[static_cast<std::size_t>(k + half)] * std::sin(centre * k);
    }
    const double gain = std::hypot(re, im);
    for (double& t : taps) t /= gain;
    const std::vector<double> in = sound;
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double y = 0.0;
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - half), to = std::min(n - 1, i + half);
        for (std::ptrdiff_t j = from; j <= to; ++j)
            y += taps[static_cast<std::size_t>(i - j + half)] * in[static_cast<std::size_t>(j)];
        sound[static_cast<std::size_t>(i)] = y;
    }
}

double Rms(const std::vector<double>& sound) {
    double sum = 0.0;
    for (const double x : sound) sum += x * x;
    return sound.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(sound.size()));
}

enum class Codec { None, Mp3, Ogg };
// Sine: a sine of FadeHz, or of a period drawn in 8..20 s; Random: three
// slow sines summed; Spin: the nulls of an antenna pattern turning, 20 dB
// deep, one every 3..10 s.
enum class Fading { None, Sine, Random, Spin };

// Another signal beside the beacon, or in sound without it.
struct Neighbour {
    double OffsetHz = 0.0;    // from the beacon's tone, the side drawn per trial
    double AbsoluteHz = 0.0;  // the tone itself when set
    double LevelDb = 0.0;     // key-down power over the beacon's (or the reference level)
    bool Steady = false;      // a carrier
    bool Intermittent = false;
};

// What a condition's trial holds. Levels are key-down tone power over the
// noise power in 2500 Hz; in sound without the beacon SnrDb is the
// reference the neighbours' levels count from.
struct Model {
    double SnrDb = -6.0;
    Grouping Layout = Grouping::Usual;
    int Records = 3;
    double NoiseFirstSeconds = 0.0;  // more noise before the first record
    double Seconds = 0.0;            // length of sound without the beacon (Records 0)
    double DashDots = 3.0;
    Edge Shape = Edge::RaisedCosine;
    double EdgeSeconds = 0.005;
    double DopplerHzPerS = 0.0;  // S-curve's rate at its steepest; 0 for none
    double DopplerSpanHz = 600.0;
    double RetuneHz = 0.0;  // up by this, later back down by it
    Fading Fade = Fading::None;
    double FadeDepth = 0.0;  // fraction of the amplitude lost at a trough
    double FadeHz = 0.0;     // the sine's rate; 0 draws a period
    std::vector<Neighbour> Neighbours{};
    int TrafficStations = 0;  // stations at random tones, speeds and levels
    double StaticPerSecond = 0.0;
    double DcOffset = 0.0;  // full scale 1
    bool Agc = false;
    // The receiver: a CW filter of this width (0: none; 2400 is an SSB
    // filter, 300..2700 Hz), the tone this far over its centre; the AGC
    // after it; the noise at the antenna wandering up to this much.
    double FilterHz = 0.0;
    double FilterOffsetHz = 0.0;
    double AgcReleaseSeconds = 0.0;  // 0: no AGC after the filter
    double AgcHangSeconds = 0.0;
    double NoiseWanderDb = 0.0;
    bool Clipped = false;
    double ClockError = 0.0;  // the sound card's clock over the nominal rate, minus 1
    double Rate = 8000.0;
    Codec Encoding = Codec::None;
};

// Runs a packaged encoder with an argument list (no shell), its output to
// a log, and throws with the log's text when it fails or is missing.
void RunEncoder(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT)
        throw std::runtime_error("second model: " + args[0] +
                                 " is not installed (scripts/install-deps test)");
    if (rc != 0) throw std::runtime_error("second model: cannot start " + args[0] + ": " + std::strerror(rc));
    // Encoding a trial takes seconds; after two minutes the encoder hangs,
    // and the benchmark should say so rather than wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            throw std::runtime_error("second model: " + args[0] + " did not finish in 2 minutes");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        throw std::runtime_error("second model: " + args[0] + " failed: " + text.substr(0, 400));
    }
}

void WriteWav16(const std::filesystem::path& path, const std::vector<float>& samples, double rate) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto sampleRate = static_cast<std::uint32_t>(std::lround(rate));
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(sampleRate, 4);
    put(sampleRate * 2, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    for (const float x : samples) {
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
    }
    if (!out) throw std::runtime_error("second model: cannot write " + path.string());
}

// Writes the sound as WAV and encodes it as a listener's recording would be.
std::filesystem::path Encode(const std::vector<float>& samples, double rate, Codec codec,
                             const std::string& stem, const std::filesystem::path& scratch) {
    const std::filesystem::path wav = scratch / (stem + ".wav");
    const std::filesystem::path log = scratch / (stem + ".log");
    WriteWav16(wav, samples, rate);
    std::filesystem::path encoded;
    if (codec == Codec::Mp3) {
        encoded = scratch / (stem + ".mp3");
        RunEncoder(
            {"lame", "--quiet", "-m", "m", "-b", "32", "--resample", "22.05", wav.string(), encoded.string()},
            log);
    } else {
        encoded = scratch / (stem + ".ogg");
        // A fixed stream serial: oggenc draws one at random otherwise.
        RunEncoder({"oggenc", "--quiet", "-q", "0", "--serial", "1", "-o", encoded.string(), wav.string()},
                   log);
    }
    std::filesystem::remove(wav);
    std::filesystem::remove(log);
    return encoded;
}

TestSound MakeTrial(const std::string& name, const Model& model, int trial,
                    const std::filesystem::path& scratch) {
    TestSound sound;
    sound.SampleRate = model.Rate;
    // A clock off by e makes rate*(1+e) samples of each second labelled as rate.
    const double rate = model.Rate * (1.0 + model.ClockError);

    Rng records = StreamFor(name, trial, Stream::Records);
    Rng keying = StreamFor(name, trial, Stream::Keying);
    Rng tuning = StreamFor(name, trial, Stream::Tuning);

    // The beacon's marks and the length of the sound.
    Emitter beacon;
    double seconds = model.Seconds;
    double firstKey = 0.0;
    if (model.Records > 0) {
        const Fist fist{.Wpm = 22.0, .DashDots = model.DashDots, .Jitter = 0.03};
        double t = model.NoiseFirstSeconds + Between(keying, LeadMinSeconds, LeadMaxSeconds);
        firstKey = t;
        for (int r = 0; r < model.Records; ++r) {
            sound.Records.push_back(RandomRecord(records));
            t = Key(Regroup(sound.Records.back(), model.Layout), fist, t, keying, beacon.Marks);
            if (r + 1 < model.Records) t += Between(keying, PauseMinSeconds, PauseMaxSeconds);
        }
        seconds = t + Between(keying, TailMinSeconds, TailMaxSeconds);
    }
    const auto samples = static_cast<std::size_t>(std::ceil(seconds * rate));
    std::vector<double> mix(samples, 0.0);

    // Levels: white noise over 0..rate/2 has NoiseBandPower in 2500 Hz.
    const double noiseSigma = std::sqrt(NoiseBandPower * (rate / 2.0) / NoiseBandHz);
    const double reference = std::sqrt(2.0 * NoiseBandPower * std::pow(10.0, model.SnrDb / 10.0));

    // The receiver's tuning moves every signal alike: up by RetuneHz between
    // two instants of the keyed span, back down after.
    const double keyedSpan = seconds - firstKey;
    const double retuneUp = firstKey + Between(tuning, 0.2, 0.35) * keyedSpan;
    const double retuneDown = firstKey + Between(tuning, 0.6, 0.8) * keyedSpan;
    const double retune = model.RetuneHz;
    const auto tuned = [=](double hz) {
        return [=](double t) {
            return hz + ((retune != 0.0 && t >= retuneUp && t < retuneDown) ? retune : 0.0);
        };
    };

    // The beacon's tone: low enough that a retune up stays under 1.6 kHz,
    // high enough for the Doppler span below it.
    double toneHz = Between(tuning, 500.0, 1200.0);
    if (model.DopplerHzPerS > 0.0) toneHz = Between(tuning, 1000.0, 1500.0);
    if (model.Records > 0) {
        beacon.Shape = model.Shape;
        beacon.EdgeSeconds = model.EdgeSeconds;
        beacon.Amplitude = reference;
        if (model.DopplerHzPerS > 0.0) {
            // f(t) = f0 - A tanh((t - tc) / tau) falls fastest at tc, by A / tau.
            const double span = model.DopplerSpanHz;
            const double tau = span / model.DopplerHzPerS;
            const double centre = firstKey + Between(tuning, 0.3, 0.7) * keyedSpan;
            const auto base = tuned(toneHz);
            beacon.Hz = [=](double t) { return base(t) - span * std::tanh((t - centre) / tau); };
        } else {
            beacon.Hz = tuned(toneHz);
        }
        if (model.Fade != Fading::None) {
            Rng fading = StreamFor(name, trial, Stream::Fading);
            const double depth = model.FadeDepth;
            if (model.Fade == Fading::Spin) {
                // The pattern's phase turns by one null at a rate drawn anew
                // for each; the gain is the square root of the pattern's
                // |sin| (a null under 10 dB lasts about 0.4 s), 20 dB down
                // at most.
                std::vector<double> nullAt;
                for (double t = Between(fading, 0.0, 3.0); t < seconds + 10.0;
                     t += Between(fading, 3.0, 10.0))
                    nullAt.push_back(t);
                beacon.Gain = [nullAt](double t) {
                    const auto next = std::upper_bound(nullAt.begin(), nullAt.end(), t);
                    if (next == nullAt.begin() || next == nullAt.end()) return 1.0;
                    const double a = *(next - 1), b = *next;
                    const double phase = (t - a) / (b - a);  // 0 and 1 at nulls
                    return std::max(std::sqrt(std::abs(std::sin(std::numbers::pi * phase))), 0.1);
                };
            } else if (model.Fade == Fading::Sine) {
                const double period = model.FadeHz > 0.0 ? 1.0 / model.FadeHz : Between(fading, 8.0, 20.0);
                const double phase = Between(fading, 0.0, 2.0 * std::numbers::pi);
                beacon.Gain = [=](double t) {
                    return 1.0 - depth * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * t / period + phase));
                };
            } else {
                // Three slow sines of unrelated periods: irregular, smooth
                // fading that reaches the full depth only now and then.
                std::array<double, 3> periods{};
                std::array<double, 3> phases{};
                for (std::size_t k = 0; k < 3; ++k) {
                    periods[k] = Between(fading, 4.0, 25.0);
                    phases[k] = Between(fading, 0.0, 2.0 * std::numbers::pi);
                }
                beacon.Gain = [=](double t) {
                    double s = 0.0;
                    for (std::size_t k = 0; k < 3; ++k)
                        s += std::sin(2.0 * std::numbers::pi * t / periods[k] + phases[k]);
                    return 1.0 - depth * 0.5 * (1.0 + s / 3.0);
                };
            }
        }
        AddEmitter(mix, rate, beacon, Between(tuning, 0.0, 2.0 * std::numbers::pi));
    }

    // Other stations and carriers.
    Rng stations = StreamFor(name, trial, Stream::Stations);
    std::vector<Neighbour> neighbours = model.Neighbours;
    // Each station in its own slice of 400..2200 Hz, at least 150 Hz from
    // the next, so that every one of them is there to be copied.
    const double slice = 1800.0 / std::max(1, model.TrafficStations);
    for (int s = 0; s < model.TrafficStations; ++s) {
        const double low = 400.0 + s * slice;
        neighbours.push_back({.AbsoluteHz = Between(stations, low + 75.0, low + slice - 75.0),
                              .LevelDb = Between(stations, -3.0, 3.0)});
    }
    for (const Neighbour& neighbour : neighbours) {
        Emitter other;
        const double side = Uniform(stations) < 0.5 ? -1.0 : 1.0;
        other.Hz =
            tuned(neighbour.AbsoluteHz > 0.0 ? neighbour.AbsoluteHz : toneHz + side * neighbour.OffsetHz);
        other.Amplitude = reference * std::pow(10.0, neighbour.LevelDb / 20.0);
        other.Steady = neighbour.Steady;
        other.EdgeSeconds = Between(stations, 0.003, 0.008);
        if (!neighbour.Steady)
            other.Marks = StationMarks(stations, seconds, neighbour.Intermittent, StationFist(stations));
        AddEmitter(mix, rate, other, Between(stations, 0.0, 2.0 * std::numbers::pi));
    }

    Rng noise = StreamFor(name, trial, Stream::Noise);
    std::function<double(double)> wander = [](double) { return 1.0; };
    if (model.NoiseWanderDb > 0.0) {
        // Two slow sines of unrelated periods: the band's noise rising and
        // falling as a receiver's would over a pass.
        Rng drift = StreamFor(name, trial, Stream::Wander);
        const double p1 = Between(drift, 20.0, 60.0), p2 = Between(drift, 60.0, 200.0);
        const double f1 = Between(drift, 0.0, 6.3), f2 = Between(drift, 0.0, 6.3);
        const double db = model.NoiseWanderDb;
        wander = [=](double t) {
            const double s = 0.5 * (std::sin(2.0 * std::numbers::pi * t / p1 + f1) +
                                    std::sin(2.0 * std::numbers::pi * t / p2 + f2));
            return std::pow(10.0, db * s / 20.0);
        };
    }
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] += noiseSigma * wander(static_cast<double>(i) / rate) * Gauss(noise) + model.DcOffset;
    if (model.StaticPerSecond > 0.0) {
        Rng crashes = StreamFor(name, trial, Stream::Static);
        AddStatic(mix, rate, model.StaticPerSecond, noiseSigma * std::pow(10.0, 25.0 / 20.0), crashes);
    }

    if (model.FilterHz >= 2400.0) {
        ApplyFir(mix, rate, 300.0, 2700.0);
    } else if (model.FilterHz > 0.0) {
        const double centre = toneHz - model.FilterOffsetHz;
        ApplyFir(mix, rate, centre - model.FilterHz / 2.0, centre + model.FilterHz / 2.0);
    }
    if (model.AgcReleaseSeconds > 0.0) ApplyAgc(mix, rate, model.AgcReleaseSeconds, model.AgcHangSeconds);
    if (model.Agc) ApplyAgc(mix, rate);
    if (model.Clipped) {
        // An input driven until about a third of the samples clip.
        const double limit = Rms(mix);
        for (double& x : mix) x = std::clamp(x, -limit, limit);
    }
    // Only as a guard for 16-bit files: one scale for the whole trial keeps
    // every ratio.
    double peak = 0.0;
    for (const double x : mix) peak = std::max(peak, std::abs(x));
    const double scale = peak > 0.95 ? 0.95 / peak : 1.0;
    std::vector<float> out(mix.size());
    std::transform(mix.begin(), mix.end(), out.begin(),
                   [&](double x) { return static_cast<float>(x * scale); });

    sound.Seconds = static_cast<double>(out.size()) / sound.SampleRate;
    if (model.Encoding == Codec::None) {
        sound.Samples = std::move(out);
    } else {
        sound.File = Encode(out, model.Rate, model.Encoding, name + "_" + std::to_string(trial), scratch);
    }
    return sound;
}

// How much less of the noise a filter of this width holds than 2500 Hz (dB).
double InFilterDb(double hz) { return 10.0 * std::log10(NoiseBandHz / hz); }

struct Case {
    std::string Name;
    std::string Label;
    double GoalPercent = -1.0;
    int Trials = 3;
    Model Sound;
};

}  // namespace

std::vector<Condition> SecondModelConditions() {
    const std::vector<Case> cases{
        // How the sender groups the record.
        {"second_usual_m6", "second model, usual grouping, −6 dB", 1.0, 3, {}},
        {"second_status_one_group_m6",
         "second model, status as one group, −6 dB",
         1.0,
         3,
         {.Layout = Grouping::StatusOneGroup}},
        {"second_header_three_words_m6",
         "second model, header as three words, −6 dB",
         1.0,
         3,
         {.Layout = Grouping::HeaderThreeWords}},
        {"second_no_word_gaps_m6",
         "second model, no word gaps, −6 dB",
         1.0,
         3,
         {.Layout = Grouping::NoWordGaps}},
        {"second_gap_everywhere_m6",
         "second model, a word gap after every character, −6 dB",
         1.0,
         3,
         {.Layout = Grouping::GapEverywhere}},
        // The pass.
        {"second_doppler50_m6",
         "second model, S-curve Doppler at most 50 Hz/s, −6 dB",
         1.0,
         3,
         {.DopplerHzPerS = 50.0}},
        {"second_doppler100_m6",
         "second model, S-curve Doppler at most 100 Hz/s, −6 dB",
         2.0,
         3,
         {.DopplerHzPerS = 100.0}},
        {"second_retuned_m6",
         "second model, retuned +300 Hz then −300 Hz, −6 dB",
         2.0,
         3,
         {.RetuneHz = 300.0}},
        {"second_station150_0",
         "second model, a station 150 Hz away at the same level, 0 dB",
         2.0,
         3,
         {.SnrDb = 0.0, .Neighbours = {{.OffsetHz = 150.0}}}},
        {"second_station300_strong_0",
         "second model, a station 300 Hz away 10 dB stronger, 0 dB",
         2.0,
         3,
         {.SnrDb = 0.0, .Neighbours = {{.OffsetHz = 300.0, .LevelDb = 10.0}}}},
        {"second_carrier120_m6",
         "second model, a carrier 120 Hz away 6 dB stronger, −6 dB",
         2.0,
         3,
         {.Neighbours = {{.OffsetHz = 120.0, .LevelDb = 6.0, .Steady = true}}}},
        {"second_noise_first_m6",
         "second model, 3 minutes of noise before the pass, −6 dB",
         1.0,
         2,
         {.NoiseFirstSeconds = 180.0}},
        {"second_static_m6",
         "second model, crashes 25 dB over the noise 0.2 a second, −6 dB",
         2.0,
         3,
         {.StaticPerSecond = 0.2}},
        {"second_static2_m6",
         "second model, crashes 25 dB over the noise 2 a second, −6 dB",
         2.0,
         3,
         {.StaticPerSecond = 2.0}},
        {"second_fading30_doppler5_m6",
         "second model, 30 % fading and 5 Hz/s Doppler, −6 dB",
         2.0,
         3,
         {.DopplerHzPerS = 5.0, .DopplerSpanHz = 300.0, .Fade = Fading::Sine, .FadeDepth = 0.3}},
        // The receiver chain.
        {"second_agc_m6",
         "second model, AGC pumped by a station 20 dB over the noise 500 Hz away, −6 dB",
         2.0,
         3,
         {.Neighbours = {{.OffsetHz = 500.0, .LevelDb = 26.0, .Intermittent = true}}, .Agc = true}},
        {"second_clipped_m6", "second model, clipped at the RMS level, −6 dB", 2.0, 3, {.Clipped = true}},
        {"second_clock_fast_m6", "second model, sample clock +0.5 %, −6 dB", 2.0, 3, {.ClockError = 0.005}},
        {"second_clock_slow_m6", "second model, sample clock −0.5 %, −6 dB", 2.0, 3, {.ClockError = -0.005}},
        {"second_weighted_m6", "second model, 3.3:1 weighting, −6 dB", 2.0, 3, {.DashDots = 3.3}},
        {"second_hard_keying_m6",
         "second model, hard keying (clicks), −6 dB",
         2.0,
         3,
         {.Shape = Edge::Hard, .EdgeSeconds = 0.0}},
        {"second_soft_keying_m6",
         "second model, soft keying (Gaussian, 6 ms), −6 dB",
         2.0,
         3,
         {.Shape = Edge::Gaussian, .EdgeSeconds = 0.006}},
        {"second_mp3_m6",
         "second model, MP3 32 kbit/s at 22.05 kHz, −6 dB",
         2.0,
         3,
         {.Rate = 22050.0, .Encoding = Codec::Mp3}},
        {"second_ogg_m6", "second model, Ogg Vorbis quality 0, −6 dB", 2.0, 3, {.Encoding = Codec::Ogg}},
        {"second_11k_m6", "second model, 11.025 kHz, −6 dB", 2.0, 3, {.Rate = 11025.0}},
        // Weaker.
        {"second_m9", "second model, −9 dB", 1.0, 3, {.SnrDb = -9.0}},
        {"second_m12", "second model, −12 dB", 5.0, 3, {.SnrDb = -12.0}},
        {"second_fading50_m6",
         "second model, 50 % random fading, −6 dB",
         1.0,
         3,
         {.Fade = Fading::Random, .FadeDepth = 0.5}},
        // Through the receiver: a DSP filter, its AGC, the pass's fading.
        // SNR in the filter: the noise density of SnrDb in 2500 Hz, the
        // narrower band holding that much less of it.
        {"second_fir500_p3",
         "second model, 500 Hz DSP filter, +3 dB in the filter",
         1.0,
         3,
         {.SnrDb = 3.0 - InFilterDb(500.0), .FilterHz = 500.0}},
        {"second_fir500_0",
         "second model, 500 Hz DSP filter, 0 dB in the filter",
         1.0,
         3,
         {.SnrDb = -InFilterDb(500.0), .FilterHz = 500.0}},
        {"second_fir250_p3",
         "second model, 250 Hz DSP filter, +3 dB in the filter",
         1.0,
         3,
         {.SnrDb = 3.0 - InFilterDb(250.0), .FilterHz = 250.0}},
        {"second_fir500_off200_p6",
         "second model, tone 200 Hz off the centre of a 500 Hz DSP filter, +6 dB in the filter",
         1.0,
         3,
         {.SnrDb = 6.0 - InFilterDb(500.0), .FilterHz = 500.0, .FilterOffsetHz = 200.0}},
        {"second_fir2400_m6", "second model, 2400 Hz SSB filter, −6 dB", 1.0, 3, {.FilterHz = 2400.0}},
        {"second_agc_fir500_p6",
         "second model, AGC (0.2 s release) after a 500 Hz DSP filter, +6 dB in the filter",
         1.0,
         3,
         {.SnrDb = 6.0 - InFilterDb(500.0), .FilterHz = 500.0, .AgcReleaseSeconds = 0.2}},
        {"second_agc_hang_fir500_p6",
         "second model, hang AGC (0.5 s hang, 1 s release) after a 500 Hz DSP filter, +6 dB in the filter",
         1.0,
         3,
         {.SnrDb = 6.0 - InFilterDb(500.0),
          .FilterHz = 500.0,
          .AgcReleaseSeconds = 1.0,
          .AgcHangSeconds = 0.5}},
        {"second_spin_nulls_fir500_p3",
         "second model, 20 dB nulls of a turning antenna every 3–10 s, +3 dB at the peaks in a 500 Hz DSP "
         "filter",
         5.0,
         3,
         {.SnrDb = 3.0 - InFilterDb(500.0), .Fade = Fading::Spin, .FilterHz = 500.0}},
        {"second_fade50_03hz_m6",
         "second model, 50 % fading at 0.3 Hz, −6 dB",
         1.0,
         3,
         {.Fade = Fading::Sine, .FadeDepth = 0.5, .FadeHz = 0.3}},
        {"second_fade50_1hz_m6",
         "second model, 50 % fading at 1 Hz, −6 dB",
         2.0,
         3,
         {.Fade = Fading::Sine, .FadeDepth = 0.5, .FadeHz = 1.0}},
        // Sound without the beacon: any record copied is made up.
        {"second_no_beacon_noise",
         "second model, no beacon: 10 minutes of noise",
         -1.0,
         1,
         {.Records = 0, .Seconds = 600.0}},
        {"second_no_beacon_carrier",
         "second model, no beacon: a 700 Hz carrier 10 dB over the noise, 10 minutes",
         -1.0,
         1,
         {.SnrDb = 10.0,
          .Records = 0,
          .Seconds = 600.0,
          .Neighbours = {{.AbsoluteHz = 700.0, .Steady = true}}}},
        {"second_no_beacon_dc",
         "second model, no beacon: DC offset of 0.25 full scale in noise, 10 minutes",
         -1.0,
         1,
         {.Records = 0, .Seconds = 600.0, .DcOffset = 0.25}},
        {"second_no_beacon_traffic",
         "second model, no beacon: four CW stations at 0 dB, 10 minutes",
         -1.0,
         1,
         {.SnrDb = 0.0, .Records = 0, .Seconds = 600.0, .TrafficStations = 4}},
        {"second_no_beacon_fir500_wandering",
         "second model, no beacon: 10 minutes of noise wandering by ±10 dB through a 500 Hz DSP filter and "
         "AGC",
         -1.0,
         1,
         {.Records = 0,
          .Seconds = 600.0,
          .FilterHz = 500.0,
          .AgcReleaseSeconds = 0.2,
          .NoiseWanderDb = 10.0}},
        {"second_no_beacon_fir500_traffic",
         "second model, no beacon: four CW stations through a 500 Hz DSP filter and AGC, 10 minutes",
         -1.0,
         1,
         {.SnrDb = 0.0,
          .Records = 0,
          .Seconds = 600.0,
          .TrafficStations = 4,
          .FilterHz = 500.0,
          .AgcReleaseSeconds = 0.2}},
    };
    std::vector<Condition> conditions;
    for (const Case& c : cases) {
        conditions.push_back(
            {c.Name, c.Label, c.GoalPercent, c.Trials,
             [name = c.Name, model = c.Sound](int trial, const std::filesystem::path& scratch) {
                 return MakeTrial(name, model, trial, scratch);
             }});
    }
    return conditions;
}

}  // namespace orvalt::bench
