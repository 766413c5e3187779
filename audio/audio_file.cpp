// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvalt::audio {

struct RecordingFile::Handle {
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

RecordingFile::~RecordingFile() = default;

std::string CheckSampleRate(double rate) {
    if (rate >= MinSampleRate && rate <= MaxSampleRate) return {};
    return "unsupported sample rate " + std::to_string(static_cast<long long>(rate)) +
           " Hz (8000 to 192000 Hz are read)";
}

std::unique_ptr<RecordingFile> RecordingFile::Open(const std::filesystem::path& path, std::string& error) {
    const std::string name = path.filename().string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = name + ": no such file";
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = name + ": not a regular file";
        return nullptr;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = name + ": cannot read the file (" + ec.message() + ")";
        return nullptr;
    }
    if (size == 0) {
        error = name + ": the file is empty";
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    SF_INFO info{};
    handle->file = sf_open(path.c_str(), SFM_READ, &info);
    if (handle->file == nullptr) {
        const int code = sf_error(nullptr);
        if (code == SF_ERR_SYSTEM) {
            error = name + ": cannot read the file (" + std::string(sf_strerror(nullptr)) + ")";
        } else if (code == SF_ERR_UNRECOGNISED_FORMAT) {
            error = name + ": not a recognised audio format";
        } else {
            error = name + ": damaged audio file (" + std::string(sf_strerror(nullptr)) + ")";
        }
        return nullptr;
    }
    const std::string rateError = CheckSampleRate(info.samplerate);
    if (!rateError.empty()) {
        error = name + ": " + rateError;
        return nullptr;
    }
    if (info.channels < 1 || info.frames <= 0) {
        error = name + ": the file holds no audio";
        return nullptr;
    }
    // libsndfile shortens a WAV whose data chunk runs past the end of the file
    // and only notes it in its log; a cut-off download must not pass as whole.
    char log[4096] = {};
    sf_command(handle->file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* data = std::strstr(log, "data :");
    const char* dataEnd = data != nullptr ? std::strchr(data, '\n') : nullptr;
    const char* should = data != nullptr ? std::strstr(data, "should be") : nullptr;
    if ((should != nullptr && (dataEnd == nullptr || should < dataEnd)) ||
        std::strstr(log, "truncated") != nullptr) {
        error = name + ": the audio data is truncated";
        return nullptr;
    }
    auto recording = std::unique_ptr<RecordingFile>(new RecordingFile());
    recording->info_.SampleRate = info.samplerate;
    recording->info_.Channels = info.channels;
    recording->info_.Frames = info.frames;
    if (const char* date = sf_get_string(handle->file, SF_STR_DATE); date != nullptr && *date != '\0') {
        recording->info_.Date = date;
    }
    recording->handle_ = std::move(handle);
    recording->name_ = name;
    return recording;
}

std::size_t RecordingFile::Read(float* out, std::size_t maxFrames, std::string& error) {
    const int channels = info_.Channels;
    auto& buffer = handle_->interleaved;
    buffer.resize(maxFrames * static_cast<std::size_t>(channels));
    const sf_count_t got = sf_readf_float(handle_->file, buffer.data(), static_cast<sf_count_t>(maxFrames));
    if (got < 0 || (got == 0 && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
        error = name_ + ": the audio data is corrupt (" + std::string(sf_strerror(handle_->file)) + ")";
        return 0;
    }
    if (got == 0 && delivered_ < info_.Frames) {
        error = name_ + ": the audio data is truncated";
        return 0;
    }
    delivered_ += got;
    const float scale = 1.0f / static_cast<float>(channels);
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += buffer[static_cast<std::size_t>(i * channels + c)];
        out[i] = sum * scale;
    }
    return static_cast<std::size_t>(got);
}

std::size_t RawPcmSource::Read(float* out, std::size_t maxFrames, std::string& error) {
    std::vector<unsigned char> bytes(maxFrames * 2);
    std::size_t have = 0;
    if (pendingByte_) {
        bytes[0] = *pendingByte_;
        pendingByte_.reset();
        have = 1;
    }
    // Fill whole blocks where the pipe allows, so the copier sees few calls.
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd_, bytes.data() + have, bytes.size() - have);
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
    if (have % 2 != 0) pendingByte_ = bytes[have - 1];
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return frames;
}

}  // namespace orvalt::audio
