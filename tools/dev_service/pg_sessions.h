#pragma once
// How the PostgreSQL engine gets its connections: the app's SQL on a
// connection logged in as the app's own role (when apps are kept apart), the
// service's own work (making roles and schemas, health) as the connection
// string's role, and no connection at all while the server is known to be
// down.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app_roles.h"
#include "pg_pool.h"
#include "sql_engine.h"

namespace devsvc {

class PgSessions {
public:
    // roles: nullopt runs every app as the connection string's role.
    PgSessions(std::string conninfo, std::size_t poolSize, std::optional<AppRoles> roles);

    // Why the server cannot be used now (it died and is being restarted);
    // consulted before each loan.
    void watch(std::function<std::optional<std::string>()> outage);
    void dropIdle() { pool_.dropIdle(); }

    // A connection for the app's SQL, searching its schema; a schema that
    // does not exist answers "workspace not found".
    std::optional<PgPool::Lease> forApp(const std::string& schema, const std::string& app,
                                        std::optional<BusinessError>& err);
    // Makes the app's schema (and role) when missing; the connection it used,
    // for the caller to describe where the database is.
    std::optional<PgPool::Lease> makeSchema(const std::string& schema, std::optional<BusinessError>& err);
    std::optional<std::string> health();

private:
    std::optional<PgPool::Lease> service(std::optional<BusinessError>& err);
    std::optional<BusinessError> outage() const;
    bool ready(const std::string& schema);
    void markReady(const std::string& schema);

    PgPool pool_;
    std::optional<AppRoles> roles_;
    std::function<std::optional<std::string>()> outage_;
    std::mutex mu_;
    std::set<std::string> ready_;  // schemas whose role was checked by this process
};

}  // namespace devsvc
