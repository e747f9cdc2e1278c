#include "pg_pool.h"

#include <algorithm>
#include <chrono>

namespace devsvc {

namespace {
constexpr auto kWaitForConnection = std::chrono::seconds(30);
}

PgPool::PgPool(std::string conninfo, std::size_t capacity) : conninfo_(std::move(conninfo)), capacity_(capacity) {}

PgPool::Lease::~Lease() {
    if (pool_ && conn_) pool_->release(std::move(role_), std::move(conn_));
}

PgConn pgConnect(const std::string& conninfo, const PgLogin& login, std::string& err) {
    // The connection string is expanded first; the keywords after it override its values.
    std::vector<const char*> keys = {"dbname"}, values = {conninfo.c_str()};
    if (!login.role.empty()) keys.push_back("user"), values.push_back(login.role.c_str());
    if (!login.password.empty()) keys.push_back("password"), values.push_back(login.password.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PgConn c(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        err = c ? pgError(c.get()) : "out of memory";
        return nullptr;
    }
    // libpq prints notices on standard error; a request's are collected for
    // its log line while it runs, and the service's own say nothing to keep.
    PQsetNoticeReceiver(c.get(), [](void*, const PGresult*) {}, nullptr);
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

std::optional<PgPool::Lease> PgPool::acquire(const PgLogin& login, const std::string& schema, std::string& err) {
    PgConn conn, evicted;
    {
        std::unique_lock<std::mutex> lock(mu_);
        auto mine = [&] {
            return std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.role == login.role; });
        };
        if (!freed_.wait_for(lock, kWaitForConnection,
                             [&] { return !idle_.empty() || open_ < capacity_; })) {
            err = "no database connection became free within 30 s";
            return std::nullopt;
        }
        if (auto it = mine(); it != idle_.end()) {
            conn = std::move(it->conn);
            idle_.erase(it);
        } else {
            // At the limit, the oldest idle connection of another role makes room.
            if (open_ >= capacity_) {
                evicted = std::move(idle_.front().conn);
                idle_.erase(idle_.begin());
            } else {
                ++open_;
            }
        }
    }
    evicted.reset();  // closed outside the lock; its slot passes to the new connection
    auto giveBack = [&] {
        std::lock_guard<std::mutex> lock(mu_);
        --open_;
        freed_.notify_one();
    };
    // A kept connection may have died with its server: one fresh try then.
    if (conn && !prepare(conn.get(), true, schema, err)) conn.reset();
    if (!conn) {
        conn = pgConnect(conninfo_, login, err);
        if (!conn || !prepare(conn.get(), false, schema, err)) {
            giveBack();
            return std::nullopt;
        }
    }
    return Lease(this, std::move(conn), login.role);
}

void PgPool::release(std::string role, PgConn conn) {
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
        idle_.push_back({std::move(role), std::move(conn)});
    } else {
        --open_;
    }
    freed_.notify_one();
}

void PgPool::dropIdle() {
    std::vector<Idle> dead;
    {
        std::lock_guard<std::mutex> lock(mu_);
        dead.swap(idle_);
        open_ -= dead.size();
    }
    freed_.notify_all();
}

}  // namespace devsvc
