#include "conversion.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp_reader.h"
#include "png_writer.h"

namespace orvalt {
namespace {

// Attempts at a free temporary name; a clash needs a leftover of a crashed
// run with the same process id, so a few are plenty.
constexpr int TemporaryNameAttempts = 100;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes a descriptor on every path out of ReadWholeFile.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }

  private:
    int fd_ = -1;
};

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

constexpr std::string_view UsageLine = "usage: nconvert [-out png] [-colors N] [-quiet] [-D] <file>";

}  // namespace

ParsedArguments ParseConverterArguments(std::span<const std::string_view> arguments) {
    ParsedArguments parsed;
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-quiet") {
            parsed.Options.Quiet = true;
        } else if (arg == "-D") {
            parsed.Options.DeleteSource = true;
        } else if (arg == "-out" || arg == "-colors") {
            if (i + 1 >= arguments.size()) {
                parsed.Error = "option " + std::string(arg) + " needs a value";
                return parsed;
            }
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
    if (files.size() != 1) {
        parsed.Error = files.empty() ? "no input file" : "more than one input file";
        return parsed;
    }
    parsed.Options.Source = std::string(files.front());
    return parsed;
}

std::filesystem::path PngPathFor(const std::filesystem::path& source) {
    std::filesystem::path png = source;
    png.replace_extension(".png");
    return png;
}

FileReadResult ReadWholeFile(const std::filesystem::path& path) {
    FileReadResult result;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    if (static_cast<std::uint64_t>(info.st_size) > ConverterMaxFileBytes) {
        result.Error = "file too large for a snapshot bitmap";
        return result;
    }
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
    result.Bytes.resize(done);
    return result;
}

std::string WritePngFileReplacing(const std::filesystem::path& target, const PaletteImage& image) {
    // A hidden name in the same folder, so the rename stays on one file system.
    // Appended piece by piece: GCC 12 gives a false -Wrestrict on "." + string.
    std::string stem(1, '.');
    stem += target.filename().string();
    stem += '.';
    stem += std::to_string(::getpid());
    stem += '-';
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < TemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = target.parent_path() / (stem + std::to_string(attempt) + ".tmp");
        // 0666 as for any new file, narrowed by the user's umask.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return "cannot create a file beside " + target.string() + ": " + ErrnoText(errno);
        }
    }
    if (fd < 0) {
        return "cannot find a free temporary name beside " + target.string();
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return "cannot write " + temporary.string() + ": " + ErrnoText(error);
    }
    std::string failure = WritePalettePng(stream, image);
    // The source is deleted right after this: the PNG must be on disk first.
    if (failure.empty() && ::fsync(::fileno(stream)) != 0) {
        failure = "cannot sync the PNG: " + ErrnoText(errno);
    }
    if (std::fclose(stream) != 0 && failure.empty()) {
        failure = "cannot close the PNG: " + ErrnoText(errno);
    }
    if (failure.empty() && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = "cannot put the PNG in place as " + target.string() + ": " + ErrnoText(errno);
    }
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
    }
    return failure;
}

ConversionResult ConvertBmpToPng(const std::filesystem::path& source, int colours, bool deleteSource) {
    ConversionResult result;
    result.Png = PngPathFor(source);
    if (result.Png == source) {
        result.Error = "the PNG would replace the source itself";
        return result;
    }
    FileReadResult file = ReadWholeFile(source);
    if (!file.Error.empty()) {
        result.Error = file.Error;
        return result;
    }
    BmpReadResult bitmap = ReadBmp(file.Bytes);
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
    result.Error = WritePngFileReplacing(result.Png, reduced.Image);
    if (!result.Error.empty()) {
        return result;
    }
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

int RunConverter(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
    const ParsedArguments parsed = ParseConverterArguments(arguments);
    if (!parsed.Error.empty()) {
        err << "nconvert: " << parsed.Error << " (" << UsageLine << ")\n";
        return ConverterExitUsage;
    }
    const ConverterOptions& options = parsed.Options;
    const ConversionResult result = ConvertBmpToPng(options.Source, options.Colours, options.DeleteSource);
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
    return ConverterExitSuccess;
}

}  // namespace orvalt
