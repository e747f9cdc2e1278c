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

void prepareTransport() { transport::prepare(); }

// ---- HttpError ----

std::string HttpError::text() const {
    return "HttpError: " + (message.empty() ? status : message) + " (status: " + std::to_string(statusCode) + ")";
}

Error HttpError::toError() const { return Error(text(), std::make_shared<HttpError>(*this)); }

ResponsePtr responseOf(const Outcome& outcome) {
    if (outcome) return *outcome;
    const HttpError* he = outcome.error().find<HttpError>();
    return he ? he->response : nullptr;
}

// ---- HttpClient ----

std::unique_ptr<HttpClient> newHttpClient(HttpClientConfig config) {
    std::unique_ptr<HttpClient> c(new HttpClient());
    c->baseURL_ = std::move(config.baseUrl);
    c->defaultTimeout_ = config.timeout;
    if (c->defaultTimeout_ <= Duration::zero()) c->defaultTimeout_ = std::chrono::seconds(5);
    c->defaultHeaders_ = config.headers ? std::move(*config.headers) : HeaderMap{};
    c->debug_ = config.debug;
    if (config.platform) {
        if (c->baseURL_.empty()) c->baseURL_ = platformBaseURL(*config.platform);
        c->auth_ = std::make_unique<PlatformAuth>(*config.platform);
    }
    return c;
}

namespace {

// Puts body, a compact JSON text, into request.Body and adds
// "Content-Type: application/json" unless a Content-Type (any case) is set.
void setJSONBody(RequestConfig& request, const std::optional<std::string>& body) {
    if (!body) return;
    request.body = RequestBody{*body, true};
    if (!request.headers) request.headers = HeaderMap{};
    for (const auto& [k, v] : *request.headers) {
        if (text::lowerASCII(k) == "content-type") return;
    }
    (*request.headers)["Content-Type"] = "application/json";
}

// The request of a shortcut: the caller's settings (or none) with the
// shortcut's URL and method.
RequestConfig verbRequest(const RequestConfig* cfg, const std::string& url, const char* method,
                          const std::optional<std::string>& body = std::nullopt) {
    RequestConfig r = cfg ? *cfg : RequestConfig{};
    r.url = url;
    r.method = method;
    setJSONBody(r, body);
    return r;
}

constexpr std::string_view kAuthorizationHeader = "Authorization";
constexpr std::string_view kAPIKeyHeader = "x-api-key";

}  // namespace

Outcome HttpClient::get(const std::string& url, const RequestConfig* cfg) { return send(verbRequest(cfg, url, "GET")); }

Outcome HttpClient::post(const std::string& url, const std::optional<std::string>& body, const RequestConfig* cfg) {
    return send(verbRequest(cfg, url, "POST", body));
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
    auto parsed = url::parse(full);
    if (!parsed) return parsed.error();
    url::URL u = std::move(parsed).value();
    if (params && !params->empty()) {
        url::Values q = url::parseQuery(u.rawQuery);
        for (const auto& [k, v] : *params) q[k] = {v};
        u.rawQuery = url::encode(q);
        u.forceQuery = false;
    }
    return u.string();
}

// Shows the request as a curl command on stderr. Secrets never appear: the
// values of Authorization and x-api-key print as ***.
void HttpClient::printDebug(const RequestConfig& req, const HeaderMap& headers) const {
    std::string target;
    if (auto built = buildURL(req.url, req.params)) {
        target = *built;
    } else {
        target = baseURL_ + req.url;
    }
    std::string cmd = "curl -X " + req.method + " '" + target + "'";
    for (const auto& [name, value] : headers) {
        std::string lname = text::lowerASCII(name);
        bool secret = lname == "authorization" || lname == "x-api-key";
        cmd += " \\\n  -H '" + name + ": " + (secret ? std::string("***") : value) + "'";
    }
    if (req.body && req.body->buffer) {
        cmd += " \\\n  -d '";
        cmd += req.body->data();
        cmd += "'";
    }
    log::writeStderr("[debug curl]\n" + cmd + "\n\n");
}

// The steps of a call, in order: headers (defaults, the request's, then
// authentication), debug print, URL, checks the transport would fail on,
// the transfer, and the status.
Outcome HttpClient::send(const RequestConfig& req) {
    // Header names are compared without regard to letter case; the request's
    // spelling and value win over the default's.
    std::map<std::string, std::pair<std::string, std::string>> merged;
    for (const auto& [k, v] : defaultHeaders_) merged[text::lowerASCII(k)] = {k, v};
    if (req.headers) {
        for (const auto& [k, v] : *req.headers) merged[text::lowerASCII(k)] = {k, v};
    }
    HeaderMap headers;
    for (auto& [lk, e] : merged) headers[e.first] = std::move(e.second);
    if (auth_) {
        auto auth = auth_->headers();
        if (!auth) return auth.error();
        headers[std::string(kAuthorizationHeader)] = "Bearer " + auth->token;
        headers[std::string(kAPIKeyHeader)] = std::move(auth->apiKey);
    }
    if (debug_) printDebug(req, headers);

    auto built = buildURL(req.url, req.params);
    if (!built) return Error::wrap("build URL: ", built.error());

    std::string method = req.method.empty() ? "GET" : req.method;
    if (!validToken(method)) {
        return Error("create request: net/http: invalid method " + text::quote(method));
    }
    auto parsed = url::parse(*built);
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
        wire[canonicalHeaderKey(k)] = v;
    }
    if (auth_) {
        for (std::string_view k : {kAuthorizationHeader, kAPIKeyHeader}) {
            wire[canonicalHeaderKey(k)] = headers.find(std::string(k))->second;
        }
    }

    auto transportFailure = [&](const std::string& reason) {
        HttpError he;
        he.message = methodOp(method) + " " + text::quote(treq.url.stringWithoutPassword()) + ": " + reason;
        return he.toError();
    };

    // What the transport itself refuses before anything is sent.
    if (treq.url.scheme != "http" && treq.url.scheme != "https") {
        return transportFailure("unsupported protocol scheme " + text::quote(treq.url.scheme));
    }
    if (treq.url.host.empty()) return transportFailure("http: no Host in request URL");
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
    if (req.body) treq.body = &*req.body;

    Duration limit = req.timeout > Duration::zero() ? req.timeout : defaultTimeout_;
    treq.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);

    transport::Result res = transport::send(treq);
    if (!res.response) return transportFailure(res.error.value_or("EOF"));

    if (res.response->statusCode < 400) return std::move(res.response);
    HttpError he;
    he.statusCode = res.response->statusCode;
    he.status = res.response->status;
    he.response = std::move(res.response);
    return he.toError();
}

}  // namespace pindra::httpclient
