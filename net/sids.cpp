// SPDX-License-Identifier: GPL-3.0-or-later
#include "sids.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "satnogs_api.h"

namespace orvalt::net {

namespace {

// "59.34N": two decimals, the hemisphere's letter instead of a sign.
std::string Degrees(double value, char positive, char negative) {
    char text[32];
    // Zero-padded to five characters, so 6.123 becomes "06.12" and -59.34 becomes "59.34" with the
    // negative letter; a longitude of 100° or more is wider, as in "120.50E".
    std::snprintf(text, sizeof text, "%05.2f%c", std::fabs(value), value < 0.0 ? negative : positive);
    return text;
}

std::optional<double> ParseDouble(std::string_view text) {
    double value = 0.0;
    // The whole text must be consumed, so a leading space or '+', or a trailing space, makes the
    // value fail rather than being ignored.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

bool IsCallsign(const std::string& text) {
    return !text.empty() && text.size() <= LongestCallsign &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-';
           });
}

std::optional<StationPosition> FromLocator(const std::string& locator) {
    const std::size_t n = locator.size();
    // Each pair of characters narrows the square, so only even lengths up to four pairs are taken.
    if (n != 2 && n != 4 && n != 6 && n != 8) return std::nullopt;
    // Field (A–R, 20°×10°), square (0–9), subsquare (A–X), extended square (0–9).
    double longitude = -180.0, latitude = -90.0;
    // Cell sizes run 20°×10° for a field, then 2°×1° for a square, 5'×2.5' for a subsquare, and
    // 30"×15" for an extended square.
    double lonSize = 20.0, latSize = 10.0;
    for (std::size_t pair = 0; pair < n / 2; ++pair) {
        const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(locator[2 * pair])));
        const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(locator[2 * pair + 1])));
        int x = 0, y = 0;
        if (pair == 0) {
            if (a < 'A' || a > 'R' || b < 'A' || b > 'R') return std::nullopt;
            x = a - 'A', y = b - 'A';
        } else if (pair % 2 == 1) {
            if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
            x = a - '0', y = b - '0';
            lonSize /= 10.0, latSize /= 10.0;
        } else {
            if (a < 'A' || a > 'X' || b < 'A' || b > 'X') return std::nullopt;
            x = a - 'A', y = b - 'A';
            lonSize /= 24.0, latSize /= 24.0;
        }
        longitude += x * lonSize;
        // For "JO" this gives longitude -180 + 9×20 = 0 and latitude -90 + 14×10 = 50, with the
        // centre at 55N, 10E.
        latitude += y * latSize;
    }
    // Half a cell is added, so the result is the middle of the smallest square given.
    return StationPosition{latitude + latSize / 2.0, longitude + lonSize / 2.0};
}

std::optional<StationPosition> ParsePosition(const std::string& text) {
    // Only the first comma splits the text, so "1,2,3" fails because its longitude is "2,3".
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto latitude = ParseDouble(std::string_view(text).substr(0, comma));
    const auto longitude = ParseDouble(std::string_view(text).substr(comma + 1));
    if (!latitude || !longitude || std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0)
        return std::nullopt;
    return StationPosition{*latitude, *longitude};
}

std::vector<std::pair<std::string, std::string>> SidsFields(const SidsFrame& frame,
                                                            const std::string& version) {
    constexpr char Hex[] = "0123456789ABCDEF";
    std::string hex;
    // The high nibble comes first, so a byte 0x3A becomes "3A" and the hex is twice the record's
    // length.
    for (const char c : frame.Record) {
        const auto byte = static_cast<unsigned char>(c);
        hex += Hex[byte >> 4];
        hex += Hex[byte & 15];
    }
    std::string timestamp = IsoUtc(frame.StartUtc);
    // StartUtc is whole seconds, so ".000" is inserted before the last character, the Z.
    timestamp.insert(timestamp.size() - 1, ".000");
    return {
        {"noradID", std::to_string(frame.NoradId)},
        {"source", frame.Callsign},
        {"timestamp", timestamp},
        {"frame", hex},
        {"locator", "longLat"},
        {"longitude", Degrees(frame.Position.Longitude, 'E', 'W')},
        {"latitude", Degrees(frame.Position.Latitude, 'N', 'S')},
        {"version", version},
    };
}

}  // namespace orvalt::net
