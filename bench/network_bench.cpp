// SPDX-License-Identifier: GPL-3.0-or-later
// The network's recordings in and the frames out, against the stand-in
// server on the loopback address (tests/net/fake_satnogs.py), as whole
// orvalt-decode processes:
// - 200 observations of a 10-minute 48 kHz OGG pass (ORVALT_BENCH_OBSERVATIONS
//   to change), the listing answered first with a 429, one recording failing
//   once with a 500, one cut, one stalled: fetched, copied and archived on 2
//   cores, beside copying the same files from disk with -j 2 (goal: at most
//   1.15 times that), its peak resident set (goal: 150 MB), how many were
//   archived (goal: all);
// - the same run again (goal: no download, 2 s);
// - 1,000 frames shared by SiDS, the server failing 1 frame in 10 the first
//   time: frames taken exactly once after two runs (goal: all).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "copy_format.h"
#include "fake_network.h"
#include "synth.h"

// Handed to posix_spawnp, so each child gets this process's environment, including the
// XDG_CACHE_HOME set in BM_SatnogsFetch.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit stays -1 when the spawn fails or the child ends other than by exiting, such as by a signal.
// Seconds is wall time including the spawn, PeakMb the child's peak resident set, and Errors its
// standard error.
struct Run {
    int Exit = -1;
    double Seconds = 0.0;
    double PeakMb = 0.0;
    std::string Errors;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs program as argv[0] with the given arguments, standard output discarded and standard error
// sent to errors.txt in folder. The file is truncated on each call, so Errors holds this run's
// output only. wait4 blocks until the child ends and fills usage for that child alone.
Run Spawn(const std::string& program, std::vector<std::string> arguments, const fs::path& folder) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // argv points into arguments, which is taken by value and lives until Spawn returns, so the
    // pointers stay valid through the spawn.
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    const fs::path errors = folder / "errors.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    const auto start = Clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
    run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.Errors = ReadFile(errors);
    return run;
}

// The search resumes one character past each match, so overlapping matches count: "aa" in "aaa"
// counts 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Owns a fresh temporary folder and removes it and everything in it when destroyed; Path stays
// empty when mkdtemp fails.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "orvalt-network-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

fs::path MakePassHere(const fs::path& folder) {
    // The fixed seed gives the same six records on every run.
    std::mt19937_64 rng(50466);
    std::vector<orvalt::audio::synth::Piece> pieces;
    for (int r = 0; r < 6; ++r)
        pieces.push_back({orvalt::audio::GroupedRecord(orvalt::audio::synth::RandomRecord(rng)), 45.0});
    orvalt::audio::synth::Keying keying;
    keying.SampleRate = 48000.0;
    const auto sound = orvalt::audio::synth::Synthesize(pieces, 2.0, keying);
    const fs::path file = folder / "pass.ogg";
    orvalt::audio::synth::WriteAudio(file, sound.Samples, keying.SampleRate,
                                     orvalt::audio::synth::FileKind::OggVorbis);
    return file;
}

// A 10-minute pass at 48 kHz: six records, 45 s apart, at 10 dB. Made in a child of
// its own: the peak resident set a spawned child reports includes its
// parent's peak, and the sound takes hundreds of megabytes while it is made.
fs::path MakePass(const fs::path& folder) {
    // The child builds the file and calls _exit, which skips destructors and returns nothing up
    // the stack. A normal return would go on running the benchmark's remaining code in the child
    // and could run Folder's destructor there, deleting the folder.
    const pid_t child = ::fork();
    if (child == 0) {
        MakePassHere(folder);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The path is returned once the child has ended, whatever its exit status.
    return folder / "pass.ogg";
}

void BM_SatnogsFetch(benchmark::State& state) {
    const char* wanted = std::getenv("ORVALT_BENCH_OBSERVATIONS");
    // The count is at least 4: "1" or an unparsable "abc" (atoi gives 0) both give 4; unset gives
    // 200. Below 7 observations, the cut or stalled cases are missing.
    const int observations = wanted != nullptr ? std::max(4, std::atoi(wanted)) : 200;
    Folder folder;
    const fs::path pass = MakePass(folder.Path);
    ::setenv("XDG_CACHE_HOME", (folder.Path / "cache").c_str(), 1);
    std::string items;
    // The disk run gets -j 2 and the same pass file once per observation, matching the fetched
    // work.
    std::vector<std::string> fromDisk{"-j", "2", "--archive", (folder.Path / "disk.sqlite").string()};
    for (int k = 1; k <= observations; ++k) {
        // Observation 3 fails once with 500, 5 is cut and 7 stalls; all others are served
        // normally.
        const char* behaviour = k == 3 ? "500once" : k == 5 ? "cut" : k == 7 ? "stall" : "ok";
        if (!items.empty()) items += ",";
        items += "{\"id\":" + std::to_string(k) +
                 ",\"start\":\"2024-05-01T10:" + std::to_string(10 + k % 50) +
                 ":00Z\",\"station_id\":" + std::to_string(100 + k % 7) + ",\"station_name\":\"S" +
                 std::to_string(k % 7) + "\",\"behaviour\":\"" + behaviour + "\",\"file\":\"" +
                 pass.string() + "\",\"file_name\":\"" + std::to_string(k) + ".ogg\"}";
        fromDisk.push_back(pass.string());
    }
    const orvalt::testkit::FakeNetwork server(
        ORVALT_FAKE_SATNOGS, folder.Path,
        "{\"observations\":[" + items +
            "],\"page_size\":25,\"stall_seconds\":4,\"list_first\":\"429\",\"lifetime\":7200}");
    const std::vector<std::string> fetch{"--satnogs",
                                         "--since",
                                         "2024-05-01",
                                         "--archive",
                                         (folder.Path / "net.sqlite").string(),
                                         "--satnogs-url",
                                         server.Url(),
                                         "--timeout",
                                         "2",
                                         "-j",
                                         "2"};
    // The order matters: the disk run first, then the first fetch. Its downloads are the "/media/"
    // requests in the server log so far, and the second fetch's downloads are the growth of that
    // count after it runs.
    for (auto _ : state) {
        const Run disk = Spawn(ORVALT_DECODE_PATH, fromDisk, folder.Path);
        const Run first = Spawn(ORVALT_DECODE_PATH, fetch, folder.Path);
        const std::size_t downloads = Count(server.Log(), "/media/");
        const Run again = Spawn(ORVALT_DECODE_PATH, fetch, folder.Path);
        const std::size_t downloadsAgain = Count(server.Log(), "/media/") - downloads;
        const std::string copied = std::to_string(observations) + " copied";
        state.counters["disk_seconds"] = disk.Seconds;
        state.counters["fetch_seconds"] = first.Seconds;
        state.counters["fetch_over_disk"] = first.Seconds / disk.Seconds;
        state.counters["fetch_peak_MB"] = first.PeakMb;
        // 1 when the first fetch's standard error contains, e.g., "200 copied" for 200
        // observations, else 0.
        state.counters["all_archived"] = first.Errors.find(copied) != std::string::npos ? 1 : 0;
        state.counters["again_seconds"] = again.Seconds;
        state.counters["again_downloads"] = static_cast<double>(downloadsAgain);
        state.counters["observations"] = observations;
        // Setting ORVALT_BENCH_SHOW prints both fetch runs' standard error for inspection.
        if (std::getenv("ORVALT_BENCH_SHOW") != nullptr)
            std::fprintf(stderr, "%s%s", first.Errors.c_str(), again.Errors.c_str());
    }
}
// The work runs in child processes, so wall-clock time is used, and one iteration because a single
// round is long.
BENCHMARK(BM_SatnogsFetch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SidsShare(benchmark::State& state) {
    constexpr int Frames = 1000;
    Folder folder;
    const fs::path db = folder.Path / "own.sqlite";
    {
        auto archive = orvalt::Archive::Open(db);
        std::mt19937_64 rng(9);
        std::vector<std::string> lines;
        for (int k = 0; k < Frames; ++k) lines.push_back(orvalt::audio::synth::RandomRecord(rng));
        std::vector<orvalt::NewRecord> batch;
        for (int k = 0; k < Frames; ++k) {
            orvalt::NewRecord r;
            r.Line = lines[static_cast<std::size_t>(k)];
            // Records are 600 s apart, so each frame has its own timestamp.
            r.Time = orvalt::ReceptionTime::FromUtc(1714558320 + k * 600);
            r.Source = orvalt::TimeSource::AudioClock;
            r.Origin = "sound card";
            batch.push_back(r);
        }
        if (!archive || !archive->Add(batch, 1714558320 + Frames * 600)) state.SkipWithError("no archive");
    }
    const orvalt::testkit::FakeNetwork server(
        ORVALT_FAKE_SATNOGS, folder.Path, "{\"observations\":[],\"sids_fail_every\":10,\"lifetime\":7200}");
    const std::vector<std::string> share{"--sids",         server.Url() + "/api/telemetry/",
                                         "--from-archive", db.string(),
                                         "--callsign",     "N0CALL",
                                         "--locator",      "JO65"};
    for (auto _ : state) {
        // Two runs in a row: the second must send what the first left and nothing the server
        // already took.
        const Run first = Spawn(ORVALT_DECODE_PATH, share, folder.Path);
        const Run second = Spawn(ORVALT_DECODE_PATH, share, folder.Path);
        const std::string log = server.Log();
        // Each frame's form appears once with 201: count the taken posts and the distinct frames among them.
        std::map<std::string, int> taken;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"status\": 201") == std::string::npos) continue;
            const std::size_t at = line.find("\"frame\": [\"");
            if (at != std::string::npos)
                ++taken[line.substr(at + 11, 40) + line.substr(line.find("timestamp"), 40)];
        }
        int once = 0;
        // Keys taken exactly once count toward taken_once and the rest toward taken_twice_or_more.
        // A frame never taken appears in neither, so all 1,000 taken exactly once shows as
        // taken_once equal to frames.
        for (const auto& [frame, times] : taken) once += times == 1 ? 1 : 0;
        state.counters["frames"] = Frames;
        state.counters["taken_once"] = once;
        state.counters["taken_twice_or_more"] = static_cast<double>(taken.size()) - once;
        state.counters["first_run_exit"] = first.Exit;
        state.counters["second_run_exit"] = second.Exit;
        state.counters["second_run_seconds"] = second.Seconds;
    }
}
BENCHMARK(BM_SidsShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Supplies main, which runs both benchmarks in the order they were registered.
BENCHMARK_MAIN();
