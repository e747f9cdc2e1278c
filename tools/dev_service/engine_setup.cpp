#include "engine_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pg_engine.h"
#include "pg_util.h"
#include "sqlite_engine.h"
#include "util/log.h"

namespace devsvc {

namespace {

bool pgEnvironmentNamesServer() {
    for (const char* v : {"PGHOST", "PGHOSTADDR", "PGSERVICE"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

std::optional<EngineSetup> sqlite(const std::string& dataDir, std::string& err) {
    std::string dir = dataDir + "/sqlite";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        err = "cannot create " + dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    EngineSetup s;
    s.engine = std::make_unique<SqliteEngine>(dir);
    s.description = "sqlite in " + dir;
    return s;
}

std::optional<EngineSetup> external(const std::string& conninfo, std::size_t poolSize, std::string& err) {
    PgConn probe(PQconnectdb(conninfo.c_str()));
    if (PQstatus(probe.get()) != CONNECTION_OK) {
        err = "cannot reach PostgreSQL: " + pgError(probe.get());
        return std::nullopt;
    }
    std::string host = PQhost(probe.get()) ? PQhost(probe.get()) : "";
    std::string where = "external PostgreSQL " + host + ":" + PQport(probe.get()) + "/" + PQdb(probe.get());
    EngineSetup s;
    s.engine = std::make_unique<PgEngine>(conninfo, poolSize);
    s.description = "postgresql, " + where;
    return s;
}

}  // namespace

std::optional<EngineSetup> setUpEngine(const Options& opts, const std::string& dataDir, std::string& err) {
    if (opts.engine == "sqlite") return sqlite(dataDir, err);
    // One connection per worker thread at most; a few more for the server's own use.
    std::size_t poolSize = static_cast<std::size_t>(std::min(opts.threads, 64));
    if (opts.pgDsnGiven || pgEnvironmentNamesServer()) return external(opts.pgDsn, poolSize, err);
    if (PgCluster::findServerPrograms(opts.pgBin).empty()) {
        if (opts.engine == "postgresql" || !opts.pgBin.empty()) {
            err = "PostgreSQL server programs (initdb, postgres) not found" +
                  (opts.pgBin.empty() ? std::string(" in /usr/lib/postgresql/*/bin or the PATH") : " in " + opts.pgBin);
            return std::nullopt;
        }
        pindra::log::line(
            "pindra-dev-service: warning: PostgreSQL is not installed, falling back to SQLite, whose SQL is not the "
            "platform's PostgreSQL dialect (SERIAL columns stay NULL, now(), ::casts and ILIKE fail); install "
            "postgresql, or pass --engine sqlite to choose SQLite knowingly");
        return sqlite(dataDir, err);
    }
    auto cluster = PgCluster::start(opts.pgBin, dataDir, static_cast<int>(poolSize) + 10, err);
    if (!cluster) return std::nullopt;
    EngineSetup s;
    s.description = "postgresql, " + cluster->describe();
    s.engine = std::make_unique<PgEngine>(cluster->appConninfo(), poolSize);
    s.cluster = std::move(cluster);
    return s;
}

}  // namespace devsvc
