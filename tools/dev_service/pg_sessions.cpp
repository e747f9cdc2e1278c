/*
 * Hands out pooled connections for the service itself and for apps, turning failures into business
 * errors. Requests for a connection first ask an optional outage probe, so a known outage answers
 * at once instead of waiting on the pool. An app's connection is given only after its schema is
 * seen to exist; when roles are configured, the app's role is ensured first over a service
 * connection, and the schema's name is remembered in a mutex-guarded set to skip that step later.
 */
#include "pg_sessions.h"

namespace devsvc {

namespace {

BusinessError unavailable(const std::string& why) { return {kCodeUnavailable, "database unavailable: " + why}; }

// Three outcomes: true, false, or nullopt with err set when the query itself failed, so test the
// optional before its value.
std::optional<bool> schemaExists(PGconn* c, const std::string& schema, std::optional<BusinessError>& err) {
    auto r = pgQuery(c, "SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema});
    if (r.error) {
        err = unavailable(*r.error);
        return std::nullopt;
    }
    return !r.rows.empty();
}

// A role or schema the service could not make: unavailable when the server went away meanwhile.
BusinessError notMade(PGconn* admin, const std::string& why) {
    if (PQstatus(admin) == CONNECTION_BAD) return unavailable(why);
    return {kCodeExecution, why};
}

}  // namespace

PgSessions::PgSessions(std::string conninfo, std::size_t poolSize, std::optional<AppRoles> roles)
    : pool_(std::move(conninfo), poolSize), roles_(std::move(roles)) {}

// Stored without taking mu_, so set it before other threads ask for connections.
void PgSessions::watch(std::function<std::optional<std::string>()> outage) { outage_ = std::move(outage); }

std::optional<BusinessError> PgSessions::outage() const {
    if (!outage_) return std::nullopt;
    if (auto why = outage_()) return unavailable(*why);
    return std::nullopt;
}

// The lock is not held between this test and markReady, so two first calls for one schema may both
// run ensure.
bool PgSessions::ready(const std::string& schema) {
    std::lock_guard<std::mutex> lock(mu_);
    return ready_.count(schema) > 0;
}

void PgSessions::markReady(const std::string& schema) {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.insert(schema);
}

std::optional<PgPool::Lease> PgSessions::service(std::optional<BusinessError>& err) {
    if ((err = outage())) return std::nullopt;
    std::string why;
    auto lease = pool_.acquire(PgLogin{}, "", why);
    if (!lease) err = unavailable(why);
    return lease;
}

// The lease returned is the service's own login, acquired with the default search path, so
// statements run on it must qualify names with the schema.
std::optional<PgPool::Lease> PgSessions::makeSchema(const std::string& schema, std::optional<BusinessError>& err) {
    auto lease = service(err);
    if (!lease) return std::nullopt;
    if (roles_) {
        if (auto e = roles_->ensure(lease->get(), schema)) {
            err = notMade(lease->get(), *e);
            return std::nullopt;
        }
        markReady(schema);
        return lease;
    }
    auto r = pgQuery(lease->get(), "CREATE SCHEMA IF NOT EXISTS " + pgQuoteIdent(schema));
    // Two concurrent first calls may race on the catalogue; the loser finds the schema there.
    if (r.error) {
        auto exists = schemaExists(lease->get(), schema, err);
        if (!exists) return std::nullopt;
        if (!*exists) {
            err = unavailable(*r.error);
            return std::nullopt;
        }
    }
    return lease;
}

std::optional<PgPool::Lease> PgSessions::forApp(const std::string& schema, const std::string& app,
                                               std::optional<BusinessError>& err) {
    if ((err = outage())) return std::nullopt;
    // An app's role is checked (and made, for a schema from before apps had
    // roles) once per run, by the service's own role.
    if (roles_ && !ready(schema)) {
        // This lease returns to the pool when the block ends, before the acquire below. Held
        // longer, a pool of one would wait its full 30 s and fail.
        auto admin = service(err);
        if (!admin) return std::nullopt;
        auto exists = schemaExists(admin->get(), schema, err);
        if (!exists) return std::nullopt;
        if (!*exists) {
            err = workspaceNotFound(app);
            return std::nullopt;
        }
        if (auto e = roles_->ensure(admin->get(), schema)) {
            err = notMade(admin->get(), *e);
            return std::nullopt;
        }
        markReady(schema);
    }
    std::string why;
    // PostgreSQL accepts a search_path naming a missing schema, so acquire succeeds even then and
    // only the check after it notices.
    auto lease = pool_.acquire(roles_ ? roles_->loginOf(schema) : PgLogin{}, schema, why);
    if (!lease) {
        err = unavailable(why);
        return std::nullopt;
    }
    // The app may have dropped its own schema since.
    auto exists = schemaExists(lease->get(), schema, err);
    if (!exists) return std::nullopt;
    if (!*exists) {
        err = workspaceNotFound(app);
        return std::nullopt;
    }
    return lease;
}

// Returns nullopt when healthy. A pool with no connection free in time also counts as unreachable.
std::optional<std::string> PgSessions::health() {
    if (auto down = outage()) return down->message;
    std::string err;
    auto lease = pool_.acquire(PgLogin{}, "", err);
    if (!lease) return "database unreachable: " + err;
    auto r = pgQuery(lease->get(), "SELECT 1");
    if (r.error) return "database unreachable: " + *r.error;
    return std::nullopt;
}

}  // namespace devsvc
