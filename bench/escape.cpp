// Escaping upload bodies: the one pass that finds a text's escaped size
// (shapeOf), and the writer that escapes it into the transport's buffers,
// on 8 MiB of Markdown with few escapes and with many. For each the
// character-by-character path is measured too, which text beyond ASCII
// that changes (invalid UTF-8, U+2028, U+2029) takes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/escape.h"

namespace {

// Markdown lines of English words with some Chinese; with `escapes`, a third
// of the bytes or so need an escape (quotes, backslashes, <, >, &, tabs).
std::string markdown(bool escapes) {
    const std::vector<std::string> plain = {"memory", "notes",    "plan",   "user",
                                            "prefers", "项目", "deadline", "context"};
    const std::vector<std::string> escaped = {"\"q\"", "C:\\a\\b", "<i>&</i>", "x&&y", "\t=\t", "a<>b", "项目"};
    std::string out;
    unsigned state = 1;
    while (out.size() < (8u << 20)) {
        out += "- ";
        for (int w = 0; w < 10; ++w) {
            state = state * 1103515245u + 12345u;
            const auto& words = escapes && w % 2 == 1 ? escaped : plain;
            out += words[(state >> 16) % words.size()];
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

void bmShape(benchmark::State& state) {
    const std::string text = markdown(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(pindra::json::shapeOf(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(bmShape)->ArgNames({"escapes"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Into 64 KiB buffers, as the transport hands them over.
void bmWrite(benchmark::State& state) {
    const std::string text = markdown(state.range(0) != 0);
    const bool shaped = state.range(1) != 0;
    const pindra::json::StringShape shape = pindra::json::shapeOf(text);
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        pindra::json::EscapeWriter writer =
            shaped ? pindra::json::EscapeWriter(text, shape) : pindra::json::EscapeWriter(text);
        while (writer.write(buffer.data(), buffer.size()) > 0) {
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(bmWrite)
    ->ArgNames({"escapes", "shaped"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
