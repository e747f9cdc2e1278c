#pragma once
// The tool's HTTP client, GET and POST (a POST body may be streamed): base
// URL joining, default headers, per-request time limit, platform
// authentication headers when configured, the debug printer, and HTTP
// statuses >= 400 turned into an HttpError that still carries the response.
// Responses are complete in memory when a call returns (the body is read
// inside the time limit), see Response. What a request carries and in which
// order its steps run is decided here; how it travels is transport.cpp's
// business, where the authentication headers come from platform.cpp's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpclient/message.h"
#include "httpclient/platform.h"
#include "util/error.h"

namespace pindra::httpclient {

// What every call returns: the response, or an error. A failure after a
// response arrived (status >= 400, a body that could not be read) carries
// that response in its HttpError payload, see responseOf.
using Outcome = Result<ResponsePtr>;

// Error payload of an HTTP failure: look for it with err.find<HttpError>().
struct HttpError : ErrorDetail {
    int statusCode = 0;        // 0 when no response arrived
    std::string status;        // status text; "" when no response arrived
    std::string message;       // transport error text when no response arrived
    ResponsePtr response;      // the response, when one arrived

    // "HttpError: %s (status: %d)"
    std::string text() const;
    // The error value carrying this payload.
    Error toError() const;
};

// The response of a call, also of a failed one when a response arrived;
// nullptr when none did.
ResponsePtr responseOf(const Outcome& outcome);

struct RequestConfig {
    std::string url;     // absolute, or relative to the base URL
    std::string method;  // "" = GET
    std::optional<HeaderMap> headers;
    std::optional<RequestBody> body;
    std::optional<HeaderMap> params;
    Duration timeout{0};  // <= 0: the client's default
};

struct HttpClientConfig {
    std::string baseUrl;  // "" with Platform set: the platform's base URL
    Duration timeout{0};  // <= 0 means 5 seconds
    std::optional<HeaderMap> headers;
    // Authenticates every request (headers "Authorization" and "x-api-key").
    std::optional<PlatformConfig> platform;
    // Shows each request on stderr as a curl command, secrets as ***.
    bool debug = false;
};

class HttpClient {
public:
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::string getBaseUrl() const { return baseURL_; }
    Duration defaultTimeout() const { return defaultTimeout_; }
    const HeaderMap& defaultHeaders() const { return defaultHeaders_; }
    // The authentication in use; nullptr without one.
    const PlatformAuth* auth() const { return auth_.get(); }

    // Shortcuts: copy cfg (or start empty), set URL and Method; Post sends
    // `body`, a compact JSON text, when given.
    Outcome get(const std::string& url, const RequestConfig* cfg = nullptr);
    Outcome post(const std::string& url, const std::optional<std::string>& body, const RequestConfig* cfg = nullptr);
    // Sends one request.
    Outcome send(const RequestConfig& cfg);

    // Base URL + path joining and query merge.
    Result<std::string> buildURL(const std::string& url, const std::optional<HeaderMap>& params) const;

private:
    HttpClient() = default;
    friend std::unique_ptr<HttpClient> newHttpClient(HttpClientConfig config);

    void printDebug(const RequestConfig& req, const HeaderMap& headers) const;

    std::string baseURL_;
    Duration defaultTimeout_{0};
    HeaderMap defaultHeaders_;
    std::unique_ptr<PlatformAuth> auth_;
    bool debug_ = false;
};

std::unique_ptr<HttpClient> newHttpClient(HttpClientConfig config);

// Loads what the first request needs (libcurl) now instead of on that
// request: a caller that knows requests will follow can overlap the load
// with work of its own. Any thread; requests wait for a load in progress,
// and a failed load is reported by them.
void prepareTransport();


}  // namespace pindra::httpclient
