#pragma once
// A pool of PostgreSQL connections. Opening a connection costs far more than
// a statement (authentication, a new server process), so connections are
// kept and handed out again, each with its session reset first.
//
// Each connection is logged in as one role (an app's own role, or the
// service's), and is only handed out again for that role: what an app's SQL
// runs on never holds more rights than the app's role. The roles share one
// limit on open connections; when it is reached, an idle connection of
// another role is closed to make room.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pg_util.h"

namespace devsvc {

// Who a connection logs in as; an empty role keeps the connection string's own.
struct PgLogin {
    std::string role;
    std::string password;  // "" : none (the server trusts the socket, or the connection string has one)
    bool operator==(const PgLogin&) const = default;
};

// A connection logged in as login (the connection string's own role when login.role is "").
PgConn pgConnect(const std::string& conninfo, const PgLogin& login, std::string& err);

class PgPool {
public:
    PgPool(std::string conninfo, std::size_t capacity);

    // A connection on loan; back to the pool when it goes out of scope.
    class Lease {
    public:
        Lease() = default;
        Lease(PgPool* pool, PgConn conn, std::string role)
            : pool_(pool), conn_(std::move(conn)), role_(std::move(role)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        PGconn* get() const { return conn_.get(); }
        explicit operator bool() const { return conn_ != nullptr; }

    private:
        PgPool* pool_ = nullptr;
        PgConn conn_;
        std::string role_;
    };

    // A connection logged in as login.role whose session is as new, with the
    // search path set to schema ("" keeps the server's). nullopt and err set
    // when the server cannot be reached or no connection frees up in time.
    std::optional<Lease> acquire(const PgLogin& login, const std::string& schema, std::string& err);
    // Closes the idle connections: after the server restarted they are all dead.
    void dropIdle();
    const std::string& conninfo() const { return conninfo_; }

private:
    struct Idle {
        std::string role;
        PgConn conn;
    };
    void release(std::string role, PgConn conn);
    // Resets a connection and sets its search path; false when it is unusable.
    static bool prepare(PGconn* c, bool reset, const std::string& schema, std::string& err);

    std::string conninfo_;
    std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<Idle> idle_;
    std::size_t open_ = 0;  // idle plus on loan
};

}  // namespace devsvc
