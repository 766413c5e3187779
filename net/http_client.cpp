// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvalt::net {

namespace {

// libcurl wants one initialisation before any thread uses it.
void InitialiseCurl() {
    // call_once runs curl_global_init a single time even when clients are built on several threads
    // at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names go through this so that Header() can match them exactly; each byte goes through
// unsigned char because std::tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Header lines reach OnHeader with their CR LF still attached, so " 120\r\n" comes out as "120"
// here before ParseCount sees it.
std::string Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// "404 Not Found": the status and its usual phrase, for messages.
std::string StatusText(long status) {
    // Each phrase carries its own leading space, so a status with no phrase listed, such as 418,
    // gives "HTTP 418" with no trailing space.
    const char* phrase = "";
    switch (status) {
        case 400:
            phrase = " Bad Request";
            break;
        case 401:
            phrase = " Unauthorized";
            break;
        case 403:
            phrase = " Forbidden";
            break;
        case 404:
            phrase = " Not Found";
            break;
        case 410:
            phrase = " Gone";
            break;
        case 416:
            phrase = " Range Not Satisfiable";
            break;
        case 429:
            phrase = " Too Many Requests";
            break;
        case 500:
            phrase = " Internal Server Error";
            break;
        case 502:
            phrase = " Bad Gateway";
            break;
        case 503:
            phrase = " Service Unavailable";
            break;
        case 504:
            phrase = " Gateway Timeout";
            break;
        default:
            break;
    }
    return "HTTP " + std::to_string(status) + phrase;
}

// Why a transfer failed, in a few words.
std::string TransferError(CURLcode code) {
    // Only the few codes a user can act on get their own words; every other code falls back to
    // libcurl's own message.
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "timed out";
        case CURLE_COULDNT_CONNECT:
            return "could not connect";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "host not found";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return "connection cut";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            return std::string("TLS failed: ") + curl_easy_strerror(code);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "redirected to a scheme other than http or https";
        case CURLE_TOO_MANY_REDIRECTS:
            return "too many redirects";
        default:
            return curl_easy_strerror(code);
    }
}

// A failure worth trying again: the server asked to wait, failed for the
// moment, or the connection broke.
bool Passing(long status, CURLcode code) {
    // A transfer code counts on its own; the status list matters only when the code is CURLE_OK,
    // since callers set Status to 0 on a failed transfer. For example, (503, CURLE_OK) is retried
    // and (404, CURLE_OK) is not.
    if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
        code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_COULDNT_CONNECT)
        return true;
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The state that OnBody and OnHeader share through libcurl's user pointer. The body goes to File
// when File is set, else it is appended to *Body.
struct Transfer {
    std::string* Body = nullptr;
    std::FILE* File = nullptr;
    // Written counts the bytes already kept. On a resumed download it starts at the size of the
    // part file, so Most caps the whole file and not just this try.
    std::uint64_t Written = 0;
    std::uint64_t Most = 0;
    bool TooLarge = false;
    bool WriteFailed = false;
    std::vector<std::pair<std::string, std::string>>* Headers = nullptr;
};

// Returning anything but `bytes` makes libcurl stop the transfer with a write error, and the flag
// says why. For example, with Most 100, Written 90 and a 20-byte piece, TooLarge is set and none
// of the piece is kept.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t.Written + bytes > t.Most) {
        t.TooLarge = true;
        return 0;
    }
    if (t.File != nullptr) {
        if (std::fwrite(data, 1, bytes, t.File) != bytes) {
            t.WriteFailed = true;
            return 0;
        }
    } else {
        t.Body->append(data, bytes);
    }
    t.Written += bytes;
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each answer of a redirect starts its own headers.
    if (line.starts_with("HTTP/")) {
        t.Headers->clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // "Content-Length: 42\r\n" becomes ("content-length", "42"). The blank line that ends the
        // headers has no colon and is passed over.
        t.Headers->emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    }
    // The full count must be returned, or libcurl stops the transfer.
    return size * count;
}

// The whole text must be digits. "12a", " 12", an empty string and a value past 64 bits all give
// nullopt.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// A linear scan that returns the first match; the name must already be in lower case, as OnHeader
// stores it.
std::optional<std::string> HttpResponse::Header(const std::string& lowerName) const {
    for (const auto& [name, value] : Headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

// One easy handle is reused for every request, so connections stay open between them. Requests
// must not overlap, because they all share this handle.
struct HttpClient::State {
    HttpOptions options;
    CURL* curl = nullptr;

    void Sleep(double seconds) const {
        // Even a Retry-After from the server is capped, so a 3600-second ask waits only
        // LongestWaitSeconds (300 by default).
        seconds = std::min(seconds, options.LongestWaitSeconds);
        if (options.Sleep) {
            options.Sleep(seconds);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }

    // Sets what every request shares; the handle keeps its connections.
    void Prepare(const std::string& url, curl_slist* headers) {
        // The reset clears options a previous request left behind, such as POSTFIELDS or
        // RESUME_FROM, but the handle keeps its open connections.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // No signals are used for timeouts, so the client can run off the main thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Both the first request and every redirect are limited to http and https.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.CaFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.ConnectSeconds);
        // Together with LOW_SPEED_TIME, a transfer slower than 1 byte per second for StallSeconds
        // is aborted with CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.StallSeconds);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.UserAgent.c_str());
        // libcurl keeps only the pointer to this list, so the caller frees it after the transfer
        // has run.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    }

    // One request; the answer's body goes to `body` or `file`.
    CURLcode Perform(Transfer& transfer, long& status) {
        // Both callbacks get the same Transfer that lives on the caller's stack; it must outlive
        // curl_easy_perform.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        const CURLcode code = curl_easy_perform(curl);
        // Status is zeroed first, so a transfer that never got an answer reports 0.
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return code;
    }

    // Runs the prepared request, its answer into response; tooLarge when
    // the body passed MostBodyBytes.
    CURLcode Answer(HttpResponse& response, bool& tooLarge) {
        Transfer transfer;
        transfer.Body = &response.Body;
        transfer.Most = options.MostBodyBytes;
        transfer.Headers = &response.Headers;
        const CURLcode code = Perform(transfer, response.Status);
        tooLarge = transfer.TooLarge;
        return code;
    }

    // The returned list belongs to the caller, which frees it with curl_slist_free_all.
    curl_slist* ApiHeaders() const {
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
        if (!options.Token.empty())
            headers = curl_slist_append(headers, ("Authorization: Token " + options.Token).c_str());
        return headers;
    }
};

HttpClient::HttpClient(HttpOptions options) : s_(new State) {
    InitialiseCurl();
    s_->options = std::move(options);
    if (s_->options.UserAgent.empty()) s_->options.UserAgent = OrvaltUserAgent();
    // The handle may fail to start; each request checks for null and reports "libcurl could not
    // start".
    s_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (s_->curl != nullptr) curl_easy_cleanup(s_->curl);
    delete s_;
}

std::optional<double> HttpClient::RetryAfter(const HttpResponse& response, std::int64_t nowUtc) {
    const std::optional<std::string> value = response.Header("retry-after");
    if (!value) return std::nullopt;
    // "120" gives 120 seconds. Anything that is not plain digits is tried as an HTTP date.
    if (const auto seconds = ParseCount(*value)) return static_cast<double>(*seconds);
    const std::time_t at = curl_getdate(value->c_str(), nullptr);
    // curl_getdate gives -1 for text it cannot read.
    if (at < 0) return std::nullopt;
    // A date already in the past gives 0 rather than a negative wait.
    return static_cast<double>(std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - nowUtc));
}

HttpResponse HttpClient::Get(const std::string& url) {
    State& s = *s_;
    HttpResponse response;
    double backoff = s.options.FirstBackoffSeconds;
    std::vector<std::string> retries;
    for (int attempt = 1;; ++attempt) {
        // The answer is rebuilt on every try, so nothing from a failed try leaks into the next,
        // apart from the list of retries.
        response = HttpResponse{};
        response.Retries = retries;
        if (s.curl == nullptr) {
            response.Error = "libcurl could not start";
            return response;
        }
        curl_slist* headers = s.ApiHeaders();
        s.Prepare(url, headers);
        bool tooLarge = false;
        const CURLcode code = s.Answer(response, tooLarge);
        curl_slist_free_all(headers);
        // An oversized answer is returned at once and not retried, with its partial body thrown
        // away. With the default cap, 32 << 20 >> 20 names "32 MB".
        if (tooLarge) {
            response.Error =
                "the answer is larger than " + std::to_string(s.options.MostBodyBytes >> 20) + " MB";
            response.Body.clear();
            return response;
        }
        if (code != CURLE_OK) {
            response.Error = TransferError(code);
            // With Status at 0, Passing decides by the transfer code alone.
            response.Status = 0;
        }
        // Only on the final return does a 4xx or 5xx status become the Error.
        if (!Passing(response.Status, code) || attempt >= s.options.Attempts) {
            if (response.Error.empty() && response.Status >= 400)
                response.Error = StatusText(response.Status);
            return response;
        }
        const std::optional<double> asked =
            RetryAfter(response, static_cast<std::int64_t>(std::time(nullptr)));
        retries.push_back(response.Error.empty() ? StatusText(response.Status) : response.Error);
        s.Sleep(asked ? *asked : backoff);
        // With the defaults, five attempts wait 2, 4, 8 and 16 seconds between them, unless the
        // server names its own wait.
        backoff *= 2.0;
    }
}

HttpResponse HttpClient::PostForm(const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& fields) {
    State& s = *s_;
    HttpResponse response;
    if (s.curl == nullptr) {
        response.Error = "libcurl could not start";
        return response;
    }
    // POSTFIELDS does not copy the body, so `body` must live until the transfer has run.
    const std::string body = FormEncode(fields);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    s.Prepare(url, headers);
    // A redirect must not turn the POST into a GET elsewhere: it is an answer.
    curl_easy_setopt(s.curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(s.curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(s.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    bool tooLarge = false;
    const CURLcode code = s.Answer(response, tooLarge);
    curl_slist_free_all(headers);
    // A body over the cap leaves Error as set by the status check alone.
    if (code != CURLE_OK && !tooLarge) {
        response.Error = TransferError(code);
        response.Status = 0;
    } else if (response.Status >= 400) {
        response.Error = StatusText(response.Status);
    }
    return response;
}

// Each try resumes from whatever the part file holds. A failure that can pass, or a body that is
// short of the announced total, is tried again after a wait. Only a complete file is renamed into
// place.
DownloadOutcome HttpClient::Download(const std::string& url, const std::filesystem::path& file) {
    State& s = *s_;
    DownloadOutcome outcome;
    if (s.curl == nullptr) {
        outcome.Error = "libcurl could not start";
        return outcome;
    }
    const std::filesystem::path part = file.string() + ".part";
    double backoff = s.options.FirstBackoffSeconds;
    std::optional<std::uint64_t> total;
    for (int attempt = 1;; ++attempt) {
        std::error_code ignored;
        // The part file's size is read again on every try, so a try that added bytes moves the
        // next resume point forward.
        const std::uint64_t have =
            std::filesystem::exists(part, ignored) ? std::filesystem::file_size(part, ignored) : 0;
        std::vector<std::pair<std::string, std::string>> headers;
        // No API headers are sent: a download carries neither the Accept line nor the token.
        s.Prepare(url, nullptr);
        // A non-zero offset makes libcurl ask for a range that starts at the bytes already held.
        if (have > 0) curl_easy_setopt(s.curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(have));
        Transfer transfer;
        transfer.Headers = &headers;
        transfer.Most = s.options.MostDownloadBytes;
        // The status is known only once the headers are in, so the file is
        // opened at the first piece of a 200 or 206; an error page is not the
        // recording and is passed over.
        struct Sink {
            Transfer* T;
            const std::filesystem::path* Part;
            std::uint64_t Have;
            CURL* Curl;
            bool Decided = false;
        } sink{&transfer, &part, have, s.curl};
        // The unary plus turns the capture-less lambda into a plain function pointer, which is
        // what libcurl's variadic setopt needs.
        const auto write = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
            auto& k = *static_cast<Sink*>(user);
            if (!k.Decided) {
                k.Decided = true;
                long status = 0;
                curl_easy_getinfo(k.Curl, CURLINFO_RESPONSE_CODE, &status);
                // The body of any other status is read and dropped, so the part file is left
                // untouched.
                if (status != 200 && status != 206) return size * count;
                // A server that ignored the range sends the whole file again.
                const bool appending = status == 206 && k.Have > 0;
                // A 206 on a resume appends to the part file. A 200, or a 206 with nothing held,
                // overwrites it from the start.
                k.T->File = std::fopen(k.Part->c_str(), appending ? "ab" : "wb");
                if (k.T->File == nullptr) {
                    k.T->WriteFailed = true;
                    return 0;
                }
                // Written starts at Have, so the MostDownloadBytes check counts the bytes kept
                // from earlier tries.
                if (appending) k.T->Written = k.Have;
            }
            if (k.T->File == nullptr) return size * count;
            return OnBody(data, size, count, k.T);
        };
        curl_easy_setopt(s.curl, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(s.curl, CURLOPT_WRITEDATA, &sink);
        // Headers still go to OnHeader, which Prepare set, while the body goes through the sink.
        curl_easy_setopt(s.curl, CURLOPT_HEADERDATA, &transfer);
        const CURLcode code = curl_easy_perform(s.curl);
        long status = 0;
        curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
        outcome.Status = status;
        bool closedWell = true;
        if (transfer.File != nullptr) closedWell = std::fclose(transfer.File) == 0;
        // A failed write or close ends the download without a retry, and the part file is kept.
        if (transfer.WriteFailed || !closedWell) {
            outcome.Error = "could not write " + part.string();
            return outcome;
        }
        if (transfer.TooLarge) {
            std::filesystem::remove(part, ignored);
            outcome.Error =
                "the recording is larger than " + std::to_string(s.options.MostDownloadBytes >> 20) + " MB";
            return outcome;
        }
        // The whole size: from a ranged answer's Content-Range, else its length.
        HttpResponse answer;
        answer.Headers = headers;
        if (status == 206) {
            if (const auto range = answer.Header("content-range")) {
                // "bytes 1000-67889/67890" gives a total of 67890, taken after the last slash; "*"
                // after the slash leaves the total unknown.
                if (const std::size_t slash = range->rfind('/'); slash != std::string::npos)
                    if (const auto whole = ParseCount(std::string_view(*range).substr(slash + 1)))
                        total = whole;
            }
        } else if (status == 200) {
            if (const auto length = answer.Header("content-length")) total = ParseCount(*length);
        }
        // Removing the part file means the next try asks for the whole file, with no range.
        if (status == 416 && have > 0) {
            // What was kept does not fit the file the server has now: start again.
            std::filesystem::remove(part, ignored);
            // This retry skips the wait and records no entry in Retries, but it still uses up an
            // attempt.
            if (attempt < s.options.Attempts) continue;
        }
        const std::uint64_t size =
            std::filesystem::exists(part, ignored) ? std::filesystem::file_size(part, ignored) : 0;
        const bool answered = code == CURLE_OK && (status == 200 || status == 206);
        // With no total known, any successful answer counts as complete.
        if (answered && (!total || size == *total)) {
            // Rename reports into `ignored`, so a failure here is read from that error code rather
            // than thrown.
            std::filesystem::rename(part, file, ignored);
            if (ignored) {
                outcome.Error = "could not keep " + file.string() + ": " + ignored.message();
                return outcome;
            }
            outcome.Ok = true;
            outcome.Bytes = size;
            outcome.Error.clear();
            return outcome;
        }
        if (code == CURLE_OK && status != 200 && status != 206) {
            outcome.Error = StatusText(status);
        } else if (code != CURLE_OK) {
            outcome.Error = TransferError(code);
        }
        // The timed-out wording applies only to CURLE_OPERATION_TIMEDOUT. For example, 1000 bytes
        // of 67890 gives "timed out at 1000 of 67890 bytes".
        if (total && size < *total && (code == CURLE_OK || Passing(status, code))) {
            outcome.Error = std::string(code == CURLE_OPERATION_TIMEDOUT ? "timed out" : "cut short") +
                            " at " + std::to_string(size) + " of " + std::to_string(*total) + " bytes";
        } else if (total && size > *total) {
            // A part file that is too long cannot be resumed, so it is removed and the next try
            // starts over.
            std::filesystem::remove(part, ignored);
            outcome.Error = "longer than the server said (" + std::to_string(size) + " of " +
                            std::to_string(*total) + " bytes)";
        }
        const bool cut = total && size < *total;
        // A short file is retried even when its code and status alone would not be.
        if (!(Passing(status, code) || cut) || attempt >= s.options.Attempts) return outcome;
        // Each retried failure is recorded, and Error is cleared so that a later success does not
        // carry it.
        outcome.Retries.push_back(outcome.Error.empty() ? StatusText(status) : outcome.Error);
        outcome.Error.clear();
        answer.Status = status;
        const std::optional<double> asked = RetryAfter(answer, static_cast<std::int64_t>(std::time(nullptr)));
        s.Sleep(asked ? *asked : backoff);
        backoff *= 2.0;
    }
}

std::string OrvaltUserAgent() {
    return std::string("Orvalt/") + ORVALT_VERSION + " (XW-3 CW beacon decoder)";
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    constexpr char Hex[] = "0123456789ABCDEF";
    const auto escape = [&](std::string_view text, std::string& out) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            // Only letters, digits and "-_.~" pass through; every other byte, UTF-8 ones included,
            // is written as %XX.
            if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += c;
            } else {
                out += '%';
                // The high and low nibbles pick upper-case hex digits, so a space (0x20) becomes
                // "%20" and ':' becomes "%3A".
                out += Hex[byte >> 4];
                out += Hex[byte & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // Fields keep their given order, and an empty list gives an empty string.
        if (!out.empty()) out += '&';
        escape(name, out);
        out += '=';
        escape(value, out);
    }
    return out;
}

}  // namespace orvalt::net
