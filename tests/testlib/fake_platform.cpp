/*
 * Serves scripted HTTP answers over loopback. One thread accepts, and each connection gets its own
 * thread that reads a head, lets the route choose where the body goes, reads the body, records the
 * request and answers, until a fault, a close or an error ends it. Routes, records, flags and the
 * connection list are shared under one mutex, which is not held while route code runs. A finished
 * connection only marks itself done; the accept loop or the destructor joins its thread and closes
 * its descriptor.
 */
#include "testlib/fake_platform.h"
#include "testlib/json_quote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace pindra::testing {
namespace {

// The sizes are compared first because this form of std::equal reads as many bytes of `b` as `a`
// has.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Malformed escapes are kept as they stand: "a%2Fb+c" gives "a/b c", while "%zz" and a trailing
// "%4" come out unchanged.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// send() may take only part of the bytes, so the view shrinks until nothing is left. MSG_NOSIGNAL
// makes a write to a departed peer fail here; otherwise SIGPIPE would by default end the process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

using BodyTake = std::function<void(std::string_view)>;

// Reads one connection's bytes; what was read past a request stays for the
// next one on the same connection.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // Waits for the first byte; false when the peer closed.
    bool peek(unsigned char& first) {
        if (pending_.empty() && !fill()) return false;
        first = static_cast<unsigned char>(pending_[0]);
        return true;
    }
    // The head up to and including the blank line; false on close first.
    bool head(std::string& out) {
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        out.assign(pending_, 0, end + 4);
        pending_.erase(0, end + 4);
        return true;
    }
    // Exactly n bytes, handed to `take` in the pieces they arrive in. They
    // pass through one 64 KiB buffer that stays warm: reading into a large
    // one, or straight into a body's fresh pages, costs a benchmark's
    // stand-in more than the copy does.
    bool exactly(size_t n, const BodyTake& take) {
        // Body bytes that fill() read along with the head go first. Each read then asks for at
        // most what is left, so nothing of the next request is consumed: for n = 100 with 30
        // pending, `take` gets 30, then up to 70 from the socket. The pieces point into storage
        // that is reused, so `take` must use or copy them before it returns.
        const size_t have = std::min(n, pending_.size());
        if (have > 0) take(std::string_view(pending_).substr(0, have));
        pending_.erase(0, have);
        for (size_t left = n - have; left > 0;) {
            ssize_t got = ::read(fd_, buf_, std::min(left, sizeof buf_));
            if (got <= 0) return false;
            take(std::string_view(buf_, static_cast<size_t>(got)));
            left -= static_cast<size_t>(got);
        }
        return true;
    }
    bool line(std::string& out) {
        size_t end;
        while ((end = pending_.find("\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        out.assign(pending_, 0, end);
        pending_.erase(0, end + 2);
        return true;
    }

private:
    bool fill() {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n <= 0) return false;
        pending_.append(buf_, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string pending_;
    char buf_[1 << 16];
};

// Expects the head as Reader::head() cuts it, with the blank line, so the searches for a line end
// succeed. "POST /a?b=1 HTTP/1.1" gives target "/a?b=1", path "/a" and query "b=1"; the version is
// not stored, and serve() looks it up in the raw head.
bool parseHead(const std::string& head, Request& r) {
    size_t lineEnd = head.find("\r\n");
    std::string_view first(head.data(), lineEnd);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    size_t at = lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == at) break;
        std::string_view line(head.data() + at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        at = end + 2;
    }
    return true;
}

// A missing header reads as "", which strtoull() turns into 0, so nothing is reserved or read for
// it.
size_t contentLength(const Request& r) { return std::strtoull(r.header("Content-Length").c_str(), nullptr, 10); }

// The body, de-chunked, handed to `take` in pieces as it arrives.
bool readBody(Reader& in, const Request& r, const BodyTake& take) {
    if (r.header("Transfer-Encoding").find("chunked") != std::string::npos) {
        std::string size;
        for (;;) {
            if (!in.line(size)) return false;
            // The size is hexadecimal and parsing stops at the first other character, so "1a;x=y"
            // means 26 bytes.
            size_t n = std::strtoull(size.c_str(), nullptr, 16);
            if (n == 0) break;
            // The line() call takes the CRLF that closes the chunk's data; left in place, it would
            // be read as the next size.
            if (!in.exactly(n, take) || !in.line(size)) return false;
        }
        // Trailers, up to the blank line.
        do {
            if (!in.line(size)) return false;
        } while (!size.empty());
        return true;
    }
    return in.exactly(contentLength(r), take);
}

std::string headOf(const Answer& a, bool closeAfter) {
    std::string h = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    bool ownLength = false;
    for (const auto& [k, v] : a.headers) {
        ownLength = ownLength || equalFold(k, "Content-Length");
        h += k + ": " + v + "\r\n";
    }
    if (!a.contentType.empty()) h += "Content-Type: " + a.contentType + "\r\n";
    if (a.chunked) {
        h += "Transfer-Encoding: chunked\r\n";
    } else if (!ownLength) {
        h += "Content-Length: " + std::to_string(a.bodyBytes().size()) + "\r\n";
    }
    if (closeAfter) h += "Connection: close\r\n";
    return h + "\r\n";
}

std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
}

}  // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalFold(k, name)) return v;
    }
    return "";
}

std::vector<std::string> Request::exactHeader(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (k == name) out.push_back(v);
    }
    return out;
}

std::vector<std::string> Request::namesLike(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (equalFold(k, name)) out.push_back(k);
    }
    return out;
}

// Splits on '&' and '=' before decoding, so an encoded separator stays inside its value:
// "q=a%26b&q=2&flag&=x" gives q as "a&b" and flag as "". The first value of a repeated key wins,
// and a pair with an empty key is dropped.
std::map<std::string, std::string> Request::params() const {
    std::map<std::string, std::string> out;
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        size_t eq = pair.find('=');
        std::string key = percentDecode(pair.substr(0, eq));
        if (!key.empty() && out.count(key) == 0) {
            out[key] = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return out;
}

std::string Request::param(std::string_view name) const {
    auto all = params();
    auto it = all.find(std::string(name));
    return it == all.end() ? "" : it->second;
}

Answer Answer::json(std::string body, int status) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer Answer::text(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = "text/plain";
    return a;
}

// The HTTP status stays 200, so a failure told this way shows only in the body. The code is quoted
// but `data` is spliced in as it is: "0", "" and [1] give
// {"status_code":"0","error_msg":"","data":[1]}.
Answer Answer::envelope(std::string_view code, std::string_view msg, std::optional<std::string_view> data) {
    std::string body = "{\"status_code\":" + jsonQuoted(code) + ",\"error_msg\":" + jsonQuoted(msg);
    if (data) body += ",\"data\":" + std::string(*data);
    return json(body + "}");
}

Answer Answer::closed() {
    Answer a;
    a.close = true;
    return a;
}

// serve() writes these bytes without building a head, so the status, headers and content type of
// this Answer have no effect.
Answer Answer::rawBytes(std::string bytes, std::chrono::milliseconds closeAfter) {
    Answer a;
    a.raw = std::move(bytes);
    a.closeAfter = closeAfter;
    return a;
}

Answer Answer::held() {
    Answer a;
    a.holdBeforeHead = true;
    return a;
}

Answer Answer::stalledInBody(std::string body) {
    Answer a = json(std::move(body));
    a.stallInBody = true;
    return a;
}

FakePlatform::FakePlatform() {
    fallback_ = [](const Request&) { return Answer::text(404, "no route"); };
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname() then
    // reports, so several platforms can run side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 512) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("fake platform: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakePlatform::~FakePlatform() {
    {
        // Setting stopping_ under the lock leaves no gap: a connection already listed is shut down
        // here, and one accepted later finds stopping_ set and is closed by the accept loop.
        std::lock_guard lock(mu_);
        stopping_ = true;
        open_ = true;
        // Wakes connections blocked in a read or a hold.
        for (auto& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
    }
    released_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept4(). The descriptor is closed only after the
    // join, so the loop cannot use a number that has been given to something else.
    acceptThread_.join();
    ::close(listenFd_);
    // With the accept loop gone the list no longer changes, so no lock is needed. Holding mu_ here
    // would deadlock, because serve() takes it before it ends.
    for (auto& c : connections_) {
        c.thread.join();
        ::close(c.fd);
    }
}

void FakePlatform::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken only after accept4() returns, so waiting for a client blocks no one. It is then
        // kept to the end of the pass, so the new thread cannot mark itself done before its handle
        // is stored below.
        std::lock_guard lock(mu_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        // The head and the body go out in separate sends; without TCP_NODELAY the second could
        // wait until the client acknowledges the first.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connections that ended are joined here, so long runs do not pile them up.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                it->thread.join();
                ::close(it->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // serve() keeps a pointer to this element, which stays valid because std::list does not
        // move its elements when others are added or erased.
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, conn = &c] { serve(conn); });
    }
}

void FakePlatform::serve(Connection* c) {
    Reader in(c->fd);
    unsigned char first = 0;
    // A TLS record of type handshake opens with 0x16.
    if (in.peek(first) && first == 0x16) {
        std::lock_guard lock(mu_);
        ++tlsTurnedAway_;
    } else {
        for (;;) {
            Request incoming;
            if (!in.head(incoming.head) || !parseHead(incoming.head, incoming)) break;
            incoming.at = Clock::now();
            StreamedBody stream = streamFor(incoming);
            // Without a streamed route the body is collected in the request itself. The lambda
            // refers to `incoming`, so it may be called only before the move below.
            if (!stream.take) {
                incoming.body.reserve(contentLength(incoming));
                stream.take = [&incoming](std::string_view piece) { incoming.body.append(piece); };
            }
            // A request whose body breaks off is neither recorded nor answered.
            if (!readBody(in, incoming, stream.take)) break;
            // The record and the handler share the request, so a large body
            // is never copied for the record.
            const auto seen = std::make_shared<Request>(std::move(incoming));
            {
                std::lock_guard lock(mu_);
                if (recordBodies_) {
                    requests_.push_back(seen);
                } else {
                    // The body is set aside so that the copy made for the record has none, then
                    // given back for the handler.
                    std::string body = std::move(seen->body);
                    requests_.push_back(std::make_shared<const Request>(*seen));
                    seen->body = std::move(body);
                }
            }
            const Request& r = *seen;
            // Runs on this connection's thread without mu_, so a handler may call the platform's
            // own methods. Handlers for different connections can run at the same time and must
            // guard any state they share.
            const Answer a = stream.answer ? stream.answer(r) : answerFor(r);
            if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
            if (a.holdBeforeHead && !waitForRelease()) break;
            if (a.close) break;
            if (a.raw) {
                sendAll(c->fd, *a.raw);
                if (a.closeAfter.count() > 0) {
                    std::unique_lock lock(mu_);
                    // Waits on stopping_, not open_, so release() does not shorten it.
                    released_.wait_for(lock, a.closeAfter, [this] { return stopping_; });
                }
                break;
            }
            // The offset skips the method, the target and two spaces: in "GET /a HTTP/1.0" it is 3
            // + 2 + 2 = 7, where the version starts. An HTTP/1.0 connection closes after one
            // answer, whatever its headers say.
            const bool closeAfter = a.stallInBody || equalFold(r.header("Connection"), "close") ||
                                    r.head.compare(r.method.size() + r.target.size() + 2, 8, "HTTP/1.0") == 0;
            std::string out = headOf(a, closeAfter);
            if (a.stallInBody) {
                // For a plain 10-byte body the head announces 10 and only 5 bytes follow. The
                // connection closes however the hold ends, so the result of waitForRelease() is
                // not needed.
                const std::string_view half = a.bodyBytes().substr(0, a.bodyBytes().size() / 2);
                out += a.chunked ? chunk(half) : std::string(half);
                if (sendAll(c->fd, out)) waitForRelease();
                break;
            }
            if (!sendAll(c->fd, out)) break;
            if (a.chunked) {
                // Pieces of at most 64 KiB, then the last chunk.
                std::string_view rest = a.bodyBytes();
                bool ok = true;
                while (ok && !rest.empty()) {
                    // A body of 150000 bytes leaves as chunks of 65536, 65536 and 18928.
                    const size_t n = std::min<size_t>(rest.size(), 1 << 16);
                    ok = sendAll(c->fd, chunk(rest.substr(0, n)));
                    rest.remove_prefix(n);
                }
                if (!ok || !sendAll(c->fd, "0\r\n\r\n")) break;
            } else if (!sendAll(c->fd, a.bodyBytes())) {
                break;
            }
            if (closeAfter) break;
        }
    }
    ::shutdown(c->fd, SHUT_RDWR);
    // The descriptor is shut down but not closed here: the destructor may still call shutdown() on
    // it, and after a close the number could belong to another connection. Setting `done` leaves
    // the close to whoever joins this thread.
    std::lock_guard lock(mu_);
    c->done = true;
}

// An exact method is tried before "*". serve() asks here before answerFor(), so a streamed "*"
// route also takes a method that on() names for the same path. The opener is copied out so that it
// runs without the lock.
StreamedBody FakePlatform::streamFor(const Request& r) {
    Opener open;
    {
        std::lock_guard lock(mu_);
        auto it = streamed_.find({r.method, r.path});
        if (it == streamed_.end()) it = streamed_.find({"*", r.path});
        if (it == streamed_.end()) return {};
        open = it->second;
    }
    return open(r);
}

// Matches the path without its query, so a route for "/a" also answers "/a?x=1". The handler is
// copied under the lock, so replacing the route does not disturb a call in progress.
Answer FakePlatform::answerFor(const Request& r) {
    Handler h;
    {
        std::lock_guard lock(mu_);
        auto it = routes_.find({r.method, r.path});
        if (it == routes_.end()) it = routes_.find({"*", r.path});
        h = it != routes_.end() ? it->second : fallback_;
    }
    return h(r);
}

// True after release() and also when the cap runs out, so a held answer is then sent; false only
// on destruction.
bool FakePlatform::waitForRelease() {
    std::unique_lock lock(mu_);
    released_.wait_for(lock, holdCap_, [this] { return open_; });
    return !stopping_;
}

void FakePlatform::on(const std::string& method, const std::string& path, Answer answer) {
    on(method, path, [answer = std::move(answer)](const Request&) { return answer; });
}

void FakePlatform::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    // Streamed routes are looked up first, so one left here would hide the new handler.
    streamed_.erase({method, path});
    routes_[{method, path}] = std::move(handler);
}

void FakePlatform::onStreamed(const std::string& method, const std::string& path, Opener open) {
    std::lock_guard lock(mu_);
    routes_.erase({method, path});
    streamed_[{method, path}] = std::move(open);
}

void FakePlatform::otherwise(Handler handler) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(handler);
}

void FakePlatform::otherwise(Answer answer) {
    otherwise([answer = std::move(answer)](const Request&) { return answer; });
}

// The fallback and the recorded requests stay.
void FakePlatform::clearRoutes() {
    std::lock_guard lock(mu_);
    routes_.clear();
    streamed_.clear();
}

std::vector<Request> FakePlatform::requests() const {
    std::lock_guard lock(mu_);
    std::vector<Request> out;
    out.reserve(requests_.size());
    for (const auto& r : requests_) out.push_back(*r);
    return out;
}

// Works on the copies from requests(), so matches can be moved out. The path has no query:
// "/token" matches a request for "/v1/token?x=1". An empty suffix matches every request.
std::vector<Request> FakePlatform::requestsTo(std::string_view pathSuffix) const {
    std::vector<Request> out;
    for (auto& r : requests()) {
        if (r.path.size() >= pathSuffix.size() &&
            r.path.compare(r.path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

size_t FakePlatform::count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

// Requests are recorded once their body is in, so with several connections this is the last one
// completed, not the last begun.
Request FakePlatform::last() const {
    std::lock_guard lock(mu_);
    if (requests_.empty()) throw std::runtime_error("fake platform: no request received");
    return *requests_.back();
}

void FakePlatform::clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

void FakePlatform::recordBodies(bool on) {
    std::lock_guard lock(mu_);
    recordBodies_ = on;
}

int FakePlatform::tlsTurnedAway() const {
    std::lock_guard lock(mu_);
    return tlsTurnedAway_;
}

void FakePlatform::release() {
    {
        // Changed under mu_ so that a waiter between checking the flag and going to sleep cannot
        // miss the wake-up. Nothing sets open_ back to false.
        std::lock_guard lock(mu_);
        open_ = true;
    }
    released_.notify_all();
}

// Binding to port 0 makes the kernel choose a port that is free at that moment, and getsockname()
// tells which.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // bound, never listening, then released
    return ntohs(addr.sin_port);
}

// A hold in progress keeps the cap it started with.
void FakePlatform::holdCap(std::chrono::milliseconds cap) {
    std::lock_guard lock(mu_);
    holdCap_ = cap;
}

}  // namespace pindra::testing
