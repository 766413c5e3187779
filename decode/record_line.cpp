// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_line.h"

#include <algorithm>
#include <array>

#include "utf8.h"

namespace orvalt {

namespace {

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

HeaderMatcher::State HeaderMatcher::Feed(std::string_view part, std::size_t& at) {
    for (std::size_t k = 0; k < part.size(); ++k) {
        const char c = part[k];
        if (c == ' ') continue;
        if (UpperCaseChar(c) != RecordHeader[matched_]) {
            at = k;
            return State::NoRecord;
        }
        if (++matched_ == RecordHeader.size()) {
            at = k + 1;
            return State::Record;
        }
    }
    at = part.size();
    return State::Open;
}

std::size_t RecordHeaderEnd(std::string_view line) {
    HeaderMatcher matcher;
    std::size_t at = 0;
    return matcher.Feed(line, at) == HeaderMatcher::State::Record ? at : std::string_view::npos;
}

bool IsBlankText(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

bool HoldsHeaderAfterText(std::string_view line) {
    for (std::size_t k = 1; k < line.size(); ++k) {
        if (UpperCaseChar(line[k]) == RecordHeader.front() &&
            RecordHeaderEnd(line.substr(k)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

ChannelValues DecodeRecordValues(std::string_view line, std::size_t headerEnd) {
    // Decoding reads no further than RecordLength positions, so the
    // normalised record lives on the stack and costs no allocation.
    std::array<char, RecordLength> buffer;
    std::copy(RecordHeader.begin(), RecordHeader.end(), buffer.begin());
    std::size_t length = RecordHeader.size();
    for (std::size_t i = headerEnd; i < line.size() && length < buffer.size();) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            buffer[length] = UpperCaseChar(c);
            length += c != ' ' ? 1 : 0;
            ++i;
        } else {
            buffer[length++] = NonAsciiPosition;
            i += CharacterBytes(line, i);
        }
    }
    return DecodeChannelValues({buffer.data(), length});
}

}  // namespace orvalt
