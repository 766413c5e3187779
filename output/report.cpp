#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

namespace orvalt {

namespace {

constexpr std::string_view TitleLine = "Orvalt  XW-3 (CAS-9) CW telemetry report";
constexpr std::string_view LineEnd = "\r\n";
constexpr std::size_t RuleLength = 60;
constexpr std::string_view ColumnBar = " |  ";

// Cell widths of a channel row; the last unit cell is 8 wide, not 10.
constexpr std::int16_t NameWidth = 32;
constexpr std::int16_t ValueWidth = 10;
constexpr std::int16_t UnitWidth = 10;
constexpr std::int16_t LastUnitWidth = 8;

// Tries for a free temporary name; a clash is already unlikely with 32 random bits.
constexpr int TemporaryNameTries = 16;

std::size_t CodePointCount(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        // UTF-8 continuation bytes (10xxxxxx) belong to the character before.
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) {
            ++count;
        }
    }
    return count;
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

// A free name beside the report, hidden and unique; created with O_EXCL so no
// other file is ever taken over, and with mode 0666 so the user's umask
// decides the report's permissions as for any new file.
int CreateTemporary(const std::string& programFolder, std::string& temporaryPath) {
    // Two writers at the same moment (other processes, other threads) start
    // from different names; O_EXCL and the retries settle any clash.
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid() ^
        std::hash<std::thread::id>{}(std::this_thread::get_id())));
    int fd = -1;
    for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temporaryPath = programFolder + "/." + std::string(ReportFileName) + '.' + suffix;
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    return fd;
}

// 0 when every byte went out, else the errno of the failing call.
int WriteAll(int fd, std::string_view bytes, const ReportFileCalls& calls) {
    while (!bytes.empty()) {
        const std::ptrdiff_t written = calls.Write ? calls.Write(fd, bytes.data(), bytes.size())
                                                   : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            // No progress and no reason given: stop rather than spin.
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

std::string PadRight(std::string_view text, std::int16_t width) {
    std::string padded(text);
    const std::size_t length = CodePointCount(text);
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        padded.append(static_cast<std::size_t>(width) - length, ' ');
    }
    return padded;
}

std::string FormatTelemetryReport(const ReportInputs& inputs) {
    std::string report;
    const auto addLine = [&report](std::string_view line) {
        report += line;
        report += LineEnd;
    };
    addLine(TitleLine);
    addLine(std::string(RuleLength, '='));
    addLine("");
    addLine(inputs.RawLine);
    addLine("");
    for (int even = 0; even < ChannelCount; even += 2) {
        const int odd = even + 1;
        std::string row = PadRight(inputs.Names[even], NameWidth);
        row += PadRight(inputs.ValueTexts[even], ValueWidth);
        row += PadRight(inputs.Units[even], UnitWidth);
        row += ColumnBar;
        row += PadRight(inputs.Names[odd], NameWidth);
        row += PadRight(inputs.ValueTexts[odd], ValueWidth);
        row += PadRight(inputs.Units[odd], LastUnitWidth);
        addLine(row);
    }
    return report;
}

ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs) {
    return WriteTelemetryReport(programFolder, inputs, ReportFileCalls{});
}

// The report is written beside the old one and renamed over it, so a failure
// at any step leaves the previous report whole and no temporary file behind.
ReportResult WriteTelemetryReport(const std::string& programFolder, const ReportInputs& inputs,
                                  const ReportFileCalls& calls) {
    ReportResult result;
    result.Path = programFolder + '/' + std::string(ReportFileName);
    const std::string report = FormatTelemetryReport(inputs);

    std::string temporaryPath;
    const int fd = CreateTemporary(programFolder, temporaryPath);
    if (fd < 0) {
        result.Error = ErrorText(errno);
        return result;
    }

    int error = WriteAll(fd, report, calls);
    // Synced before the rename, so a crash cannot leave an empty report in
    // place of the old one.
    if (error == 0 && (calls.Sync ? calls.Sync(fd) : ::fsync(fd)) != 0) {
        error = errno;
    }
    // Closed once whatever happened: on Linux the descriptor is gone even when
    // close fails, and a late write error (a full disk, a network folder) can
    // first show here.
    if ((calls.Close ? calls.Close(fd) : ::close(fd)) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporaryPath.c_str(), result.Path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporaryPath.c_str());
        result.Error = ErrorText(error);
        return result;
    }
    result.Written = true;
    return result;
}

}  // namespace orvalt
