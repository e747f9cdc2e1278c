#pragma once
// Shared pieces of the memory library tests: a loopback HTTP server, a fake
// `openclaw` program put first on PATH, and stderr capture.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "httpclient/api.h"

namespace pindra::memtest {

// cpp-httplib server on 127.0.0.1 with an ephemeral port, stopped on scope exit.
class LoopbackServer {
public:
    httplib::Server svr;

    void start() {
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackServer() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::thread thread_;
};

// A loopback port with nothing listening on it (bound once, then closed).
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A request as the server saw it.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::map<std::string, std::string> params;
    std::chrono::steady_clock::time_point at;
};

class Recorder {
public:
    void add(const httplib::Request& req) {
        Seen s{req.method, req.path, req.body, {}, {}, std::chrono::steady_clock::now()};
        for (const auto& [k, v] : req.headers) {
            std::string lk = k;
            for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            s.headers[lk] = v;
        }
        for (const auto& [k, v] : req.params) s.params[k] = v;
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(s));
    }
    std::vector<Seen> all() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    size_t count() const {
        std::lock_guard lock(mu_);
        return seen_.size();
    }

private:
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
};

// An inner-API client against the loopback server, signing its own tokens.
inline std::unique_ptr<httpclient::APIClient> apiClientFor(const std::string& baseURL) {
    httpclient::APIClientConfig c;
    c.BaseURL = baseURL;
    c.AccessKey = "12_app-1_online";
    c.SecretKey = "test-secret";
    c.AppID = "app-1";
    c.TenantID = 12;
    return httpclient::NewAPIClient(c);
}

// Sets an environment variable for the scope, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// stderr of a block of code (the library writes it with write(2)).
inline std::string captureStderr(const std::function<void()>& fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

// The fake openclaw: records its arguments (NUL-separated), working
// directory and standard input next to $FAKE_OPENCLAW_LOG, then behaves as
// $FAKE_OPENCLAW_MODE says: ok (prints and exits 0), fail (prints, exits 2),
// hang (sleeps with a child holding stdout), detach (exits 0 at once, leaving
// a child that holds stdout open), signal-N (kills itself with signal N).
inline constexpr const char* kFakeOpenclaw = R"(#!/bin/sh
log="${FAKE_OPENCLAW_LOG:-/dev/null}"
: > "$log"
for a in "$@"; do printf '%s\0' "$a" >> "$log"; done
pwd > "$log.cwd"
cat > "$log.stdin"
case "$FAKE_OPENCLAW_MODE" in
  fail) echo "config is invalid"; echo "openclaw: bad value" >&2; exit 2 ;;
  hang) sleep 60 & echo $! > "$log.child"; echo "starting"; wait ;;
  detach) sleep 60 & echo $! > "$log.child"; echo "done"; exit 0 ;;
  signal-*) kill -"${FAKE_OPENCLAW_MODE#signal-}" $$ ;;
  *) echo "updated"; exit 0 ;;
esac
)";

}  // namespace pindra::memtest
