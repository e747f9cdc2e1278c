// splitByLines on 50 MB of Markdown: one pass, each byte copied once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "memory/migrate.h"

namespace {

std::string text(size_t size) {
    std::string out;
    out.reserve(size);
    const std::string line = "- the user prefers short answers and keeps notes in 项目/notes.md\n";
    while (out.size() + line.size() <= size) out += line;
    // Fills the tail that is too short for another line, so the result is exactly `size` bytes and
    // no UTF-8 sequence is cut: for 10 MiB, 154202 lines of 68 bytes leave 24 bytes of x.
    out.append(size - out.size(), 'x');
    return out;
}

void bmSplitByLines(benchmark::State& state) {
    // The argument is in MiB; the text is built before the loop, so generating it is not timed.
    const std::string t = text(static_cast<size_t>(state.range(0)) * 1024 * 1024);
    size_t chunks = 0;
    for (auto _ : state) {
        auto out = pindra::memory::splitByLines(t, pindra::memory::kMaxChunkSize);
        chunks = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(bmSplitByLines)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// Reference: a plain copy of the same bytes (what "memory speed" means here).
void bmCopyReference(benchmark::State& state) {
    const std::string t = text(static_cast<size_t>(state.range(0)) * 1024 * 1024);
    for (auto _ : state) {
        // Allocated and freed in every iteration, so the reference time includes both besides the
        // copying.
        std::string copy(t);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}
// 50 matches the larger bmSplitByLines run, so their bytes per second compare directly.
BENCHMARK(bmCopyReference)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
