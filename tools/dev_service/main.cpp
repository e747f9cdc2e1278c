// pindra-dev-service: a local stand-in for the platform's inner API (data
// service, memory provisioning, execution reports) and for Mem0's upload
// endpoint, on a real database. Prints its base URL on standard output.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "faults.h"
#include "options.h"
#include "pg_engine.h"
#include "server.h"
#include "sqlite_engine.h"
#include "util/log.h"

using namespace devsvc;

int main(int argc, char** argv) {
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

    // Signals are taken by a dedicated thread; block them before any other thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string tempDir;
    std::unique_ptr<SqlEngine> engine;
    if (!opts->pgDsn.empty()) {
        auto pg = std::make_unique<PgEngine>(opts->pgDsn);
        if (auto e = pg->probe()) {
            pindra::log::line("pindra-dev-service: cannot reach PostgreSQL: " + *e);
            return 1;
        }
        engine = std::move(pg);
    } else {
        std::string dir = opts->dataDir;
        if (dir.empty()) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "pindra-dev-service.XXXXXX").string();
            if (!mkdtemp(tmpl.data())) {
                pindra::log::line("pindra-dev-service: cannot create a temporary data directory");
                return 1;
            }
            dir = tempDir = tmpl;
        } else {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            if (ec) {
                pindra::log::line("pindra-dev-service: cannot create " + dir + ": " + ec.message());
                return 1;
            }
        }
        engine = std::make_unique<SqliteEngine>(dir);
    }
    if (opts->acceptUnverifiedTokens)
        pindra::log::line("pindra-dev-service: warning: token signatures are not checked (--accept-unverified-tokens)");

    std::string engineName = engine->name();
    Service service(*opts, std::move(engine));
    int port = service.bind();
    if (port < 0) {
        pindra::log::line("pindra-dev-service: cannot listen on " + opts->host + ":" + std::to_string(opts->port));
        return 1;
    }
    std::string root = "http://" + opts->host + ":" + std::to_string(port);
    service.setMem0Host(opts->mem0Host.empty() ? root + "/mem0" : opts->mem0Host);

    std::thread signalThread([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        service.stop();
    });
    signalThread.detach();
    if (opts->exitOnStdinEof) {
        std::thread([&] {
            char buf[256];
            while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            service.stop();
        }).detach();
    }

    std::cout << service.baseUrl() << std::endl;
    pindra::log::line("pindra-dev-service: listening on " + root + " (engine " + engineName + ", inner API at " +
                      service.baseUrl() + ", Mem0 at " + root + "/mem0)");
    service.run();
    if (!tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir, ec);
    }
    // The watcher threads may still hold references to the service: leave
    // without running destructors under them.
    std::fflush(stdout);
    _exit(0);
}
