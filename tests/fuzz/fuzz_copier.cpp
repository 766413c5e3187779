// SPDX-License-Identifier: GPL-3.0-or-later
// Any sound fed to the copier in any chunking, live or recorded: the first
// bytes choose the rate, the source and the chunk size, the rest are 16-bit
// samples. Besides the sanitizers, what comes out must be sane: times within
// the sound, whole records, confidences that are probabilities, one per
// character.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "copier.h"
#include "frame_format.h"

namespace {

using namespace orvalt::audio;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void Check(const std::vector<CopiedItem>& items, double seconds) {
    for (const CopiedItem& item : items) {
        Require(std::isfinite(item.OffsetSeconds) && item.OffsetSeconds >= 0.0 &&
                item.OffsetSeconds <= seconds + 1.0);
        Require(!item.Text.empty());
        if (item.Type == CopiedItem::Kind::Record) {
            Require(item.Text.size() == static_cast<std::size_t>(orvalt::RecordLength));
            Require(item.Confidence.size() == item.Text.size());
            for (const double c : item.Confidence) Require(c >= 0.0 && c <= 1.0 + 1e-9);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr double Rates[] = {8000.0, 11025.0, 48000.0, 192000.0};
    const double rate = Rates[data[0] & 3];
    const SoundSource source = (data[0] & 4) != 0 ? SoundSource::Live : SoundSource::Recorded;
    const std::size_t chunk = 1 + data[1] * 7U;
    std::vector<float> samples((size - 2) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, data + 2 + 2 * i, sizeof v);
        samples[i] = static_cast<float>(v) / 32768.0F;
    }
    StreamCopier copier(rate, source);
    const double seconds = static_cast<double>(samples.size()) / rate;
    for (std::size_t fed = 0; fed < samples.size(); fed += chunk)
        Check(copier.Feed(samples.data() + fed, std::min(chunk, samples.size() - fed)), seconds);
    Check(copier.Finish(), seconds);
    return 0;
}
