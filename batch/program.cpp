// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch_decoder.h"
#include "csv.h"

namespace orvalt {

namespace {

constexpr std::string_view ProgramName = "orvalt-decode";
constexpr std::string_view StandardInputName = "-";

constexpr std::string_view UsageText =
    "Usage: orvalt-decode [OPTION]... [FILE]...\n"
    "Decode the XW-3 (CAS-9) CW telemetry records in decoder logs to CSV.\n"
    "\n"
    "Reads each FILE in order, or standard input when no FILE is given or FILE is \"-\".\n"
    "Every line that starts with the header CAS9DFHDFH (in any letter case, spaces\n"
    "anywhere) becomes one row on standard output: the record number, counting on\n"
    "across files, the 30 channel values (channel 3 followed by its status text) and\n"
    "the line itself. Other lines are passed over. LF and CR LF end a line; a line\n"
    "that is not valid UTF-8 is read as Latin-1. The output is UTF-8 with CR LF row\n"
    "ends and \".\" as decimal mark, one header row first.\n"
    "\n"
    "Options:\n"
    "  --summary  after decoding, tell on standard error how many records were\n"
    "             decoded and how many lines without header were passed over\n"
    "  --help     show this help and exit\n"
    "  --         end of options: every later argument is a file\n"
    "\n"
    "Exit status: 0 when every file was decoded, 1 when a file could not be read\n"
    "(the others are still decoded) or the output could not be written, 2 when the\n"
    "command line is wrong.\n";

// Chunk size of the reads; large enough to make system calls cheap.
constexpr std::size_t ReadChunk = std::size_t{256} << 10;

struct Options {
    bool Help = false;
    bool Summary = false;
    std::vector<std::string> Files;
    std::string Unknown;  // the first unknown option, if any
};

Options ParseArguments(const std::vector<std::string>& arguments) {
    Options options;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (optionsEnded || argument == StandardInputName || !argument.starts_with('-')) {
            options.Files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else if (argument == "--summary") {
            options.Summary = true;
        } else if (options.Unknown.empty()) {
            options.Unknown = argument;
        }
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

}  // namespace

int RunOrvaltDecode(const std::vector<std::string>& arguments, const ProgramStreams& streams) {
    const Options options = ParseArguments(arguments);
    if (!options.Unknown.empty()) {
        WriteText(streams.Errors, std::string(ProgramName) + ": unknown option '" + options.Unknown + "'\n" +
                                      "Try '" + std::string(ProgramName) + " --help'.\n");
        return ExitUsageError;
    }
    if (options.Help) {
        WriteText(streams.Output, UsageText);
        return ExitSuccess;
    }

    FdWriter writer(streams.Output);
    BatchDecoder decoder(writer.Buffer());
    writer.Buffer() = CsvHeaderRow();
    std::vector<char> buffer(ReadChunk);
    int status = ExitSuccess;
    for (const std::string& file : options.Files) {
        const bool standardInput = file == StandardInputName;
        const std::string_view name =
            standardInput ? std::string_view("standard input") : std::string_view(file);
        const int fd = standardInput ? streams.Input : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            Complain(streams.Errors, name, errno);
            status = ExitInputOrOutputFailed;
            continue;
        }
        if (!standardInput) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // A folder opens but fails to read (EISDIR), and is told here.
        const int error = DecodeStream(fd, decoder, writer, buffer);
        if (!standardInput) ::close(fd);
        if (error != 0) {
            Complain(streams.Errors, name, error);
            status = ExitInputOrOutputFailed;
        }
        if (writer.Error() != 0) break;
    }
    if (!writer.Flush()) {
        Complain(streams.Errors, "standard output", writer.Error());
        return ExitInputOrOutputFailed;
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
