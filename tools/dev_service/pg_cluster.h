#pragma once
// A private PostgreSQL cluster kept in the service's data directory: made
// with initdb on the first start and reused afterwards, reachable only
// through a Unix socket in the data directory, started with the service and
// stopped with it (also when the service is killed: the server gets SIGINT
// when its parent dies).
//
//   DATA/postgres/       the cluster (owned by the server's account, 0700)
//   DATA/run/            its socket directory (same owner, 0700)
//   DATA/postgres.log    the server's output; the previous run's in postgres.log.1
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "child_process.h"

namespace devsvc {

class PgCluster {
public:
    // Directory of the server programs (initdb, postgres): dir when given,
    // else the newest /usr/lib/postgresql/*/bin, else the PATH; "" when none.
    static std::string findServerPrograms(const std::string& dir);

    // Prepares and starts the cluster with the server programs in binDir (""
    // finds them; an existing cluster prefers the version that made it);
    // nullptr and err set on failure.
    static std::unique_ptr<PgCluster> start(const std::string& binDir, const std::string& dataDir,
                                            int maxConnections, std::string& err);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Fast shutdown: open transactions are rolled back, the rest is kept.
    void stop();
    // How apps' requests connect: a role without superuser rights.
    std::string appConninfo() const;
    // "PostgreSQL 15 in DATA/postgres (socket only, server runs as postgres)"
    std::string describe() const;

    static constexpr const char* kAdminRole = "pindra_admin";
    static constexpr const char* kAppRole = "pindra_app";

private:
    PgCluster() = default;
    std::string conninfo(const char* role) const;
    std::optional<std::string> initdb();
    std::optional<std::string> boot(int maxConnections);
    std::optional<std::string> waitUntilReady();
    std::optional<std::string> createAppRole();

    std::string binDir_, dataDir_, pgData_, runDir_, logPath_, version_;
    Account account_;
    pid_t pid_ = -1;
};

}  // namespace devsvc
