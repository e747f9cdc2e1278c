// Cost of rendering a large SELECT result: 100,000 rows x 8 columns (strings,
// integers, floats, nulls, booleans; about 20 MB of answer body), from the
// HTTP body to the final text, in text mode and in both JSON forms, inside
// this process. The whole `db sql` process is measured by
// scripts/bench-process.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/formatter.h"
#include "formatter/output.h"
#include "httpclient/api.h"
#include "json/numbers.h"
#include "json/record.h"
#include "types/db.h"

namespace {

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
    data.results.emplace();
    data.results->push_back({"SELECT", makeRows(), std::nullopt, kRows});
    if (withDML) data.results->push_back({"DML", "", 1, std::nullopt});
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
    if (!pindra::json::readKeeping(buffer, env->data, data)) std::abort();
    return std::move(*data.results);
}

// The envelope alone (the inner-API client's share of the work).
void bmDecodeEnvelope(benchmark::State& state) {
    const std::string& b = body(false);
    for (auto _ : state) benchmark::DoNotOptimize(pindra::httpclient::decodeAPIResponse(b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(bmDecodeEnvelope)->Unit(benchmark::kMillisecond);

// The envelope's data into the SQL records: rows decoded in the body
// (keep=1, what the tool does) or copied out of it (keep=0).
void bmDecodeData(benchmark::State& state) {
    const bool keep = state.range(0) != 0;
    const std::string& b = body(false);
    auto env = pindra::httpclient::decodeAPIResponse(b);
    const size_t offset = static_cast<size_t>(env->data.data() - b.data());
    const size_t size = env->data.size();
    for (auto _ : state) {
        auto buffer = received(state, b);
        const std::string_view data(buffer->data() + offset, size);
        pindra::types::ExecSQLData records;
        const pindra::Result<> r =
            keep ? pindra::json::readKeeping(buffer, data, records) : pindra::json::read(data, records);
        if (!r) std::abort();
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(bmDecodeData)->ArgNames({"keep"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void bmDecodeBody(benchmark::State& state) {
    const std::string& b = body(false);
    for (auto _ : state) benchmark::DoNotOptimize(decodeBody(received(state, b)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(bmDecodeBody)->Unit(benchmark::kMillisecond);

// The three forms of output: text, single-result JSON, multi-result JSON.
void eachForm(benchmark::internal::Benchmark* b) {
    b->ArgNames({"json", "multi"})->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
}

void bmFormatOnly(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const auto results = decodeBody(std::make_shared<std::string>(body(multi)));
    size_t outSize = 0;
    for (auto _ : state) {
        std::string out = pindra::formatter::format(results, asJSON);
        outSize = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["out_MB"] = static_cast<double>(outSize) / 1e6;
}
BENCHMARK(bmFormatOnly)->Apply(eachForm);

// The same handed on in pieces, as the tool writes its standard output: no
// text is held whole, so the rendering itself is what is timed.
void bmFormatPieces(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const auto results = decodeBody(std::make_shared<std::string>(body(multi)));
    size_t outSize = 0;
    for (auto _ : state) {
        outSize = 0;
        pindra::formatter::Output out([&](std::string_view piece) {
            benchmark::DoNotOptimize(piece.data());
            outSize += piece.size();
        });
        pindra::formatter::format(results, asJSON, out);
        out.flush();
    }
    state.counters["out_MB"] = static_cast<double>(outSize) / 1e6;
}
BENCHMARK(bmFormatPieces)->Apply(eachForm);

// HTTP body to final text: envelope, data, rendering.
void bmBodyToText(benchmark::State& state) {
    const bool asJSON = state.range(0) != 0;
    const bool multi = state.range(1) != 0;
    const std::string& b = body(multi);
    for (auto _ : state) {
        auto results = decodeBody(received(state, b));
        std::string out = pindra::formatter::format(results, asJSON);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(bmBodyToText)->Apply(eachForm);

}  // namespace

BENCHMARK_MAIN();
