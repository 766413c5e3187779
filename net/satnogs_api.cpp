// SPDX-License-Identifier: GPL-3.0-or-later
#include "satnogs_api.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "http_client.h"

namespace orvalt::net {

namespace {

// FormEncode produces "=" followed by the escaped value, and substr(1) drops the "=", so a value
// with ':' comes back with "%3A".
std::string Escaped(const std::string& value) { return FormEncode({{"", value}}).substr(1); }

// Counts days from 1970-01-01 in the proleptic Gregorian calendar. March is taken as the first
// month so that the leap day falls at the end of the year. For example, (1970, 1, 1) gives y =
// 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A key that is missing, or that holds something other than a string, gives nullopt rather than
// throwing.
std::optional<std::string> Text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// is_number also accepts integers, so "station_alt": 120 reads as 120.0.
std::optional<double> Number(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Only web addresses are fetched: anything else in a field is no recording.
bool IsWebUrl(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

std::optional<std::int64_t> ParseIsoUtc(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n records how many characters the six fields used. It is not counted in sscanf's return,
    // which is why 6 is the match.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    // Fractional seconds are skipped and dropped, so ".123Z" reads the same as "Z".
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    }
    // Only UTC is accepted, written as Z, as +00:00, or as nothing at all; any other offset is
    // refused.
    if (rest != "Z" && rest != "+00:00" && !rest.empty()) return std::nullopt;
    // Only the ranges are checked. Second 60 lets a leap second through, and it simply counts as
    // the next minute's zero.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

std::string IsoUtc(std::int64_t utc) {
    const auto seconds = static_cast<std::time_t>(utc);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    // The 20 characters of this format fit the 32-byte buffer for any four-digit year.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::vector<std::string> ObservationsUrls(const std::string& base, const ObservationQuery& query) {
    std::string root = base;
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::string common = root +
                         "/api/observations/?satellite__norad_cat_id=" + std::to_string(query.NoradId) +
                         "&start=" + Escaped(IsoUtc(query.SinceUtc));
    if (query.UntilUtc) common += "&end=" + Escaped(IsoUtc(*query.UntilUtc));
    if (!query.Status.empty()) common += "&status=" + Escaped(query.Status);
    // With no stations there is one unfiltered URL. Otherwise each station gets its own URL, all
    // sharing the same satellite, time and status filters.
    if (query.Stations.empty()) return {common};
    std::vector<std::string> urls;
    for (const long station : query.Stations)
        urls.push_back(common + "&ground_station=" + std::to_string(station));
    return urls;
}

std::string NextLink(const std::string& linkHeader) {
    // <url>; rel="next", <url>; rel="prev"
    std::size_t at = 0;
    // For `<A>; rel="prev", <B>; rel="next"`, the first pass checks `; rel="prev"` and moves past
    // the comma, and the second returns B.
    while (at < linkHeader.size()) {
        const std::size_t open = linkHeader.find('<', at);
        if (open == std::string::npos) break;
        const std::size_t close = linkHeader.find('>', open);
        if (close == std::string::npos) break;
        const std::size_t comma = linkHeader.find(",", close);
        const std::string params =
            linkHeader.substr(close + 1, comma == std::string::npos ? std::string::npos : comma - close - 1);
        // The rel value is accepted with or without quotes.
        if (params.find("rel=\"next\"") != std::string::npos || params.find("rel=next") != std::string::npos)
            return linkHeader.substr(open + 1, close - open - 1);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return {};
}

ObservationPage ParseObservationPage(const std::string& body, const std::string& linkHeader) {
    ObservationPage page;
    // The parse does not throw; text that is not JSON comes back as a discarded value.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        page.Error = "the observation list is not JSON";
        return page;
    }
    const nlohmann::json* items = &json;
    // A paged answer is an object with a "results" array and a "next" URL, while an unpaged one is
    // a bare array.
    if (json.is_object()) {
        const auto results = json.find("results");
        if (results == json.end() || !results->is_array()) {
            page.Error = "the observation list holds no observations";
            return page;
        }
        items = &*results;
        if (const auto next = Text(json, "next")) page.Next = *next;
    } else if (!json.is_array()) {
        page.Error = "the observation list holds no observations";
        return page;
    }
    // A next link in the Link header takes precedence over the body's "next".
    if (const std::string link = NextLink(linkHeader); !link.empty()) page.Next = link;
    // A next URL that is not http or https stops the whole page, so it is never fetched.
    if (!page.Next.empty() && !IsWebUrl(page.Next)) {
        page.Error = "the next page's address is no web address";
        return page;
    }
    for (const nlohmann::json& item : *items) {
        if (!item.is_object()) continue;
        Observation o;
        const auto id = item.find("id");
        const auto start = Text(item, "start");
        // Items without an integer id, a string start, a start that parses, or a positive id are
        // skipped rather than failing the page.
        if (id == item.end() || !id->is_number_integer() || !start) continue;
        o.Id = id->get<std::int64_t>();
        const auto startUtc = ParseIsoUtc(*start);
        if (!startUtc || o.Id <= 0) continue;
        o.StartUtc = *startUtc;
        // An end that will not parse is stored as 0.
        if (const auto end = Text(item, "end")) o.EndUtc = ParseIsoUtc(*end).value_or(0);
        if (const auto station = item.find("ground_station");
            station != item.end() && station->is_number_integer())
            o.StationId = station->get<long>();
        o.StationName = Text(item, "station_name").value_or("");
        o.Latitude = Number(item, "station_lat");
        o.Longitude = Number(item, "station_lng");
        o.Altitude = Number(item, "station_alt");
        const std::string payload = Text(item, "payload").value_or("");
        const std::string archived = Text(item, "archive_url").value_or("");
        // The payload is preferred, then the archive URL; a value that is not a web address is
        // treated as absent.
        o.RecordingUrl = IsWebUrl(payload) ? payload : IsWebUrl(archived) ? archived : std::string();
        // "status" is preferred, then "vetted_status", then an empty string.
        o.Status = Text(item, "status").value_or(Text(item, "vetted_status").value_or(""));
        page.Observations.push_back(std::move(o));
    }
    return page;
}

}  // namespace orvalt::net
