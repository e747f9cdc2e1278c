#include "httpclient/transport.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "httpclient/shared_lib.h"
#include "text/strings.h"
#include "util/env.h"
#include "fs/fs.h"
#include "util/huge_pages.h"

namespace pindra::httpclient::transport {
namespace {

// Beyond this a declared length is not trusted for reserving memory up
// front; the buffer grows as bytes arrive.
constexpr int64_t kMaxReserve = 256LL * 1024 * 1024;

// libcurl's largest receive buffer. Its default of 16 KiB takes a poll and a
// read per 16 KiB, which on a large answer costs more than the copy itself.
constexpr long kReceiveBuffer = 512L * 1024;

bool isLoopback(const std::string& host) {
    std::string h = text::lowerASCII(host);
    if (h == "localhost" || h == "::1") return true;
    if (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0) return true;
    return h.rfind("127.", 0) == 0 && h.find_first_not_of("0123456789.") == std::string::npos;
}

// Proxy from the environment, as the usual variables describe it; loopback
// hosts are always reached directly.
std::string proxyFor(const url::URL& u) {
    std::string host = text::lowerASCII(u.hostname());
    if (isLoopback(host)) return "";
    std::string proxy;
    if (u.scheme == "https") {
        proxy = envValue("HTTPS_PROXY");
        if (proxy.empty()) proxy = envValue("https_proxy");
    } else {
        proxy = envValue("HTTP_PROXY");
        if (proxy.empty()) proxy = envValue("http_proxy");
    }
    if (proxy.empty()) return "";
    std::string noProxy = envValue("NO_PROXY");
    if (noProxy.empty()) noProxy = envValue("no_proxy");
    size_t start = 0;
    while (start <= noProxy.size()) {
        size_t comma = noProxy.find(',', start);
        std::string entry = noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
        auto b = entry.find_first_not_of(" \t");
        auto e = entry.find_last_not_of(" \t");
        if (b == std::string::npos) continue;
        entry = text::lowerASCII(entry.substr(b, e - b + 1));
        if (entry == "*") return "";
        if (entry.front() != '[') {
            if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
                entry.resize(colon);
            }
        }
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry) return "";
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.') {
            return "";
        }
    }
    return proxy;
}

struct State {
    const lib::Curl* curl = nullptr;
    const Request* req = nullptr;
    ResponsePtr resp;
    bool headDone = false;
    int64_t declared = -1;
    // The response's body buffer, written in place.
    std::string* body = nullptr;
    BodyReader upload;      // the reader of a streamed request body
    uint64_t uploaded = 0;  // bytes it has given this time through
    bool uploadShort = false;  // it ended before its declared size
};

int64_t declaredLength(const Header& h) {
    if (text::lowerASCII(h.get("Transfer-Encoding")).find("chunked") != std::string::npos) return -1;
    if (!h.has("Content-Length")) return -1;
    std::string v = h.get("Content-Length");
    auto b = v.find_first_not_of(" \t");
    auto e = v.find_last_not_of(" \t");
    if (b == std::string::npos) return -1;
    v = v.substr(b, e - b + 1);
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(v);
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<State*>(user);
    size_t len = size * n;
    if (st->headDone) return len;  // trailers
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (1xx) head before it is discarded.
        st->resp = std::make_shared<Response>();
        st->body = st->resp->body.get();
        auto sp = line.find(' ');
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        auto b = rest.find_first_not_of(' ');
        rest = b == std::string::npos ? "" : rest.substr(b);
        auto sp2 = rest.find(' ');
        std::string code = rest.substr(0, sp2);
        std::string reason = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
        int statusCode = 0;  // stays 0 when the status line has no number
        std::from_chars(code.data(), code.data() + code.size(), statusCode);
        st->resp->statusCode = statusCode;
        if (reason.empty()) reason = statusText(st->resp->statusCode);
        st->resp->status = reason.empty() ? code : code + " " + reason;
        return len;
    }
    if (!st->resp) return len;
    if (line.empty()) {
        if (st->resp->statusCode >= 100 && st->resp->statusCode < 200 && st->resp->statusCode != 101) return len;
        st->headDone = true;
        st->declared = declaredLength(st->resp->header);
        st->resp->contentLength = st->declared;
        return len;
    }
    if (line[0] == ' ' || line[0] == '\t') return len;  // obsolete folding: not supported
    auto colon = line.find(':');
    if (colon == std::string::npos) return len;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    st->resp->header.add(name, std::move(value));
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<State*>(user);
    if (st->body == nullptr) return size * n;  // no head yet: the call fails on that
    try {
        // One allocation of the declared size instead of repeated doubling,
        // which would hold the old and the new buffer at once.
        std::string& body = *st->body;
        if (body.empty() && st->declared > 0) {
            body.reserve(static_cast<size_t>(std::min(st->declared, kMaxReserve)));
            prepareToFill(body.data(), body.capacity());
        }
        body.append(data, size * n);
    } catch (const std::bad_alloc&) {
        return 0;  // out of memory: the transfer fails instead of the process
    }
    return size * n;
}

size_t onUpload(char* dst, size_t size, size_t n, void* user) {
    auto* st = static_cast<State*>(user);
    const uint64_t left = st->req->body->size() - st->uploaded;
    size_t got = 0;
    try {
        got = st->upload(dst, static_cast<size_t>(std::min<uint64_t>(size * n, left)));
    } catch (const std::bad_alloc&) {
        return CURL_READFUNC_ABORT;
    }
    if (got == 0 && left > 0) {
        // The server would wait for the missing bytes until the time limit.
        st->uploadShort = true;
        return CURL_READFUNC_ABORT;
    }
    st->uploaded += got;
    return got;
}

// curl rewinds a body it has to send again (a connection that failed after
// the first bytes went out): that is a fresh reader from the start.
int onUploadSeek(void* user, curl_off_t offset, int origin) {
    auto* st = static_cast<State*>(user);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    try {
        st->upload = st->req->body->open();
        st->uploaded = 0;
    } catch (const std::bad_alloc&) {
        return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
}

std::string hostPort(const lib::Curl& c, CURL* h, const url::URL& u, bool remote) {
    char* ip = nullptr;
    long port = 0;
    c.easyGetinfo(h, remote ? CURLINFO_PRIMARY_IP : CURLINFO_LOCAL_IP, &ip);
    c.easyGetinfo(h, remote ? CURLINFO_PRIMARY_PORT : CURLINFO_LOCAL_PORT, &port);
    std::string host = ip && *ip ? std::string(ip) : (remote ? u.hostname() : std::string());
    if (port == 0 && remote) {
        std::string p = u.port();
        if (p.empty()) port = u.scheme == "https" ? 443 : 80;
        else std::from_chars(p.data(), p.data() + p.size(), port);
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

// The error text of a failed transfer, in the forms callers already know.
std::string failureText(CURL* h, CURLcode rc, const State& st, const char* errbuf) {
    if (st.uploadShort) {
        return "http: ContentLength=" + std::to_string(st.req->body->size()) + " with Body length " +
               std::to_string(st.uploaded);
    }
    const lib::Curl& c = *st.curl;
    long osErr = 0;
    c.easyGetinfo(h, CURLINFO_OS_ERRNO, &osErr);
    const url::URL& u = st.req->url;
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(c.easyStrerror(rc));
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return "context deadline exceeded";
        case CURLE_COULDNT_CONNECT:
            if (osErr != 0) return "dial tcp " + hostPort(c, h, u, true) + ": connect: " + fs::errnoText(static_cast<int>(osErr));
            return "dial tcp " + hostPort(c, h, u, true) + ": " + detail;
        case CURLE_COULDNT_RESOLVE_HOST:
            return "dial tcp: lookup " + u.hostname() + ": no such host";
        case CURLE_GOT_NOTHING:
            return "EOF";
        case CURLE_PARTIAL_FILE:
            return "unexpected EOF";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (osErr != 0) {
                const char* op = rc == CURLE_RECV_ERROR ? "read" : "write";
                return std::string(op) + " tcp " + hostPort(c, h, u, false) + "->" + hostPort(c, h, u, true) + ": " + op +
                       ": " + fs::errnoText(static_cast<int>(osErr));
            }
            return detail;
        case CURLE_PEER_FAILED_VERIFICATION:
            return "tls: failed to verify certificate: " + detail;
        default:
            return detail;
    }
}

}  // namespace

void prepare() {
    std::string ignored;  // the first request reports a failure
    lib::curl(ignored);
}

Result send(const Request& req) {
    Result out;
    auto now = std::chrono::steady_clock::now();
    if (req.deadline <= now) {
        out.error = "context deadline exceeded";
        return out;
    }

    // libcurl is loaded by the first request, so that runs which never reach
    // the network do not pay for it. The time that takes counts against the
    // request's limit.
    std::string loadError;
    const lib::Curl* c = lib::curl(loadError);
    if (c == nullptr) {
        out.error = loadError;
        return out;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(req.deadline - std::chrono::steady_clock::now()).count();
    if (left < 1) left = 1;
    CURL* h = c->easyInit();
    if (h == nullptr) {
        out.error = "cannot create transfer";
        return out;
    }
    State st;
    st.curl = c;
    st.req = &req;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string target = req.url.stringWithoutFragment();
    c->easySetopt(h, CURLOPT_URL, target.c_str());
    c->easySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
    c->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    c->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c->easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    c->easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    c->easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    c->easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
    c->easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c->easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    c->easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    std::string proxy = proxyFor(req.url);
    c->easySetopt(h, CURLOPT_PROXY, proxy.c_str());  // "" = direct
    c->easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    c->easySetopt(h, CURLOPT_HEADERDATA, &st);
    c->easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
    c->easySetopt(h, CURLOPT_WRITEDATA, &st);
    c->easySetopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    bool hasContentType = false;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers) {
        if (name == "Content-Type") hasContentType = true;
        // "Name;" is how curl sends a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = c->slistAppend(headers, line.c_str());
    }
    // Only what the caller asked for: no default Accept, no Expect handshake.
    headers = c->slistAppend(headers, "Accept:");
    headers = c->slistAppend(headers, "Expect:");

    const std::string& m = req.method;
    bool sendsBody = req.body != nullptr || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
        c->easySetopt(h, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        if (req.body && req.body->streamed()) {
            st.upload = req.body->open();
            c->easySetopt(h, CURLOPT_POST, 1L);
            // With the length declared the body goes out with a
            // Content-Length, like an in-memory one, not in chunks.
            c->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
            c->easySetopt(h, CURLOPT_READFUNCTION, onUpload);
            c->easySetopt(h, CURLOPT_READDATA, &st);
            c->easySetopt(h, CURLOPT_SEEKFUNCTION, onUploadSeek);
            c->easySetopt(h, CURLOPT_SEEKDATA, &st);
        } else {
            // curl keeps a pointer to the borrowed bytes, which outlive the
            // transfer. A null pointer would make curl read the body elsewhere.
            static const char empty[1] = {0};
            const char* bytes = req.body && req.body->data().data() != nullptr ? req.body->data().data() : empty;
            c->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
            c->easySetopt(h, CURLOPT_POSTFIELDS, bytes);
        }
        if (!hasContentType) headers = c->slistAppend(headers, "Content-Type:");
        if (m != "POST") c->easySetopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
        c->easySetopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        c->easySetopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    c->easySetopt(h, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = c->easyPerform(h);

    if (!st.headDone) {
        out.error = rc == CURLE_OK ? std::string("EOF") : failureText(h, rc, st, errbuf);
    } else {
        if (rc != CURLE_OK) st.resp->bodyError = Error(failureText(h, rc, st, errbuf));
        st.resp->requestMethod = req.method;
        st.resp->requestUrl = req.url.string();
        out.response = std::move(st.resp);
    }
    c->slistFreeAll(headers);
    c->easyCleanup(h);
    return out;
}

}  // namespace pindra::httpclient::transport
