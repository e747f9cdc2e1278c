// Writes the data sets of the whole-process benchmark (scripts/bench-process.sh).
//
//   bench-datasets sql DIR
//     For N in 10k, 100k, 1m: DIR/rows-N.json, the rows text alone (for jq);
//     DIR/rN.json, the SQL endpoint's answer with that text as its one SELECT
//     result; DIR/rNmulti.json, the same with a DML result after it. Also
//     DIR/r1.json, a one-row answer. Prints "file bytes" per file.
//   bench-datasets memory DIR plain|escaped
//     DIR/agent/..., a workspace of 20 agents holding 60 MiB of Markdown (the
//     main agent 12 MiB, the others equal shares), four files each, and
//     DIR/manifest.tsv: one line per agent, its ID then its files in the
//     order the tool reads them. "escaped" text needs a JSON escape for
//     about a third of its bytes. Prints the text size and that share.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "go_json.h"

namespace {

namespace fs = std::filesystem;
using pindra::bench::appendGoFloat;
using pindra::bench::appendGoString;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench-datasets: %s\n", what.c_str());
    std::exit(1);
}

void writeFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) die("cannot write " + path.string() + ": " + std::strerror(errno));
    std::printf("%s %zu\n", path.filename().c_str(), data.size());
}

// ---- SQL answers -----------------------------------------------------------

// One row of eight mixed columns: integers, strings (with <, & and non-ASCII),
// floats, booleans, nulls, timestamps.
void appendRow(std::string& rows, long i) {
    char buf[96];
    rows += "{\"id\":";
    rows += std::to_string(i);
    rows += ",\"name\":";
    appendGoString(rows, "user_" + std::to_string(i));
    rows += ",\"email\":";
    appendGoString(rows, "user" + std::to_string(i) + "@example.com");
    rows += ",\"score\":";
    appendGoFloat(rows, static_cast<double>(i) * 0.37 + 0.5);
    rows += i % 3 == 0 ? ",\"active\":true" : ",\"active\":false";
    rows += ",\"note\":";
    if (i % 5 == 0) {
        rows += "null";
    } else {
        appendGoString(rows, "note " + std::to_string(i) + (i % 10 == 1 ? " 备注 <b> & co" : " 备注 <b>"));
    }
    rows += ",\"created_at\":";
    std::snprintf(buf, sizeof buf, "2026-12-15T10:%02ld:%02ld+08:00", (i / 60) % 60, i % 60);
    appendGoString(rows, buf);
    rows += ",\"balance\":";
    if (i % 2 == 1) {
        rows += std::to_string(i * 100);
    } else {
        appendGoFloat(rows, static_cast<double>(i) * 1.25);
    }
    rows += '}';
}

std::string makeRows(long n) {
    std::string rows;
    rows.reserve(static_cast<size_t>(n) * 200 + 2);
    rows += '[';
    for (long i = 0; i < n; ++i) {
        if (i > 0) rows += ',';
        appendRow(rows, i);
    }
    rows += ']';
    return rows;
}

std::string makeAnswer(const std::string& rows, long n, bool withDML) {
    std::string out;
    out.reserve(rows.size() + rows.size() / 4 + 256);
    out += R"({"status_code":"0","error_msg":"","data":{"results":[{"sqlType":"SELECT","data":)";
    appendGoString(out, rows);
    out += ",\"recordCount\":" + std::to_string(n) + "}";
    if (withDML) out += R"(,{"sqlType":"DML","data":"","affectedRows":1})";
    out += "]}}";
    return out;
}

void writeSQL(const fs::path& dir) {
    fs::create_directories(dir);
    const std::pair<const char*, long> sizes[] = {{"10k", 10000}, {"100k", 100000}, {"1m", 1000000}};
    for (const auto& [name, n] : sizes) {
        const std::string rows = makeRows(n);
        writeFile(dir / ("rows-" + std::string(name) + ".json"), rows);
        writeFile(dir / ("r" + std::string(name) + ".json"), makeAnswer(rows, n, false));
        writeFile(dir / ("r" + std::string(name) + "multi.json"), makeAnswer(rows, n, true));
    }
    writeFile(dir / "r1.json", makeAnswer(makeRows(1), 1, false));
}

// ---- Markdown memories -----------------------------------------------------

constexpr size_t kTotal = 60u * 1024 * 1024;
constexpr size_t kMainAgent = 12u * 1024 * 1024;
constexpr int kAgents = 20;
constexpr int kFilesPerAgent = 4;

// Ordinary notes: words, some CJK, now and then a little HTML.
std::string plainLine(std::mt19937& rng, unsigned line) {
    static const char* const words[] = {"memory", "agent", "user", "prefers", "项目", "notes", "deadline", "context", "plan"};
    std::string out = line % 40 == 0 ? "- <b>tip</b> & " : "- ";
    const int n = 5 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += words[rng() % 9];
    }
    return out;
}

// Notes full of code and markup: quotes, backslashes, tabs, control bytes,
// <, > and &: about a third of the bytes need an escape.
std::string escapedLine(std::mt19937& rng, unsigned) {
    static const char* const pieces[] = {
        "\"q\"",  "C:\\a\\b", "<i>&</i>", "\t=\t",   "\x01\x02", "a<>b", "\"\\\"", "x&&y",
        "\"\"",   "<>",       "a\\b",    "&",       "notes",    "项目", "memory", "plan",
    };
    std::string out = "- ";
    const int n = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += pieces[rng() % 16];
    }
    out += '.';
    return out;
}

// A file of exactly `size` bytes of lines; it starts and ends with a
// non-space byte, so trimming leaves it as it is.
std::string markdown(size_t size, unsigned seed, bool escaped) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 256);
    for (unsigned line = 0; out.size() < size; ++line) {
        out += escaped ? escapedLine(rng, line) : plainLine(rng, line);
        out += '\n';
    }
    out.resize(size);
    out.back() = '.';
    // Never end inside a UTF-8 sequence.
    for (size_t i = size - 1; i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0x80) != 0; --i) out[i - 1] = '.';
    return out;
}

size_t needsEscape(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
    return n;
}

void writeMemory(const fs::path& dir, bool escaped) {
    const fs::path root = dir / "agent";
    fs::create_directories(root);
    std::ofstream manifest(dir / "manifest.tsv");
    size_t total = 0;
    size_t escapes = 0;
    const size_t share = (kTotal - kMainAgent) / (kAgents - 1);
    for (int a = 0; a < kAgents; ++a) {
        char id[32];
        std::snprintf(id, sizeof id, "agent-%02d", a);
        // The main agent lives in workspace/, the others in agents/<ID>/.
        const fs::path agentDir = a == 0 ? root / "workspace" : root / "agents" / id;
        fs::create_directories(agentDir / "memory");
        const size_t size = a == 0 ? kMainAgent : share;
        manifest << (a == 0 ? "main" : id);
        for (int f = 0; f < kFilesPerAgent; ++f) {
            const fs::path path = f == 0 ? agentDir / "MEMORY.md" : agentDir / "memory" / ("2026-01-0" + std::to_string(f) + ".md");
            const size_t part = f + 1 < kFilesPerAgent ? size / kFilesPerAgent : size - (kFilesPerAgent - 1) * (size / kFilesPerAgent);
            const std::string text = markdown(part, static_cast<unsigned>(a * kFilesPerAgent + f + 1), escaped);
            std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
            manifest << '\t' << path.string();
            total += text.size();
            escapes += needsEscape(text);
        }
        manifest << '\n';
    }
    if (!manifest.flush()) die("cannot write the manifest");
    std::printf("text_bytes %zu\nescape_share %.3f\n", total, static_cast<double>(escapes) / static_cast<double>(total));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "sql" && argc == 3) {
        writeSQL(argv[2]);
    } else if (what == "memory" && argc == 4 && (std::string(argv[3]) == "plain" || std::string(argv[3]) == "escaped")) {
        writeMemory(argv[2], std::string(argv[3]) == "escaped");
    } else {
        die("usage: bench-datasets sql DIR | bench-datasets memory DIR plain|escaped");
    }
    return 0;
}
