// SPDX-License-Identifier: GPL-3.0-or-later
// Any text pasted into the input box: ingest it, ingest its first half over the
// result (records above FrameCount then hold older data), and turn every record
// into its texts. Besides the sanitizers, the store is checked against a plain
// reading of the record format, and the ingest's times and counts against a
// plain reading of every line (plain_ingest.h), which its shortcuts must match.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "frame_format.h"
#include "frame_store.h"
#include "frame_view.h"
#include "plain_ingest.h"
#include "reception_time.h"
#include "utf8.h"

namespace {

using namespace orvalt;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// The record format read the long way: whole normalised line, substr groups.
ChannelValues PlainDecode(std::string_view line) {
    // Positions count characters: a UTF-8 character, or a lone byte, is one.
    const auto group = [line](int position, int width) -> std::string_view {
        return CharacterSpan(line, static_cast<std::size_t>(position - 1), static_cast<std::size_t>(width));
    };
    ChannelValues values{};
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
        double value = 0;
        if (channel == StatusChannel) {
            value = 100 * DecodeCutDigits(group(20, 1)) + 10 * DecodeCutDigits(group(21, 1)) +
                    DecodeCutDigits(group(22, 1));
        } else {
            value = static_cast<double>(DecodeCutDigits(group(info.Position, info.Width))) / info.Divisor;
            if (info.SignPosition != 0 && SignDigitIsNegative(DecodeCutDigits(group(info.SignPosition, 1)))) {
                value = -value;
            }
        }
        values[static_cast<std::size_t>(channel)] = value;
    }
    return values;
}

void CheckAgainstPlainReading(std::string_view text, const FrameStore& store, const IngestResult& result) {
    Require(result.FrameCount == store.FrameCount);
    Require(store.FrameCount >= 0 && store.FrameCount <= FrameStoreCapacity);
    if (text.empty()) return;

    int records = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::string line = NormaliseLine(piece);
        if (line.substr(0, RecordHeader.size()) == RecordHeader) {
            ++records;
            if (records <= FrameStoreCapacity) {
                const FrameRecord& record = store.Record(records);
                Require(record.RawLine == UpperCase(piece));
                const ChannelValues expected = PlainDecode(line);
                Require(std::memcmp(record.Values.data(), expected.data(), sizeof expected) == 0);
            }
        }
        if (end == std::string_view::npos) {
            Require(store.CurrentLine == line);
            break;
        }
        start = end + 2;
    }
    Require(store.FrameCount == std::min(records, FrameStoreCapacity));
    Require(result.IgnoredRecords == static_cast<std::size_t>(records - store.FrameCount));
}

// ValueText against the C library's 15-digit rounding, read back as numbers.
void CheckValueText(double x) {
    const std::string text = ValueText(x, ".");
    Require(!text.empty());
    if (!std::isfinite(x) || text.size() > 400) return;
    Require(text.find_first_not_of("-.0123456789") == std::string::npos);
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.15g", x);
    Require(std::strtod(text.c_str(), nullptr) == std::strtod(rounded, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto store = std::make_unique<FrameStore>();

    const IngestResult whole = IngestTelemetryText(text, *store);
    CheckAgainstPlainReading(text, *store, whole);
    if (!text.empty()) Require(testkit::DifferenceFromPlainIngest(text, whole, *store).empty());
    const std::string_view half = text.substr(0, size / 2);
    const IngestResult halfResult = IngestTelemetryText(half, *store);
    CheckAgainstPlainReading(half, *store, halfResult);
    if (!half.empty()) Require(testkit::DifferenceFromPlainIngest(half, halfResult, *store).empty());
    // The ingest parses only the lines this lets through.
    Require(!ParseTimeStampLine(text) || MayBeTimeStampLine(text));

    for (std::int16_t n = 1; n <= FrameStoreCapacity; ++n) {
        for (const std::string_view separator : {".", ","}) {
            const FrameTexts texts = ShowFrame(n, *store, separator);
            Require(texts.RawLine == store->Record(n).RawLine);
            for (int channel = 0; channel < ChannelCount; ++channel) {
                Require(channel == StatusChannel ||
                        !texts.BoxTexts[static_cast<std::size_t>(channel)].empty());
            }
        }
    }

    if (size >= sizeof(double)) {
        double x = 0;
        std::memcpy(&x, data, sizeof x);
        CheckValueText(x);
        Require(StatusSentence(x).size() <= 150);
    }
    return 0;
}
