// SPDX-License-Identifier: GPL-3.0-or-later
#include "mp3_reader.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "recording_head.h"

namespace orvalt::audio {

namespace {

// Input is fed in chunks of this size: a few frames at any bit rate.
constexpr std::size_t FeedChunk = 16 * 1024;
// The end of the input is kept to tell a tag from a frame cut short.
constexpr std::size_t TailBytes = 4096;
// Junk before the first frame that is still searched through: beyond this
// (past the ID3v2 tags) the file is no MP3.
constexpr std::int64_t MaxLeadingJunk = 64 * 1024;
// An encoder's length may differ from the decoded one by a frame's encoder
// delay and padding; more than that is missing sound.
constexpr std::int64_t LengthSlack = 1152;

// libmpg123 before 1.27 needs one initialisation per process; later ones
// ignore the call. A function-local static makes it once and thread-safe.
bool LibraryReady() {
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

// Whether the first frame holds an encoder's Xing/Info or VBRI header with
// the frame count, which makes libmpg123's length exact.
bool HasExactLength(std::string_view front) {
    std::size_t at = 0;
    while (at < front.size()) {
        const std::uint64_t tag = Id3v2Length(front.substr(at));
        if (tag == 0) break;
        at += static_cast<std::size_t>(tag);
    }
    if (at + 4 > front.size()) return false;
    // The side information before the tag is at most 32 bytes (MPEG-1 stereo).
    const std::string_view frame = front.substr(at, 4 + 32 + 8 + 4);
    for (const std::string_view name : {std::string_view("Xing"), std::string_view("Info")}) {
        const std::size_t found = frame.find(name);
        if (found != std::string_view::npos && found + 8 <= frame.size()) {
            return (static_cast<unsigned char>(frame[found + 7]) & 1) != 0;  // the frame-count flag
        }
    }
    return front.substr(at).find("VBRI") == 4 + 32;
}

// The recording date from ID3v2: TDRC (v2.4) as written, or TYER with TDAT
// (DDMM) and TIME (HHMM) of v2.3 put together; the year alone otherwise.
std::optional<std::string> Id3Date(mpg123_handle* handle) {
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if ((mpg123_meta_check(handle) & MPG123_ID3) == 0 || mpg123_id3(handle, &v1, &v2) != MPG123_OK) {
        return std::nullopt;
    }
    if (v2 != nullptr) {
        const auto field = [v2](const char* id) -> std::string {
            for (std::size_t i = 0; i < v2->texts; ++i) {
                const mpg123_text& text = v2->text[i];
                if (std::memcmp(text.id, id, 4) == 0 && text.text.p != nullptr) {
                    return std::string(text.text.p, std::strlen(text.text.p));
                }
            }
            return {};
        };
        if (std::string date = field("TDRC"); !date.empty()) return date;
        const std::string year = field("TYER");
        const std::string dayMonth = field("TDAT");
        const std::string hourMinute = field("TIME");
        if (year.size() == 4 && dayMonth.size() == 4) {
            std::string date = year + "-" + dayMonth.substr(2, 2) + "-" + dayMonth.substr(0, 2);
            // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
            if (hourMinute.size() == 4) {
                date.append(" ").append(hourMinute, 0, 2).append(":").append(hourMinute, 2, 2);
            }
            return date;
        }
        if (!year.empty()) return year;
    }
    if (v1 != nullptr && v1->year[0] != '\0') {
        return std::string(v1->year, strnlen(v1->year, sizeof v1->year));
    }
    return std::nullopt;
}

}  // namespace

struct Mp3Reader::Decoder {
    mpg123_handle* handle = nullptr;
    std::vector<unsigned char> chunk = std::vector<unsigned char>(FeedChunk);
    // The last bytes fed, at most TailBytes.
    std::string tail;
    std::int64_t fed = 0;
    std::string readError;
    ~Decoder() {
        if (handle != nullptr) mpg123_delete(handle);
    }
};

Mp3Reader::~Mp3Reader() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

bool Mp3Reader::FeedMore() {
    if (inputEnded_) return false;
    Decoder& d = *decoder_;
    ssize_t count = 0;
    do {
        count = ::read(fd_, d.chunk.data(), d.chunk.size());
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        if (count < 0) d.readError = std::strerror(errno);
        inputEnded_ = true;
        return false;
    }
    const auto bytes = static_cast<std::size_t>(count);
    mpg123_feed(d.handle, d.chunk.data(), bytes);
    d.fed += count;
    d.tail.append(reinterpret_cast<const char*>(d.chunk.data()), bytes);
    if (d.tail.size() > TailBytes) d.tail.erase(0, d.tail.size() - TailBytes);
    return true;
}

std::unique_ptr<Mp3Reader> Mp3Reader::Open(int fd, bool ownsFd, std::int64_t fileSize, RecordingInfo& info,
                                           std::string& error) {
    auto reader = std::unique_ptr<Mp3Reader>(new Mp3Reader());
    reader->fd_ = fd;
    reader->ownsFd_ = ownsFd;
    reader->decoder_ = std::make_unique<Decoder>();
    Decoder& d = *reader->decoder_;
    int code = MPG123_OK;
    if (!LibraryReady() || (d.handle = mpg123_new(nullptr, &code)) == nullptr) {
        error = "the MP3 decoder does not start (" + std::string(mpg123_plain_strerror(code)) + ")";
        return nullptr;
    }
    // Mono floats at whatever rate the stream has; a file of several streams
    // glued together ends with the first, whose rate the copy runs at.
    mpg123_param(d.handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_MONO_MIX | MPG123_FORCE_FLOAT,
                 0.0);
    mpg123_param(d.handle, MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 0.0);
    mpg123_format_none(d.handle);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) {
        mpg123_format(d.handle, rates[i], MPG123_MONO, MPG123_ENC_FLOAT_32);
    }
    if (mpg123_open_feed(d.handle) != MPG123_OK) {
        error = "the MP3 decoder does not start (" + std::string(mpg123_strerror(d.handle)) + ")";
        return nullptr;
    }
    if (fileSize > 0) mpg123_set_filesize(d.handle, static_cast<off_t>(fileSize));

    // Up to the first frame: its header gives the format.
    std::string front;
    std::int64_t tags = -1;
    while (true) {
        std::size_t done = 0;
        const int result = mpg123_read(d.handle, nullptr, 0, &done);
        if (result == MPG123_NEW_FORMAT) break;
        if (result == MPG123_NEED_MORE) {
            const std::int64_t before = d.fed;
            if (!reader->FeedMore()) {
                if (!d.readError.empty()) {
                    error = "cannot read the file (" + d.readError + ")";
                } else if (tags < 0 || d.fed < tags + 4 + 32) {
                    error = "the file ends inside its header";
                } else {
                    error = "not a sound file: no MPEG audio frame in it";
                }
                return nullptr;
            }
            if (front.size() < HeadBytes) {
                front.append(reinterpret_cast<const char*>(d.chunk.data()),
                             static_cast<std::size_t>(d.fed - before));
            }
            if (tags < 0 && front.size() >= 10) tags = static_cast<std::int64_t>(Id3v2Length(front));
            if (tags >= 0 && d.fed > tags + MaxLeadingJunk) {
                error = "not a sound file: no MPEG audio frame in it";
                return nullptr;
            }
            continue;
        }
        if (result != MPG123_OK) {
            error = "not a sound file: no MPEG audio frame in it (" + std::string(mpg123_strerror(d.handle)) +
                    ")";
            return nullptr;
        }
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_getformat(d.handle, &rate, &channels, &encoding);
    mpg123_frameinfo2 frame{};
    mpg123_info2(d.handle, &frame);
    reader->rate_ = rate;
    info.SampleRate = static_cast<double>(rate);
    info.Channels = frame.mode == MPG123_M_MONO ? 1 : 2;
    const off_t length = mpg123_length(d.handle);
    info.Frames = length > 0 ? static_cast<std::int64_t>(length) : 0;
    if (HasExactLength(front)) reader->exactFrames_ = info.Frames;
    info.Date = Id3Date(d.handle);
    return reader;
}

std::size_t Mp3Reader::Read(float* out, std::size_t maxFrames) {
    if (finished_ || maxFrames == 0) return 0;
    Decoder& d = *decoder_;
    while (true) {
        std::size_t done = 0;
        const int result =
            mpg123_read(d.handle, reinterpret_cast<unsigned char*>(out), maxFrames * sizeof(float), &done);
        const std::size_t frames = done / sizeof(float);
        if (frames > 0) {
            delivered_ += static_cast<std::int64_t>(frames);
            return frames;
        }
        if (result == MPG123_NEED_MORE) {
            if (FeedMore()) continue;
            Finish();
            return 0;
        }
        if (result == MPG123_OK) continue;
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(d.handle, &rate, &channels, &encoding);
            if (rate == rate_) continue;
            stopped_ = "the sample rate changes there";
        } else if (result != MPG123_DONE) {
            stopped_ = "the MP3 data is damaged there (" + std::string(mpg123_strerror(d.handle)) + ")";
        }
        finished_ = true;
        return 0;
    }
}

void Mp3Reader::Finish() {
    finished_ = true;
    Decoder& d = *decoder_;
    if (!d.readError.empty()) {
        stopped_ = "reading the file failed (" + d.readError + ")";
        return;
    }
    long left = 0;
    double leftExact = 0.0;
    mpg123_getstate(d.handle, MPG123_BUFFERFILL, &left, &leftExact);
    if (left > 0) {
        // What libmpg123 could not use: a tag it does not know, padding, or a frame cut short.
        const std::string_view tail(d.tail);
        const std::string_view rest =
            tail.substr(tail.size() - std::min(tail.size(), static_cast<std::size_t>(left)));
        const bool tag =
            rest.starts_with("TAG") || rest.starts_with("APETAGEX") || rest.starts_with("LYRICSBEGIN");
        const bool padding = rest.find_first_not_of('\0') == std::string_view::npos;
        if (!tag && !padding) {
            stopped_ = "the file ends inside an MP3 frame";
            return;
        }
    }
    if (exactFrames_ > 0 && delivered_ + LengthSlack < exactFrames_) {
        stopped_ = "the file ends before the sound its header announces";
    }
}

}  // namespace orvalt::audio
