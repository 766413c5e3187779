// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon sound from CW generators of Debian packages that this project did
// not write: ebook2cw (MP3 or Ogg of its own), cw from unixcw and
// morseALSA from Morse Classic. The last two play to ALSA; the device we
// give them is ALSA's file plugin over the null device, which writes every
// sample to a WAV file as fast as it comes, so neither a sound card nor
// real time is needed.
#include "conditions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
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

namespace fs = std::filesystem;
using Rng = std::mt19937_64;

// Silence around and between the records of a WAV we assemble (s); ebook2cw
// keys the whole trial in one run and makes its pause from blanks instead.
constexpr double LeadSeconds = 1.0;
constexpr double PauseSeconds = 5.0;
constexpr double TailSeconds = 1.0;
// ebook2cw keys every blank after the first as 4 more dot units: at 22 WPM
// 23 of them come to about 5 s. Blanks keep its own noise running, where
// its silence command would stop it.
constexpr int Ebook2cwPauseBlanks = 23;
constexpr int Wpm = 22;

// A generator hanging (waiting for a device, say) must fail the condition,
// not stall the benchmark; a record takes a second or two to make.
constexpr auto RunLimit = std::chrono::minutes(2);

// A stream of its own for each use, seeded with the condition's name and
// the trial, so the same trial always sends the same records.
Rng RngFor(std::string_view name, int trial, std::uint64_t stream) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return Rng(h ^ (static_cast<std::uint64_t>(trial) + 1) * 0x9e3779b97f4a7c15ULL ^ stream);
}

int Below(Rng& rng, int n) {
    const double unit = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    return std::min(n - 1, static_cast<int>(unit * n));
}

// The header, then 90 symbols drawn evenly from the ten the beacon sends.
std::string RandomRecord(Rng& rng) {
    std::string record(RecordHeader);
    while (static_cast<int>(record.size()) < RecordLength)
        record += SentSymbols[static_cast<std::size_t>(Below(rng, static_cast<int>(SentSymbols.size())))];
    return record;
}

enum class Generator { Ebook2cw, UnixCw, MorseClassic };

struct GeneratorInfo {
    std::string_view Program;
    std::string_view Package;
};

GeneratorInfo InfoOf(Generator generator) {
    switch (generator) {
        case Generator::Ebook2cw:
            return {"ebook2cw", "ebook2cw"};
        case Generator::UnixCw:
            return {"cw", "cw"};
        case Generator::MorseClassic:
            return {"morseALSA", "morse"};
    }
    return {};
}

struct Run {
    std::vector<std::string> Args;
    fs::path Folder;  // working folder and HOME, so no user setting reaches the generator
    fs::path Input;   // standard input; /dev/null when empty
    std::string Package;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a generator with an argument list (no shell); its output goes to a
// log that a failure quotes.
void RunGenerator(const Run& run) {
    const std::string& program = run.Args.front();
    const fs::path log = run.Folder / (program + ".log");
    std::vector<char*> argv;
    for (const std::string& arg : run.Args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The caller's environment, but HOME (and the XDG folder that would
    // otherwise stand in for it) pointing into the trial's folder.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view variable(*e);
        if (variable.starts_with("HOME=") || variable.starts_with("XDG_CONFIG_HOME=")) continue;
        variables.emplace_back(variable);
    }
    variables.push_back("HOME=" + run.Folder.string());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, run.Folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     run.Input.empty() ? "/dev/null" : run.Input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) {
        throw std::runtime_error(program + " is not installed: it comes with the Debian package " +
                                 run.Package + " (scripts/install-deps test)");
    }
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

    const auto deadline = std::chrono::steady_clock::now() + RunLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            throw std::runtime_error(program + " did not finish in 2 minutes");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " failed: " + ReadText(log).substr(0, 400));
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}
std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A generator's WAV: its format chunk as written and its sample bytes.
struct Pcm {
    std::string Format;  // the "fmt " chunk's body
    std::string Data;
    std::uint32_t Rate() const { return Le32(Format, 4); }
    std::uint16_t BlockAlign() const { return Le16(Format, 12); }
};

// Reads the chunks of a WAV. A data chunk whose length says 0 or more than
// the file holds runs to the end of the file: morseALSA never closes its
// device, so the file plugin leaves the placeholder lengths in the header.
Pcm ReadWav(const fs::path& path) {
    const std::string bytes = ReadText(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error(path.string() + ": not a WAV file");
    Pcm pcm;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = Le32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (id == "data") {
            if (size == 0 || body + size > bytes.size()) size = bytes.size() - body;
            pcm.Data = bytes.substr(body, size);
            break;
        }
        if (id == "fmt ") pcm.Format = bytes.substr(body, std::min(size, bytes.size() - body));
        at = body + size + (size & 1);
    }
    if (pcm.Format.size() < 16 || Le16(pcm.Format, 0) != 1 || Le16(pcm.Format, 14) < 16)
        throw std::runtime_error(path.string() + ": not 16- or 32-bit PCM");
    pcm.Data.resize(pcm.Data.size() - pcm.Data.size() % pcm.BlockAlign());
    return pcm;
}

// Drops the all-zero frames at both ends: how much silence cw leaves after
// a record varies from run to run by a tenth of a second, and the trial's
// pauses should not.
void TrimSilence(Pcm& pcm) {
    const std::size_t block = pcm.BlockAlign();
    const auto silent = [&](std::size_t frame) {
        return std::all_of(pcm.Data.begin() + static_cast<std::ptrdiff_t>(frame * block),
                           pcm.Data.begin() + static_cast<std::ptrdiff_t>((frame + 1) * block),
                           [](char b) { return b == 0; });
    };
    std::size_t first = 0;
    std::size_t end = pcm.Data.size() / block;
    while (first < end && silent(first)) ++first;
    while (end > first && silent(end - 1)) --end;
    pcm.Data = pcm.Data.substr(first * block, (end - first) * block);
}

// The records one after another in one WAV of the generator's own format,
// with digital silence (zero samples) before, between and after them.
TestSound Assemble(const std::vector<fs::path>& records, const fs::path& out) {
    std::string format;
    std::string data;
    std::uint32_t rate = 0;
    std::size_t block = 0;
    const auto silence = [&](double seconds) {
        data.append(static_cast<std::size_t>(seconds * rate) * block, '\0');
    };
    for (std::size_t r = 0; r < records.size(); ++r) {
        Pcm pcm = ReadWav(records[r]);
        TrimSilence(pcm);
        if (r == 0) {
            format = pcm.Format.substr(0, 16);
            rate = pcm.Rate();
            block = pcm.BlockAlign();
            silence(LeadSeconds);
        } else {
            if (pcm.Format.compare(0, 16, format) != 0)
                throw std::runtime_error("the generator changed its sample format between records");
            silence(PauseSeconds);
        }
        data += pcm.Data;
    }
    silence(TailSeconds);

    std::string header = "RIFF";
    const auto put = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) header += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + data.size()));
    header += "WAVEfmt ";
    put(static_cast<std::uint32_t>(format.size()));
    header += format;
    header += "data";
    put(static_cast<std::uint32_t>(data.size()));
    WriteText(out, header + data);

    TestSound sound;
    sound.File = out;
    sound.SampleRate = rate;
    sound.Seconds = static_cast<double>(data.size() / block) / rate;
    return sound;
}

// The length of an MP3 from its frame headers: MPEG-1 Layer III frames hold
// 1152 samples, MPEG-2 and 2.5 frames 576.
double Mp3Seconds(const std::string& bytes, double& rate) {
    static constexpr std::array<int, 16> Mpeg1Kbps{0,   32,  40,  48,  56,  64,  80,  96,
                                                   112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr std::array<int, 16> Mpeg2Kbps{0,  8,  16, 24,  32,  40,  48,  56,
                                                   64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr std::array<int, 3> Mpeg1Rates{44100, 48000, 32000};
    std::size_t at = 0;
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0) {
        // Tag size: four 7-bit bytes, after the 10-byte tag header.
        std::size_t size = 0;
        for (std::size_t i = 6; i < 10; ++i)
            size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7f);
        at = 10 + size;
    }
    double samples = 0.0;
    while (at + 4 <= bytes.size()) {
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[at + 2]);
        if (static_cast<unsigned char>(bytes[at]) != 0xff || (b1 & 0xe0) != 0xe0 || ((b1 >> 1) & 3) != 1)
            break;
        const int version = (b1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int rateIndex = (b2 >> 2) & 3;
        if (version == 1 || rateIndex == 3) break;
        const bool mpeg1 = version == 3;
        const int kbps = (mpeg1 ? Mpeg1Kbps : Mpeg2Kbps)[static_cast<std::size_t>(b2 >> 4)];
        if (kbps == 0) break;
        rate = Mpeg1Rates[static_cast<std::size_t>(rateIndex)] / (mpeg1 ? 1 : (version == 2 ? 2 : 4));
        at += static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / static_cast<int>(rate) +
                                       ((b2 >> 1) & 1));
        samples += mpeg1 ? 1152 : 576;
    }
    return rate > 0 ? samples / rate : 0.0;
}

// The length of an Ogg Vorbis file: the last page's granule position counts
// samples, at the rate in the identification header.
double OggSeconds(const std::string& bytes, double& rate) {
    const auto id = bytes.find("\x01vorbis");
    const auto last = bytes.rfind("OggS");
    if (id == std::string::npos || last == std::string::npos || id + 16 > bytes.size() ||
        last + 14 > bytes.size())
        return 0.0;
    rate = Le32(bytes, id + 12);
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | static_cast<unsigned char>(bytes[last + 6 + static_cast<std::size_t>(i)]);
    return rate > 0 ? static_cast<double>(granule) / rate : 0.0;
}

struct Setup {
    Generator Tool = Generator::Ebook2cw;
    std::optional<Grouping> Layout = Grouping::Usual;  // none: drawn per record
    std::vector<std::string> Options{};                // the generator's own, after the speed
};

constexpr std::array<Grouping, 5> AllGroupings{Grouping::Usual, Grouping::StatusOneGroup,
                                               Grouping::HeaderThreeWords, Grouping::NoWordGaps,
                                               Grouping::GapEverywhere};

TestSound MakeTrial(const std::string& name, const Setup& setup, int trial, const fs::path& scratch) {
    constexpr int Records = 3;
    Rng records = RngFor(name, trial, 1);
    Rng layouts = RngFor(name, trial, 2);
    std::vector<std::string> sent;
    std::vector<std::string> texts;
    for (int r = 0; r < Records; ++r) {
        sent.push_back(RandomRecord(records));
        const Grouping layout = setup.Layout ? *setup.Layout
                                             : AllGroupings[static_cast<std::size_t>(
                                                   Below(layouts, static_cast<int>(AllGroupings.size())))];
        texts.push_back(Regroup(sent.back(), layout));
    }

    // A fresh folder per trial; the generators read settings from HOME.
    const fs::path folder = fs::absolute(scratch) / (name + "_" + std::to_string(trial));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string package(InfoOf(setup.Tool).Package);

    TestSound sound;
    if (setup.Tool == Generator::Ebook2cw) {
        std::string text;
        for (const std::string& t : texts)
            text += (text.empty() ? "" : std::string(Ebook2cwPauseBlanks, ' ')) + t;
        WriteText(folder / "beacon.txt", text + "\n");
        // "-c -": no chapters, so the output is beacon.mp3 rather than a
        // numbered series.
        std::vector<std::string> args{"ebook2cw", "-w", std::to_string(Wpm), "-c", "-", "-o", "beacon"};
        args.insert(args.end(), setup.Options.begin(), setup.Options.end());
        args.emplace_back("beacon.txt");
        RunGenerator({args, folder, {}, package});
        const bool ogg = std::find(setup.Options.begin(), setup.Options.end(), "-O") != setup.Options.end();
        sound.File = folder / (ogg ? "beacon.ogg" : "beacon.mp3");
        if (!fs::exists(sound.File))
            throw std::runtime_error("ebook2cw wrote no " + sound.File.filename().string());
        const std::string bytes = ReadText(sound.File);
        double rate = 0.0;
        sound.Seconds = ogg ? OggSeconds(bytes, rate) : Mp3Seconds(bytes, rate);
        sound.SampleRate = rate;
    } else {
        std::vector<fs::path> made;
        for (std::size_t r = 0; r < texts.size(); ++r) {
            const fs::path input = folder / ("record" + std::to_string(r) + ".txt");
            const fs::path wav = folder / ("record" + std::to_string(r) + ".wav");
            WriteText(input, texts[r] + "\n");
            if (setup.Tool == Generator::UnixCw) {
                // ALSA's device string quotes the file name in single quotes.
                if (wav.string().find('\'') != std::string::npos)
                    throw std::runtime_error("the scratch folder's name has a quote: " + wav.string());
                // -e -m: no echo, no messages; -c -o -p: the text is only
                // text, no commands, combinations or comments.
                std::vector<std::string> args{"cw",
                                              "-s",
                                              "alsa",
                                              "-d",
                                              "file:'" + wav.string() + "',wav",
                                              "-w",
                                              std::to_string(Wpm),
                                              "-e",
                                              "-m",
                                              "-c",
                                              "-o",
                                              "-p"};
                args.insert(args.end(), setup.Options.begin(), setup.Options.end());
                RunGenerator({args, folder, input, package});
            } else {
                // morseALSA always plays to ALSA's default device: make it
                // the file plugin in HOME's .asoundrc.
                if (wav.string().find('"') != std::string::npos)
                    throw std::runtime_error("the scratch folder's name has a double quote: " + wav.string());
                WriteText(folder / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm null\n  file \"" +
                                                    wav.string() + "\"\n  format \"wav\"\n}\n");
                // -e: no <SK> at the end.
                std::vector<std::string> args{"morseALSA", "-w", std::to_string(Wpm), "-e"};
                args.insert(args.end(), setup.Options.begin(), setup.Options.end());
                RunGenerator({args, folder, input, package});
            }
            if (!fs::exists(wav) || fs::file_size(wav) <= 44)
                throw std::runtime_error(std::string(InfoOf(setup.Tool).Program) + " wrote no sound to " +
                                         wav.string());
            made.push_back(wav);
        }
        sound = Assemble(made, folder / "beacon.wav");
        for (const fs::path& wav : made) fs::remove(wav);
    }
    sound.Records = std::move(sent);
    return sound;
}

struct Case {
    std::string Name;
    std::string Label;
    double GoalPercent = 0.0;
    Setup Sound;
};

}  // namespace

std::vector<Condition> ThirdPartyConditions() {
    std::vector<Case> cases;
    // Every generator at its own settings but the beacon's speed, in three
    // layouts of the record.
    struct Tool {
        Generator Id;
        std::string Name;
        std::string Label;
    };
    const std::array<Tool, 3> tools{
        {{Generator::Ebook2cw, "ebook2cw", "ebook2cw defaults (MP3 16 kbit/s, 11.025 kHz)"},
         {Generator::UnixCw, "unixcw", "unixcw cw defaults (WAV 44.1 kHz)"},
         {Generator::MorseClassic, "morse_classic", "Morse Classic defaults (WAV 44.1 kHz)"}}};
    struct Layout {
        Grouping Id;
        std::string Name;
        std::string Label;
    };
    const std::array<Layout, 3> layouts{
        {{Grouping::Usual, "usual", "usual grouping"},
         {Grouping::StatusOneGroup, "status_one_group", "status as one group"},
         {Grouping::NoWordGaps, "no_word_gaps", "no word gaps"}}};
    for (const Tool& tool : tools) {
        for (const Layout& layout : layouts)
            cases.push_back(
                {tool.Name + "_" + layout.Name, tool.Label + ", " + layout.Label, 0.0, {tool.Id, layout.Id}});
    }
    // ebook2cw's own variations.
    cases.push_back({"ebook2cw_random_grouping_ogg",
                     "ebook2cw, Ogg Vorbis, grouping drawn per record",
                     0.0,
                     {Generator::Ebook2cw, std::nullopt, {"-O"}}});
    cases.push_back({"ebook2cw_square_hard",
                     "ebook2cw, square wave with hard keying (no rise or fall)",
                     0.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-T", "2", "-R", "0", "-F", "0"}}});
    // Its noise filter is centred on 800 Hz, so the tone goes there too. The
    // noise is drawn anew on every run: the only trial that is not the same
    // sound each time.
    // Its noise filter is centred on 800 Hz, so the tone goes there too. The
    // noise is drawn anew on every run: the only trials that are not the
    // same sound each time. 3 dB in its 500 Hz filter is about −4 dB in 2500 Hz.
    cases.push_back({"ebook2cw_noise_3db_500hz",
                     "ebook2cw's own noise, 3 dB in its 500 Hz filter",
                     1.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-N", "3", "-B", "500", "-f", "800"}}});
    cases.push_back({"ebook2cw_noise_0db_500hz",
                     "ebook2cw's own noise, 0 dB in its 500 Hz filter",
                     5.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-N", "0", "-B", "500", "-f", "800"}}});
    // Keying that is not textbook timing.
    cases.push_back({"ebook2cw_farnsworth",
                     "ebook2cw, Farnsworth spacing (characters at 25, text at 20 WPM)",
                     0.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-w", "25", "-e", "20"}}});
    cases.push_back({"morse_classic_farnsworth",
                     "Morse Classic, Farnsworth spacing (characters at 25, text at 20 WPM)",
                     0.0,
                     {Generator::MorseClassic, Grouping::Usual, {"-w", "20", "-F", "25"}}});
    cases.push_back({"unixcw_gap1",
                     "unixcw cw, one dot more between characters (gaps of 4 dots)",
                     0.0,
                     {Generator::UnixCw, Grouping::Usual, {"-g", "1"}}});
    cases.push_back({"unixcw_gap2",
                     "unixcw cw, two dots more between characters (gaps of 5 dots)",
                     0.0,
                     {Generator::UnixCw, Grouping::Usual, {"-g", "2"}}});
    cases.push_back({"unixcw_weight70",
                     "unixcw cw, weighting 70 (marks heavier than the spaces)",
                     0.0,
                     {Generator::UnixCw, Grouping::Usual, {"-k", "70"}}});
    cases.push_back({"unixcw_weight35",
                     "unixcw cw, weighting 35 (marks lighter than the spaces)",
                     0.0,
                     {Generator::UnixCw, Grouping::Usual, {"-k", "35"}}});
    cases.push_back({"ebook2cw_mp3_22k",
                     "ebook2cw, MP3 at 22.05 kHz",
                     0.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-s", "22050"}}});
    cases.push_back({"ebook2cw_mp3_44k",
                     "ebook2cw, MP3 at 44.1 kHz",
                     0.0,
                     {Generator::Ebook2cw, Grouping::Usual, {"-s", "44100"}}});

    std::vector<Condition> conditions;
    for (const Case& c : cases) {
        conditions.push_back({c.Name, c.Label, c.GoalPercent, 2,
                              [name = c.Name, setup = c.Sound](int trial, const fs::path& scratch) {
                                  return MakeTrial(name, setup, trial, scratch);
                              }});
    }
    return conditions;
}

}  // namespace orvalt::bench
