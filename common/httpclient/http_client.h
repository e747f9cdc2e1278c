#pragma once
// General HTTP client: base URL joining, default headers, per-request time
// limit, request/response interceptor chains, optional security limits, and
// HTTP statuses >= 400 turned into an HttpError that still carries the
// response. Responses are complete in memory when a call returns (the body is
// read inside the time limit), see Response.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/platform.h"
#include "util/error.h"

namespace pindra::httpclient {

using HeaderMap = std::map<std::string, std::string>;

// Header name in canonical form: first letter and every letter after a
// hyphen upper case, the rest lower case ("x-api-key" -> "X-Api-Key").
std::string CanonicalHeaderKey(std::string_view name);

// Response headers; names are stored canonical, lookups ignore letter case.
class Header {
public:
    // First value of the header, "" when absent.
    std::string Get(std::string_view name) const;
    std::vector<std::string> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    void Add(std::string_view name, std::string value);
    void Set(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// One HTTP response. The body arrives fully in memory; a failure while it was
// being received (time limit, broken connection) is reported when the body is
// read, as it would be by a streaming reader.
class Response {
public:
    int StatusCode = 0;
    std::string Status;  // "200 OK": code and reason phrase as sent (standard phrase when none)
    std::string Proto;   // "HTTP/1.1"
    httpclient::Header Header;
    int64_t ContentLength = -1;  // declared length, -1 when none was declared
    // The request that produced this response.
    std::string RequestMethod;
    std::string RequestURL;

    // Reads the whole body. Fails with the receive error, or
    // "http: read on closed response body" once a network body was closed.
    Result<std::string> ReadBody() const;
    // As ReadBody, without a copy: the view is valid while this response
    // lives and its body is not replaced.
    Result<std::string_view> ViewBody() const;
    // As ReadBody, but moves the bytes out; the body is empty afterwards.
    Result<std::string> TakeBody();
    // The bytes that arrived, also when receiving the rest failed: what a
    // reader that ignores the read error ends up with. Empty once a network
    // body was closed.
    std::string_view ReceivedBody() const;
    // Closes the body. Closing an in-memory replacement body does nothing.
    void CloseBody();
    // Replaces the body by an in-memory buffer whose closing does nothing.
    void SetBufferedBody(std::string data);

    // Used by the transport.
    void setNetworkBody(std::string data, std::optional<Error> readError);

private:
    std::string body_;
    std::optional<Error> bodyError_;
    bool closed_ = false;
    bool buffered_ = false;
};

using ResponsePtr = std::shared_ptr<Response>;

// What every call returns: the response, or an error. A failure after a
// response arrived (status >= 400, a body that could not be read) carries
// that response in its HttpError payload, see responseOf.
using Outcome = Result<ResponsePtr>;

// Error payload of an HTTP failure: look for it with err.find<HttpError>().
struct HttpError : ErrorDetail {
    int StatusCode = 0;        // 0 when no response arrived
    std::string Status;        // status text; "" when no response arrived
    std::string Message;       // transport error text when no response arrived
    ResponsePtr Response;      // the response, when one arrived

    // "HttpError: %s (status: %d)"
    std::string text() const;
    // The error value carrying this payload.
    Error toError() const;
};

// The response of a call, also of a failed one when a response arrived;
// nullptr when none did.
ResponsePtr responseOf(const Outcome& outcome);

struct SecurityConfig {
    std::optional<std::vector<std::string>> AllowedProtocols;  // absent/empty: any scheme
    int64_t MaxResponseSize = 0;  // largest declared length accepted; <= 0: no limit
    bool StrictMode = false;      // fills in defaults for the other two fields
};

// Writes the next bytes of a streamed body into [dst, dst + room) and
// returns how many; 0 once the whole body is written.
using BodyReader = std::function<size_t(char* dst, size_t room)>;

// A request body: bytes in memory, or a body produced while it is sent.
// `buffer` marks an in-memory byte buffer (what the JSON path puts here);
// only such bodies are shown by the debug printer. Copies share the bytes
// (or the reader factory): requests are copied by the verb shortcuts and for
// each attempt, and upload bodies are large.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(std::string bytes, bool isBuffer = true)
        : buffer(isBuffer), bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

    // A body of exactly `size` bytes that is never held whole: every transfer
    // gets a fresh reader from `open` that starts at the first byte, so a
    // retried request sends the whole body again. Sent with its length.
    static RequestBody Streamed(uint64_t size, std::function<BodyReader()> open) {
        RequestBody b;
        b.buffer = false;
        b.size_ = size;
        b.open_ = std::move(open);
        return b;
    }

    bool streamed() const { return static_cast<bool>(open_); }
    // The bytes of an in-memory body; empty for a streamed one.
    std::string_view data() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
    uint64_t size() const { return streamed() ? size_ : data().size(); }
    // A reader from the first byte of a streamed body.
    BodyReader open() const { return open_(); }

    bool buffer = true;

private:
    std::shared_ptr<const std::string> bytes_;
    uint64_t size_ = 0;
    std::function<BodyReader()> open_;
};

struct RequestConfig {
    std::string URL;     // absolute, or relative to the base URL
    std::string Method;  // "" = GET
    std::optional<HeaderMap> Headers;
    std::optional<RequestBody> Body;
    std::optional<HeaderMap> Params;
    Duration Timeout{0};  // <= 0: the client's default
    std::optional<PlatformClaims> PlatformAuth;
};

// The caller's cancellation context: an optional deadline and an optional
// cancellation flag. The default context has neither.
struct Context {
    std::optional<std::chrono::steady_clock::time_point> Deadline;
    std::shared_ptr<std::atomic<bool>> Cancelled;
};

using RequestInterceptor = std::function<Result<>(RequestConfig& request)>;
using ResponseInterceptor = std::function<Outcome(Outcome outcome)>;

// An ordered interceptor list under a reader/writer lock. Interceptors run
// under the read lock, so one must not call Use on the chain running it.
template <class T>
class InterceptorManager {
public:
    // Appends; returns the position (from 0).
    size_t Use(T interceptor) {
        std::unique_lock lock(mu_);
        interceptors_.push_back(std::move(interceptor));
        return interceptors_.size() - 1;
    }
    // Calls fn for each interceptor in order; fn returns false to stop.
    void ForEach(const std::function<bool(const T&)>& fn) const {
        std::shared_lock lock(mu_);
        for (const auto& i : interceptors_) {
            if (!fn(i)) break;
        }
    }

private:
    mutable std::shared_mutex mu_;
    std::vector<T> interceptors_;
};

struct Interceptors {
    InterceptorManager<RequestInterceptor> Request;
    InterceptorManager<ResponseInterceptor> Response;
};

struct HttpClientConfig {
    std::string BaseURL;
    Duration Timeout{0};  // <= 0 means 5 seconds
    std::optional<HeaderMap> Headers;
    std::optional<PlatformConfig> Platform;
    std::optional<SecurityConfig> Security;
};

class HttpClient {
public:
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::string GetBaseURL() const { return baseURL_; }
    Duration defaultTimeout() const { return defaultTimeout_; }
    const HeaderMap& defaultHeaders() const { return defaultHeaders_; }
    const SecurityConfig& security() const { return security_; }
    JWTTokenManager* tokenManager() const { return tokenManager_.get(); }
    const FileTokenProvider* fileTokenProvider() const { return fileTokenProvider_.get(); }

    // Verb shortcuts: copy cfg (or start empty), set URL and Method; the
    // body-taking ones send `body`, a compact JSON text, when given.
    Outcome Get(const Context& ctx, const std::string& url, const RequestConfig* cfg = nullptr);
    Outcome Delete(const Context& ctx, const std::string& url, const RequestConfig* cfg = nullptr);
    Outcome Post(const Context& ctx, const std::string& url, const std::optional<std::string>& body,
                 const RequestConfig* cfg = nullptr);
    Outcome Put(const Context& ctx, const std::string& url, const std::optional<std::string>& body,
                const RequestConfig* cfg = nullptr);
    Outcome Patch(const Context& ctx, const std::string& url, const std::optional<std::string>& body,
                  const RequestConfig* cfg = nullptr);
    // Sends one request (cfg == nullptr: an empty one).
    Outcome Do(const Context& ctx, const RequestConfig* cfg);

    // Base URL + path joining, scheme allow-list and query merge.
    Result<std::string> buildURL(const std::string& url, const std::optional<HeaderMap>& params) const;

    struct Interceptors Interceptors;

private:
    HttpClient() = default;
    friend std::unique_ptr<HttpClient> NewHttpClient(HttpClientConfig config);
    friend void registerPlatformPlugin(HttpClient& client, const PlatformConfig& config);

    Outcome send(const Context& ctx, RequestConfig req);
    Outcome runResponseInterceptors(Outcome outcome);

    std::string baseURL_;
    Duration defaultTimeout_{0};
    HeaderMap defaultHeaders_;
    SecurityConfig security_;
    std::shared_ptr<JWTTokenManager> tokenManager_;
    std::shared_ptr<FileTokenProvider> fileTokenProvider_;
};

std::unique_ptr<HttpClient> NewHttpClient(HttpClientConfig config);

// Installs the authentication interceptor (first in the request chain).
void registerPlatformPlugin(HttpClient& client, const PlatformConfig& config);

// Puts body, encoded as compact JSON, into request.Body and adds
// "Content-Type: application/json" unless a Content-Type (any case) is set.
void setJSONBody(RequestConfig& request, const std::optional<std::string>& body);

// Loads what the first request needs (libcurl) now instead of on that
// request: a caller that knows requests will follow can overlap the load
// with work of its own. Any thread; requests wait for a load in progress,
// and a failed load is reported by them.
void PrepareTransport();

// Standard reason phrase of a status code ("" when unknown).
std::string StatusText(int code);

}  // namespace pindra::httpclient
