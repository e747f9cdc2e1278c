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

// Installs the authentication interceptor (first in the request chain);
// defined in client_auth.cpp, above both this file and the platform layer.
void registerPlatformPlugin(HttpClient& client, const PlatformConfig& config);

// Puts body, encoded as compact JSON, into request.Body and adds
// "Content-Type: application/json" unless a Content-Type (any case) is set.
void setJSONBody(RequestConfig& request, const std::optional<std::string>& body);

// Loads what the first request needs (libcurl) now instead of on that
// request: a caller that knows requests will follow can overlap the load
// with work of its own. Any thread; requests wait for a load in progress,
// and a failed load is reported by them.
void PrepareTransport();


}  // namespace pindra::httpclient
