#pragma once
// Small libpq helpers shared by the PostgreSQL engine, its pool and the
// private cluster.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsvc {

struct PgConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;

using PgRow = std::vector<std::optional<std::string>>;
struct PgRows {
    std::vector<PgRow> rows;
    std::optional<std::string> error;
};

// The connection's last error without its trailing line break.
std::string pgError(PGconn* c);
// Runs one statement with text parameters; rows as text.
PgRows pgQuery(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {});
std::string pgQuoteIdent(const std::string& s);
std::string pgQuoteLiteral(const std::string& s);
// A value for a "key=value" connection string.
std::string conninfoValue(const std::string& s);

}  // namespace devsvc
