#pragma once
// Fixtures of the HTTP client tests: a real HTTP server on 127.0.0.1 that
// records what it received, a raw TCP responder for replies a regular
// server will not produce, stderr capture, and environment overrides.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pindra::httptest {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names as on the wire
    std::string body;

    // Values of all headers whose name equals `name` exactly.
    std::vector<std::string> exact(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : headers) {
            if (k == name) out.push_back(v);
        }
        return out;
    }
    // Names equal to `name` without regard to letter case.
    std::vector<std::string> namesLike(const std::string& name) const;
};

class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Handles every method on every path with `h` (default: 200 {}).
    void handle(Handler h);
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::vector<SeenRequest> requests();
    SeenRequest last();
    size_t count();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<SeenRequest> seen_;
    Handler handler_;
};

// Accepts connections and answers each with the same raw bytes, then closes
// (optionally after `hold`), whatever the request.
class RawServer {
public:
    explicit RawServer(std::string reply, std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    ~RawServer();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The head of the last request received, as raw bytes.
    std::string lastRequest();

private:
    std::mutex mu_;
    std::string last_;
    int fd_ = -1;
    int port_ = 0;
    std::string reply_;
    std::chrono::milliseconds hold_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Redirects file descriptor 2 to a temporary file for its lifetime.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    // Restores stderr (if still captured) and returns what was written.
    std::string finish();

private:
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
    std::string text_;
};

// Sets (or with nullopt unsets) an environment variable, restoring it later.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value);
    ~EnvVar();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

std::string base64URLDecode(const std::string& s);
std::string hmacSHA256(const std::string& key, const std::string& data);

}  // namespace pindra::httptest
