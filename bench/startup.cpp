// Start-up cost of whole tool runs: `--help`, and a `db sql` that fails at
// once for want of an identity (no token file, no access key), next to
// /bin/true as the floor of spawning any process on this machine. Each
// reports the median wall time of one run in "median_ms".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs program with args and a minimal environment, output to /dev/null;
// returns the wall time in milliseconds and aborts the benchmark on failure
// of the spawn itself.
double runOnce(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
               int expectStatus) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    static std::string path = "PATH=/usr/bin:/bin";
    static std::string home = "HOME=/nonexistent-home";
    static std::string token = "FORCE_TOKEN_FILE_PATH=/nonexistent/pindra-token";
    char* envp[] = {path.data(), home.data(), token.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        state.SkipWithError("spawn failed");
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expectStatus) state.SkipWithError("unexpected exit status");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void runMany(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
             int expectStatus) {
    std::vector<double> samples;
    for (auto _ : state) {
        double ms = runOnce(state, program, args, expectStatus);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
}

void bmBinTrue(benchmark::State& state) { runMany(state, "/bin/true", {}, 0); }
// PINDRA_BENCH_CLI picks another build of the tool (say, an optimised one
// when this benchmark was built with sanitizers).
std::string cli() {
    const char* p = std::getenv("PINDRA_BENCH_CLI");
    return p != nullptr && *p != '\0' ? p : PINDRA_CLI_PATH;
}
void bmHelp(benchmark::State& state) { runMany(state, cli(), {"--help"}, 0); }
void bmDbSqlNoIdentity(benchmark::State& state) { runMany(state, cli(), {"db", "sql", "SELECT 1"}, 1); }

BENCHMARK(bmBinTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmHelp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmDbSqlNoIdentity)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
