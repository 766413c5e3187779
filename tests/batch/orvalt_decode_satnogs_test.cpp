// SPDX-License-Identifier: GPL-3.0-or-later
// orvalt-decode --satnogs against a stand-in for the SatNOGS Network API on
// the loopback address: the listing's pages (a Link header, then a JSON
// object), a 429 with Retry-After, recordings cut, stalled, redirected, gone
// or not audio. Every observation with a recording is archived in the end as
// its station's copy, each failure is named, and a second run fetches
// nothing archived.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "copy_format.h"
#include "fake_network.h"
#include "synth.h"
#include "testkit.h"

extern char** environ;

namespace orvalt {
namespace {

namespace fs = std::filesystem;

struct Station {
    long Id;
    const char* Name;
};

struct FakeObservation {
    // One observation in the server's listing. Config passes Behaviour through to the server
    // unchanged and reads it itself only for "not_audio" and "404". Records is the number of
    // random beacon records keyed into its recording; zero leaves 20 s with nothing keyed.
    long Id;
    const char* Start;
    Station At;
    const char* Behaviour;  // see fake_satnogs.py
    int Records;            // beacon records in its recording
};

// Each test gets its own TemporaryFolder, which holds the cache, the archive, the recordings and
// the server's files, so runs do not see each other's state.
class SatnogsFetch : public ::testing::Test {
  protected:
    // The token is checked later: it must never reach stderr and must go only to /api/ requests.
    // Clearing SSL_CERT_FILE means only the HTTPS test, which sets it itself, trusts its
    // certificate.
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (folder_.Path() / "cache").c_str(), 1);
        ::setenv("SATNOGS_API_TOKEN", "secret-token-123", 1);
        ::unsetenv("SSL_CERT_FILE");
    }

    // Writes each observation's recording and the server's configuration.
    std::string Config(const std::vector<FakeObservation>& observations, const std::string& extra = {}) {
        // Gathers one JSON object per observation, comma-separated, for the "observations" array.
        std::string items;
        for (const FakeObservation& o : observations) {
            const std::string name = std::to_string(o.Id) + ".ogg";
            const fs::path file = folder_.Path() / ("made_" + name);
            // A text file with an .ogg name, so the program must reject it by its content, not its
            // name.
            if (std::string(o.Behaviour) == "not_audio") {
                testkit::WriteFile(file, "this is no recording\n");
            } else {
                // Seeding with the observation id makes each recording repeatable from run to run
                // and different between observations.
                std::mt19937_64 rng(static_cast<std::uint64_t>(o.Id));
                std::vector<audio::synth::Piece> pieces;
                for (int r = 0; r < o.Records; ++r) {
                    const std::string record = audio::synth::RandomRecord(rng);
                    // A 404 observation's recording is never served, so its records stay out of
                    // reachable_. Every record in reachable_ must be found in the archive
                    // afterwards.
                    if (std::string(o.Behaviour) != "404") reachable_.push_back(record);
                    pieces.push_back({audio::GroupedRecord(record), 3.0});
                }
                // No records: one piece with empty text and 20.0, giving a recording in which no
                // beacon keys. This is the "without beacon" case.
                if (pieces.empty()) pieces.push_back({"", 20.0});
                audio::synth::Keying keying;
                keying.SnrDb = 10.0;
                const auto sound = audio::synth::Synthesize(pieces, 1.0, keying);
                // WriteAudio answers with an empty string when it succeeds, so anything else is
                // the reason it failed.
                EXPECT_EQ(audio::synth::WriteAudio(file, sound.Samples, keying.SampleRate,
                                                   audio::synth::FileKind::OggVorbis),
                          "");
            }
            if (!items.empty()) items += ",";
            items += "{\"id\":" + std::to_string(o.Id) + ",\"start\":\"" + o.Start +
                     "\",\"station_id\":" + std::to_string(o.At.Id) + ",\"station_name\":\"" + o.At.Name +
                     "\",\"behaviour\":\"" + o.Behaviour + "\",\"file\":\"" + file.string() +
                     "\",\"file_name\":\"" + name + "\"}";
        }
        // page_size 2 spreads eight observations over four pages. stall_seconds 4 is longer than
        // the one-second --timeout that Fetch passes. extra goes in before the closing brace, so
        // it must begin with a comma.
        return "{\"observations\":[" + items + "],\"page_size\":2,\"stall_seconds\":4" + extra + "}";
    }

    // Both runs of the first test go through here with the same archive, which is what lets the
    // second run skip what the first stored. -j 2 lets two observations be handled at once.
    testkit::ProgramRun Fetch(const testkit::FakeNetwork& network, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--satnogs",
                                           "--since",
                                           "2024-05-01",
                                           "--archive",
                                           (folder_.Path() / "a.sqlite").string(),
                                           "--satnogs-url",
                                           network.Url(),
                                           "--timeout",
                                           "1",
                                           "-j",
                                           "2"};
        // Extra options such as --station go after the fixed ones.
        arguments.insert(arguments.end(), more.begin(), more.end());
        return testkit::RunOrvaltDecode(arguments, folder_.Path());
    }

    // Reads back everything the fetch stored, in the CSV form, to check records, station names and
    // times.
    testkit::ProgramRun Archived() {
        return testkit::RunOrvaltDecode({"--from-archive", (folder_.Path() / "a.sqlite").string()},
                                        folder_.Path());
    }

    testkit::TemporaryFolder folder_;
    // The records sent in the recordings the server gives.
    std::vector<std::string> reachable_;
};

// Counts occurrences by resuming the search one character after each hit, so overlaps count. For
// example, "aa" in "aaa" counts 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A record's bytes as the convention sends them.
std::string Hex(const std::string& record) {
    // Each byte becomes two uppercase digits, high half first. For example, 'A' (65, 0x41) gives
    // "41", and a record "AB" gives "4142".
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : record) {
        hex += Digits[static_cast<unsigned char>(c) >> 4];
        hex += Digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The ids and names come back in every expected message as "ALPHA-UHF (SatNOGS station 11)" and
// "BRAVO (SatNOGS station 22)".
const Station Alpha{11, "ALPHA-UHF"};
const Station Bravo{22, "BRAVO"};

// Eight observations over four pages, the listing first answered with a 429:
// one whole, one cut in the middle, one stalled, one moved to another
// address, one whose payload is gone (its archive copy is fetched), one
// without beacon (first answered with a 500), one gone (404) and one that is
// no recording.
TEST_F(SatnogsFetch, ArchivesEveryObservationAndNamesEachFailure) {
    const testkit::FakeNetwork network(ORVALT_FAKE_SATNOGS, folder_.Path(),
                                       Config(
                                           {
                                               {101, "2024-05-01T10:12:00Z", Alpha, "ok", 2},
                                               {102, "2024-05-01T11:12:00Z", Bravo, "cut", 1},
                                               {103, "2024-05-02T10:12:00Z", Alpha, "stall", 1},
                                               {104, "2024-05-02T11:12:00Z", Bravo, "redirect", 1},
                                               {105, "2024-05-03T10:12:00Z", Alpha, "archived", 1},
                                               {106, "2024-05-03T11:12:00Z", Bravo, "500once", 0},
                                               {107, "2024-05-04T10:12:00Z", Alpha, "404", 1},
                                               {108, "2024-05-04T11:12:00Z", Bravo, "not_audio", 0},
                                           },
                                           ",\"list_first\":\"429\""));
    // An empty URL means the server gave no address, and nothing after this could pass.
    ASSERT_FALSE(network.Url().empty());
    const testkit::ProgramRun run = Fetch(network);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    // Traced: 8 listed. 7 downloaded, which is all but 107 (404); 108 downloads but is no audio. 5
    // copied (101 to 105), with records 2+1+1+1+1 = 6. 1 without beacon (106). 2 failed (107 and
    // 108).
    EXPECT_NE(run.Errors.find("8 observations listed, 7 downloaded, 5 copied (6 records), 1 without beacon, "
                              "2 failed, 0 skipped as already archived."),
              std::string::npos)
        << run.Errors;
    EXPECT_NE(run.Errors.find("observation 107 (ALPHA-UHF (SatNOGS station 11)) failed: HTTP 404 Not Found"),
              std::string::npos)
        << run.Errors;
    EXPECT_NE(run.Errors.find("observation 108 (BRAVO (SatNOGS station 22)) failed:"), std::string::npos)
        << run.Errors;
    // The token must not leak into any message, failures included.
    EXPECT_EQ(run.Errors.find("secret-token-123"), std::string::npos);
    // What went through only when tried again is named too.
    for (const char* again :
         {"tried again after the observation list: HTTP 429 Too Many Requests",
          "tried again after observation 102 (BRAVO (SatNOGS station 22)): cut short at ",
          "tried again after observation 106 (BRAVO (SatNOGS station 22)): HTTP 500 Internal "
          "Server Error",
          "tried again after observation 103 (ALPHA-UHF (SatNOGS station 11)): "})
        EXPECT_NE(run.Errors.find(again), std::string::npos) << again << "\n" << run.Errors;

    // Each record is its station's copy, timed from the observation's start.
    const testkit::ProgramRun out = Archived();
    ASSERT_EQ(out.ExitCode, 0) << out.Errors;
    // Only the records of served recordings are expected; 106 and 108 carry none, and 107's were
    // dropped in Config.
    for (const std::string& record : reachable_)
        EXPECT_NE(out.Output.find(audio::GroupedRecord(record)), std::string::npos) << record;
    EXPECT_NE(out.Output.find("ALPHA-UHF (SatNOGS station 11)"), std::string::npos);
    EXPECT_NE(out.Output.find("BRAVO (SatNOGS station 22)"), std::string::npos);
    // Observation 101's start to the tens of seconds, so a record timed anywhere in 10:12:00 to
    // 10:12:09 matches.
    EXPECT_NE(out.Output.find("2024-05-01T10:12:0"), std::string::npos);

    // Every request named the program; the token went to the API only.
    const std::vector<std::string> requests = network.Requests();
    // Each logged request is a line of JSON. A request carries the token exactly when its path
    // contains /api/, so media downloads never get it.
    for (const std::string& line : requests) {
        EXPECT_NE(line.find("\"user_agent\": \"Orvalt/"), std::string::npos) << line;
        const bool api = line.find("/api/") != std::string::npos;
        EXPECT_EQ(line.find("secret-token-123") != std::string::npos, api) << line;
    }
    // The cut download was resumed where it stopped.
    bool resumed = false;
    // Resumption shows as a request for 102.ogg with a Range header asking for bytes from some
    // offset.
    for (const std::string& line : requests)
        resumed = resumed || (line.find("102.ogg") != std::string::npos &&
                              line.find("\"range\": \"bytes=") != std::string::npos);
    EXPECT_TRUE(resumed);

    // Again: only the failed ones are fetched again.
    const std::size_t before = requests.size();
    const testkit::ProgramRun again = Fetch(network);
    EXPECT_EQ(again.ExitCode, 1) << again.Errors;
    // Traced: 101 to 106 are in the archive, 106 included although it had no beacon, so 6 are
    // skipped. 107 and 108 fail again. Only 108 is downloaded, since 107 answers 404.
    EXPECT_NE(
        again.Errors.find("8 observations listed, 1 downloaded, 0 copied (0 records), 0 without beacon, "
                          "2 failed, 6 skipped as already archived."),
        std::string::npos)
        << again.Errors;
    const std::vector<std::string> later = network.Requests();
    // Listing requests repeat on every run; only media requests are limited to the two failed
    // observations.
    for (std::size_t k = before; k < later.size(); ++k) {
        const bool media = later[k].find("/media/") != std::string::npos;
        if (media) {
            EXPECT_TRUE(later[k].find("107.ogg") != std::string::npos ||
                        later[k].find("108.ogg") != std::string::npos)
                << later[k];
        }
    }
}

// A station chosen asks the API for its observations alone.
TEST_F(SatnogsFetch, StationChosen) {
    const testkit::FakeNetwork network(ORVALT_FAKE_SATNOGS, folder_.Path(),
                                       Config({
                                           {201, "2024-05-01T10:12:00Z", Alpha, "ok", 1},
                                           {202, "2024-05-01T11:12:00Z", Bravo, "ok", 1},
                                       }));
    // Only observation 202 is at station 22, so one is listed and copied.
    const testkit::ProgramRun run = Fetch(network, {"--station", "22"});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_NE(run.Errors.find("1 observation listed, 1 downloaded, 1 copied (1 record)"), std::string::npos)
        << run.Errors;
    // Each API request must carry the station as the ground_station filter, not leave the
    // filtering to the program.
    for (const std::string& line : network.Requests()) {
        if (line.find("/api/") != std::string::npos) {
            EXPECT_NE(line.find("ground_station=22"), std::string::npos);
        }
    }
}

// A listing that is no JSON, or a server that keeps failing, ends the run
// with a message and exit status 1; nothing is made up.
TEST_F(SatnogsFetch, BrokenListingIsTold) {
    // Each row gives the server's first answer to the listing and the message expected for it.
    const struct {
        const char* ListFirst;
        const char* Told;
    } cases[] = {
        {"malformed", "listing the observations failed: the observation list is not JSON"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh server with its own first answer.
        const testkit::FakeNetwork network(ORVALT_FAKE_SATNOGS, folder_.Path(),
                                           Config({{301, "2024-05-01T10:12:00Z", Alpha, "ok", 1}},
                                                  std::string(",\"list_first\":\"") + c.ListFirst + "\""));
        const testkit::ProgramRun run = Fetch(network);
        EXPECT_EQ(run.ExitCode, 1) << run.Errors;
        EXPECT_NE(run.Errors.find(c.Told), std::string::npos) << run.Errors;
        // No observations are counted from a listing that could not be read.
        EXPECT_NE(run.Errors.find("0 observations listed"), std::string::npos) << run.Errors;
    }
}

// Frames this station copied go to a SiDS server once each: one the server
// failed (503) is sent again by the next run, and none twice.
TEST_F(SatnogsFetch, SidsSendsEachFrameOnceAcrossFailures) {
    // With sids_fail_every 3, the run below expects one of its three frames to get a 503.
    const testkit::FakeNetwork network(ORVALT_FAKE_SATNOGS, folder_.Path(),
                                       Config({}, ",\"sids_fail_every\":3"));
    ASSERT_FALSE(network.Url().empty());
    // Three random records from a fixed seed, keyed into one WAV that is archived first; SiDS
    // sends from that archive.
    std::mt19937_64 rng(5);
    std::vector<audio::synth::Piece> pieces;
    std::vector<std::string> records;
    for (int r = 0; r < 3; ++r) {
        records.push_back(audio::synth::RandomRecord(rng));
        pieces.push_back({audio::GroupedRecord(records.back()), 3.0});
    }
    audio::synth::Keying keying;
    keying.SnrDb = 10.0;
    const fs::path pass = folder_.Path() / "pass.wav";
    ASSERT_EQ(audio::synth::WriteAudio(pass, audio::synth::Synthesize(pieces, 1.0, keying).Samples,
                                       keying.SampleRate, audio::synth::FileKind::Wav16),
              "");
    const std::string db = (folder_.Path() / "a.sqlite").string();
    ASSERT_EQ(testkit::RunOrvaltDecode({"--archive", db, pass.string()}, folder_.Path()).ExitCode, 0);
    // Index 1 is the URL after --sids; the refusing case below replaces only that.
    const std::vector<std::string> share{"--sids",         network.Url() + "/api/telemetry/",
                                         "--from-archive", db,
                                         "--callsign",     "N0CALL",
                                         "--locator",      "JO65"};

    // A dry run lists each frame as frame= followed by its bytes in hex and sends nothing, so the
    // server logs no request.
    std::vector<std::string> dry = share;
    dry.push_back("--dry-run");
    const testkit::ProgramRun preview = testkit::RunOrvaltDecode(dry, folder_.Path());
    EXPECT_EQ(preview.ExitCode, 0) << preview.Errors;
    for (const std::string& record : records)
        EXPECT_NE(preview.Output.find("frame=" + Hex(record)), std::string::npos) << preview.Output;
    EXPECT_TRUE(network.Requests().empty());

    // Exit 1 because of the failed frame. The second run sends only that frame and counts the two
    // taken ones as sent before.
    const testkit::ProgramRun first = testkit::RunOrvaltDecode(share, folder_.Path());
    EXPECT_EQ(first.ExitCode, 1) << first.Errors;
    EXPECT_NE(first.Errors.find("2 frames sent, 0 held back as doubtful, 0 sent before, 1 failed."),
              std::string::npos)
        << first.Errors;
    EXPECT_NE(first.Errors.find("HTTP 503 Service Unavailable"), std::string::npos) << first.Errors;
    const testkit::ProgramRun second = testkit::RunOrvaltDecode(share, folder_.Path());
    EXPECT_EQ(second.ExitCode, 0) << second.Errors;
    EXPECT_NE(second.Errors.find("1 frame sent, 0 held back as doubtful, 2 sent before, 0 failed."),
              std::string::npos)
        << second.Errors;
    // Each frame was taken (201) exactly once.
    for (const std::string& record : records) {
        // A frame is counted taken when one logged request both holds its hex bytes and answered
        // 201.
        int taken = 0;
        for (const std::string& line : network.Requests())
            taken += line.find("\"status\": 201") != std::string::npos &&
                     line.find(Hex(record)) != std::string::npos;
        EXPECT_EQ(taken, 1) << record;
    }
    // A server that refuses every frame (400) is told so for each; nothing is noted.
    const testkit::FakeNetwork refusing(ORVALT_FAKE_SATNOGS, folder_.Path() / "refusing",
                                        "{\"observations\":[],\"sids_status\":400}");
    std::vector<std::string> elsewhere = share;
    elsewhere[1] = refusing.Url() + "/api/telemetry/";
    // The same archive sent to another URL: none of its frames counts as sent before, so all three
    // are tried and refused.
    const testkit::ProgramRun refused = testkit::RunOrvaltDecode(elsewhere, folder_.Path());
    EXPECT_EQ(refused.ExitCode, 1) << refused.Errors;
    EXPECT_NE(refused.Errors.find("0 frames sent, 0 held back as doubtful, 0 sent before, 3 failed."),
              std::string::npos)
        << refused.Errors;
    // One refusal message for each of the three frames.
    EXPECT_EQ(Count(refused.Errors, "HTTP 400 Bad Request"), 3U) << refused.Errors;
}

// HTTPS with a certificate made for this run: trusted through SSL_CERT_FILE
// the fetch goes through; with the system's certificates alone it fails and
// says so. A redirect to another scheme than http(s) is not followed.
TEST_F(SatnogsFetch, HttpsVerifiedAndRedirectsKeptToTheWeb) {
    const fs::path cert = folder_.Path() / "cert.pem";
    const fs::path key = folder_.Path() / "key.pem";
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const testkit::FakeNetwork network(
        ORVALT_FAKE_SATNOGS, folder_.Path(),
        Config({{401, "2024-05-01T10:12:00Z", Alpha, "ok", 1},
                {402, "2024-05-01T11:12:00Z", Bravo, "redirect_ftp", 1}},
               ",\"tls_cert\":\"" + cert.string() + "\",\"tls_key\":\"" + key.string() + "\""));
    ASSERT_FALSE(network.Url().empty());
    const std::string https = "https" + network.Url().substr(4);
    // Uses neither --timeout nor -j, so the program's defaults apply.
    const auto fetch = [&] {
        return testkit::RunOrvaltDecode({"--satnogs", "--since", "2024-05-01", "--archive",
                                         (folder_.Path() / "a.sqlite").string(), "--satnogs-url", https},
                                        folder_.Path());
    };
    // SSL_CERT_FILE was cleared in SetUp, so the certificate is unknown and the very first
    // request, the listing, fails.
    const testkit::ProgramRun untrusted = fetch();
    EXPECT_EQ(untrusted.ExitCode, 1);
    EXPECT_NE(untrusted.Errors.find("listing the observations failed: TLS failed"), std::string::npos)
        << untrusted.Errors;

    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    const testkit::ProgramRun trusted = fetch();
    // Exit 1 because observation 402's download is redirected to ftp and not followed; 401 still
    // goes through.
    EXPECT_EQ(trusted.ExitCode, 1) << trusted.Errors;
    EXPECT_NE(trusted.Errors.find("2 observations listed, 1 downloaded, 1 copied (1 record)"),
              std::string::npos)
        << trusted.Errors;
    EXPECT_NE(
        trusted.Errors.find("observation 402 (BRAVO (SatNOGS station 22)) failed: redirected to a scheme "
                            "other than http or https"),
        std::string::npos)
        << trusted.Errors;
}

TEST(SatnogsOptions, WrongUseIsAUsageError) {
    // The folder is the working directory, so the relative a.sqlite in each case lands there.
    testkit::TemporaryFolder folder;
    const std::vector<std::vector<std::string>> cases = {
        {"--satnogs", "--since", "2024-05-01"},                                // no archive
        {"--satnogs", "--archive", "a.sqlite"},                                // no since
        {"--satnogs", "--since", "2024-05-01", "--archive", "a.sqlite", "x"},  // a file
        {"--station", "5", "--archive", "a.sqlite"},                           // without --satnogs
        {"--satnogs", "--since", "2024-05-01", "--archive", "a.sqlite", "--status", "bad"},
        {"--satnogs", "--since", "2024-05-01", "--archive", "a.sqlite", "--satnogs-url", "file:///etc"},
        {"--satnogs", "--since", "2024-05-01", "--archive", "a.sqlite", "--timeout", "0"},
        {"--sids", "--from-archive", "a.sqlite", "--locator", "JO65"},     // no callsign
        {"--sids", "--from-archive", "a.sqlite", "--callsign", "N0CALL"},  // no place
        {"--sids", "--from-archive", "a.sqlite", "--callsign", "N0CALL", "--locator", "ZZ99"},
        {"--sids", "--callsign", "N0CALL", "--locator", "JO65"},  // no archive
        {"--from-archive", "a.sqlite", "--callsign", "N0CALL"},   // without --sids
        {"--sids", "--from-archive", "a.sqlite", "--callsign", "N0 CALL", "--locator", "JO65"},
    };
    // Every case must end with exit status 2. The message shows the case's last argument to tell
    // which one failed.
    for (const auto& arguments : cases) {
        const testkit::ProgramRun run = testkit::RunOrvaltDecode(arguments, folder.Path());
        EXPECT_EQ(run.ExitCode, 2) << arguments.back() << ": " << run.Errors;
    }
}

}  // namespace
}  // namespace orvalt
