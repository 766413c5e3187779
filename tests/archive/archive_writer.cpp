// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: adds numbered batches to an archive in a loop and prints each
// batch's number once it is committed, so a test can kill it mid-add or run
// two at once. Batch b holds records at BaseTime + (b * size + k) * 120 s, far
// enough apart that none is a duplicate of another.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"
#include "archive_testkit.h"

namespace {

std::int64_t Number(const char* text) {
    std::int64_t value = 0;
    const std::string_view view(text);
    std::from_chars(view.data(), view.data() + view.size(), value);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FILE ORIGIN FIRST-BATCH BATCHES BATCH-SIZE\n", argv[0]);
        return 2;
    }
    const std::string origin = argv[2];
    const std::int64_t first = Number(argv[3]);
    const std::int64_t batches = Number(argv[4]);
    const std::int64_t size = Number(argv[5]);
    auto archive = orvalt::Archive::Open(argv[1]);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.Error().c_str());
        return 1;
    }
    // Lines differ between origins, so two writers never meet as duplicates.
    const std::uint64_t originSeed = origin.empty() ? 0 : static_cast<unsigned char>(origin.front());
    std::vector<std::string> lines(static_cast<std::size_t>(size));
    std::vector<orvalt::NewRecord> batch(static_cast<std::size_t>(size));
    for (std::int64_t b = first; b < first + batches; ++b) {
        for (std::int64_t k = 0; k < size; ++k) {
            const std::int64_t number = b * size + k;
            auto& line = lines[static_cast<std::size_t>(k)];
            line = orvalt::testkit::RecordLine(static_cast<std::uint64_t>(number) << 8 | originSeed);
            auto& record = batch[static_cast<std::size_t>(k)];
            record.Line = line;
            record.Time = orvalt::ReceptionTime::FromUtc(orvalt::testkit::BaseTime + number * 120);
            record.Origin = origin;
        }
        const auto added = archive->Add(batch, orvalt::testkit::BaseTime);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.Error().c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(b));
        std::fflush(stdout);
    }
    return 0;
}
