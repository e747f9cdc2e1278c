#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pindra::httptest {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int listenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::vector<std::string> SeenRequest::namesLike(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) out.push_back(k);
    }
    return out;
}

TestServer::TestServer() {
    handler_ = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
        SeenRequest s;
        s.method = req.method;
        s.path = req.path;
        s.target = req.target;
        for (const auto& [k, v] : req.headers) {
            // The server adds these itself; they were not on the wire.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            s.headers.emplace_back(k, v);
        }
        s.body = req.body;
        Handler h;
        {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
            h = handler_;
        }
        h(req, res);
    };
    for (const char* pattern : {".*"}) {
        server_.Get(pattern, record);
        server_.Post(pattern, record);
        server_.Put(pattern, record);
        server_.Patch(pattern, record);
        server_.Delete(pattern, record);
        server_.Options(pattern, record);
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind test server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    server_.stop();
    thread_.join();
}

void TestServer::handle(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
}

std::vector<SeenRequest> TestServer::requests() {
    std::lock_guard lock(mu_);
    return seen_;
}

SeenRequest TestServer::last() {
    std::lock_guard lock(mu_);
    if (seen_.empty()) throw std::runtime_error("no request received");
    return seen_.back();
}

size_t TestServer::count() {
    std::lock_guard lock(mu_);
    return seen_.size();
}

RawServer::RawServer(std::string reply, std::chrono::milliseconds hold) : reply_(std::move(reply)), hold_(hold) {
    fd_ = listenLoopback(port_);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // Read the request head (and a small body) before answering.
            std::string in;
            char buf[4096];
            while (in.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 1000) <= 0) break;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mu_);
                last_ = in;
            }
            size_t off = 0;
            while (off < reply_.size()) {
                ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            auto until = std::chrono::steady_clock::now() + hold_;
            while (!stop_ && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(c);
        }
    });
}

std::string RawServer::lastRequest() {
    std::lock_guard lock(mu_);
    return last_;
}

RawServer::~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/pindra-stderr-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

std::string StderrCapture::finish() {
    if (!done_) {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text_ = ss.str();
        ::unlink(path_.c_str());
        done_ = true;
    }
    return text_;
}

StderrCapture::~StderrCapture() { finish(); }

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

EnvVar::~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

int closedPort() {
    int port = 0;
    int fd = listenLoopback(port);
    ::close(fd);  // bound but never listening: connections are refused
    return port;
}

std::string base64URLDecode(const std::string& s) {
    std::string std64 = s;
    for (auto& c : std64) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (std64.size() % 4) std64 += '=';
    std::string out(std64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(std64.data()), static_cast<int>(std64.size()));
    if (n < 0) throw std::runtime_error("bad base64");
    size_t pad = 0;
    if (!std64.empty() && std64.back() == '=') pad++;
    if (std64.size() > 1 && std64[std64.size() - 2] == '=') pad++;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string hmacSHA256(const std::string& key, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace pindra::httptest
