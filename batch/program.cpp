// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "archive.h"
#include "archive_csv.h"
#include "archive_use.h"
#include "batch_decoder.h"
#include "copier.h"
#include "csv.h"
#include "reception_time.h"
#include "recording_jobs.h"
#include "recording_use.h"
#include "satnogs_api.h"
#include "satnogs_use.h"
#include "sids.h"
#include "sids_use.h"
#include "text_records.h"
#include "waterfall_picture.h"

namespace orvalt {

namespace {

// Every message on standard error starts with this name followed by ": ", and the version line
// starts with it too.
constexpr std::string_view ProgramName = "orvalt-decode";
// A "-" argument is a file (standard input), even though it starts with '-'. It is also what runs
// with no files default to.
constexpr std::string_view StandardInputName = "-";

// Written to standard output by --help. It describes the options that ParseArguments checks below.
constexpr std::string_view UsageText =
    "Usage: orvalt-decode [OPTION]... [FILE]...\n"
    "       orvalt-decode --archive DB [FILE]...\n"
    "       orvalt-decode --from-archive DB [--since TIME] [--until TIME] [--copies]\n"
    "       orvalt-decode --satnogs [NORAD] --since TIME [--until TIME] [--station ID]...\n"
    "                     [--status good|unknown|all] --archive DB\n"
    "       orvalt-decode --sids [URL] --from-archive DB --callsign CALL\n"
    "                     (--locator LOC | --position LAT,LON) [--dry-run] [--doubtful]\n"
    "Decode the XW-3 (CAS-9) CW telemetry records in decoder logs and recordings.\n"
    "\n"
    "Reads each FILE in order, or standard input when no FILE is given or FILE is \"-\".\n"
    "A FILE that is a recording (WAV, FLAC, OGG/Vorbis, MP3; 8 to 192 kHz) is copied\n"
    "from its sound first, also through a FIFO or a pipe on standard input; a\n"
    "device is refused; what each copy found is told on standard error. Every\n"
    "line that starts with the header CAS9DFHDFH (in any letter case, spaces\n"
    "anywhere), also after a time stamp, becomes one row on\n"
    "standard output: the record number, counting on across files, its time (UTC)\n"
    "from the time stamps of the text, the 30 channel values (channel 3 followed by\n"
    "its status text) and the line itself. Other lines are passed over. LF, CR LF\n"
    "and a lone CR end a line; a line that is not valid UTF-8 is read as Latin-1.\n"
    "The output is UTF-8 with CR LF row ends and \".\" as decimal mark, one header\n"
    "row first.\n"
    "\n"
    "Options:\n"
    "  --text            write the copied text of recordings (logs as they are)\n"
    "                    instead of CSV\n"
    "  --rate N          standard input is raw 16-bit little-endian mono sound at\n"
    "                    N samples a second (e.g. from rtl_fm)\n"
    "  --archive DB      add the records to the archive DB instead of writing CSV,\n"
    "                    and tell on standard error how many were new\n"
    "  --from-archive DB write the archived records as CSV, in time order\n"
    "  --since TIME      with --from-archive: from this UTC time on (2024-05-01 or\n"
    "                    2024-05-01T10:12:00Z)\n"
    "  --until TIME      with --from-archive: up to this UTC time\n"
    "  --copies          with --from-archive: under each frame, every copy of it\n"
    "                    with its source, and how many copies read each character\n"
    "  --tone HZ         copy recordings only from the signal near HZ (it may\n"
    "                    drift), instead of searching the passband\n"
    "  --waterfall PNG   write the waterfall of the one recording given, with its\n"
    "                    records marked, as a PNG picture\n"
    "  -j, --jobs N      copy the recordings on N threads (all cores by default);\n"
    "                    the output keeps the order the files were given in\n"
    "  --summary         after decoding, tell on standard error how many records\n"
    "                    were decoded and how many lines were passed over\n"
    "  --satnogs [NORAD] fetch the SatNOGS observations of the satellite (XW-3,\n"
    "                    50466, by default) from --since on, copy their recordings\n"
    "                    and add their records to the --archive as each station's\n"
    "                    copy; observations archived before are skipped\n"
    "  --station ID      with --satnogs: only this ground station's (again for more)\n"
    "  --status S        with --satnogs: good (the default), unknown, or all\n"
    "  --satnogs-url URL with --satnogs: the network's address instead of\n"
    "                    https://network.satnogs.org\n"
    "  --timeout SECONDS with --satnogs or --sids: give up a transfer stalled this\n"
    "                    long (60)\n"
    "  --sids [URL]      with --from-archive: send the frames this station copied\n"
    "                    from sound (never another station's copy or pasted text)\n"
    "                    to a SiDS server, SatNOGS DB's by default; each is sent\n"
    "                    once, and what failed is tried again next time\n"
    "  --callsign CALL   with --sids: this station's callsign\n"
    "  --locator LOC     with --sids: this station's Maidenhead locator\n"
    "  --position LAT,LON with --sids: this station's position in degrees\n"
    "  --doubtful        with --sids: send frames with doubtful characters too\n"
    "  --dry-run         with --sids: print what would be sent, send nothing\n"
    "  --help            show this help and exit\n"
    "  --version         show the program's version and exit\n"
    "  --                end of options: every later argument is a file\n"
    "\n"
    "With --satnogs, the recordings are downloaded to $XDG_CACHE_HOME/orvalt/satnogs\n"
    "(~/.cache/orvalt/satnogs), an API token is taken from SATNOGS_API_TOKEN, and\n"
    "certificates to trust instead of the system's from SSL_CERT_FILE.\n"
    "\n"
    "Exit status: 0 when every file was decoded, 1 when a file could not be read\n"
    "(the others are still decoded) or a recording was cut short (what came before\n"
    "the cut is decoded), the output or the archive could not be written, 2 when\n"
    "the command line is wrong.\n";

// What is looked at to tell a recording in a pipe from text: a frame of MP3
// and the next frame's header.
constexpr std::size_t SniffBytes = 4096;

// Chunk size of the reads; large enough to make system calls cheap.
constexpr std::size_t ReadChunk = std::size_t{256} << 10;

// Filled in by ParseArguments. Each field keeps its default unless its option sets it. Problem is
// non-empty when the command line must be refused.
struct Options {
    bool Help = false;
    bool Version = false;
    bool Summary = false;
    bool Text = false;
    std::optional<double> RawRate;
    std::optional<double> ToneHz;                                       // --tone
    std::string WaterfallFile;                                          // --waterfall
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is used.
    unsigned Jobs = std::max(1U, std::thread::hardware_concurrency());  // -j
    std::string ArchiveFile;                                            // --archive
    std::string FromArchiveFile;                                        // --from-archive
    bool Copies = false;                                                // --copies
    bool Satnogs = false;                                               // --satnogs
    // Replaced only by a number that directly follows --satnogs.
    int NoradId = net::Xw3NoradId;
    std::vector<long> Stations;                       // --station
    std::string Status = "good";                      // --status
    std::string SatnogsUrl = net::SatnogsNetworkUrl;  // --satnogs-url
    long TimeoutSeconds = 60;                         // --timeout
    bool Sids = false;                                // --sids
    std::string SidsUrl = net::SatnogsTelemetryUrl;
    std::string Callsign;                          // --callsign
    std::optional<net::StationPosition> Position;  // --locator, --position
    bool DryRun = false;                           // --dry-run
    bool Doubtful = false;                         // --doubtful
    // Set by --since and --until. Each bound stays empty when its option is not given.
    TimeRange Range;
    std::vector<std::string> Files;
    std::string Problem;  // the first thing wrong with the command line
};

// Walks the arguments once, in order. A flag is set directly; an option with a value takes the
// next argument through value(). Then checks which options go together. Parsing goes on after a
// problem, but only the first problem is kept. When no file is named and this is not a SatNOGS
// run, standard input is read.
Options ParseArguments(const std::vector<std::string>& arguments) {
    Options options;
    bool optionsEnded = false;
    // Later problems never replace the first, so the message names the earliest thing found wrong.
    const auto problem = [&options](std::string text) {
        if (options.Problem.empty()) options.Problem = std::move(text);
    };
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        // An option's value is the next argument.
        const auto value = [&]() -> std::optional<std::string> {
            // Advances k past the consumed argument, so the loop does not read it again as a file
            // or an option.
            if (k + 1 < arguments.size()) return arguments[++k];
            // At the end of the list the option is left unchanged and nullopt is returned.
            problem("option '" + argument + "' needs a value");
            return std::nullopt;
        };
        // This test comes first, so after "--" even "--help" is a file. An empty argument does not
        // start with '-', so it is also taken as a file.
        if (optionsEnded || argument == StandardInputName || !argument.starts_with('-')) {
            options.Files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else if (argument == "--version") {
            options.Version = true;
        } else if (argument == "--summary") {
            options.Summary = true;
        } else if (argument == "--text") {
            options.Text = true;
        } else if (argument == "--rate") {
            if (const auto text = value()) {
                double rate = 0;
                // The number must use up the whole text: "48000x" parses, but end stops short of
                // the text's end and it is refused. A parse error is reported before
                // CheckSampleRate's message.
                const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), rate);
                const std::string wrong = audio::CheckSampleRate(rate);
                if (error != std::errc{} || end != text->data() + text->size()) {
                    problem("'" + *text + "' is no sample rate");
                } else if (!wrong.empty()) {
                    problem(wrong);
                } else {
                    options.RawRate = rate;
                }
            }
        } else if (argument == "--tone") {
            if (const auto text = value()) {
                double hz = 0;
                const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), hz);
                // Written as !(hz > 0.0), the test also refuses a NaN parsed from "nan", since
                // every comparison with NaN is false. The top limit is the waterfall's TopHz.
                if (error != std::errc{} || end != text->data() + text->size() || !(hz > 0.0) ||
                    hz > audio::Waterfall::TopHz) {
                    problem("'" + *text + "' is no tone: give its frequency in Hz, up to 3000");
                } else {
                    options.ToneHz = hz;
                }
            }
        } else if (argument == "-j" || argument == "--jobs") {
            if (const auto text = value()) {
                unsigned jobs = 0;
                const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), jobs);
                // Zero threads and more than 1024 are refused; the default comes from the
                // hardware.
                if (error != std::errc{} || end != text->data() + text->size() || jobs == 0 || jobs > 1024) {
                    problem("'" + *text + "' is no number of threads (1 to 1024)");
                } else {
                    options.Jobs = jobs;
                }
            }
        } else if (argument == "--waterfall") {
            if (const auto text = value()) options.WaterfallFile = *text;
        } else if (argument == "--archive") {
            if (const auto text = value()) options.ArchiveFile = *text;
        } else if (argument == "--from-archive") {
            if (const auto text = value()) options.FromArchiveFile = *text;
        } else if (argument == "--copies") {
            options.Copies = true;
        } else if (argument == "--satnogs") {
            options.Satnogs = true;
            // The satellite is optional: a number right after it.
            if (k + 1 < arguments.size() && !arguments[k + 1].empty() &&
                arguments[k + 1].find_first_not_of("0123456789") == std::string::npos) {
                const std::string& text = arguments[++k];
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), options.NoradId);
                // A digit string too long for int makes from_chars return result_out_of_range,
                // which is refused like zero.
                if (error != std::errc{} || end != text.data() + text.size() || options.NoradId <= 0)
                    problem("'" + text + "' is no NORAD catalogue number");
            }
        } else if (argument == "--sids") {
            options.Sids = true;
            if (k + 1 < arguments.size() &&
                (arguments[k + 1].starts_with("https://") || arguments[k + 1].starts_with("http://")))
                options.SidsUrl = arguments[++k];
        } else if (argument == "--callsign") {
            if (const auto text = value()) {
                if (!net::IsCallsign(*text)) {
                    problem("'" + *text + "' is no callsign");
                } else {
                    options.Callsign = *text;
                }
            }
        } else if (argument == "--locator" || argument == "--position") {
            if (const auto text = value()) {
                const bool locator = argument == "--locator";
                // A text that does not parse leaves Position empty, and the problem is kept here.
                // A later valid --locator or --position would set Position again.
                options.Position = locator ? net::FromLocator(*text) : net::ParsePosition(*text);
                if (!options.Position)
                    problem(
                        "'" + *text + "' is no " +
                        (locator ? std::string("Maidenhead locator") : std::string("position (LAT,LON)")));
            }
        } else if (argument == "--dry-run") {
            options.DryRun = true;
        } else if (argument == "--doubtful") {
            options.Doubtful = true;
        } else if (argument == "--station") {
            if (const auto text = value()) {
                long station = 0;
                const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), station);
                if (error != std::errc{} || end != text->data() + text->size() || station <= 0) {
                    problem("'" + *text + "' is no ground station number");
                } else {
                    options.Stations.push_back(station);
                }
            }
        } else if (argument == "--status") {
            if (const auto text = value()) {
                if (*text != "good" && *text != "unknown" && *text != "all") {
                    problem("--status takes good, unknown or all, not '" + *text + "'");
                } else {
                    options.Status = *text;
                }
            }
        } else if (argument == "--satnogs-url") {
            if (const auto text = value()) {
                if (!text->starts_with("https://") && !text->starts_with("http://")) {
                    problem("--satnogs-url takes an http or https address, not '" + *text + "'");
                } else {
                    options.SatnogsUrl = *text;
                }
            }
        } else if (argument == "--timeout") {
            if (const auto text = value()) {
                long seconds = 0;
                const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
                if (error != std::errc{} || end != text->data() + text->size() || seconds <= 0 ||
                    seconds > 3600) {
                    problem("'" + *text + "' is no timeout (1 to 3600 seconds)");
                } else {
                    options.TimeoutSeconds = seconds;
                }
            }
        } else if (argument == "--since" || argument == "--until") {
            if (const auto text = value()) {
                const bool since = argument == "--since";
                const TimeBoundArgument bound =
                    ParseTimeBound(*text, since ? TimeBound::Since : TimeBound::Until);
                // The bound is stored even when it had an error. The problem still ends the run
                // with a usage error before the bound is used.
                if (!bound.Error.empty()) problem(argument + ": " + bound.Error);
                (since ? options.Range.Since : options.Range.Until) = bound.Utc;
            }
        } else {
            problem("unknown option '" + argument + "'");
        }
    }
    // From here on the checks concern combinations, so each option was parsed on its own first.
    if (!options.ArchiveFile.empty() && !options.FromArchiveFile.empty()) {
        problem("--archive and --from-archive do not go together");
    }
    if (!options.FromArchiveFile.empty() && !options.Files.empty()) {
        problem("--from-archive reads no files");
    }
    // A SatNOGS run takes its input from the network and its output goes to the archive, so files,
    // text output, raw sound, a tone and a picture are refused with it.
    if (options.Satnogs) {
        if (options.ArchiveFile.empty()) problem("--satnogs needs --archive DB: the records go there");
        if (!options.Range.Since) problem("--satnogs needs --since: from when on to fetch");
        if (!options.Files.empty()) problem("--satnogs reads no files");
        if (!options.FromArchiveFile.empty() || options.Text || options.RawRate || options.ToneHz ||
            !options.WaterfallFile.empty())
            problem("--satnogs goes with --archive only");
    } else if (!options.Stations.empty() || options.Status != "good" ||
               options.SatnogsUrl != net::SatnogsNetworkUrl ||
               (options.TimeoutSeconds != 60 && !options.Sids)) {
        problem("--station, --status, --satnogs-url and --timeout go with --satnogs");
    }
    if (options.Sids) {
        // Sharing needs an archive to read from, a callsign and a place; each missing one is a
        // separate problem, though only the first is kept.
        if (options.FromArchiveFile.empty())
            problem("--sids needs --from-archive DB: the frames come from there");
        if (options.Callsign.empty()) problem("--sids needs --callsign: the frames are sent in its name");
        if (!options.Position) problem("--sids needs --locator or --position: the station's place is sent");
        if (options.Copies || options.Satnogs) problem("--sids goes with --from-archive only");
    } else if (!options.Callsign.empty() || options.Position || options.DryRun || options.Doubtful) {
        problem("--callsign, --locator, --position, --dry-run and --doubtful go with --sids");
    }
    // Time bounds are used only by archive output and SatNOGS fetching.
    if (options.FromArchiveFile.empty() && !options.Satnogs && (options.Range.Since || options.Range.Until)) {
        problem("--since and --until go with --from-archive or --satnogs");
    }
    if (options.FromArchiveFile.empty() && options.Copies) problem("--copies goes with --from-archive");
    // Equal bounds are allowed: a range of one instant.
    if (options.Range.Since && options.Range.Until && *options.Range.Since > *options.Range.Until) {
        problem("--since names a time after --until: no record could be both");
    }
    if (!options.FromArchiveFile.empty() && (options.ToneHz || !options.WaterfallFile.empty())) {
        problem("--tone and --waterfall go with recordings, not with --from-archive");
    }
    // Runs before standard input is added below, so --waterfall with no file named is refused
    // instead of reading standard input. An explicit "-" counts as the one file.
    if (!options.WaterfallFile.empty() && options.Files.size() != 1) {
        problem("--waterfall takes exactly one recording");
    }
    // A SatNOGS run reads no files, so it gets no default input.
    if (options.Files.empty() && !options.Satnogs) options.Files.emplace_back(StandardInputName);
    return options;
}

// Messages are written at once, unbuffered, so they keep their order.
void WriteText(int fd, std::string_view text) {
    // Loops over partial writes. EINTR retries; any other failure, or a write of zero bytes, drops
    // the rest of the text without reporting.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to tell it
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes "orvalt-decode: subject: reason", where the reason is the system's text for the errno
// value.
void Complain(int fd, std::string_view subject, int error) {
    WriteText(fd, std::string(ProgramName) + ": " + std::string(subject) + ": " +
                      std::generic_category().message(error) + "\n");
}

// For example, Count(1, "record", "records") gives "1 record", and 0 gives "0 records".
std::string Count(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

// One input: a named file or standard input.
struct Input {
    std::string Path;
    std::string Name;  // for messages
    // When set, Path is "-" and the input is not opened here; the descriptor passed in is used
    // instead.
    bool StandardInput = false;
};

// How an input is read, found before any of it is.
enum class Reading { Text, Recording, Sound, Refused };

// How stays Refused when the open failed (Error set) or the input was refused (Problem set). Owned
// is true only for a descriptor opened here, and the caller closes only that one, never standard
// input.
struct OpenedInput {
    Reading How = Reading::Refused;
    int Fd = -1;  // -1 for a recording file, which the audio side opens itself
    bool Owned = false;
    int Error = 0;        // errno of a failed open
    std::string Problem;  // why the input is refused
};

// Opens an input. A FIFO is opened so that reading waits for its writer, and
// told apart by what comes through it first, which stays in the pipe for the
// reader; a device (/dev/zero, a disk) could grow the text without end and is
// refused.
OpenedInput OpenInput(const Input& input, const Options& options, int standardInput) {
    // When PeekPipe returns nothing, the input is read as text.
    OpenedInput opened;
    const auto byPeek = [&opened](int fd) {
        const std::optional<std::string> head = audio::PeekPipe(fd, SniffBytes);
        opened.How = head && audio::HeadIsRecording(*head) ? Reading::Recording : Reading::Text;
    };
    // Standard input is not stat'd. With --rate it is raw sound without looking at it; otherwise
    // it is told apart by a peek.
    if (input.StandardInput) {
        opened.Fd = standardInput;
        if (options.RawRate) {
            opened.How = Reading::Sound;
        } else {
            byPeek(standardInput);
        }
        return opened;
    }
    struct stat status {};
    // A path that cannot be stat'd is reported with its errno and read no further.
    if (::stat(input.Path.c_str(), &status) != 0) {
        opened.Error = errno;
        return opened;
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        opened.Problem = "it is a device, not a file";
        return opened;
    }
    // A path that IsRecordingFile accepts is left unopened (Fd -1) for the copier to open itself.
    if (session::IsRecordingFile(input.Path)) {
        opened.How = Reading::Recording;
        return opened;
    }
    const bool fifo = S_ISFIFO(status.st_mode);
    // Non-blocking unless it is a FIFO, in case the path was swapped for one
    // since the look; reading then waits as usual.
    const int fd = ::open(input.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
    if (fd < 0) {
        opened.Error = errno;
        return opened;
    }
    opened.Fd = fd;
    opened.Owned = true;
    // A second check on the opened descriptor catches a path that became a device between stat and
    // open.
    if (::fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
        opened.Problem = "it is a device, not a file";
        return opened;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Decided from fstat's result on the opened descriptor: a FIFO is peeked, and anything else (a
    // regular file, or a folder that fails on read) is text, read with a hint of sequential
    // access.
    if (S_ISFIFO(status.st_mode)) {
        byPeek(fd);
    } else {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        opened.How = Reading::Text;
    }
    return opened;
}

// Reads fd to its end, handing each piece to take, which returns false to
// stop; false with error set when a read fails.
template <class Take>
bool ReadPieces(int fd, int& error, Take take) {
    // Reads in 64 KiB pieces into a buffer on the stack.
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = errno;
            return false;
        }
        // End of file and a take that returns false both return true: only a failed read returns
        // false.
        if (count == 0 || !take(std::string_view(chunk, static_cast<std::size_t>(count)))) return true;
    }
}

// The whole of a text input, for --text and a copy from sound.
bool ReadAll(int fd, std::string& text, int& error) {
    // Holds the whole input in memory, unlike the streaming decoder.
    return ReadPieces(fd, error, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
}

// Adds the records of a log read from fd, a batch at a time; counts go into
// `archived`. Returns what went wrong with the archive (error: with reading).
std::string ArchiveLog(int fd, const std::string& origin, Archive& archive, AddCounts& archived, int& error) {
    // The current wall-clock time in seconds is passed to the archiver.
    session::TextArchiver archiver(archive, origin, TimeSource::Stamp, StampedLines::Records,
                                   static_cast<std::int64_t>(std::time(nullptr)));
    std::string failed;
    const bool read = ReadPieces(fd, error, [&](std::string_view piece) {
        // A non-empty result is an archive failure; it stops the reading.
        failed = archiver.Feed(piece);
        return failed.empty();
    });
    // The archiver is ended only when every piece was both read and archived.
    if (failed.empty() && read) failed = archiver.End();
    // Counts are added even after a failure, so batches already added are still reported.
    archived += archiver.Counts();
    return failed;
}

// For example, "/logs/a.txt" gives "a.txt"; a path with no slash is returned whole.
std::string Basename(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteFromArchive(const Options& options, const ProgramStreams& streams) {
    // Opened only to read; a failure is reported with the exit status for input or output errors.
    ArchiveResult<Archive> archive = session::OpenToRead(options.FromArchiveFile);
    if (!archive) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + archive.Error() + "\n");
        return ExitInputOrOutputFailed;
    }
    FdWriter writer(streams.Output);
    // The header row goes into the buffer before any archived row.
    writer.Buffer() = CsvHeaderRow();
    const std::string error = AppendArchiveCsvRows(
        writer.Buffer(), archive.Value(), options.Range, nullptr,
        [&writer] {
            writer.FlushIfFull();
            return writer.Error() == 0;
        },
        options.Copies);
    int status = ExitSuccess;
    // An archive error still lets the rows already made be flushed below.
    if (!error.empty()) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + error + "\n");
        status = ExitInputOrOutputFailed;
    }
    // A failed final flush overrides every other status.
    if (!writer.Flush()) {
        Complain(streams.Errors, "standard output", writer.Error());
        return ExitInputOrOutputFailed;
    }
    return status;
}

// An unset variable and an empty one both give an empty string.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

int ShareWithSids(const Options& options, const ProgramStreams& streams) {
    // A dry run changes nothing, so it reads only.
    ArchiveResult<Archive> archive = options.DryRun ? session::OpenToRead(options.FromArchiveFile)
                                                    : session::OpenToAdd(options.FromArchiveFile);
    if (!archive) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + archive.Error() + "\n");
        return ExitInputOrOutputFailed;
    }
    session::SidsShare share;
    share.Server = options.SidsUrl;
    share.Callsign = options.Callsign;
    share.Position = *options.Position;
    share.Doubtful = options.Doubtful;
    share.DryRun = options.DryRun;
    share.Range = options.Range;
    share.CaFile = Environment("SSL_CERT_FILE");
    share.StallSeconds = options.TimeoutSeconds;
    // The current wall-clock time in seconds is passed to ShareFrames.
    const session::ShareSummary summary =
        session::ShareFrames(share, archive.Value(), static_cast<std::int64_t>(std::time(nullptr)));
    // Only a dry run writes to standard output, namely what it would have sent; the summary always
    // goes to standard error.
    if (options.DryRun) WriteText(streams.Output, summary.DryRun);
    WriteText(streams.Errors, std::string(ProgramName) + ": SiDS: " + (options.DryRun ? "dry run: " : "") +
                                  session::ShareSummaryText(summary) + "\n");
    return summary.AnyFailed() ? ExitInputOrOutputFailed : ExitSuccess;
}

int FetchFromSatnogs(const Options& options, Archive& archive, const ProgramStreams& streams) {
    session::SatnogsFetch fetch;
    fetch.Network = options.SatnogsUrl;
    fetch.Query.NoradId = options.NoradId;
    // ParseArguments refuses --satnogs without --since, so value_or(0) never takes effect here.
    fetch.Query.SinceUtc = options.Range.Since.value_or(0);
    fetch.Query.UntilUtc = options.Range.Until;
    fetch.Query.Stations = options.Stations;
    // "all" is passed as an empty status; the others are passed as typed.
    fetch.Query.Status = options.Status == "all" ? std::string() : options.Status;
    fetch.Cache = session::DefaultSatnogsCache(Environment("XDG_CACHE_HOME"), Environment("HOME"));
    fetch.Token = Environment("SATNOGS_API_TOKEN");
    fetch.CaFile = Environment("SSL_CERT_FILE");
    fetch.Jobs = options.Jobs;
    fetch.StallSeconds = options.TimeoutSeconds;
    // Progress is drawn only on a terminal. "\r\033[K" moves to the start of the line and clears
    // it, so each update replaces the last, and the final one below erases the line.
    const bool showProgress = ::isatty(streams.Errors) == 1;
    std::size_t seen = 0;
    const session::FetchSummary summary = session::FetchObservations(
        fetch, archive, static_cast<std::int64_t>(std::time(nullptr)),
        [&](const session::ObservationOutcome& outcome) {
            ++seen;
            if (showProgress)
                WriteText(streams.Errors, "\r\033[Kobservations: " + std::to_string(seen) +
                                              " done, the last " + std::to_string(outcome.Id));
        });
    if (showProgress) WriteText(streams.Errors, "\r\033[K");
    WriteText(streams.Errors,
              std::string(ProgramName) + ": SatNOGS: " + session::FetchSummaryText(summary) + "\n");
    WriteText(streams.Errors, session::AddedText(summary.Archived) + "\n");
    return summary.AnyFailed() ? ExitInputOrOutputFailed : ExitSuccess;
}

}  // namespace

int RunOrvaltDecode(const std::vector<std::string>& arguments, const ProgramStreams& streams) {
    // Order of handling: a bad command line (usage error), then --help, --version, --sids,
    // --from-archive, then opening --archive, --satnogs, and last the files.
    const Options options = ParseArguments(arguments);
    if (!options.Problem.empty()) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + options.Problem + "\n" + "Try '" +
                                      std::string(ProgramName) + " --help'.\n");
        return ExitUsageError;
    }
    // Help is checked before version, so with both only the help is written.
    if (options.Help) {
        WriteText(streams.Output, UsageText);
        return ExitSuccess;
    }
    if (options.Version) {
        WriteText(streams.Output, std::string(ProgramName) + " " + ORVALT_VERSION + "\n");
        return ExitSuccess;
    }
    if (options.Sids) return ShareWithSids(options, streams);
    if (!options.FromArchiveFile.empty()) return WriteFromArchive(options, streams);

    std::optional<Archive> archive;
    if (!options.ArchiveFile.empty()) {
        ArchiveResult<Archive> opened = session::OpenToAdd(options.ArchiveFile);
        if (!opened) {
            WriteText(streams.Errors, std::string(ProgramName) + ": " + opened.Error() + "\n");
            return ExitInputOrOutputFailed;
        }
        archive.emplace(std::move(opened.Value()));
    }
    // ParseArguments refuses --satnogs without --archive, so archive holds an open archive here.
    if (options.Satnogs) return FetchFromSatnogs(options, *archive, streams);

    FdWriter writer(streams.Output);
    BatchDecoder decoder(writer.Buffer());
    // The CSV header goes out only when CSV rows go to standard output; text output and archive
    // runs write none.
    if (!options.Text && !archive) writer.Buffer() = CsvHeaderRow();
    std::vector<char> buffer(ReadChunk);
    int status = ExitSuccess;
    AddCounts archived;
    // Recording files are copied ahead on their own threads and taken here
    // in order; a terminal is shown how far they are while it waits.
    std::vector<std::filesystem::path> recordings;
    // Maps a file's position to its copy job, with SIZE_MAX for standard input and for every file
    // that is not a recording. For example, files (log, rec, -, rec) give jobs (none, 0, none, 1).
    std::vector<std::size_t> jobOf(options.Files.size(), SIZE_MAX);
    for (std::size_t k = 0; k < options.Files.size(); ++k) {
        if (options.Files[k] == StandardInputName || !session::IsRecordingFile(options.Files[k])) continue;
        jobOf[k] = recordings.size();
        recordings.emplace_back(options.Files[k]);
    }
    RecordingJobs jobs(recordings, options.Jobs, options.ToneHz);
    // The progress line is drawn only when there are at least two recordings and standard error is
    // a terminal.
    const bool showProgress = recordings.size() > 1 && ::isatty(streams.Errors) == 1;
    bool progressShown = false;
    const auto clearProgress = [&] {
        if (progressShown) WriteText(streams.Errors, "\r\033[K");
        progressShown = false;
    };
    const auto showDone = [&](std::size_t done) {
        if (!showProgress) return;
        WriteText(streams.Errors, "\r\033[Kcopying recordings: " + std::to_string(done) + " of " +
                                      std::to_string(recordings.size()) + " done");
        progressShown = true;
    };
    // Inputs are handled in the order given, whatever order their copy jobs finish in. A failed
    // input sets the status, and the loop goes on to the next.
    for (std::size_t index = 0; index < options.Files.size(); ++index) {
        const std::string& file = options.Files[index];
        const bool standardInput = file == StandardInputName;
        const Input input{file, standardInput ? std::string("standard input") : file, standardInput};
        const OpenedInput opened = OpenInput(input, options, streams.Input);
        int error = opened.Error;
        std::string errorText = opened.Problem.empty() ? std::string() : input.Name + ": " + opened.Problem;
        std::string warning;
        const bool sound = opened.How == Reading::Recording || opened.How == Reading::Sound;
        // Set before reading so that a log's rows name its file; a copy of sound replaces it with
        // the copy's own source text below.
        decoder.SetSource(input.StandardInput ? std::string("standard input") : Basename(file));
        if (opened.How == Reading::Refused) {
            // told below
        } else if (!sound && !options.WaterfallFile.empty()) {
            errorText = input.Name + ": --waterfall needs a recording, and this is text";
        } else if (archive && !sound) {
            // A log of any size goes in by batches, never held whole.
            const std::string origin = input.StandardInput ? "standard input" : Basename(file);
            errorText = ArchiveLog(opened.Fd, origin, *archive, archived, error);
        } else if (sound) {
            // Raw sound and a recording that came with a descriptor (a pipe or FIFO that was
            // peeked) go through CopyRecordingPipe, with the raw rate only for standard input. A
            // recording file is taken from its job (waiting, with progress shown) or, if it has no
            // job, copied here.
            const session::RecordingOutcome copy =
                opened.How == Reading::Sound || opened.Fd >= 0
                    ? session::CopyRecordingPipe(
                          opened.Fd,
                          input.StandardInput ? std::filesystem::path() : std::filesystem::path(file),
                          input.StandardInput ? options.RawRate : std::nullopt,
                          static_cast<std::int64_t>(std::time(nullptr)), options.ToneHz)
                : jobOf[index] != SIZE_MAX ? jobs.Take(jobOf[index], showDone)
                                           : session::CopyRecordingFile(file, {}, options.ToneHz);
            // The progress line is cleared before the copy's outcome is written, so the two do not
            // share a line.
            clearProgress();
            errorText = copy.Error;
            warning = copy.Warning;
            // What the copy found is told as the window tells it.
            if (copy.Copied()) WriteText(streams.Errors, session::OutcomeText(copy) + "\n");
            if (copy.Copied() && !options.WaterfallFile.empty()) {
                // Numbered as the rows of the CSV are for this one recording.
                std::vector<int> numbers(copy.Picture.Records.size());
                for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<int>(k) + 1;
                const std::string failed =
                    session::WriteWaterfallPng(options.WaterfallFile, copy.Picture, copy.StartUtc, numbers);
                if (!failed.empty()) {
                    WriteText(streams.Errors,
                              std::string(ProgramName) + ": " + options.WaterfallFile + ": " + failed + "\n");
                    status = ExitInputOrOutputFailed;
                }
            }
            // An uncopied recording writes nothing; its error or warning is reported below.
            if (!copy.Copied()) {
                // told below
            } else if (archive) {
                // Copies go into the archive with the current time; an archive failure becomes
                // this input's error.
                const ArchiveResult<AddCounts> added =
                    session::AddCopies(*archive, copy.Records, static_cast<std::int64_t>(std::time(nullptr)));
                if (added) {
                    archived += added.Value();
                } else {
                    errorText = added.Error();
                }
            } else if (options.Text) {
                writer.Buffer() += copy.Text;
                writer.FlushIfFull();
            } else {
                decoder.SetSource(copy.SourceText());
                // The whole copied text is fed and its input is ended at once, so a waiting last
                // row is written now and not joined to the next input's first line.
                decoder.Feed(copy.Text);
                decoder.EndOfInput();
                writer.FlushIfFull();
            }
        } else if (options.Text) {
            std::string text;
            // Nothing of a text input that failed to read is written; the read error is reported
            // below.
            if (ReadAll(opened.Fd, text, error)) {
                writer.Buffer() += text;
                writer.FlushIfFull();
            }
        } else {
            // A folder opens but fails to read (EISDIR), and is told here.
            error = DecodeStream(opened.Fd, decoder, writer, buffer);
        }
        // Closes only a descriptor OpenInput opened itself.
        if (opened.Owned) ::close(opened.Fd);
        // At most one message per input: a read error first, then an error text, then a copy's
        // warning. Each of them sets exit status 1.
        if (error != 0) {
            Complain(streams.Errors, input.Name, error);
            status = ExitInputOrOutputFailed;
        } else if (!errorText.empty()) {
            WriteText(streams.Errors, std::string(ProgramName) + ": " + errorText + "\n");
            status = ExitInputOrOutputFailed;
        } else if (!warning.empty()) {
            // The records before the cut are out; the user hears that the rest is missing.
            WriteText(streams.Errors, std::string(ProgramName) + ": " + warning + "\n");
            status = ExitInputOrOutputFailed;
        }
        // Once standard output has failed, the remaining inputs are not read.
        if (writer.Error() != 0) break;
    }
    // A failed final flush returns at once, so the archive count and the summary are not written.
    if (!writer.Flush()) {
        Complain(streams.Errors, "standard output", writer.Error());
        return ExitInputOrOutputFailed;
    }
    if (archive) {
        WriteText(streams.Errors, session::AddedText(archived) + "\n");
    }
    // The counts come from the one decoder shared by all inputs, so they are totals over every
    // file.
    if (options.Summary) {
        std::string summary = std::string(ProgramName) + ": " +
                              Count(decoder.Records(), "record", "records") + ", " +
                              Count(decoder.PassedOverLines(), "line without header passed over",
                                    "lines without header passed over");
        // Lines that seem to hold a record but were not read are always told.
        if (decoder.HeaderAfterTextLines() > 0) {
            // Written only when such lines were seen, unlike the other two counts, which are
            // always given.
            summary += ", " + Count(decoder.HeaderAfterTextLines(), "line holds the header after other text",
                                    "lines hold the header after other text");
        }
        WriteText(streams.Errors, summary + "\n");
    }
    return status;
}

}  // namespace orvalt
