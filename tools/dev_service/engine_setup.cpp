/*
 * Turns the options and the environment into one ready engine, held in an EngineSetup. setUpEngine
 * only chooses; each of the three helpers builds one kind of engine and gives nullopt when it
 * cannot. Both PostgreSQL paths open a connection of their own first, prepare the app roles over
 * it, and then hand the roles to the PgEngine. The private cluster and its engine are also wired
 * to each other, so they travel together in the result.
 */
#include "engine_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_roles.h"
#include "data_dir.h"
#include "pg_engine.h"
#include "pg_util.h"
#include "sqlite_engine.h"
#include "log/log.h"

namespace devsvc {

namespace {

// A variable set to an empty string counts as unset, so PGHOST="" alone does not select an
// external server.
bool pgEnvironmentNamesServer() {
    for (const char* v : {"PGHOST", "PGHOSTADDR", "PGSERVICE"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

std::optional<EngineSetup> sqlite(const std::string& dataDir, std::string& err) {
    std::string dir = dataDir + "/sqlite";
    // EEXIST is the normal case from the second start on. Only the last directory level is made
    // here, so dataDir itself must exist already.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        err = "cannot create " + dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    EngineSetup s;
    s.engine = std::make_unique<SqliteEngine>(dir);
    s.description = "sqlite in " + dir;
    return s;
}

// Apps apart on an external server when the connection's role may make
// roles and they can log in; else one line saying why not.
std::optional<AppRoles> externalRoles(PGconn* admin, const std::string& conninfo, const std::string& dataDir,
                                      std::string& err) {
    // Gives nullopt with err left empty, which external() reads as "go on without roles". The
    // failures below that fill err end the set-up instead.
    auto off = [](const std::string& why) {
        pindra::log::line("pindra-dev-service: warning: apps are not kept apart on this server (all run as the "
                          "connection's role): " + why);
        return std::nullopt;
    };
    std::string missing = missingRightsForRoles(admin);
    if (!missing.empty()) return off(missing);
    std::string key;
    if (auto e = loadOrCreateKeyFile(dataDir + "/pg-role-key", key)) {
        err = *e;
        return std::nullopt;
    }
    AppRoles roles(key);
    // The login is tried before any schema is adopted, so a server that refuses it goes on without
    // roles and adoptSchemasOf does not run.
    if (auto e = roles.checkLogin(admin, conninfo)) return off("a role it makes cannot log in: " + *e);
    if (auto e = roles.adoptSchemasOf(admin, PQuser(admin))) {
        err = *e;
        return std::nullopt;
    }
    return roles;
}

std::optional<EngineSetup> external(const std::string& conninfo, const std::string& dataDir, std::size_t poolSize,
                                    std::string& err) {
    PgConn probe(PQconnectdb(conninfo.c_str()));
    if (PQstatus(probe.get()) != CONNECTION_OK) {
        err = "cannot reach PostgreSQL: " + pgError(probe.get());
        return std::nullopt;
    }
    // PQhost may return null, and building a std::string from null is undefined.
    std::string host = PQhost(probe.get()) ? PQhost(probe.get()) : "";
    std::string where = "external PostgreSQL " + host + ":" + PQport(probe.get()) + "/" + PQdb(probe.get());
    // Must be empty before the call: a text in err afterwards is the only thing that tells a
    // failure from a server without roles.
    err.clear();
    auto roles = externalRoles(probe.get(), conninfo, dataDir, err);
    if (!err.empty()) return std::nullopt;
    EngineSetup s;
    s.engine = std::make_unique<PgEngine>(conninfo, poolSize, roles);
    s.description = "postgresql, " + where + (roles ? ", one role per app" : "");
    return s;
}

std::optional<EngineSetup> privateCluster(const Options& opts, const std::string& dataDir, std::size_t poolSize,
                                          std::string& err) {
    // A pool of 32 passes 42 here, ten more than the engine is given below.
    auto cluster = PgCluster::start(opts.pgBin, dataDir, static_cast<int>(poolSize) + 10, err);
    if (!cluster) return std::nullopt;
    AppRoles roles("");
    {
        PgConn admin(PQconnectdb(cluster->adminConninfo().c_str()));
        auto e = PQstatus(admin.get()) == CONNECTION_OK
                     ? roles.adoptSchemasOf(admin.get(), PgCluster::kLegacyAppRole)
                     : std::optional<std::string>("cannot connect to the PostgreSQL server: " + pgError(admin.get()));
        if (e) {
            err = *e;
            return std::nullopt;
        }
    }
    auto engine = std::make_unique<PgEngine>(cluster->adminConninfo(), poolSize, roles);
    // Plain pointers, because both owners are moved into the EngineSetup below; the move leaves
    // the objects at their addresses, so the lambdas stay valid. The lambdas keep neither object
    // alive.
    PgCluster* c = cluster.get();
    PgEngine* e = engine.get();
    engine->sessions().watch([c] { return c->outage(); });
    cluster->supervise([e] { e->sessions().dropIdle(); });
    EngineSetup s;
    s.description = "postgresql, " + cluster->describe();
    s.engine = std::move(engine);
    s.cluster = std::move(cluster);
    return s;
}

}  // namespace

std::optional<EngineSetup> setUpEngine(const Options& opts, const std::string& dataDir, std::string& err) {
    if (opts.engine == "sqlite") return sqlite(dataDir, err);
    // One connection per worker thread at most; a few more for the server's own use.
    std::size_t poolSize = static_cast<std::size_t>(std::min(opts.threads, 64));
    // Once a server is named, a failure to reach it is final; there is no fallback to the private
    // cluster or SQLite.
    if (opts.pgDsnGiven || pgEnvironmentNamesServer()) return external(opts.pgDsn, dataDir, poolSize, err);
    if (PgCluster::findServerPrograms(opts.pgBin).empty()) {
        // Falling back is allowed only when the user asked for neither PostgreSQL nor a program
        // directory.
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
    return privateCluster(opts, dataDir, poolSize, err);
}

}  // namespace devsvc
