/*
 * Serves one accepted socket on one thread until it closes. For each request the head is collected
 * and checked first; httplib then reads the same bytes again through Connection, parses them and
 * runs the handler. Heads that are refused or late are answered here without httplib. One eventfd
 * is polled beside the socket in every wait for client input, so a single write to it ends them
 * all. A thread-local pointer gives the handlers and the post-routing hook access to the
 * connection being served.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "connection_pool.h"

namespace devsvc {

namespace {

using Clock = std::chrono::steady_clock;

// How long a closing connection still reads (and drops) what its client
// sends, so that the client reads the answer before the connection resets.
constexpr std::chrono::seconds kLinger{1};

// Failed covers poll errors and a closed peer. The kinds are kept apart because a late head gets
// an answer, while a halted or failed wait just closes.
enum class Wait { Ready, TimedOut, Halted, Failed };

// A passed deadline gives 0, since poll takes a negative time-out as "wait for ever". The cap of 1
// << 30 ms, about 12 days, keeps the value within an int.
int millisUntil(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
}

// For other address families the text is empty and port keeps the caller's value.
std::string addressText(const sockaddr_storage& addr, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto& in = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
        port = ntohs(in.sin6_port);
    }
    return text;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
    }
}

// One client connection: what it sent that is not read yet, and the waits
// for more, each bounded in time and ended by the server's halt.
class Connection : public httplib::Stream {
public:
    Connection(int fd, int haltFd, const ConnectionLimits& limits, std::chrono::seconds writeTimeout)
        : fd_(fd), haltFd_(haltFd), limits_(limits), writeTimeout_(writeTimeout) {}

    // Waits for bytes until `until` and keeps them for reading.
    Wait receive(Clock::time_point until) {
        // Does one recv of at most 16384 bytes, so a long head takes several calls. An orderly
        // close by the client (recv gives 0) is reported as Failed too.
        Wait w = waitFor(POLLIN, until, true);
        if (w != Wait::Ready) return w;
        char chunk[16384];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return Wait::Failed;
        in_.append(chunk, static_cast<std::size_t>(n));
        return Wait::Ready;
    }
    // The view points into in_, so it is valid only until the next receive() or nextRequest().
    std::string_view unread() const { return std::string_view(in_).substr(used_); }
    // The next request starts with what the last one left.
    void nextRequest() {
        // With 300 bytes received and 200 used, the last 100 stay as the start of the next
        // request, as a pipelining client sends them.
        in_.erase(0, used_);
        used_ = 0;
        timedOut_ = closeAfter_ = broken_ = false;
    }

    bool writeAll(const std::string& text) {
        // One write may take only part of the text, so the loop goes on from what was accepted.
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = write(text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool timedOut() const { return timedOut_; }
    // Whether the connection must close after the request now served.
    bool mustClose() const { return closeAfter_ || broken_; }
    void closeAfterAnswer() { closeAfter_ = true; }

    // Half-closes, then reads what the client still sends for a moment.
    void close() {
        shutdown(fd_, SHUT_WR);
        // Fixed once, so a client that keeps sending cannot hold the thread beyond kLinger. A halt
        // ends the loop as well.
        auto until = Clock::now() + kLinger;
        char sink[16384];
        while (waitFor(POLLIN, until, true) == Wait::Ready && recv(fd_, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd_);
    }

    // Reads for httplib: the bytes kept first, then the socket, with a bound
    // on each pause.
    bool is_readable() const override {
        return used_ < in_.size() || waitFor(POLLIN, Clock::now() + limits_.bodyTimeout, true) == Wait::Ready;
    }
    // Not haltable, so an answer being written can finish during a stop.
    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTimeout_, false) == Wait::Ready; }
    ssize_t read(char* ptr, size_t size) override {
        // Kept bytes are returned alone, even if fewer than size, so a read that can be served
        // from them never waits on the socket.
        if (used_ < in_.size()) {
            std::size_t n = std::min(size, in_.size() - used_);
            std::memcpy(ptr, in_.data() + used_, n);
            used_ += n;
            return static_cast<ssize_t>(n);
        }
        Wait w = waitFor(POLLIN, Clock::now() + limits_.bodyTimeout, true);
        // The time-out is noted apart from broken_ so that requestReadTimedOut() can tell a
        // stalled body from a lost client.
        if (w == Wait::TimedOut) timedOut_ = true;
        ssize_t n = w == Wait::Ready ? recv(fd_, ptr, size, 0) : -1;
        // After a failed or ended read the position in the stream is unknown to the next request,
        // so mustClose() turns true.
        if (n <= 0) broken_ = true;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return broken_ = true, -1;
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which by default ends the process.
        ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL);
        if (n < 0) broken_ = true;
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = address(getpeername, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = address(getsockname, port); }
    socket_t socket() const override { return fd_; }

private:
    Wait waitFor(short events, Clock::time_point until, bool haltable) const {
        pollfd fds[2] = {{fd_, events, 0}, {haltFd_, POLLIN, 0}};
        while (true) {
            int n = poll(fds, haltable ? 2 : 1, millisUntil(until));
            // The deadline is absolute, so a retry after a signal waits only for the time left.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Wait::Failed;
            if (n == 0) return Wait::TimedOut;
            // Tested before the socket, so a client that keeps sending cannot outrun the halt.
            if (haltable && fds[1].revents) return Wait::Halted;
            return fds[0].revents & events ? Wait::Ready : Wait::Failed;
        }
    }
    std::string address(int (*query)(int, sockaddr*, socklen_t*), int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        port = -1;
        if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
        return addressText(addr, port);
    }

    int fd_;
    int haltFd_;
    // A reference to the server's own limits, which must outlive the connection.
    const ConnectionLimits& limits_;
    std::chrono::seconds writeTimeout_;
    std::string in_;        // received
    std::size_t used_ = 0;  // of which handed to httplib
    bool timedOut_ = false, closeAfter_ = false, broken_ = false;
};

// The connection served on this thread, for the handlers' questions.
thread_local Connection* current = nullptr;

std::string answerText(const httplib::Response& res) {
    std::string text = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
    for (auto& [k, v] : res.headers) text += k + ": " + v + "\r\n";
    text += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
    return text;
}

}  // namespace

bool requestReadTimedOut() { return current && current->timedOut(); }

HttpServer::HttpServer() : haltFd_(eventfd(0, EFD_CLOEXEC)) {
    // The base class gets this hook, and the user's handler is kept in postRouting_ and called
    // from it. The header change comes first, so that handler sees the headers as they will be
    // sent.
    httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (current && res.get_header_value("Connection") == "close") {
            current->closeAfterAnswer();
            res.headers.erase("Keep-Alive");  // added by httplib when the client did not ask to close
        }
        if (postRouting_) postRouting_(req, res);
    });
}

HttpServer::~HttpServer() {
    if (haltFd_ >= 0) ::close(haltFd_);
}

void HttpServer::configure(const ConnectionLimits& limits) {
    limits_ = limits;
    // The limits are read when httplib asks for the queue, as it starts listening, so configure()
    // has to come before that.
    new_task_queue = [this] { return new ConnectionPool(limits_.threads, limits_.connections); };
}

HttpServer& HttpServer::set_post_routing_handler(Handler handler) {
    postRouting_ = std::move(handler);
    return *this;
}

HttpServer& HttpServer::remember(const char* method, const std::string& pattern) {
    routes_.emplace_back(method, std::regex(pattern));
    return *this;
}

std::vector<std::string> HttpServer::allowedMethods(const std::string& path) const {
    std::vector<std::string> out;
    auto add = [&out](const std::string& m) {
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    };
    for (auto& [method, pattern] : routes_) {
        // The whole path must match. GET and then POST routes on one path give GET, HEAD, POST; an
        // unknown path gives an empty list.
        if (!std::regex_match(path, pattern)) continue;
        add(method);
        if (method == "GET") add("HEAD");
    }
    return out;
}

void HttpServer::halt() {
    std::uint64_t one = 1;
    // The counter is never read back, so haltFd_ stays readable and later waits end at once too.
    if (::write(haltFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing to do.
    }
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    // Answers go out in two writes (head, body): without this, the second
    // waits for the client's delayed acknowledgement of the first.
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection conn(sock, haltFd_, limits_, std::chrono::seconds(write_timeout_sec_));
    current = &conn;
    for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
        // A kept-alive connection waits this long for its next request.
        if (conn.unread().empty() &&
            conn.receive(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)) != Wait::Ready)
            break;
        // Set once per head and not renewed by each receive, so sending a byte at a time gains no
        // extra time.
        auto headDeadline = Clock::now() + limits_.headTimeout;
        HeadReader head(limits_.head);
        HeadReader::State state;
        Wait w = Wait::Ready;
        // scan gets all unread bytes each round and does not consume them; httplib reads them
        // again from the start.
        while ((state = head.scan(conn.unread())) == HeadReader::State::NeedMore && w == Wait::Ready)
            w = conn.receive(headDeadline);
        // The client left or the server is stopping, so there is nobody to answer.
        if (state == HeadReader::State::NeedMore && w != Wait::TimedOut) break;
        if (state != HeadReader::State::Complete) {
            Refusal why = state == HeadReader::State::Refused
                              ? head.refusal()
                              : Refusal{408, "request head not received within " +
                                                 std::to_string(limits_.headTimeout.count()) + " s"};
            httplib::Request req;
            req.method = head.method().empty() ? "-" : head.method();
            req.target = head.target();
            // "/a?b=1" gives "/a"; without a '?', find returns npos and the whole target is kept.
            req.path = req.target.substr(0, req.target.find('?'));
            httplib::Response res;
            res.status = why.status;
            if (refusal_) refusal_(req, res, why);
            // Set before the post-routing handler so that it sees the final headers. The
            // connection cannot go on, as the rest of the refused head may still be arriving.
            res.set_header("Connection", "close");
            if (postRouting_) postRouting_(req, res);
            conn.writeAll(answerText(res));
            break;
        }
        bool clientCloses = false;
        // The last round allowed tells httplib to close: with a maximum of 5, that is served == 4.
        bool ok = process_request(conn, served + 1 == keep_alive_max_count_, clientCloses, nullptr);
        if (!ok || clientCloses || conn.mustClose()) break;
        conn.nextRequest();
    }
    // The thread may go on to other connections, so the pointer must not outlive conn. Connection
    // has no destructor that closes the socket, so the loop is left by break to reach close().
    current = nullptr;
    conn.close();
    return true;
}

}  // namespace devsvc
