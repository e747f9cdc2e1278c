#pragma once
// A pool of PostgreSQL connections. Opening a connection costs far more than
// a statement (authentication, a new server process), so connections are
// kept and handed out again, each with its session reset first.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pg_util.h"

namespace devsvc {

class PgPool {
public:
    PgPool(std::string conninfo, std::size_t capacity);

    // A connection on loan; back to the pool when it goes out of scope.
    class Lease {
    public:
        Lease() = default;
        Lease(PgPool* pool, PgConn conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        PGconn* get() const { return conn_.get(); }
        explicit operator bool() const { return conn_ != nullptr; }

    private:
        PgPool* pool_ = nullptr;
        PgConn conn_;
    };

    // A connection whose session is as new, with the search path set to
    // schema ("" keeps the server's). nullopt and err set when the server
    // cannot be reached or no connection frees up in time.
    std::optional<Lease> acquire(const std::string& schema, std::string& err);
    const std::string& conninfo() const { return conninfo_; }

private:
    void release(PgConn conn);
    PgConn open(std::string& err) const;
    // Resets a connection and sets its search path; false when it is unusable.
    static bool prepare(PGconn* c, bool reset, const std::string& schema, std::string& err);

    std::string conninfo_;
    std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<PgConn> idle_;
    std::size_t open_ = 0;  // idle plus on loan
};

}  // namespace devsvc
