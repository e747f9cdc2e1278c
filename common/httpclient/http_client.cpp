#include "httpclient/http_client.h"

#include <cctype>
#include <map>

#include "httpclient/transport.h"
#include "httpclient/url.h"
#include "text/goformat.h"
#include "text/strings.h"
#include "log/log.h"

namespace pindra::httpclient {
namespace {

// Token characters of header names and methods.

bool validToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Header values may not carry control characters other than tab: a line
// break would let a value start a new header.
bool validHeaderValue(std::string_view v) {
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < ' ' && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// "Post", "Get": how a method names the operation in transport errors.
std::string methodOp(const std::string& m) {
    if (m.empty()) return m;
    return m.substr(0, 1) + text::lowerASCII(m.substr(1));
}

}  // namespace

void PrepareTransport() { transport::prepare(); }

// ---- HttpError ----

std::string HttpError::text() const {
    return "HttpError: " + (Message.empty() ? Status : Message) + " (status: " + std::to_string(StatusCode) + ")";
}

Error HttpError::toError() const { return Error(text(), std::make_shared<HttpError>(*this)); }

ResponsePtr responseOf(const Outcome& outcome) {
    if (outcome) return *outcome;
    const HttpError* he = outcome.error().find<HttpError>();
    return he ? he->Response : nullptr;
}

// ---- HttpClient ----

std::unique_ptr<HttpClient> NewHttpClient(HttpClientConfig config) {
    std::unique_ptr<HttpClient> c(new HttpClient());
    c->baseURL_ = std::move(config.BaseURL);
    c->defaultTimeout_ = config.Timeout;
    if (c->defaultTimeout_ <= Duration::zero()) c->defaultTimeout_ = std::chrono::seconds(5);
    c->defaultHeaders_ = config.Headers ? std::move(*config.Headers) : HeaderMap{};
    c->debug_ = config.Debug;
    if (config.Platform) {
        if (c->baseURL_.empty()) c->baseURL_ = platformBaseURL(*config.Platform);
        c->auth_ = std::make_unique<PlatformAuth>(*config.Platform);
    }
    return c;
}

namespace {

// Puts body, a compact JSON text, into request.Body and adds
// "Content-Type: application/json" unless a Content-Type (any case) is set.
void setJSONBody(RequestConfig& request, const std::optional<std::string>& body) {
    if (!body) return;
    request.Body = RequestBody{*body, true};
    if (!request.Headers) request.Headers = HeaderMap{};
    for (const auto& [k, v] : *request.Headers) {
        if (text::lowerASCII(k) == "content-type") return;
    }
    (*request.Headers)["Content-Type"] = "application/json";
}

// The request of a shortcut: the caller's settings (or none) with the
// shortcut's URL and method.
RequestConfig verbRequest(const RequestConfig* cfg, const std::string& url, const char* method,
                          const std::optional<std::string>& body = std::nullopt) {
    RequestConfig r = cfg ? *cfg : RequestConfig{};
    r.URL = url;
    r.Method = method;
    setJSONBody(r, body);
    return r;
}

constexpr std::string_view kAuthorizationHeader = "Authorization";
constexpr std::string_view kAPIKeyHeader = "x-api-key";

}  // namespace

Outcome HttpClient::Get(const std::string& url, const RequestConfig* cfg) { return Do(verbRequest(cfg, url, "GET")); }

Outcome HttpClient::Post(const std::string& url, const std::optional<std::string>& body, const RequestConfig* cfg) {
    return Do(verbRequest(cfg, url, "POST", body));
}

Result<std::string> HttpClient::buildURL(const std::string& rawURL, const std::optional<HeaderMap>& params) const {
    std::string full = rawURL;
    if (!baseURL_.empty() && rawURL.rfind("http://", 0) != 0 && rawURL.rfind("https://", 0) != 0) {
        std::string_view base = baseURL_;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        std::string_view path = rawURL;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        full = std::string(base) + "/" + std::string(path);
    }
    auto parsed = url::Parse(full);
    if (!parsed) return parsed.error();
    url::URL u = std::move(parsed).value();
    if (params && !params->empty()) {
        url::Values q = url::ParseQuery(u.RawQuery);
        for (const auto& [k, v] : *params) q[k] = {v};
        u.RawQuery = url::Encode(q);
        u.ForceQuery = false;
    }
    return u.String();
}

// Shows the request as a curl command on stderr. Secrets never appear: the
// values of Authorization and x-api-key print as ***.
void HttpClient::printDebug(const RequestConfig& req, const HeaderMap& headers) const {
    std::string target;
    if (auto built = buildURL(req.URL, req.Params)) {
        target = *built;
    } else {
        target = baseURL_ + req.URL;
    }
    std::string cmd = "curl -X " + req.Method + " '" + target + "'";
    for (const auto& [name, value] : headers) {
        std::string lname = text::lowerASCII(name);
        bool secret = lname == "authorization" || lname == "x-api-key";
        cmd += " \\\n  -H '" + name + ": " + (secret ? std::string("***") : value) + "'";
    }
    if (req.Body && req.Body->buffer) {
        cmd += " \\\n  -d '";
        cmd += req.Body->data();
        cmd += "'";
    }
    log::writeStderr("[debug curl]\n" + cmd + "\n\n");
}

// The steps of a call, in order: headers (defaults, the request's, then
// authentication), debug print, URL, checks the transport would fail on,
// the transfer, and the status.
Outcome HttpClient::Do(const RequestConfig& req) {
    // Header names are compared without regard to letter case; the request's
    // spelling and value win over the default's.
    std::map<std::string, std::pair<std::string, std::string>> merged;
    for (const auto& [k, v] : defaultHeaders_) merged[text::lowerASCII(k)] = {k, v};
    if (req.Headers) {
        for (const auto& [k, v] : *req.Headers) merged[text::lowerASCII(k)] = {k, v};
    }
    HeaderMap headers;
    for (auto& [lk, e] : merged) headers[e.first] = std::move(e.second);
    if (auth_) {
        auto auth = auth_->headers();
        if (!auth) return auth.error();
        headers[std::string(kAuthorizationHeader)] = "Bearer " + auth->Token;
        headers[std::string(kAPIKeyHeader)] = std::move(auth->APIKey);
    }
    if (debug_) printDebug(req, headers);

    auto built = buildURL(req.URL, req.Params);
    if (!built) return Error::wrap("build URL: ", built.error());

    std::string method = req.Method.empty() ? "GET" : req.Method;
    if (!validToken(method)) {
        return Error("create request: net/http: invalid method " + text::quote(method));
    }
    auto parsed = url::Parse(*built);
    if (!parsed) return Error::wrap("create request: ", parsed.error());

    transport::Request treq;
    treq.method = method;
    treq.url = std::move(parsed).value();
    // Entries that differ only in letter case collapse into one header. The
    // authentication headers go last, so that a request header of the same
    // name cannot shadow them.
    std::map<std::string, std::string> wire;
    for (const auto& [k, v] : headers) {
        if (auth_ && (k == kAuthorizationHeader || k == kAPIKeyHeader)) continue;
        wire[CanonicalHeaderKey(k)] = v;
    }
    if (auth_) {
        for (std::string_view k : {kAuthorizationHeader, kAPIKeyHeader}) {
            wire[CanonicalHeaderKey(k)] = headers.find(std::string(k))->second;
        }
    }

    auto transportFailure = [&](const std::string& reason) {
        HttpError he;
        he.Message = methodOp(method) + " " + text::quote(treq.url.StringWithoutPassword()) + ": " + reason;
        return he.toError();
    };

    // What the transport itself refuses before anything is sent.
    if (treq.url.Scheme != "http" && treq.url.Scheme != "https") {
        return transportFailure("unsupported protocol scheme " + text::quote(treq.url.Scheme));
    }
    if (treq.url.Host.empty()) return transportFailure("http: no Host in request URL");
    for (const auto& [k, v] : wire) {
        if (!validToken(k)) return transportFailure("net/http: invalid header field name " + text::quote(k));
        if (!validHeaderValue(v)) return transportFailure("net/http: invalid header field value for " + text::quote(k));
    }
    for (auto& [k, v] : wire) {
        // Lengths and framing are the transport's business.
        if (k == "Content-Length" || k == "Transfer-Encoding" || k == "Trailer") continue;
        treq.headers.emplace_back(k, v);
    }
    // Borrowed: req lives until the transport returns.
    if (req.Body) treq.body = &*req.Body;

    Duration limit = req.Timeout > Duration::zero() ? req.Timeout : defaultTimeout_;
    treq.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);

    transport::Result res = transport::send(treq);
    if (!res.response) return transportFailure(res.error.value_or("EOF"));

    if (res.response->StatusCode < 400) return std::move(res.response);
    HttpError he;
    he.StatusCode = res.response->StatusCode;
    he.Status = res.response->Status;
    he.Response = std::move(res.response);
    return he.toError();
}

}  // namespace pindra::httpclient
