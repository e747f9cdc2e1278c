#pragma once
// A Mem0 stand-in for the memory benchmarks: the fake platform in a separate
// process (so its buffers do not count towards the measured peak memory)
// that answers POST /v1/memories/ after a fixed delay with an event ID. For
// every body it reports a receipt (length and hash) back through a pipe, so
// a benchmark can check that each byte arrived exactly once.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testlib/fake_platform.h"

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
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("Mem0 stand-in: no pipe");
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::runtime_error("Mem0 stand-in: cannot fork");
        }
        if (pid_ == 0) {
            ::close(fds[0]);
            serve(delay, fds[1]);
        }
        ::close(fds[1]);
        receipts_ = fds[0];
        // The child's first message is its port; receipts follow.
        int port = 0;
        if (::read(receipts_, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            stop();
            throw std::runtime_error("Mem0 stand-in did not start");
        }
        port_ = port;
        ::fcntl(receipts_, F_SETFL, O_NONBLOCK);
    }
    ~Mem0StandIn() { stop(); }
    Mem0StandIn(const Mem0StandIn&) = delete;
    Mem0StandIn& operator=(const Mem0StandIn&) = delete;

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
    // The child: serves until it is killed, also when the benchmark dies.
    // Bodies are hashed as they arrive, never stored, so that receiving
    // them costs little next to the migration being measured.
    [[noreturn]] static void serve(std::chrono::milliseconds delay, int out) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        try {
            testing::FakePlatform platform;
            platform.recordBodies(false);
            platform.onStreamed("POST", "/v1/memories/", [delay, out](const testing::Request&) {
                auto hash = std::make_shared<BodyHash>();
                return testing::StreamedBody{
                    [hash](std::string_view piece) { hash->add(piece.data(), piece.size()); },
                    [hash, delay, out](const testing::Request&) {
                        const Receipt r = hash->finish();
                        (void)!::write(out, &r, sizeof r);  // atomic: far below PIPE_BUF
                        testing::Answer a = testing::Answer::json(R"({"results":[{"event_id":"ev-bench"}]})");
                        a.delay = delay;
                        return a;
                    }};
            });
            const int port = platform.port();
            if (::write(out, &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
                for (;;) ::pause();
            }
        } catch (...) {
        }
        ::_exit(1);
    }

    void stop() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(receipts_);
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
