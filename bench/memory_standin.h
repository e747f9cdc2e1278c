#pragma once
// A Mem0 stand-in for the memory benchmarks: a separate process (so its
// buffers do not count towards the measured peak memory) that accepts every
// POST, reads the whole body, waits a fixed delay and answers 200 with an
// event ID. One thread per connection, like a real server under load.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace pindra::bench {

class Mem0StandIn {
public:
    explicit Mem0StandIn(std::chrono::milliseconds delay) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 256);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                std::thread([c, delay] { serve(c, delay); }).detach();
            }
        }
        ::close(fd);
    }
    ~Mem0StandIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static void serve(int c, std::chrono::milliseconds delay) {
        std::string head;
        char tmp[1 << 16];
        size_t headEnd = std::string::npos;
        size_t received = 0;
        while (headEnd == std::string::npos) {
            ssize_t n = ::read(c, tmp, sizeof tmp);
            if (n <= 0) {
                ::close(c);
                return;
            }
            head.append(tmp, static_cast<size_t>(n));
            headEnd = head.find("\r\n\r\n");
        }
        received = head.size() - headEnd - 4;
        head.resize(headEnd);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto p = head.find("content-length:");
        size_t need = p == std::string::npos ? 0 : std::strtoull(head.c_str() + p + 15, nullptr, 10);
        while (received < need) {  // the body is read and dropped
            ssize_t n = ::read(c, tmp, sizeof tmp);
            if (n <= 0) break;
            received += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(delay);
        const std::string body = R"({"results":[{"event_id":"ev-bench"}]})";
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        ::write(c, resp.data(), resp.size());
        ::close(c);
    }

    int port_ = 0;
    pid_t pid_ = -1;
};

// Peak resident memory since the last reset, in bytes.
inline void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline long long readStatusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long long v = 0;
    std::string unit;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v * 1024;
        }
        std::getline(in, unit);
    }
    return 0;
}

}  // namespace pindra::bench
