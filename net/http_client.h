// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP as a good citizen of a public service does it: one request at a time,
// a User-Agent naming the program, TLS verified against the system's
// certificates (never turned off), redirects followed only to http and
// https, timeouts on connecting and on a stalled transfer, answers larger
// than sense refused, 429 and passing server errors waited out. Downloads
// stream to a file and resume after a cut with a range request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalt::net {

struct HttpOptions {
    std::string UserAgent;
    // Sent as "Authorization: Token …" where given; never written anywhere.
    std::string Token;
    long ConnectSeconds = 20;
    // A transfer that moves no byte for this long is given up.
    long StallSeconds = 60;
    // An API answer (not a download) larger than this is refused.
    std::size_t MostBodyBytes = std::size_t{32} << 20;
    // A download larger than this is refused.
    std::uint64_t MostDownloadBytes = std::uint64_t{2} << 30;
    // Extra certificates to trust besides the system's, as a PEM file (from
    // SSL_CERT_FILE); empty for the system's alone.
    std::string CaFile;
    // Tries of one request that the server asked to wait for (429) or
    // failed passingly (5xx, a cut connection), and the wait before the
    // second when the server names none; it doubles each time.
    int Attempts = 5;
    double FirstBackoffSeconds = 2.0;
    double LongestWaitSeconds = 300.0;
    // Waits; tests pass one that records instead of sleeping.
    std::function<void(double seconds)> Sleep;
};

struct HttpResponse {
    long Status = 0;  // 0 when no answer came
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;  // names in lower case
    // Empty when an answer came; else why none did ("timed out", …).
    std::string Error;
    // Why each earlier try of this request failed and was tried again.
    std::vector<std::string> Retries;

    std::optional<std::string> Header(const std::string& lowerName) const;
};

struct DownloadOutcome {
    bool Ok = false;
    long Status = 0;
    std::uint64_t Bytes = 0;  // the file's size when whole
    // Why it failed: "HTTP 404 Not Found", "timed out at 1000 of 67890 bytes",
    // "cut short at 12345 of 67890 bytes", …
    std::string Error;
    // Why each earlier try failed and was tried again (resumed where it was cut).
    std::vector<std::string> Retries;
};

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A GET, with 429 and passing failures tried again as the options say.
    HttpResponse Get(const std::string& url);
    // A form-encoded POST, tried once: the caller keeps what failed for later.
    HttpResponse PostForm(const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& fields);
    // Streams url into `file`, resuming from what a cut left in `file`.part;
    // the whole file appears under its name only once complete and of the
    // size the server gave.
    DownloadOutcome Download(const std::string& url, const std::filesystem::path& file);

    // The seconds a 429 or 503 answer asks to wait (Retry-After in seconds
    // or as an HTTP date, against nowUtc); nullopt when it names none.
    static std::optional<double> RetryAfter(const HttpResponse& response, std::int64_t nowUtc);

  private:
    struct State;
    State* s_;
};

// "Orvalt/0.1 (+the project's name)": the User-Agent of this program.
std::string OrvaltUserAgent();

// form-urlencoded: "a=b&c=d" with every byte but unreserved ones escaped.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace orvalt::net
