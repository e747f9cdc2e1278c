#pragma once
// A Mem0 stand-in for the memory benchmarks: a separate process (so its
// buffers do not count towards the measured peak memory) that accepts every
// POST, reads the whole body, waits a fixed delay and answers 200 with an
// event ID. One thread per connection, like a real server under load. For
// every body it reports a receipt (length and hash) back through a pipe, so
// a benchmark can check that each byte arrived exactly once.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pindra::bench {

// What arrived in one request body.
struct Receipt {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator<(const Receipt& o) const { return size != o.size ? size < o.size : hash < o.hash; }
    bool operator==(const Receipt& o) const { return size == o.size && hash == o.hash; }
};

// A hash of bytes that arrive in pieces, eight bytes at a time, so that the
// stand-in needs no copy of the body.
class BodyHash {
public:
    void add(const char* p, size_t n) {
        size_ += n;
        while (n > 0 && filled_ > 0) {  // complete a word begun in an earlier piece
            word_[filled_++] = *p++;
            --n;
            if (filled_ == sizeof word_) mix();
        }
        for (; n >= sizeof word_; p += sizeof word_, n -= sizeof word_) {
            std::memcpy(word_, p, sizeof word_);
            mix();
        }
        std::memcpy(word_, p, n);
        filled_ = n;
    }
    Receipt finish() {
        if (filled_ > 0) {
            std::memset(word_ + filled_, 0, sizeof word_ - filled_);
            mix();
        }
        return {size_, hash_ ^ size_};
    }

private:
    void mix() {
        uint64_t w;
        std::memcpy(&w, word_, sizeof w);
        hash_ = (hash_ ^ w) * 0x9E3779B97F4A7C15ull;
        hash_ ^= hash_ >> 29;
        filled_ = 0;
    }
    uint64_t hash_ = 0xCBF29CE484222325ull;
    uint64_t size_ = 0;
    char word_[8] = {};
    size_t filled_ = 0;
};

inline Receipt receiptOf(std::string_view body) {
    BodyHash h;
    h.add(body.data(), body.size());
    return h.finish();
}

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
        int receipts[2];
        if (::pipe(receipts) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(receipts[0]);
            const int out = receipts[1];
            for (;;) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                std::thread([c, delay, out] { serve(c, delay, out); }).detach();
            }
        }
        ::close(fd);
        ::close(receipts[1]);
        receipts_ = receipts[0];
        ::fcntl(receipts_, F_SETFL, O_NONBLOCK);
    }
    ~Mem0StandIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(receipts_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Receipts of the bodies received since the last call. A body's receipt
    // is sent before it is answered, so after the answers they are all here.
    std::vector<Receipt> takeReceipts() {
        std::vector<Receipt> out;
        Receipt r;
        while (::read(receipts_, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) out.push_back(r);
        return out;
    }

private:
    static void serve(int c, std::chrono::milliseconds delay, int receipts) {
        std::string head;
        char tmp[1 << 16];
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            ssize_t n = ::read(c, tmp, sizeof tmp);
            if (n <= 0) {
                ::close(c);
                return;
            }
            head.append(tmp, static_cast<size_t>(n));
            headEnd = head.find("\r\n\r\n");
        }
        BodyHash hash;
        hash.add(head.data() + headEnd + 4, head.size() - headEnd - 4);
        size_t received = head.size() - headEnd - 4;
        head.resize(headEnd);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto p = head.find("content-length:");
        size_t need = p == std::string::npos ? 0 : std::strtoull(head.c_str() + p + 15, nullptr, 10);
        while (received < need) {
            ssize_t n = ::read(c, tmp, std::min(sizeof tmp, need - received));
            if (n <= 0) break;
            hash.add(tmp, static_cast<size_t>(n));
            received += static_cast<size_t>(n);
        }
        const Receipt r = hash.finish();
        ::write(receipts, &r, sizeof r);  // atomic: far below PIPE_BUF
        std::this_thread::sleep_for(delay);
        const std::string body = R"({"results":[{"event_id":"ev-bench"}]})";
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
        ::write(c, resp.data(), resp.size());
        ::close(c);
    }

    int port_ = 0;
    pid_t pid_ = -1;
    int receipts_ = -1;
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
