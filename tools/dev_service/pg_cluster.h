#pragma once
// A private PostgreSQL cluster kept in the service's data directory: made
// with initdb on the first start and reused afterwards, reachable only
// through a Unix socket in the data directory, started with the service and
// stopped with it (also when the service is killed: the server gets SIGINT
// when its parent dies).
//
// While the service runs, a watcher thread reaps the server when it dies,
// logs its exit at once and starts it again, waiting longer after each
// failed attempt (up to kMaxBackoffMs); meanwhile outage() says why the
// database cannot be used.
//
//   DATA/postgres/       the cluster (owned by the server's account, 0700)
//   DATA/run/            its socket directory (same owner, 0700)
//   DATA/postgres.log    the server's output; the previous run's in postgres.log.1
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

    // Starts watching the server; lost is called (from the watcher thread)
    // as soon as it died, e.g. to drop the connections to it.
    void supervise(std::function<void()> lost);
    // Why the database cannot be used now; nullopt while the server runs.
    std::optional<std::string> outage() const;
    // Fast shutdown: open transactions are rolled back, the rest is kept.
    void stop();
    // The service's own connection: the superuser, which makes the apps'
    // roles and schemas; the apps' SQL runs as their roles (app_roles.h).
    std::string adminConninfo() const { return conninfo(kAdminRole); }
    // The log line of the server's end, with its pid and status.
    static std::string deathText(pid_t pid, int status);
    // "PostgreSQL 15 in DATA/postgres (socket only, server runs as postgres)"
    std::string describe() const;

    static constexpr const char* kAdminRole = "pindra_admin";
    // The one role every app ran as before apps had their own.
    static constexpr const char* kLegacyAppRole = "pindra_app";
    static constexpr int kFirstBackoffMs = 1000;
    static constexpr int kMaxBackoffMs = 16000;

private:
    PgCluster() = default;
    std::string conninfo(const char* role) const;
    std::optional<std::string> initdb();
    // freshLog: the previous run's log moves to postgres.log.1; a restart appends.
    std::optional<std::string> boot(bool freshLog);
    std::optional<std::string> waitUntilReady();
    // Apps get their own roles; no role other than those may use the database.
    std::optional<std::string> closeToPublic();
    void watch();
    // Starts the server again after it died of why; false when stop() came first.
    bool restart(std::string why, int& backoffMs);
    // Waits ms unless stop() comes first; false when it did.
    bool pause(int ms);
    void forget();  // the server was reaped

    std::string binDir_, dataDir_, pgData_, runDir_, logPath_, version_;
    int maxConnections_ = 0;
    Account account_;
    std::function<void()> lost_;
    std::thread watcher_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    pid_t pid_ = -1;
    bool stopping_ = false;
    std::optional<std::string> outage_;
};

}  // namespace devsvc
