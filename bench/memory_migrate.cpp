// MigrateAll on 20 agents holding 60 MiB of Markdown (one agent of 12 MiB,
// so it is chunked) against a Mem0 stand-in that answers after 200 ms, for
// ordinary text and for text of which about 40% of the bytes need escaping.
// Reports the wall time and its ratio to one upload of the largest chunk in
// the same run, and the peak memory growth relative to the text; fails when
// the stand-in did not receive every body exactly once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "httpclient/http_client.h"
#include "memory/migrate.h"
#include "memory_standin.h"

namespace {

using namespace pindra;

constexpr size_t kTotal = 60u * 1024 * 1024;
constexpr size_t kBigAgent = 12u * 1024 * 1024;

enum class Kind { Ordinary, EscapeHeavy };

// Markdown notes; escape-heavy notes are mostly markup, quotes, paths and
// tabs, each of which is written as an escape.
std::string markdown(size_t size, unsigned seed, Kind kind) {
    static const char* words[] = {"memory", "agent", "user", "prefers", "项目", "notes", "deadline", "context", "plan"};
    static const char* markup[] = {"<b>", "\"q\"", "&amp;", "\\path\\x", "\t", "</i>", "<&>", "x"};
    const bool heavy = kind == Kind::EscapeHeavy;
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 256);
    for (unsigned line = 0; out.size() < size; ++line) {
        out += line % 40 == 0 ? "- <b>tip</b> & " : "- ";
        int n = 5 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            out += heavy ? markup[rng() % 8] : words[rng() % 9];
            out += ' ';
        }
        out += "\n";
    }
    out.resize(size);
    out.back() = '.';  // nothing to trim at either end
    return out;
}

double escapedShare(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += std::string_view("<>&\"\\\t\n").find(c) != std::string_view::npos;
    return static_cast<double>(n) / static_cast<double>(text.size());
}

struct Fixture {
    std::filesystem::path root;
    std::vector<memory::AgentMemoryFiles> agents;
    size_t totalBytes = 0;
    double escaped = 0;
    std::vector<bench::Receipt> expected;  // one per chunk body, sorted
    std::string largestAgent;
    std::string largestChunk;

    explicit Fixture(Kind kind) {
        root = std::filesystem::temp_directory_path() /
               ("pindra-bench-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(kind)));
        std::filesystem::create_directories(root);
        size_t rest = (kTotal - kBigAgent) / 19;
        for (int i = 0; i < 20; ++i) {
            const std::string id = "agent-" + std::to_string(i);
            size_t size = i == 0 ? kBigAgent : rest;
            auto dir = root / id;
            std::filesystem::create_directories(dir / "memory");
            // Two files per agent.
            std::string a = markdown(size / 2, i * 2, kind);
            std::string b = markdown(size - size / 2, i * 2 + 1, kind);
            std::ofstream(dir / "MEMORY.md") << a;
            std::ofstream(dir / "memory" / "notes.md") << b;
            agents.push_back({id, {(dir / "MEMORY.md").string(), (dir / "memory/notes.md").string()}});
            totalBytes += size;
            if (i == 1) escaped = escapedShare(a);
            // What the stand-in must see: the bodies of the merged text's
            // chunks (the cut rules have tests of their own).
            const std::string merged = a + std::string(memory::kFileSeparator) + b;
            std::vector<std::string_view> chunks = {merged};
            if (merged.size() > memory::kChunkThreshold) chunks = memory::splitByLines(merged, memory::kMaxChunkSize);
            for (std::string_view c : chunks) {
                expected.push_back(bench::receiptOf(memory::mem0RequestBody(id, c)));
                if (c.size() > largestChunk.size()) {
                    largestChunk = c;
                    largestAgent = id;
                }
            }
        }
        std::sort(expected.begin(), expected.end());
    }
    ~Fixture() { std::filesystem::remove_all(root); }
};

Fixture& fixture(Kind kind) {
    static std::map<Kind, std::unique_ptr<Fixture>> made;
    auto& f = made[kind];
    if (!f) f = std::make_unique<Fixture>(kind);
    return *f;
}

// Runs fn with standard error sent to /dev/null: the library logs each step.
template <class F>
void quietly(F fn) {
    int saved = ::dup(2);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    fn();
    ::dup2(saved, 2);
    ::close(devnull);
    ::close(saved);
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void bmMigrateAll20Agents60Mb(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    Fixture& fx = fixture(kind);
    bench::Mem0StandIn standIn(std::chrono::milliseconds(200));
    // libcurl's libraries are loaded once per process: not part of any
    // migration's growth (a whole-process measurement counts them).
    httpclient::prepareTransport();
    long long peakGrowth = 0;
    double wall = 0;
    size_t bodies = 0;
    for (auto _ : state) {
        memory::MigrationResult result;
        ::malloc_trim(0);  // what earlier runs freed must not hide this run's growth
        long long before = bench::readStatusKB("VmRSS:");
        bench::resetPeakRSS();
        const auto start = std::chrono::steady_clock::now();
        quietly([&] { result = memory::migrateAll(fx.agents, standIn.url(), "bench-key", false); });
        wall += seconds(std::chrono::steady_clock::now() - start);
        peakGrowth = std::max(peakGrowth, bench::readStatusKB("VmHWM:") - before);
        for (const auto& a : result.agents) {
            if (!a.error.empty()) state.SkipWithError(a.error.c_str());
        }
        std::vector<bench::Receipt> got = standIn.takeReceipts();
        bodies = got.size();
        std::sort(got.begin(), got.end());
        if (got != fx.expected) {
            state.SkipWithError(("the " + std::to_string(got.size()) + " bodies the stand-in received are not the " +
                                 std::to_string(fx.expected.size()) + " expected ones, each once")
                                    .c_str());
        }
    }
    // The yardstick: one upload of the largest chunk, the slowest single task.
    double single = 0;
    constexpr int kSingleRuns = 3;
    for (int i = 0; i < kSingleRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto out = memory::uploadMemory(standIn.url(), "bench-key", fx.largestAgent, fx.largestChunk, false);
        single += seconds(std::chrono::steady_clock::now() - start);
        if (!out) state.SkipWithError(out.error().text().c_str());
    }
    standIn.takeReceipts();
    const double text = static_cast<double>(fx.totalBytes);
    state.SetLabel(kind == Kind::Ordinary ? "ordinary text" : "escape-heavy text");
    state.counters["text_MiB"] = text / (1024 * 1024);
    state.counters["bodies_checked"] = static_cast<double>(bodies);
    state.counters["escaped_share"] = fx.escaped;
    state.counters["peak_growth_MiB"] = static_cast<double>(peakGrowth) / (1024 * 1024);
    state.counters["peak_over_text"] = static_cast<double>(peakGrowth) / text;
    state.counters["single_upload_ms"] = single / kSingleRuns * 1000;
    state.counters["wall_over_single"] = (wall / static_cast<double>(state.iterations())) / (single / kSingleRuns);
}
BENCHMARK(bmMigrateAll20Agents60Mb)
    ->Arg(static_cast<int>(Kind::Ordinary))
    ->Arg(static_cast<int>(Kind::EscapeHeavy))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
