#include "pg_pool.h"

#include <chrono>

namespace devsvc {

namespace {
constexpr auto kWaitForConnection = std::chrono::seconds(30);
}

PgPool::PgPool(std::string conninfo, std::size_t capacity) : conninfo_(std::move(conninfo)), capacity_(capacity) {}

PgPool::Lease::~Lease() {
    if (pool_ && conn_) pool_->release(std::move(conn_));
}

PgConn PgPool::open(std::string& err) const {
    PgConn c(PQconnectdb(conninfo_.c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        err = c ? pgError(c.get()) : "out of memory";
        return nullptr;
    }
    return c;
}

bool PgPool::prepare(PGconn* c, bool reset, const std::string& schema, std::string& err) {
    // What one request set (variables, temporary tables, prepared statements,
    // locks, roles) must not reach the next.
    if (reset) {
        PgResult r(PQexec(c, "DISCARD ALL"));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            err = pgError(c);
            return false;
        }
    }
    auto r = pgQuery(c,
                     "SELECT set_config('search_path', $1, false), set_config('statement_timeout', '60s', false), "
                     // Notices go to the request's log line; SQL text is UTF-8
                     // whatever PGCLIENTENCODING or the database's encoding say.
                     "set_config('client_min_messages', 'notice', false), "
                     "set_config('client_encoding', 'UTF8', false)",
                     {schema.empty() ? std::string("\"$user\", public") : pgQuoteIdent(schema)});
    if (r.error) {
        err = *r.error;
        return false;
    }
    return true;
}

std::optional<PgPool::Lease> PgPool::acquire(const std::string& schema, std::string& err) {
    PgConn conn;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!freed_.wait_for(lock, kWaitForConnection, [&] { return !idle_.empty() || open_ < capacity_; })) {
            err = "no database connection became free within 30 s";
            return std::nullopt;
        }
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        } else {
            ++open_;  // a slot for a new connection; a failure below gives it back
        }
    }
    auto giveBack = [&] {
        std::lock_guard<std::mutex> lock(mu_);
        --open_;
        freed_.notify_one();
    };
    // A kept connection may have died with its server: one fresh try then.
    if (conn && !prepare(conn.get(), true, schema, err)) conn.reset();
    if (!conn) {
        conn = open(err);
        if (!conn || !prepare(conn.get(), false, schema, err)) {
            giveBack();
            return std::nullopt;
        }
    }
    return Lease(this, std::move(conn));
}

void PgPool::release(PgConn conn) {
    // A request may leave a transaction open; it ends with the request.
    auto tx = PQtransactionStatus(conn.get());
    if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
        PgResult r(PQexec(conn.get(), "ROLLBACK"));
        tx = PQtransactionStatus(conn.get());
    }
    bool reusable = PQstatus(conn.get()) == CONNECTION_OK && tx == PQTRANS_IDLE;
    if (!reusable) conn.reset();
    std::lock_guard<std::mutex> lock(mu_);
    if (reusable) {
        idle_.push_back(std::move(conn));
    } else {
        --open_;
    }
    freed_.notify_one();
}

}  // namespace devsvc
