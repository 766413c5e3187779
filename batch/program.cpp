// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive.h"
#include "archive_csv.h"
#include "batch_decoder.h"
#include "copier.h"
#include "csv.h"
#include "reception_time.h"
#include "start_time.h"
#include "text_records.h"

namespace orvalt {

namespace {

constexpr std::string_view ProgramName = "orvalt-decode";
constexpr std::string_view StandardInputName = "-";

constexpr std::string_view UsageText =
    "Usage: orvalt-decode [OPTION]... [FILE]...\n"
    "       orvalt-decode --archive DB [FILE]...\n"
    "       orvalt-decode --from-archive DB [--since TIME] [--until TIME]\n"
    "Decode the XW-3 (CAS-9) CW telemetry records in decoder logs and recordings.\n"
    "\n"
    "Reads each FILE in order, or standard input when no FILE is given or FILE is \"-\".\n"
    "A FILE that is a recording (WAV, FLAC, OGG/Vorbis, MP3; 8 to 192 kHz) is copied\n"
    "from its sound first. Every line that starts with the header CAS9DFHDFH (in any\n"
    "letter case, spaces anywhere), also after a time stamp, becomes one row on\n"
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
    "  --summary         after decoding, tell on standard error how many records\n"
    "                    were decoded and how many lines were passed over\n"
    "  --help            show this help and exit\n"
    "  --                end of options: every later argument is a file\n"
    "\n"
    "Exit status: 0 when every file was decoded, 1 when a file could not be read\n"
    "(the others are still decoded), the output or the archive could not be\n"
    "written, 2 when the command line is wrong.\n";

// Chunk size of the reads; large enough to make system calls cheap.
constexpr std::size_t ReadChunk = std::size_t{256} << 10;

struct Options {
    bool Help = false;
    bool Summary = false;
    bool Text = false;
    std::optional<double> RawRate;
    std::string ArchiveFile;      // --archive
    std::string FromArchiveFile;  // --from-archive
    TimeRange Range;
    std::vector<std::string> Files;
    std::string Problem;  // the first thing wrong with the command line
};

Options ParseArguments(const std::vector<std::string>& arguments) {
    Options options;
    bool optionsEnded = false;
    const auto problem = [&options](std::string text) {
        if (options.Problem.empty()) options.Problem = std::move(text);
    };
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        // An option's value is the next argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (k + 1 < arguments.size()) return arguments[++k];
            problem("option '" + argument + "' needs a value");
            return std::nullopt;
        };
        if (optionsEnded || argument == StandardInputName || !argument.starts_with('-')) {
            options.Files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else if (argument == "--summary") {
            options.Summary = true;
        } else if (argument == "--text") {
            options.Text = true;
        } else if (argument == "--rate") {
            if (const auto text = value()) {
                double rate = 0;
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
        } else if (argument == "--archive") {
            if (const auto text = value()) options.ArchiveFile = *text;
        } else if (argument == "--from-archive") {
            if (const auto text = value()) options.FromArchiveFile = *text;
        } else if (argument == "--since" || argument == "--until") {
            if (const auto text = value()) {
                const bool since = argument == "--since";
                const TimeBoundArgument bound =
                    ParseTimeBound(*text, since ? TimeBound::Since : TimeBound::Until);
                if (!bound.Error.empty()) problem(argument + ": " + bound.Error);
                (since ? options.Range.Since : options.Range.Until) = bound.Utc;
            }
        } else {
            problem("unknown option '" + argument + "'");
        }
    }
    if (!options.ArchiveFile.empty() && !options.FromArchiveFile.empty()) {
        problem("--archive and --from-archive do not go together");
    }
    if (!options.FromArchiveFile.empty() && !options.Files.empty()) {
        problem("--from-archive reads no files");
    }
    if (options.FromArchiveFile.empty() && (options.Range.Since || options.Range.Until)) {
        problem("--since and --until go with --from-archive");
    }
    if (options.Files.empty()) options.Files.emplace_back(StandardInputName);
    return options;
}

// Messages are written at once, unbuffered, so they keep their order.
void WriteText(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to tell it
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void Complain(int fd, std::string_view subject, int error) {
    WriteText(fd, std::string(ProgramName) + ": " + std::string(subject) + ": " +
                      std::generic_category().message(error) + "\n");
}

std::string Count(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

// What one input holds: text to decode, read whole for a recording (its
// copy) and streamed for a log.
struct Input {
    std::string Name;  // for messages
    bool StandardInput = false;
};

// The copy of a recording or of raw sound from standard input, as text.
// Empty error when it worked.
std::string CopiedText(const Input& input, const Options& options, std::string& error) {
    const audio::CopyResult copy =
        input.StandardInput ? audio::CopyRawPcm(0, *options.RawRate) : audio::CopyRecording(input.Name);
    if (!copy.Error.empty()) {
        error = copy.Error;
        return {};
    }
    std::int64_t start = 0;
    if (input.StandardInput) {
        // Raw sound has no date of its own: it began its duration ago.
        start =
            static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(copy.DurationSeconds);
    } else {
        std::string openError;
        const auto file = audio::RecordingFile::Open(input.Name, openError);
        start = file ? audio::RecordingStartUtc(input.Name, file->Info()).Utc : 0;
    }
    return audio::FormatCopy(copy.Items, start);
}

// Whether a file starts as a recording does: by its content, not its name.
// A recording whose data turns out broken is then told as such, not read
// as a log.
bool IsRecording(const std::string& path) {
    std::string error;
    if (audio::RecordingFile::Open(path, error) != nullptr) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    unsigned char head[12] = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t count = regular ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    if (count < 4) return false;
    const std::string_view magic(reinterpret_cast<const char*>(head), static_cast<std::size_t>(count));
    return magic.starts_with("RIFF") || magic.starts_with("RF64") || magic.starts_with("fLaC") ||
           magic.starts_with("OggS") || magic.starts_with("ID3") || magic.starts_with("FORM") ||
           (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);  // an MP3 frame
}

// The whole of a text input, for the archive and --text.
bool ReadAll(int fd, std::string& text, int& error) {
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = errno;
            return false;
        }
        if (count == 0) return true;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string Basename(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteFromArchive(const Options& options, const ProgramStreams& streams) {
    if (!std::filesystem::exists(options.FromArchiveFile)) {
        WriteText(streams.Errors,
                  std::string(ProgramName) + ": " + options.FromArchiveFile + ": no archive there\n");
        return ExitInputOrOutputFailed;
    }
    ArchiveResult<Archive> archive = Archive::Open(options.FromArchiveFile);
    if (!archive) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + archive.Error() + "\n");
        return ExitInputOrOutputFailed;
    }
    FdWriter writer(streams.Output);
    writer.Buffer() = CsvHeaderRow();
    const std::string error =
        AppendArchiveCsvRows(writer.Buffer(), archive.Value(), options.Range, nullptr, [&writer] {
            writer.FlushIfFull();
            return writer.Error() == 0;
        });
    int status = ExitSuccess;
    if (!error.empty()) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + error + "\n");
        status = ExitInputOrOutputFailed;
    }
    if (!writer.Flush()) {
        Complain(streams.Errors, "standard output", writer.Error());
        return ExitInputOrOutputFailed;
    }
    return status;
}

}  // namespace

int RunOrvaltDecode(const std::vector<std::string>& arguments, const ProgramStreams& streams) {
    const Options options = ParseArguments(arguments);
    if (!options.Problem.empty()) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " + options.Problem + "\n" + "Try '" +
                                      std::string(ProgramName) + " --help'.\n");
        return ExitUsageError;
    }
    if (options.Help) {
        WriteText(streams.Output, UsageText);
        return ExitSuccess;
    }
    if (!options.FromArchiveFile.empty()) return WriteFromArchive(options, streams);

    std::optional<Archive> archive;
    if (!options.ArchiveFile.empty()) {
        ArchiveResult<Archive> opened = Archive::Open(options.ArchiveFile);
        if (!opened) {
            WriteText(streams.Errors, std::string(ProgramName) + ": " + opened.Error() + "\n");
            return ExitInputOrOutputFailed;
        }
        archive.emplace(std::move(opened.Value()));
    }

    FdWriter writer(streams.Output);
    BatchDecoder decoder(writer.Buffer());
    if (!options.Text && !archive) writer.Buffer() = CsvHeaderRow();
    std::vector<char> buffer(ReadChunk);
    int status = ExitSuccess;
    AddCounts archived;
    for (const std::string& file : options.Files) {
        const Input input{file, file == StandardInputName};
        const std::string_view name =
            input.StandardInput ? std::string_view("standard input") : std::string_view(file);
        const bool sound = input.StandardInput ? options.RawRate.has_value() : IsRecording(file);
        const int fd = input.StandardInput ? streams.Input
                       : sound             ? -1
                               : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (!sound && fd < 0) {
            Complain(streams.Errors, name, errno);
            status = ExitInputOrOutputFailed;
            continue;
        }
        if (!input.StandardInput && fd >= 0) {
            // Opened without waiting, in case it is a FIFO with no writer yet;
            // reading then waits as usual.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        int error = 0;
        std::string errorText;
        if (sound || archive || options.Text) {
            // Read whole: a copy from sound, a text for the archive or --text.
            std::string text;
            if (sound) {
                text = CopiedText(Input{file, input.StandardInput}, options, errorText);
            } else {
                ReadAll(fd, text, error);
            }
            if (errorText.empty() && error == 0) {
                if (archive) {
                    const std::string origin = input.StandardInput ? "standard input" : Basename(file);
                    const std::vector<NewRecord> records = ArchiveRecordsOfText(
                        text, origin, sound ? TimeSource::AudioClock : TimeSource::Stamp);
                    const ArchiveResult<AddCounts> added =
                        archive->Add(records, static_cast<std::int64_t>(std::time(nullptr)));
                    if (added) {
                        archived.Added += added->Added;
                        archived.AlreadyArchived += added->AlreadyArchived;
                    } else {
                        errorText = added.Error();
                    }
                } else if (options.Text) {
                    writer.Buffer() += text;
                    writer.FlushIfFull();
                } else {
                    decoder.Feed(text);
                    decoder.EndOfInput();
                    writer.FlushIfFull();
                }
            }
        } else {
            // A folder opens but fails to read (EISDIR), and is told here.
            error = DecodeStream(fd, decoder, writer, buffer);
        }
        if (!input.StandardInput && fd >= 0) ::close(fd);
        if (error != 0) {
            Complain(streams.Errors, name, error);
            status = ExitInputOrOutputFailed;
        } else if (!errorText.empty()) {
            WriteText(streams.Errors, std::string(ProgramName) + ": " + errorText + "\n");
            status = ExitInputOrOutputFailed;
        }
        if (writer.Error() != 0) break;
    }
    if (!writer.Flush()) {
        Complain(streams.Errors, "standard output", writer.Error());
        return ExitInputOrOutputFailed;
    }
    if (archive) {
        WriteText(streams.Errors, "added " + std::to_string(archived.Added) + ", already archived " +
                                      std::to_string(archived.AlreadyArchived) + "\n");
    }
    if (options.Summary) {
        WriteText(streams.Errors, std::string(ProgramName) + ": " +
                                      Count(decoder.Records(), "record", "records") + ", " +
                                      Count(decoder.PassedOverLines(), "line without header passed over",
                                            "lines without header passed over") +
                                      "\n");
    }
    return status;
}

}  // namespace orvalt
