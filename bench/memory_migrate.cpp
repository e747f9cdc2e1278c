// MigrateAll on 20 agents holding 60 MB of Markdown (one agent above 10 MB,
// so it is chunked) against a Mem0 stand-in that answers after 200 ms.
// Reports wall time next to a single upload of the largest chunk, and the
// peak memory growth relative to the total text.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "memory/migrate.h"
#include "memory_standin.h"

namespace {

using namespace pindra;

constexpr size_t kTotal = 60u * 1024 * 1024;
constexpr size_t kBigAgent = 12u * 1024 * 1024;

std::string markdown(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    static const char* words[] = {"memory", "agent", "user", "prefers", "项目", "notes", "deadline", "context", "plan"};
    for (unsigned line = 0; out.size() < size; ++line) {
        out += line % 40 == 0 ? "- <b>tip</b> & " : "- ";
        int n = 5 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            out += words[rng() % 9];
            out += ' ';
        }
        out += "\n";
    }
    out.resize(size);
    out.back() = '.';
    return out;
}

struct Fixture {
    std::filesystem::path root;
    std::vector<memory::AgentMemoryFiles> agents;
    size_t totalBytes = 0;

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("pindra-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        size_t rest = (kTotal - kBigAgent) / 19;
        for (int i = 0; i < 20; ++i) {
            size_t size = i == 0 ? kBigAgent : rest;
            auto dir = root / ("agent-" + std::to_string(i));
            std::filesystem::create_directories(dir / "memory");
            // Two files per agent.
            std::string a = markdown(size / 2, i * 2);
            std::string b = markdown(size - size / 2, i * 2 + 1);
            std::ofstream(dir / "MEMORY.md") << a;
            std::ofstream(dir / "memory" / "notes.md") << b;
            agents.push_back({"agent-" + std::to_string(i), {(dir / "MEMORY.md").string(), (dir / "memory/notes.md").string()}});
            totalBytes += size;
        }
    }
    ~Fixture() { std::filesystem::remove_all(root); }
};

void BM_MigrateAll_20Agents_60MB(benchmark::State& state) {
    static Fixture fx;
    bench::Mem0StandIn standIn(std::chrono::milliseconds(200));
    // The library logs each step; keep the benchmark output readable.
    int saved = ::dup(2);
    int devnull = ::open("/dev/null", O_WRONLY);
    long long peakGrowth = 0;
    size_t entries = 0;
    for (auto _ : state) {
        ::dup2(devnull, 2);
        long long before = bench::readStatusKB("VmRSS:");
        bench::resetPeakRSS();
        auto result = memory::MigrateAll(fx.agents, standIn.url(), "bench-key", false);
        long long peak = bench::readStatusKB("VmHWM:");
        ::dup2(saved, 2);
        peakGrowth = std::max(peakGrowth, peak - before);
        entries = result.Agents.size();
        for (const auto& a : result.Agents) {
            if (!a.Error.empty()) state.SkipWithError(a.Error.c_str());
        }
    }
    ::close(devnull);
    ::close(saved);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["text_MB"] = static_cast<double>(fx.totalBytes) / (1024 * 1024);
    state.counters["peak_growth_MB"] = static_cast<double>(peakGrowth) / (1024 * 1024);
    state.counters["peak_over_text"] = static_cast<double>(peakGrowth) / static_cast<double>(fx.totalBytes);
}
BENCHMARK(BM_MigrateAll_20Agents_60MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The slowest single task of the run above: one 5 MB chunk.
void BM_SingleUpload_5MB(benchmark::State& state) {
    bench::Mem0StandIn standIn(std::chrono::milliseconds(200));
    std::string chunk = markdown(memory::kMaxChunkSize, 99);
    for (auto _ : state) {
        auto out = memory::uploadMemory(standIn.url(), "bench-key", "agent-0", chunk, false);
        if (out.err) state.SkipWithError(out.err->text().c_str());
    }
}
BENCHMARK(BM_SingleUpload_5MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
