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
// holds the answer DELAY ms and keeps the body. Both ports are the tests'
// fake platform, which receives the way a server built for large uploads
// does (one thread per connection, each body into memory reserved from its
// Content-Length), so that on a machine shared with the tool its own cost
// stays small next to the tool's.
//
//   bench-server --answers DIR [--mem0-delay-ms 200]
// Listens on unused loopback ports and prints the URL of the services on the
// first line and that of the Mem0 stand-in on the second.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testlib/fake_platform.h"

namespace {

using pindra::testing::Answer;
using pindra::testing::FakePlatform;
using pindra::testing::Request;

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

// Writes the bodies the Mem0 stand-in received into dir (body-<n>.json) and
// forgets them: their count, or -1 when a file cannot be written. The script
// asks between runs, while nothing is being uploaded.
long dumpBodies(FakePlatform& mem0, const std::string& dir) {
    const std::vector<Request> received = mem0.requestsTo("/v1/memories/");
    mem0.clear();
    for (size_t i = 0; i < received.size(); ++i) {
        std::ofstream out(dir + "/body-" + std::to_string(i) + ".json", std::ios::binary);
        out.write(received[i].body.data(), static_cast<std::streamsize>(received[i].body.size()));
        if (!out.flush()) return -1;
    }
    return static_cast<long>(received.size());
}

std::string describe(const Request& req) {
    std::string out = req.method + " " + req.target + "\n";
    for (const auto& [name, value] : req.headers) out += name + ": " + value + "\n";
    return out + "\n" + req.body;
}

// The app in /v1/app/<app>/stravik/<action>, when the path has that form.
std::string appOf(std::string_view path, std::string_view action) {
    constexpr std::string_view prefix = "/v1/app/";
    const std::string suffix = "/stravik/" + std::string(action);
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
        path.substr(path.size() - suffix.size()) != suffix) {
        return "";
    }
    std::string_view app = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return app.find('/') == std::string_view::npos ? std::string(app) : "";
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
    std::mutex lastMu;
    std::string lastSQL;

    try {
        // The platform keeps what it receives: the bodies are the record.
        FakePlatform mem0;
        Answer event = Answer::json(R"({"results":[{"event_id":"ev-bench"}]})");
        event.delay = std::chrono::milliseconds(delayMs);
        mem0.on("POST", "/v1/memories/", event);

        FakePlatform services;
        services.recordBodies(false);
        // The app is part of the path, so the services are found by form.
        services.otherwise([&](const Request& req) {
            if (req.method != "POST") return Answer::text(404, "no route");
            if (const std::string app = appOf(req.path, "sql"); !app.empty()) {
                {
                    std::lock_guard<std::mutex> lock(lastMu);
                    lastSQL = describe(req);
                }
                const std::string_view body = answers.get(app);
                if (body.empty()) {
                    Answer missing = Answer::envelope("404", "no answer file for this app", "null");
                    missing.status = 404;
                    return missing;
                }
                Answer found;
                found.borrowedBody = body;  // mapped until the process ends
                return found;
            }
            if (!appOf(req.path, "execution/report").empty()) return Answer::data("{}");
            return Answer::text(404, "no route");
        });
        services.on("GET", "/__bench/sql/last-request", [&](const Request&) {
            std::lock_guard<std::mutex> lock(lastMu);
            return Answer::text(200, lastSQL);
        });
        services.on("POST", "/__bench/mem0/dump", [&](const Request& req) {
            const long n = dumpBodies(mem0, req.body);
            return Answer::text(n < 0 ? 500 : 200, std::to_string(n) + "\n");
        });

        std::printf("%s\n%s\n", services.url().c_str(), mem0.url().c_str());
        std::fflush(stdout);
        for (;;) ::pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-server: %s\n", e.what());
        return 1;
    }
}
