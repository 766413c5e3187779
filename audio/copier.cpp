// SPDX-License-Identifier: GPL-3.0-or-later
#include "copier.h"

#include <algorithm>
#include <cmath>

#include "front_end.h"
#include "keying_decoder.h"

namespace orvalt::audio {
namespace {

// Samples per read: a tenth of a second at 48 kHz keeps memory flat.
constexpr std::size_t ReadBlock = 4800;

}  // namespace

struct StreamCopier::Parts {
    FrontEnd front;
    KeyingDecoder keying;
    std::vector<std::complex<float>> baseband;
    std::vector<float> noise;
    Parts(double rate, SoundSource source)
        : front(rate, source == SoundSource::Live), keying(front.BasebandRate()) {}
};

StreamCopier::StreamCopier(double sampleRate, SoundSource source)
    : rate_(sampleRate), parts_(std::make_unique<Parts>(sampleRate, source)) {}
StreamCopier::~StreamCopier() = default;

std::vector<CopiedItem> StreamCopier::Feed(const float* samples, std::size_t n) {
    if (n > 0) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        levelDbfs_ = sum > 0.0 ? 10.0 * std::log10(sum / static_cast<double>(n))
                               : -std::numeric_limits<double>::infinity();
    }
    parts_->front.Push(samples, n);
    return Collect(false);
}

std::vector<CopiedItem> StreamCopier::Finish() {
    parts_->front.Flush();
    return Collect(true);
}

std::vector<CopiedItem> StreamCopier::Collect(bool final) {
    parts_->baseband.clear();
    parts_->noise.clear();
    parts_->front.Take(parts_->baseband, parts_->noise);
    parts_->keying.Append(parts_->baseband, parts_->noise);
    std::vector<KeyedItem> keyed;
    parts_->keying.Process(final, keyed);
    std::vector<CopiedItem> items;
    for (KeyedItem& k : keyed) {
        CopiedItem item;
        item.Type = k.IsRecord ? CopiedItem::Kind::Record : CopiedItem::Kind::Text;
        item.OffsetSeconds = std::max(0.0, parts_->front.SecondsAt(k.Start));
        item.Text = std::move(k.Text);
        item.Confidence = std::move(k.Confidence);
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<double> StreamCopier::ToneHz() const { return parts_->front.Tone(); }

double StreamCopier::DotSeconds() const { return parts_->keying.DotSeconds(); }

CopyResult CopySource(SampleSource& source, const CopyProgress& progress) {
    CopyResult result;
    const std::string rateError = CheckSampleRate(source.SampleRate());
    if (!rateError.empty()) {
        result.Error = rateError;
        return result;
    }
    StreamCopier copier(source.SampleRate());
    std::vector<float> block(ReadBlock);
    std::int64_t done = 0;
    const std::int64_t total = source.Frames();
    const auto append = [&](std::vector<CopiedItem>&& items) {
        for (CopiedItem& item : items) result.Items.push_back(std::move(item));
    };
    while (true) {
        std::string error;
        const std::size_t got = source.Read(block.data(), block.size(), error);
        if (!error.empty()) {
            if (done == 0) {
                result.Error = error;
                return result;
            }
            // The sound before a failed read is copied as far as it goes.
            result.Warning = error;
            break;
        }
        if (got == 0) {
            result.Warning = source.CutShort();
            break;
        }
        append(copier.Feed(block.data(), got));
        done += static_cast<std::int64_t>(got);
        if (progress && total > 0 && !progress(std::min(1.0, static_cast<double>(done) / total))) {
            result.Cancelled = true;
            return result;
        }
    }
    append(copier.Finish());
    std::stable_sort(result.Items.begin(), result.Items.end(), [](const CopiedItem& a, const CopiedItem& b) {
        return a.OffsetSeconds < b.OffsetSeconds;
    });
    result.DurationSeconds = static_cast<double>(done) / source.SampleRate();
    if (progress) progress(1.0);
    return result;
}

CopyResult CopyRecording(const std::filesystem::path& path, const CopyProgress& progress) {
    std::string error;
    const auto file = RecordingFile::Open(path, error);
    if (!file) {
        CopyResult result;
        result.Error = error;
        return result;
    }
    return CopySource(*file, progress);
}

CopyResult CopyRawPcm(int fd, double sampleRate, const CopyProgress& progress) {
    RawPcmSource source(fd, sampleRate);
    return CopySource(source, progress);
}

}  // namespace orvalt::audio
