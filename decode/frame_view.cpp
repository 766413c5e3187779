// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_view.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace orvalt {

const std::array<StatusTextRow, 12> StatusTextTable = {{
    {1, 0, "Linear transponder off, In-orbit mode, test mode disabled; "},
    {1, 1, "Linear transponder on, In-orbit mode, test mode disabled; "},
    {1, 2, "Linear transponder off, On-track mode, test mode disabled; "},
    {1, 3, "Linear transponder on, On-track mode, test mode disabled; "},
    {1, 4, "Linear transponder off, In-orbit mode, test mode enabled; "},
    {1, 5, "Linear transponder on, In-orbit mode, test mode enabled; "},
    {1, 6, "Linear transponder off, On-track mode, test mode enabled; "},
    {1, 7, "Linear transponder on, On-track mode, test mode enabled; "},
    {2, 0, "telemetry data mode 0; "},
    {2, 1, "telemetry data mode 1; "},
    {3, 0, "OBDH time calibration disabled"},
    {3, 1, "OBDH time calibration enabled"},
}};

namespace {

constexpr int SignificantDigits = 15;

}  // namespace

// Builds the text from std::to_chars' scientific form, which does not depend on the C locale,
// rather than from a fixed-point print. The caller's separator is then placed where the exponent
// says.
std::string ValueText(double x, std::string_view decimalSeparator) {
    // Decoding never yields these; they get a readable text rather than digits.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    if (x == 0.0) return "0";  // negative zero included

    // Scientific form rounds correctly to 15 significant digits and is
    // independent of the C locale: "d.dddddddddddddde±XX".
    char scientific[48];
    // Precision counts digits after the point, hence SignificantDigits - 1. The magnitude is
    // formatted and the sign added separately.
    const auto [end, error] = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(x),
                                            std::chars_format::scientific, SignificantDigits - 1);
    if (error != std::errc{}) return "NaN";  // the buffer always suffices

    const std::string_view form(scientific, static_cast<std::size_t>(end - scientific));
    const std::size_t exponentMark = form.find('e');
    std::string digits;
    digits.reserve(SignificantDigits);
    // Mantissa digits without the point, e.g. 1234.5 gives "1.23450000000000e+03", which becomes
    // "12345" after trimming and has exponent 3.
    for (const char c : form.substr(0, exponentMark)) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    int exponent = 0;
    std::string_view exponentText = form.substr(exponentMark + 1);
    // A leading '+' is stripped because std::from_chars does not accept it.
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    std::string text;
    if (x < 0) text.push_back('-');
    // 0.00123 gives digits "123" and exponent -3, which becomes "0" + separator + two zeros +
    // "123".
    if (exponent < 0) {
        text.push_back('0');
        text.append(decimalSeparator);
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text.append(digits);
        return text;
    }
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    // All digits lie before the point, so zeros are padded: 1.2e5 gives "12" and 6 integer digits,
    // which becomes "120000".
    if (digits.size() <= integerDigits) {
        text.append(digits);
        text.append(integerDigits - digits.size(), '0');
        return text;
    }
    // 12345 with exponent 3 splits after four digits into "1234" + separator + "5".
    text.append(digits, 0, integerDigits);
    text.append(decimalSeparator);
    text.append(digits, integerDigits);
    return text;
}

std::string StatusSentence(double v) {
    // Channel 3 holds 0..999; anything else has no three status digits.
    if (!(v >= 0.0 && v < 1000.0)) return {};
    // Truncates a fractional value. Digits are hundreds, tens and units, matched against each
    // table row's 1-based Digit.
    const int whole = static_cast<int>(v);
    const std::array<int, 3> statusDigits = {whole / 100, whole / 10 % 10, whole % 10};

    std::string sentence;
    for (const StatusTextRow& row : StatusTextTable) {
        // Rows are appended in table order. For example, 011 gives the transponder-off row,
        // "telemetry data mode 1; " and "OBDH time calibration enabled". A digit value with no row
        // adds nothing.
        if (statusDigits[static_cast<std::size_t>(row.Digit - 1)] == row.Value) sentence.append(row.Text);
    }
    return sentence;
}

FrameTexts ShowFrame(std::int16_t n, const FrameStore& store, std::string_view decimalSeparator) {
    FrameTexts texts;
    // This guard is needed because Record() indexes without checking.
    if (n < 1 || n > FrameStoreCapacity) return texts;  // no such record: empty texts

    const FrameRecord& record = store.Record(n);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const double value = record.Values[static_cast<std::size_t>(channel)];
        texts.BoxTexts[static_cast<std::size_t>(channel)] =
            channel == StatusChannel ? StatusSentence(value) : ValueText(value, decimalSeparator);
    }
    texts.RawLine = record.RawLine;
    return texts;
}

}  // namespace orvalt
