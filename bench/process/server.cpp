// The services of the whole-process benchmark (scripts/bench-process.sh), in
// a process of their own so that neither their memory nor their threads are
// counted as the tool's:
//   POST /v1/app/<app>/stravik/sql               the file ANSWERS/<app>.json, as is
//   POST /v1/app/<app>/stravik/execution/report  a plain success answer
// and, for the script:
//   GET  /__bench/sql/last-request   the last SQL request: "METHOD TARGET", its
//                                    headers, an empty line, its body
//   POST /__bench/mem0/dump          writes the Mem0 bodies kept so far into the
//                                    directory named by the request body
//                                    (body-<n>.json), forgets them, answers their count
//
// On a second port, a Mem0 stand-in: POST /v1/memories/ reads the whole body,
// holds the answer DELAY ms and keeps the body. It receives the way a
// server built for large uploads does (one thread per connection, large
// reads into a buffer sized from Content-Length), so that on a machine shared
// with the tool its own cost stays small next to the tool's.
//
//   bench-server --answers DIR [--mem0-delay-ms 200]
// Listens on unused loopback ports and prints the URL of the services on the
// first line and that of the Mem0 stand-in on the second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kJSON = "application/json";

// Answer files are mapped once and sent straight from the page cache.
class AnswerFiles {
public:
    explicit AnswerFiles(std::string dir) : dir_(std::move(dir)) {}

    // Empty when there is no such file.
    std::string_view get(const std::string& app) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = mapped_.find(app);
        if (it != mapped_.end()) return it->second;
        std::string_view data = map(dir_ + "/" + app + ".json");
        if (!data.empty()) mapped_[app] = data;
        return data;
    }

private:
    static std::string_view map(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        struct stat st {};
        void* p = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        }
        ::close(fd);
        if (p == MAP_FAILED) return {};
        return {static_cast<const char*>(p), static_cast<size_t>(st.st_size)};
    }

    std::string dir_;
    std::mutex mu_;
    std::map<std::string, std::string_view> mapped_;
};

// What the Mem0 stand-in received, kept until the script asks for it.
class Mem0Bodies {
public:
    void add(std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        bodies_.push_back(std::move(body));
    }
    // Count written, or -1 when a file cannot be written.
    long dump(const std::string& dir) {
        std::vector<std::string> taken;
        {
            std::lock_guard<std::mutex> lock(mu_);
            taken.swap(bodies_);
        }
        for (size_t i = 0; i < taken.size(); ++i) {
            std::ofstream out(dir + "/body-" + std::to_string(i) + ".json", std::ios::binary);
            out.write(taken[i].data(), static_cast<std::streamsize>(taken[i].size()));
            if (!out.flush()) return -1;
        }
        return static_cast<long>(taken.size());
    }

private:
    std::mutex mu_;
    std::vector<std::string> bodies_;
};

std::string describe(const httplib::Request& req) {
    std::string out = req.method + " " + req.target + "\n";
    for (const auto& [name, value] : req.headers) {
        // The library adds the peer's and its own address as headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        out += name + ": " + value + "\n";
    }
    return out + "\n" + req.body;
}

void envelopeError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(R"({"status_code":"404","error_msg":")" + message + R"(","data":null})", kJSON);
}

// One connection to the Mem0 stand-in: requests read whole, answered after
// the delay.
void serveMem0(int c, long delayMs, Mem0Bodies& bodies) {
    std::vector<char> buf(1 << 20);
    std::string pending;  // bytes read past the previous request
    for (;;) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            pending.append(buf.data(), static_cast<size_t>(n));
        }
        std::string head = pending.substr(0, headEnd);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = head.find("content-length:");
        const size_t length = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 15, nullptr, 10);
        std::string body;
        body.reserve(length);
        body.append(pending, headEnd + 4, length);
        pending.erase(0, std::min(pending.size(), headEnd + 4 + length));
        while (body.size() < length) {
            const ssize_t n = ::recv(c, buf.data(), std::min(buf.size(), length - body.size()), 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            body.append(buf.data(), static_cast<size_t>(n));
        }
        bodies.add(std::move(body));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        static const std::string answer = R"({"results":[{"event_id":"ev-bench"}]})";
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(answer.size()) + "\r\n\r\n" + answer;
        if (::send(c, response.data(), response.size(), MSG_NOSIGNAL) < 0) {
            ::close(c);
            return;
        }
    }
}

// Listens for the Mem0 stand-in on an unused loopback port; 0 on failure.
int listenMem0(long delayMs, Mem0Bodies& bodies) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    std::thread([fd, delayMs, &bodies] {
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) std::thread(serveMem0, c, delayMs, std::ref(bodies)).detach();
        }
    }).detach();
    return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    std::string answersDir;
    long delayMs = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--answers") {
            answersDir = argv[i + 1];
        } else if (flag == "--mem0-delay-ms") {
            delayMs = std::stol(argv[i + 1]);
        }
    }
    if (answersDir.empty()) {
        std::fprintf(stderr, "usage: bench-server --answers DIR [--mem0-delay-ms 200]\n");
        return 2;
    }

    AnswerFiles answers(answersDir);
    Mem0Bodies mem0;
    std::mutex lastMu;
    std::string lastSQL;

    httplib::Server svr;

    svr.Post(R"(/v1/app/([^/]+)/stravik/sql)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(lastMu);
            lastSQL = describe(req);
        }
        std::string_view body = answers.get(req.matches[1]);
        if (body.empty()) return envelopeError(res, 404, "no answer file for this app");
        res.set_content_provider(body.size(), kJSON,
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                                 });
    });
    svr.Post(R"(/v1/app/([^/]+)/stravik/execution/report)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status_code":"0","error_msg":"","data":{}})", kJSON);
    });
    svr.Get("/__bench/sql/last-request", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(lastMu);
        res.set_content(lastSQL, "text/plain");
    });
    svr.Post("/__bench/mem0/dump", [&](const httplib::Request& req, httplib::Response& res) {
        const long n = mem0.dump(req.body);
        res.status = n < 0 ? 500 : 200;
        res.set_content(std::to_string(n) + "\n", "text/plain");
    });

    const int port = svr.bind_to_any_port("127.0.0.1");
    const int mem0Port = listenMem0(delayMs, mem0);
    if (port <= 0 || mem0Port <= 0) {
        std::fprintf(stderr, "bench-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("http://127.0.0.1:%d\nhttp://127.0.0.1:%d\n", port, mem0Port);
    std::fflush(stdout);
    return svr.listen_after_bind() ? 0 : 1;
}
