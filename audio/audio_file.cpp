// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "mp3_reader.h"
#include "recording_head.h"
#include "recording_reader.h"

namespace orvalt::audio {

namespace {

constexpr std::string_view NotSound =
    "not a sound file (Orvalt reads WAV, FLAC, OGG/Vorbis, MP3 and the other formats libsndfile knows)";

// "22.05 kHz", "4 GHz", "8 Hz": the shortest exact figure in a fitting unit.
std::string RateText(double rate) {
    static constexpr const char* Units[] = {"Hz", "kHz", "MHz", "GHz"};
    std::size_t unit = 0;
    double value = rate;
    while (std::abs(value) >= 1000.0 && unit + 1 < std::size(Units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, ec == std::errc{} ? end : text) + " " + Units[unit];
}

std::string SecondsText(double seconds) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::round(seconds * 10.0) / 10.0,
                                         std::chars_format::fixed, 1);
    return std::string(text, ec == std::errc{} ? end : text) + " s";
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// A FIFO would block the caller and a device may never end: only regular
// files are opened by path.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "not a regular file";
}

// A file seen through libsndfile's virtual I/O with a few little-endian
// words replaced. A writer that never closed its WAV (a recorder killed, a
// CW generator that never closes its sound device, as morseALSA writing
// through ALSA's file plugin) leaves 0 as the lengths of its RIFF and data
// chunks; libsndfile then reads no sound, though all of it is there.
struct PatchedFile {
    int Fd = -1;
    bool OwnsFd = false;
    sf_count_t Size = 0;
    sf_count_t At = 0;
    std::vector<std::pair<sf_count_t, std::uint32_t>> Words;  // offset, value

    PatchedFile() = default;
    PatchedFile(const PatchedFile&) = delete;
    PatchedFile& operator=(const PatchedFile&) = delete;
    ~PatchedFile() {
        if (OwnsFd) ::close(Fd);
    }

    static PatchedFile& Of(void* data) { return *static_cast<PatchedFile*>(data); }
    static sf_count_t Length(void* data) { return Of(data).Size; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* data) {
        PatchedFile& f = Of(data);
        const sf_count_t base = whence == SEEK_CUR ? f.At : whence == SEEK_END ? f.Size : 0;
        f.At = std::clamp<sf_count_t>(base + offset, 0, f.Size);
        return f.At;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* data) {
        PatchedFile& f = Of(data);
        auto* bytes = static_cast<unsigned char*>(out);
        sf_count_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(f.Fd, bytes + got, static_cast<std::size_t>(count - got),
                                      static_cast<off_t>(f.At + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        for (const auto& [offset, value] : f.Words)
            for (sf_count_t k = 0; k < 4; ++k)
                if (offset + k >= f.At && offset + k < f.At + got)
                    bytes[offset + k - f.At] = static_cast<unsigned char>(value >> (8 * k));
        f.At += got;
        return got;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* data) { return Of(data).At; }
};

// Whether a WAV whose data chunk says 0 bytes was left unclosed: sound
// follows its header (not another chunk, as after a data chunk that is
// truly empty).
bool UnclosedWav(const HeaderFacts& facts, std::string_view head, std::uint64_t fileSize) {
    if (!facts.AnnouncedBytes || *facts.AnnouncedBytes != 0 || facts.DataOffset == 0 ||
        facts.BytesPerFrame <= 0 ||
        fileSize < facts.DataOffset + static_cast<std::uint64_t>(facts.BytesPerFrame))
        return false;
    if (facts.DataOffset + 8 <= head.size()) {
        const std::string_view next = head.substr(facts.DataOffset, 4);
        const bool chunkId =
            std::all_of(next.begin(), next.end(), [](char c) { return c >= ' ' && c <= '~'; });
        if (chunkId) return false;
    }
    return true;
}

// libsndfile behind RecordingReader: every format it knows but MP3.
class SndfileReader final : public RecordingReader {
  public:
    SndfileReader(SNDFILE* file, int channels) : file_(file), channels_(channels) {}
    ~SndfileReader() override { sf_close(file_); }
    SndfileReader(const SndfileReader&) = delete;
    SndfileReader& operator=(const SndfileReader&) = delete;

    // The view libsndfile reads an unclosed WAV through; outlives file_.
    std::unique_ptr<PatchedFile> View;

    // The frames the file's header promises beyond what libsndfile will
    // read (a WAV whose data chunk runs past the end of the file).
    std::int64_t Promised = 0;
    // libsndfile's own length, which a read that stops short falls behind.
    std::int64_t Expected = 0;
    // An Ogg stream without its end page: a file cut off while written.
    bool OggUnended = false;

    std::size_t Read(float* out, std::size_t maxFrames) override {
        interleaved_.resize(maxFrames * static_cast<std::size_t>(channels_));
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(maxFrames));
        if (got <= 0) {
            Finish();
            return 0;
        }
        delivered_ += got;
        const float scale = 1.0f / static_cast<float>(channels_);
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels_; ++c)
                sum += interleaved_[static_cast<std::size_t>(i * channels_ + c)];
            out[i] = sum * scale;
        }
        return static_cast<std::size_t>(got);
    }

    std::string StoppedEarly() const override { return stopped_; }

  private:
    void Finish() {
        if (Promised > delivered_) {
            stopped_ = "the file ends before the sound its header announces";
        } else if (Expected > delivered_ || sf_error(file_) != SF_ERR_NO_ERROR) {
            stopped_ = "the sound data is damaged or missing from there on";
        } else if (OggUnended) {
            stopped_ = "the file ends inside its Ogg stream";
        }
    }

    SNDFILE* file_;
    int channels_;
    std::vector<float> interleaved_;
    std::int64_t delivered_ = 0;
    std::string stopped_;
};

// The facts that refuse a file before a decoder sees it, or empty.
std::string HeaderProblem(SoundFormat format, const HeaderFacts& facts, bool unclosed) {
    if (!facts.Complete) return "the file ends inside its header";
    if (facts.SampleRate) {
        if (std::string wrong = CheckSampleRate(*facts.SampleRate); !wrong.empty()) return wrong;
    }
    if (facts.Channels && *facts.Channels == 0) return "its header gives it no channels";
    if (format == SoundFormat::Wav && facts.AnnouncedBytes && facts.DataOffset > 0 &&
        *facts.AnnouncedBytes == 0 && !unclosed) {
        return "the file holds no sound (its data chunk is empty)";
    }
    return {};
}

std::string SndfileOpenProblem(SoundFormat format) {
    const int code = sf_error(nullptr);
    const std::string library = sf_strerror(nullptr);
    if (code == SF_ERR_SYSTEM) return "cannot read the file (" + library + ")";
    if (code == SF_ERR_UNRECOGNISED_FORMAT && format == SoundFormat::None) return std::string(NotSound);
    if (code == SF_ERR_UNSUPPORTED_ENCODING) {
        return "its sound is in an encoding libsndfile does not read (libsndfile: " + library + ")";
    }
    return "the file is damaged or cut short (libsndfile: " + library + ")";
}

// Opens with libsndfile; fd is closed by libsndfile when closeFd, also on failure.
// fileSize is that of a regular file whose WAV was left unclosed (see
// UnclosedWav), else 0.
std::unique_ptr<RecordingReader> OpenSndfile(int fd, bool closeFd, SoundFormat format,
                                             const HeaderFacts& facts, bool regularFile, RecordingInfo& info,
                                             std::string& error, std::uint64_t unclosedSize = 0) {
    SF_INFO sfInfo{};
    std::unique_ptr<PatchedFile> view;
    SNDFILE* file = nullptr;
    if (unclosedSize > 0) {
        // The lengths the file would have had, had its writer closed it.
        view = std::make_unique<PatchedFile>();
        view->Fd = fd;
        view->OwnsFd = closeFd;
        view->Size = static_cast<sf_count_t>(unclosedSize);
        const std::uint64_t sound = (unclosedSize - facts.DataOffset) /
                                    static_cast<std::uint64_t>(facts.BytesPerFrame) *
                                    static_cast<std::uint64_t>(facts.BytesPerFrame);
        view->Words = {
            {4, static_cast<std::uint32_t>(std::min<std::uint64_t>(unclosedSize - 8, 0xFFFFFFFFu))},
            {static_cast<sf_count_t>(facts.DataOffset) - 4,
             static_cast<std::uint32_t>(std::min<std::uint64_t>(sound, 0xFFFFFFFFu))}};
        SF_VIRTUAL_IO io{&PatchedFile::Length, &PatchedFile::Seek, &PatchedFile::Read, &PatchedFile::Write,
                         &PatchedFile::Tell};
        file = sf_open_virtual(&io, SFM_READ, &sfInfo, view.get());
    } else {
        file = sf_open_fd(fd, SFM_READ, &sfInfo, closeFd ? SF_TRUE : SF_FALSE);
    }
    if (file == nullptr) {
        error = SndfileOpenProblem(format);
        return nullptr;
    }
    auto reader = std::make_unique<SndfileReader>(file, std::max(1, sfInfo.channels));
    reader->View = std::move(view);
    if (std::string wrong = CheckSampleRate(sfInfo.samplerate); !wrong.empty()) {
        error = wrong;
        return nullptr;
    }
    if (sfInfo.channels < 1) {
        error = "its header gives it no channels";
        return nullptr;
    }
    info.SampleRate = sfInfo.samplerate;
    info.Channels = sfInfo.channels;
    // libsndfile gives the largest count for a length it does not know, and
    // takes a streamed WAV's placeholder for a length when it reads a pipe.
    const bool streamed =
        format == SoundFormat::Wav && facts.AnnouncedBytes && IsStreamedWavLength(*facts.AnnouncedBytes);
    const bool knownLength = sfInfo.frames > 0 && sfInfo.frames < SF_COUNT_MAX && !(streamed && !regularFile);
    info.Frames = knownLength ? sfInfo.frames : 0;
    reader->Expected = info.Frames;
    if (format == SoundFormat::Wav && facts.AnnouncedBytes && facts.BytesPerFrame > 0 &&
        !IsStreamedWavLength(*facts.AnnouncedBytes)) {
        const auto promised = static_cast<std::int64_t>(*facts.AnnouncedBytes / facts.BytesPerFrame);
        if (promised > info.Frames) reader->Promised = promised;
    }
    if (regularFile && info.Frames == 0 && reader->Promised > 0) {
        error = "the file ends before its sound begins";
        return nullptr;
    }
    if (regularFile && format == SoundFormat::Ogg && !knownLength) reader->OggUnended = true;
    if (const char* date = sf_get_string(file, SF_STR_DATE); date != nullptr && *date != '\0')
        info.Date = date;
    return reader;
}

}  // namespace

RecordingFile::~RecordingFile() = default;

std::string CheckSampleRate(double rate) {
    if (rate >= MinSampleRate && rate <= MaxSampleRate) return {};
    return "the sample rate " + RateText(rate) + " is outside 8 to 192 kHz";
}

bool LooksLikeSound(std::string_view head) { return SniffFormat(head) != SoundFormat::None; }

bool HeadIsRecording(std::string_view head) {
    return LooksLikeSound(head) && head.find('\0') != std::string_view::npos;
}

bool IsRecording(const std::filesystem::path& path) {
    std::string error;
    if (RecordingFile::Open(path, error) != nullptr) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    std::string head(64, '\0');
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t count = regular ? ::read(fd, head.data(), head.size()) : 0;
    ::close(fd);
    head.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    return HeadIsRecording(head);
}

std::unique_ptr<RecordingFile> RecordingFile::Open(const std::filesystem::path& path, std::string& error) {
    const std::string name = path.filename().string();
    const auto refuse = [&](const std::string& reason) {
        error = name + ": " + reason;
        return nullptr;
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return refuse(errno == ENOENT || errno == ENOTDIR
                          ? "no such file"
                          : "cannot read the file (" + SystemText(errno) + ")");
    }
    if (!S_ISREG(status.st_mode)) return refuse(NotRegular(status.st_mode));
    // Non-blocking, in case the path was swapped for a FIFO since the look.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse("cannot read the file (" + SystemText(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &status) != 0) return refuse("cannot read the file (" + SystemText(errno) + ")");
    if (!S_ISREG(status.st_mode)) return refuse(NotRegular(status.st_mode));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size == 0) return refuse("the file is empty");

    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, HeadBytes)), '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t count =
            ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return refuse("cannot read the file (" + SystemText(errno) + ")");
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    head.resize(filled);
    const SoundFormat format = SniffFormat(head);
    const HeaderFacts facts = ReadHeaderFacts(format, head, size);
    const bool unclosed = format == SoundFormat::Wav && UnclosedWav(facts, head, size);
    if (std::string problem = HeaderProblem(format, facts, unclosed); !problem.empty())
        return refuse(problem);

    // The decoders own a descriptor of their own, so this one is closed here in any case.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0)
        return refuse("cannot read the file (" + SystemText(errno) + ")");
    auto recording = std::unique_ptr<RecordingFile>(new RecordingFile());
    std::string problem;
    if (format == SoundFormat::Mp3) {
        recording->reader_ =
            Mp3Reader::Open(own, true, static_cast<std::int64_t>(size), recording->info_, problem);
    } else {
        recording->reader_ =
            OpenSndfile(own, true, format, facts, true, recording->info_, problem, unclosed ? size : 0);
    }
    if (recording->reader_ == nullptr) return refuse(problem);
    if (std::string wrong = CheckSampleRate(recording->info_.SampleRate); !wrong.empty())
        return refuse(wrong);
    recording->name_ = name;
    return recording;
}

std::unique_ptr<RecordingFile> RecordingFile::OpenPipe(int fd, const std::string& name, std::string& error) {
    const auto refuse = [&](const std::string& reason) {
        error = name + ": " + reason;
        return nullptr;
    };
    const std::optional<std::string> head = PeekPipe(fd, HeadBytes);
    if (!head) return refuse("not a pipe");
    if (head->empty()) return refuse("nothing came through the pipe");
    const SoundFormat format = SniffFormat(*head);
    auto recording = std::unique_ptr<RecordingFile>(new RecordingFile());
    std::string problem;
    if (format == SoundFormat::Mp3) {
        recording->reader_ = Mp3Reader::Open(fd, false, -1, recording->info_, problem);
    } else {
        // A pipe has no size: the header is taken as whole as far as the peek reaches.
        const HeaderFacts facts = ReadHeaderFacts(format, *head, std::numeric_limits<std::uint64_t>::max());
        recording->reader_ = OpenSndfile(fd, false, format, facts, false, recording->info_, problem);
    }
    if (recording->reader_ == nullptr) return refuse(problem);
    recording->name_ = name;
    return recording;
}

std::size_t RecordingFile::Read(float* out, std::size_t maxFrames, std::string& /*error*/) {
    if (maxFrames == 0) return 0;
    const std::size_t got = reader_->Read(out, maxFrames);
    if (got == 0) {
        if (const std::string why = reader_->StoppedEarly(); !why.empty() && cutShort_.empty()) {
            cutShort_ = name_ + ": cut short after " +
                        SecondsText(static_cast<double>(delivered_) / info_.SampleRate) + " of sound: " + why;
        }
        return 0;
    }
    delivered_ += static_cast<std::int64_t>(got);
    return got;
}

std::size_t RawPcmSource::Read(float* out, std::size_t maxFrames, std::string& error) {
    bytes_.resize(maxFrames * 2);
    std::size_t have = 0;
    if (pendingByte_) {
        bytes_[0] = *pendingByte_;
        pendingByte_.reset();
        have = 1;
    }
    // Fill whole blocks where the pipe allows, so the copier sees few calls.
    while (have < bytes_.size()) {
        const ssize_t n = ::read(fd_, bytes_.data() + have, bytes_.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("reading raw samples: ") + std::strerror(errno);
            return 0;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (have >= 2 && have % 2 == 0) break;
    }
    const std::size_t frames = have / 2;
    if (have % 2 != 0) pendingByte_ = bytes_[have - 1];
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8)));
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return frames;
}

std::optional<std::string> PeekPipe(int fd, std::size_t maxBytes) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return std::nullopt;
    // tee() copies what waits in a pipe into another without taking it out;
    // the copy goes through a pipe of our own, read back at once.
    int copy[2];
    if (::pipe2(copy, O_CLOEXEC) != 0) return std::nullopt;
    maxBytes = std::min<std::size_t>(maxBytes, 64 * 1024);  // what a pipe holds by default
    std::string head;
    // A writer may send its first bytes in small pieces: a few of them are
    // waited for, enough to tell a format by.
    constexpr std::size_t Enough = 16;
    constexpr auto Pause = std::chrono::milliseconds(10);
    constexpr int MaxPauses = 100;
    for (int pauses = 0;; ++pauses) {
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
        const ssize_t copied = ::tee(fd, copy[1], maxBytes, SPLICE_F_NONBLOCK);
        if (copied <= 0) break;  // the writer left without writing, or no tee here
        head.resize(static_cast<std::size_t>(copied));
        std::size_t filled = 0;
        while (filled < head.size()) {
            const ssize_t n = ::read(copy[0], head.data() + filled, head.size() - filled);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        head.resize(filled);
        const bool writerGone = (wait.revents & POLLHUP) != 0;
        if (head.size() >= Enough || writerGone || pauses >= MaxPauses) break;
        std::this_thread::sleep_for(Pause);
    }
    ::close(copy[0]);
    ::close(copy[1]);
    return head;
}

}  // namespace orvalt::audio
