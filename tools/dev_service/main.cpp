// pindra-dev-service: a local stand-in for the platform's inner API (data
// service, memory provisioning, execution reports) and for Mem0's upload
// endpoint, on a real database. Prints its base URL on standard output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "data_dir.h"
#include "engine_setup.h"
#include "env_command.h"
#include "faults.h"
#include "memory_store.h"
#include "options.h"
#include "server.h"
#include "log/log.h"

using namespace devsvc;

namespace {

int fail(const std::string& why) {
    pindra::log::line("pindra-dev-service: " + why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "env") return runEnvCommand(argc, argv);
    std::string err;
    bool help = false;
    auto opts = parseOptions(argc, argv, err, help);
    if (help) {
        std::cout << usage();
        return 0;
    }
    if (opts && opts->printVersion) {
        std::cout << "pindra-dev-service " << PINDRA_VERSION << "\n";
        return 0;
    }
    if (!opts) {
        pindra::log::line("pindra-dev-service: " + err);
        pindra::log::writeStderr(usage());
        return 2;
    }
    for (const auto& text : opts->faults) {
        FaultRule r;
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) {
            pindra::log::line("pindra-dev-service: --fault is not JSON: " + text);
            return 2;
        }
        if (auto e = FaultTable::parse(j, r)) {
            pindra::log::line("pindra-dev-service: --fault: " + *e);
            return 2;
        }
    }

    // Keys, secrets and databases are the service's alone.
    umask(077);
    std::error_code ec;
    std::string dataDir = std::filesystem::absolute(opts->dataDir.empty() ? defaultDataDir() : opts->dataDir, ec);
    if (auto e = prepareDataDir(dataDir)) return fail(*e);
    if (auto e = lockDataDir(dataDir)) return fail(*e);
    if (opts->accessSecret.empty()) {
        if (auto e = loadOrCreateSecret(dataDir, opts->accessSecret)) return fail(*e);
    }
    if (opts->acceptUnverifiedTokens)
        pindra::log::line("pindra-dev-service: warning: token signatures are not checked (--accept-unverified-tokens)");

    // Signals are taken by a dedicated thread; block them before any other thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The port first: a taken port fails before a database is started for nothing.
    Service service(*opts);
    if (service.bind(err) < 0) return fail(err);

    // The PostgreSQL server is forked here, before the service's threads start.
    auto engine = setUpEngine(*opts, dataDir, err);
    if (!engine) return fail(err);
    std::string mem0Host = opts->mem0Host.empty() ? service.root() + "/mem0" : opts->mem0Host;
    auto memory = MemoryStore::open(dataDir + "/state.sqlite3", mem0Host, opts->mem0Quota, err);
    if (!memory) return fail("cannot open the service's state: " + err);
    if (memory->previousHost())
        pindra::log::line("pindra-dev-service: warning: the Mem0 host was " + *memory->previousHost() + " and is now " +
                          mem0Host + ": openclaw.json files written before still name the old one; run "
                          "`pindra-data-cli memory setup` again (a fixed --port keeps it the same)");
    std::string engineName = engine->engine->name();
    service.attach(std::move(engine->engine), std::move(memory));

    // Why the service stopped, for the last line of its log; the first cause wins.
    std::atomic<const char*> stopCause{nullptr};
    auto stopFor = [&](const char* cause) {
        const char* none = nullptr;
        stopCause.compare_exchange_strong(none, cause);
        service.stop();
    };
    std::thread([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stopFor(sig == SIGINT ? "SIGINT" : "SIGTERM");
    }).detach();
    if (opts->exitOnStdinEof) {
        std::thread([&] {
            char buf[256];
            while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            stopFor("standard input closed");
        }).detach();
    }

    nlohmann::json info = {{"pid", getpid()},
                           {"url", service.baseUrl()},
                           {"engine", engineName},
                           {"accessSecret", opts->accessSecret}};
    if (auto e = writeRuntimeInfo(dataDir, info)) return fail(*e);
    std::cout << service.baseUrl() << std::endl;
    pindra::log::line("pindra-dev-service: listening on " + service.root() + " (engine " + engine->description +
                      ", data in " + dataDir + ", inner API at " + service.baseUrl() + ", Mem0 at " + mem0Host + ")");
    service.run();
    removeRuntimeInfo(dataDir);
    service.close();
    if (engine->cluster) engine->cluster->stop();
    const char* cause = stopCause.load();
    pindra::log::line(std::string("pindra-dev-service: stopped") + (cause ? std::string(" (") + cause + ")" : ""));
    // The watcher threads may still hold references to the service: leave
    // without running destructors under them.
    std::fflush(stdout);
    _exit(0);
}
