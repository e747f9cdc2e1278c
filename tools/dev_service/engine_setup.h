#pragma once
// Which database the service runs on:
//  - an external PostgreSQL server named by --pg-dsn, --pg-dsn-file or the
//    PG* environment variables (PGHOST, PGHOSTADDR, PGSERVICE);
//  - else, unless --engine sqlite, a private PostgreSQL cluster in the data
//    directory when the server programs are installed;
//  - else SQLite files in DATA/sqlite, with a warning: its SQL is not the
//    platform's.
#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "pg_cluster.h"
#include "sql_engine.h"

namespace devsvc {

struct EngineSetup {
    std::unique_ptr<PgCluster> cluster;  // the private cluster, when it is one
    std::unique_ptr<SqlEngine> engine;
    std::string description;             // for the start-up line
};

std::optional<EngineSetup> setUpEngine(const Options& opts, const std::string& dataDir, std::string& err);

}  // namespace devsvc
