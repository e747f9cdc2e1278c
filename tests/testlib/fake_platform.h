#pragma once
// The platform as the tests and benchmarks see it: one plain-HTTP server on
// 127.0.0.1 that records every request and answers from routes by method and
// path. An answer can also be a fault: held, stalled before its head or in
// the middle of its body, the connection closed, or raw bytes. A TLS
// handshake is turned away (the connection is closed unanswered), so a
// client that kept an https scheme fails before any request is recorded.
//
// It speaks HTTP/1.1 with keep-alive, reads request bodies of any size (into
// a body reserved from Content-Length, or chunked; a streamed route lets them
// pass unstored), and needs nothing but the C++ library and POSIX sockets,
// so benchmarks can run it in a process of their own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pindra::testing {

using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct Request {
    std::string method;
    std::string target;  // as on the request line: path and raw query
    std::string path;    // target up to '?'
    std::string query;   // after '?', raw
    HeaderList headers;  // names as sent, in order
    std::string body;    // de-chunked when it came chunked
    std::string head;    // request line and headers, raw, with the blank line
    Clock::time_point at;  // when the head was complete

    // First value of the header, whatever the letter case of its name; ""
    // when absent.
    std::string header(std::string_view name) const;
    // Values of the headers whose name is exactly `name`.
    std::vector<std::string> exactHeader(std::string_view name) const;
    // The names sent that equal `name` without regard to letter case.
    std::vector<std::string> namesLike(std::string_view name) const;
    // Query parameters, percent-decoded ('+' is a space); "" when absent.
    std::string param(std::string_view name) const;
    std::map<std::string, std::string> params() const;
};

// What the platform sends back for one request.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HeaderList headers;  // extra headers; a Content-Length here replaces the computed one
    bool chunked = false;  // body in chunks, without Content-Length
    // Bytes sent instead of `body` without a copy, for large bodies kept
    // elsewhere (a mapped file): they must outlive every answer made with them.
    std::optional<std::string_view> borrowedBody;
    std::string_view bodyBytes() const { return borrowedBody ? *borrowedBody : std::string_view(body); }

    // Faults, in the order they act.
    std::chrono::milliseconds delay{0};  // wait before the head
    bool holdBeforeHead = false;         // wait before the head until release()
    bool stallInBody = false;  // send the head and half the body, wait until release(), close
    bool close = false;        // close the connection without a byte
    std::optional<std::string> raw;  // send these bytes instead, then close
    std::chrono::milliseconds closeAfter{0};  // after `raw`, keep the connection this long

    static Answer json(std::string body, int status = 200);
    static Answer text(int status, std::string body);
    // {"status_code":code,"error_msg":msg[,"data":data]}; data is JSON text.
    static Answer envelope(std::string_view code, std::string_view msg, std::optional<std::string_view> data = {});
    static Answer data(std::string_view dataJSON) { return envelope("0", "", dataJSON); }
    static Answer closed();
    static Answer rawBytes(std::string bytes, std::chrono::milliseconds closeAfter = {});
    static Answer held();
    static Answer stalledInBody(std::string body);
};

// A request whose body is not kept: `take` gets the body's pieces in order
// as they arrive, then `answer` answers the request, whose body is empty.
struct StreamedBody {
    std::function<void(std::string_view piece)> take;
    std::function<Answer(const Request&)> answer;
};

class FakePlatform {
public:
    using Handler = std::function<Answer(const Request&)>;
    using Opener = std::function<StreamedBody(const Request& head)>;

    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers `method` ("*" for any) on exactly `path`; a later route for the
    // same method and path replaces the earlier one.
    void on(const std::string& method, const std::string& path, Answer answer);
    void on(const std::string& method, const std::string& path, Handler handler);
    // A route whose bodies pass through without being stored, for large
    // bodies in benchmarks: `open` gets each request's head and says where
    // its body goes and how to answer. Replaces, and is replaced by, on()
    // for the same method and path.
    void onStreamed(const std::string& method, const std::string& path, Opener open);
    // Answers what no route matches (at first: 404 "no route").
    void otherwise(Handler handler);
    void otherwise(Answer answer);
    // Drops every route; everything goes to the fallback.
    void clearRoutes();

    // Requests are recorded before they are answered; without bodies when
    // recordBodies(false) (long benchmark runs).
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(std::string_view pathSuffix) const;
    size_t count() const;
    Request last() const;  // throws when there is none
    void clear();
    void recordBodies(bool on);
    // Connections closed unanswered because they opened with a TLS handshake.
    int tlsTurnedAway() const;

    // Ends every hold (held heads, stalled bodies); later holds pass at
    // once. Holds also end on their own after holdCap().
    void release();
    void holdCap(std::chrono::milliseconds cap);

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    void acceptLoop();
    void serve(Connection* c);
    StreamedBody streamFor(const Request& head);  // empty when the route keeps bodies
    Answer answerFor(const Request& r);
    bool waitForRelease();  // false when the platform is shutting down

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mu_;
    std::condition_variable released_;
    bool open_ = false;
    bool stopping_ = false;
    std::chrono::milliseconds holdCap_{150000};
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::pair<std::string, std::string>, Opener> streamed_;
    Handler fallback_;
    std::vector<std::shared_ptr<const Request>> requests_;
    bool recordBodies_ = true;
    int tlsTurnedAway_ = 0;
    std::list<Connection> connections_;
};

// A loopback port where nothing listens: connections to it are refused.
int closedPort();

}  // namespace pindra::testing
