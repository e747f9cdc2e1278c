// Cost of rendering a large SELECT result: 100,000 rows x 8 columns (strings,
// integers, floats, nulls, booleans; about 20 MB of answer body), from the
// HTTP body to the final text, in text mode and in both JSON forms; and the
// whole `db sql` process against a loopback server serving that body (wall
// time and peak resident memory of the child).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formatter/formatter.h"
#include "httpclient/api.h"
#include "json/numbers.h"
#include "json/record.h"
#include "types/db.h"

extern char** environ;

namespace {

using pindra::Status;
using pindra::types::SQLExecuteResult;

constexpr int kRows = 100000;

std::string makeRows() {
    std::string rows;
    rows.reserve(kRows * 200);
    rows.push_back('[');
    char buf[512];
    for (int i = 0; i < kRows; ++i) {
        if (i > 0) rows.push_back(',');
        const double score = i * 0.37 + 0.5;
        const bool active = i % 3 == 0;
        std::string note = i % 5 == 0 ? "null" : "\"note " + std::to_string(i) + " 备注 <b>\"";
        std::string balance = i % 2 == 1 ? std::to_string(static_cast<long long>(i) * 100)
                                         : pindra::json::formatNumber(i * 1.25);
        int n = std::snprintf(buf, sizeof buf,
                              "{\"id\":%d,\"name\":\"user_%d\",\"email\":\"user%d@example.com\",\"score\":%s,"
                              "\"active\":%s,\"note\":%s,\"created_at\":\"2026-12-15T10:%02d:%02d+08:00\","
                              "\"balance\":%s}",
                              i, i, i, pindra::json::formatNumber(score).c_str(), active ? "true" : "false",
                              note.c_str(), (i / 60) % 60, i % 60, balance.c_str());
        rows.append(buf, static_cast<size_t>(n));
    }
    rows.push_back(']');
    return rows;
}

// The answer body of the SQL endpoint; with `withDML` a second result makes
// the JSON output take its multi-result form.
std::string makeBody(bool withDML) {
    pindra::types::ExecSQLData data;
    data.Results.emplace();
    data.Results->push_back({"SELECT", makeRows(), std::nullopt, kRows});
    if (withDML) data.Results->push_back({"DML", "", 1, std::nullopt});
    std::string env;
    pindra::json::Writer w(env);
    w.beginObject().key("status_code").string("0").key("error_msg").string("").key("data");
    pindra::json::write(w, data);
    w.endObject();
    return env;
}

const std::string& body(bool withDML) {
    static const std::string single = makeBody(false);
    static const std::string multi = makeBody(true);
    return withDML ? multi : single;
}

// The body as the inner-API client holds it once received: a buffer of its
// own, which reading the rows in place changes. Made outside the timing.
std::shared_ptr<std::string> received(benchmark::State& state, const std::string& b) {
    state.PauseTiming();
    auto buffer = std::make_shared<std::string>(b);
    state.ResumeTiming();
    return buffer;
}

// What RunSQL does with the answer body: the envelope, then its data, the
// rows decoded where they arrived.
std::vector<SQLExecuteResult> decodeBody(const std::shared_ptr<std::string>& buffer) {
    auto env = pindra::httpclient::decodeAPIResponse(*buffer);
    if (!env.ok()) std::abort();
    pindra::types::ExecSQLData data;
    if (pindra::json::readKeeping(buffer, env->Data, data)) std::abort();
    return std::move(*data.Results);
}

// The envelope alone (the inner-API client's share of the work).
void BM_DecodeEnvelope(benchmark::State& state) {
    const std::string& b = body(false);
    for (auto _ : state) benchmark::DoNotOptimize(pindra::httpclient::decodeAPIResponse(b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_DecodeEnvelope)->Unit(benchmark::kMillisecond);

// The envelope's data into the SQL records: rows decoded in the body
// (keep=1, what the tool does) or copied out of it (keep=0).
void BM_DecodeData(benchmark::State& state) {
    const bool keep = state.range(0) != 0;
    const std::string& b = body(false);
    auto env = pindra::httpclient::decodeAPIResponse(b);
    const size_t offset = static_cast<size_t>(env->Data.data() - b.data());
    const size_t size = env->Data.size();
    for (auto _ : state) {
        auto buffer = received(state, b);
        const std::string_view data(buffer->data() + offset, size);
        pindra::types::ExecSQLData records;
        Status st = keep ? pindra::json::readKeeping(buffer, data, records) : pindra::json::read(data, records);
        if (st) std::abort();
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeData)->ArgNames({"keep"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DecodeBody(benchmark::State& state) {
    const std::string& b = body(false);
    for (auto _ : state) benchmark::DoNotOptimize(decodeBody(received(state, b)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_DecodeBody)->Unit(benchmark::kMillisecond);

void BM_FormatOnly(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const auto results = decodeBody(std::make_shared<std::string>(body(multi)));
    size_t outSize = 0;
    for (auto _ : state) {
        std::string out = pindra::formatter::Format(results, asJSON);
        outSize = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["out_MB"] = static_cast<double>(outSize) / 1e6;
}
BENCHMARK(BM_FormatOnly)
    ->ArgNames({"json", "multi"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// HTTP body to final text: envelope, data, rendering.
void BM_BodyToText(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const std::string& b = body(multi);
    for (auto _ : state) {
        auto results = decodeBody(received(state, b));
        std::string out = pindra::formatter::Format(results, asJSON);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_BodyToText)
    ->ArgNames({"json", "multi"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// A minimal HTTP/1.1 server on 127.0.0.1 answering every request with one
// fixed JSON body, for the whole-process measurement.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string& answerBody) {
        head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(answerBody.size()) + "\r\nConnection: close\r\n\r\n";
        body_ = &answerBody;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string req;
            char buf[8192];
            size_t need = std::string::npos;
            while (need == std::string::npos || req.size() < need) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
                size_t end = req.find("\r\n\r\n");
                if (need == std::string::npos && end != std::string::npos) {
                    size_t cl = 0;
                    size_t at = req.find("Content-Length: ");
                    if (at != std::string::npos && at < end) cl = std::strtoul(req.c_str() + at + 16, nullptr, 10);
                    need = end + 4 + cl;
                }
            }
            sendAll(c, head_.data(), head_.size());
            sendAll(c, body_->data(), body_->size());
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    }
    static void sendAll(int c, const char* p, size_t n) {
        while (n > 0) {
            ssize_t k = ::send(c, p, n, MSG_NOSIGNAL);
            if (k <= 0) return;
            p += k;
            n -= static_cast<size_t>(k);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::string head_;
    const std::string* body_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ChildRun {
    int status = -1;
    long maxRssKB = 0;  // 0 when /usr/bin/time is not there to tell
    double cpuSeconds = 0;
};

// The peak resident size of a child cannot be taken from wait4(): it also
// counts this (large) process's pages from before the exec. /usr/bin/time
// starts from a small process, so its figure is the tool's own.
const char* kTimeTool = "/usr/bin/time";

// Runs the tool with stdout into outPath (or /dev/null) and waits for it.
ChildRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env, const char* outPath) {
    std::vector<char*> argv;
    std::string prog = PINDRA_CLI_PATH;
    const bool timed = ::access(kTimeTool, X_OK) == 0;
    char rssFile[] = "/tmp/db_bench_rssXXXXXX";
    std::string timeTool = kTimeTool, fmt = "-f", fmtValue = "%M %U %S", outFlag = "-o", rssPath;
    if (timed) {
        int fd = ::mkstemp(rssFile);
        ::close(fd);
        rssPath = rssFile;
        for (std::string* s : {&timeTool, &fmt, &fmtValue, &outFlag, &rssPath}) argv.push_back(s->data());
    }
    argv.push_back(prog.data());
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (timed) {
        if (FILE* f = std::fopen(rssPath.c_str(), "r")) {
            double user = 0, sys = 0;
            if (std::fscanf(f, "%ld %lf %lf", &run.maxRssKB, &user, &sys) == 3) run.cpuSeconds = user + sys;
            std::fclose(f);
        }
        ::unlink(rssPath.c_str());
    }
    return run;
}

void BM_ProcessDbSQL(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const std::string& b = body(multi);
    LoopbackServer server(b);
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "FORCE_AUTHN_INNERAPI_DOMAIN=" + server.url(),
        "FORCE_TOKEN_FILE_PATH=/nonexistent/token",
        "FORCE_AUTHN_ACCESS_KEY=1_benchapp_online",
        "FORCE_AUTHN_ACCESS_SECRET=bench",
    };
    std::vector<std::string> args = {"db", "sql", "SELECT * FROM big"};
    if (asJSON) args.push_back("--json");

    // One checked run first: the tool must succeed and print something.
    char tmpl[] = "/tmp/db_bench_outXXXXXX";
    int tfd = ::mkstemp(tmpl);
    ::close(tfd);
    ChildRun check = runTool(args, env, tmpl);
    struct stat st{};
    ::stat(tmpl, &st);
    ::unlink(tmpl);
    if (check.status != 0 || st.st_size == 0) {
        state.SkipWithError("the tool failed against the loopback server");
        return;
    }

    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ChildRun r = runTool(args, env, "/dev/null");
        auto t1 = std::chrono::steady_clock::now();
        if (r.status != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
        peak = std::max(peak, r.maxRssKB);
        cpu += r.cpuSeconds;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
    state.counters["out_MB"] = static_cast<double>(st.st_size) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["child_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["rss_per_body"] = static_cast<double>(peak) * 1024.0 / static_cast<double>(b.size());
}
BENCHMARK(BM_ProcessDbSQL)
    ->ArgNames({"json", "multi"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
