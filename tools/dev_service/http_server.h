#pragma once
// The HTTP server under the dev service: httplib's routing and answers, with
// connections served here. Each connection has a thread of its own (up to a
// bound, see connection_pool.h); the request head is read and checked here
// against its limits and its time-out before httplib parses it, and the body
// is read under a time-out per pause, so that a slow or stalled client holds
// nothing but its own connection.
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <httplib.h>

#include "request_head.h"

namespace devsvc {

struct ConnectionLimits {
    HeadLimits head;
    std::chrono::seconds headTimeout{10};  // from the first byte of a head to its end
    std::chrono::seconds bodyTimeout{10};  // longest pause while a body is read
    std::size_t threads = 32;              // connection threads started up front
    std::size_t connections = 256;         // connections served at once
};

class HttpServer : public httplib::Server {
public:
    HttpServer();
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void configure(const ConnectionLimits& limits);

    // httplib listens with a backlog of 5 connections: a burst of new callers
    // beyond that is turned away by the kernel ("connection reset by peer").
    // Listening again on the bound socket raises the backlog.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

    // Routes added here are remembered, so that a known path called with
    // another method answers 405 (see allowedMethods). Catch-all routes are
    // added with httplib::Server's own functions.
    template <class H> HttpServer& Get(const std::string& pattern, H h) {
        httplib::Server::Get(pattern, std::move(h));
        return remember("GET", pattern);
    }
    template <class H> HttpServer& Post(const std::string& pattern, H h) {
        httplib::Server::Post(pattern, std::move(h));
        return remember("POST", pattern);
    }
    template <class H> HttpServer& Put(const std::string& pattern, H h) {
        httplib::Server::Put(pattern, std::move(h));
        return remember("PUT", pattern);
    }
    template <class H> HttpServer& Patch(const std::string& pattern, H h) {
        httplib::Server::Patch(pattern, std::move(h));
        return remember("PATCH", pattern);
    }
    template <class H> HttpServer& Delete(const std::string& pattern, H h) {
        httplib::Server::Delete(pattern, std::move(h));
        return remember("DELETE", pattern);
    }
    template <class H> HttpServer& Options(const std::string& pattern, H h) {
        httplib::Server::Options(pattern, std::move(h));
        return remember("OPTIONS", pattern);
    }
    // The methods of the remembered routes matching path ("GET" brings "HEAD").
    std::vector<std::string> allowedMethods(const std::string& path) const;

    // Called for every answer just before it is written, as httplib's own.
    HttpServer& set_post_routing_handler(Handler handler);
    // Fills the answer to a request refused before httplib saw it (its head
    // over a limit or not in time); the request has the method and path as
    // far as they arrived. The answer is then written and logged through the
    // post-routing handler.
    void setRefusalHandler(std::function<void(const httplib::Request&, httplib::Response&, const Refusal&)> h) {
        refusal_ = std::move(h);
    }

    // Connections stop waiting for their clients: requests being handled
    // finish, every wait for a client ends and closes the connection. For the
    // stop, before stop().
    void halt();

private:
    bool process_and_close_socket(socket_t sock) override;

    HttpServer& remember(const char* method, const std::string& pattern);

    ConnectionLimits limits_;
    int haltFd_ = -1;
    std::vector<std::pair<std::string, std::regex>> routes_;
    Handler postRouting_;
    std::function<void(const httplib::Request&, httplib::Response&, const Refusal&)> refusal_;
};

// Whether reading the request now being handled on this thread ran out of
// time (a stalled body); its connection closes after the answer.
bool requestReadTimedOut();

}  // namespace devsvc
