// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp_reader.h"
#include "png_name.h"
#include "png_writer.h"
#include "temporary_cleanup.h"

namespace orvalt {
namespace {

// Turns an errno value into the generic category's message text; each caller passes errno straight
// after the failing system call, before another call can change it.
std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes a descriptor on every path out of ReadWholeFile.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The descriptor is closed only when the open succeeded; a failed open leaves -1 here. Copying
    // is deleted so that exactly one object closes it.
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }

  private:
    int fd_ = -1;
};

// from_chars must use up the whole text, so "12x", " 12" and "+12" fail, and an overflowing number
// fails as out of range. For example, "300" parses but is above 256, so the result is false. On
// any failure colours keeps its old value.
bool ParseColours(std::string_view text, int& colours) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < MinPaletteColours ||
        value > MaxPaletteColours) {
        return false;
    }
    colours = value;
    return true;
}

// Printed alone for --help and appended to every command-line error.
constexpr std::string_view UsageLine = "usage: nconvert [-out png] [-colors N] [-quiet] [-D] [--] <file>";

}  // namespace

// Walks the arguments once and stops at the first error, leaving Options partly filled. A repeated
// option simply sets its value again, so the last -colors wins. --help is only judged after the
// loop, so an unknown option or a bad -colors value still fails even with --help present.
ParsedArguments ParseConverterArguments(std::span<const std::string_view> arguments) {
    ParsedArguments parsed;
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        // Empty arguments, a lone "-" and everything after "--" are file names, not options.
        if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            parsed.Options.Help = true;
        } else if (arg == "-quiet") {
            parsed.Options.Quiet = true;
        } else if (arg == "-D") {
            parsed.Options.DeleteSource = true;
        } else if (arg == "-out" || arg == "-colors") {
            if (i + 1 >= arguments.size()) {
                parsed.Error = "option " + std::string(arg) + " needs a value";
                return parsed;
            }
            // The next argument is always taken as the value, even when it starts with "-". So
            // "-colors -quiet" fails as a bad number rather than setting quiet.
            const std::string_view value = arguments[++i];
            if (arg == "-out" && value != "png") {
                parsed.Error = "output format " + std::string(value) + " not supported, only png";
                return parsed;
            }
            if (arg == "-colors" && !ParseColours(value, parsed.Options.Colours)) {
                parsed.Error = "-colors " + std::string(value) + " is not a number from 1 to 256";
                return parsed;
            }
        } else {
            parsed.Error = "unknown option " + std::string(arg);
            return parsed;
        }
    }
    if (parsed.Options.Help) {
        // --help with a file is a usage error; --help without a file succeeds and converts
        // nothing.
        if (!files.empty()) {
            parsed.Error = "--help takes no file";
        }
        return parsed;
    }
    if (files.size() != 1) {
        parsed.Error = files.empty() ? "no input file" : "more than one input file";
        return parsed;
    }
    parsed.Options.Source = std::string(files.front());
    return parsed;
}

// The checks run in this order: open without blocking, fstat, refuse anything that is not a
// regular file or that is oversized, and only then drop O_NONBLOCK and read. No byte is read
// before the type and size are known.
FileReadResult ReadWholeFile(const std::filesystem::path& path) {
    FileReadResult result;
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, forever.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        result.Error = "cannot open: " + ErrnoText(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        result.Error = "cannot examine: " + ErrnoText(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.Error = "not a regular file";
        return result;
    }
    // Compared as unsigned, against the size fstat gave before any read.
    if (static_cast<std::uint64_t>(info.st_size) > ConverterMaxFileBytes) {
        result.Error = "file too large for a snapshot bitmap";
        return result;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    // O_NONBLOCK is cleared once the file is known to be regular, so the read loop sees ordinary
    // reads.
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.Error = "cannot examine: " + ErrnoText(errno);
        return result;
    }
    // The buffer holds exactly the size fstat reported. Bytes added to the file after fstat are
    // not read.
    result.Bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < result.Bytes.size()) {
        const ssize_t n = ::read(fd.Get(), result.Bytes.data() + done, result.Bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.Bytes.clear();
            result.Error = "cannot read: " + ErrnoText(errno);
            return result;
        }
        if (n == 0) {
            break;  // the file shrank while being read: take what is there
        }
        done += static_cast<std::size_t>(n);
    }
    // Trims the buffer when the file shrank and the loop ended early at end of file.
    result.Bytes.resize(done);
    return result;
}

std::string WritePngFileReplacing(const std::filesystem::path& target, const PaletteImage& image,
                                  const AtomicFileCalls& calls) {
    std::string bytes;
    // The whole PNG is encoded in memory first, so an encoding failure leaves every file
    // untouched.
    const std::string failure = EncodePalettePng(image, bytes);
    if (!failure.empty()) {
        return failure;
    }
    // The writer syncs the PNG before the rename: the source is deleted right
    // after this, so the PNG must be on disk first.
    const AtomicFileResult written = ReplaceFileAtomically(target.string(), bytes, calls);
    return written.Written() ? std::string() : "cannot write " + target.string() + ": " + written.Error;
}

// The steps run in a fixed order: name check, read, decode, reduce colours, write, and only then
// the optional delete. The source is removed only after WritePngFileReplacing has reported
// success.
ConversionResult ConvertBmpToPng(const std::filesystem::path& source, int colours, bool deleteSource,
                                 const AtomicFileCalls& calls) {
    ConversionResult result;
    result.Png = PngPathFor(source.string());
    // The PNG is written through a symbolic link at its name, so a link to
    // the source would overwrite it, and -D then delete the PNG.
    std::error_code ignored;
    // If either path does not exist (usually the PNG), equivalent reports false through ignored,
    // so a new PNG name passes this check.
    if (result.Png == source || std::filesystem::equivalent(result.Png, source, ignored)) {
        result.Error = "the PNG would replace the source itself";
        return result;
    }
    FileReadResult file = ReadWholeFile(source);
    if (!file.Error.empty()) {
        result.Error = file.Error;
        return result;
    }
    BmpReadResult bitmap = ReadBmp(file.Bytes);
    // Placed before the error check, so the file's bytes are freed on both paths.
    file.Bytes = {};  // the pixels are in the image now; free the file's copy early
    if (!bitmap.Error.empty()) {
        result.Error = bitmap.Error;
        return result;
    }
    const ReductionResult reduced = ReduceColours(bitmap.Image, colours);
    if (!reduced.Error.empty()) {
        result.Error = reduced.Error;
        return result;
    }
    result.Error = WritePngFileReplacing(result.Png, reduced.Image, calls);
    if (!result.Error.empty()) {
        return result;
    }
    // PaletteSize and Exact are set only once the PNG has been written.
    result.PaletteSize = reduced.Image.Palette.size();
    result.Exact = reduced.Exact;
    if (deleteSource) {
        // The PNG is complete, so a failed delete is no failed conversion.
        if (::unlink(source.c_str()) == 0) {
            result.SourceDeleted = true;
        } else {
            result.Warning = "PNG written, but the source could not be deleted: " + ErrnoText(errno);
        }
    }
    return result;
}

// Exit codes: usage errors give ConverterExitUsage; conversion errors and a failed standard output
// give ConverterExitFailure. A warning alone still gives success.
int RunConverter(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err,
                 const AtomicFileCalls& calls) {
    const ParsedArguments parsed = ParseConverterArguments(arguments);
    if (!parsed.Error.empty()) {
        err << "nconvert: " << parsed.Error << " (" << UsageLine << ")\n";
        return ConverterExitUsage;
    }
    const ConverterOptions& options = parsed.Options;
    if (options.Help) {
        out << UsageLine << '\n';
    } else {
        TemporaryFileCleanup cleanup;
        AtomicFileCalls tracked = calls;
        // Every temporary path the writer announces is recorded in cleanup, and is also passed on
        // to the caller's own hook when one is set. The lambda captures by reference, which holds
        // because tracked is used only inside this block, where cleanup and calls live.
        tracked.Temporary = [&cleanup, &calls](const std::string& path) {
            cleanup.Track(path);
            if (calls.Temporary) {
                calls.Temporary(path);
            }
        };
        const ConversionResult result =
            ConvertBmpToPng(options.Source, options.Colours, options.DeleteSource, tracked);
        if (!result.Error.empty()) {
            err << "nconvert: " << options.Source << ": " << result.Error << '\n';
            return ConverterExitFailure;
        }
        if (!result.Warning.empty()) {
            err << "nconvert: " << options.Source << ": " << result.Warning << '\n';
        }
        if (!options.Quiet) {
            out << options.Source << " -> " << result.Png.string() << ": " << result.PaletteSize
                << (result.Exact ? " colours, all kept" : " colours")
                << (result.SourceDeleted ? ", source deleted" : "") << '\n';
        }
    }
    // A caller that reads the output (a script, a pipe to a full disk) must
    // learn that it is missing.
    out.flush();
    // The check covers every earlier write to out, including the usage line for --help, because a
    // failed write leaves the stream failed.
    if (!out) {
        err << "nconvert: cannot write to standard output\n";
        return ConverterExitFailure;
    }
    return ConverterExitSuccess;
}

}  // namespace orvalt
