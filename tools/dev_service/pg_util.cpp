/*
 * Runs single SQL statements over libpq and quotes text for use in SQL or in a connection string.
 * A query's outcome travels as one value: rows on success, or an error text read from the
 * connection right after the failure. The quoting functions share one helper and differ in the
 * quote character and the way an inner quote is escaped.
 */
#include "pg_util.h"

namespace devsvc {

std::string pgError(PGconn* c) {
    std::string e = PQerrorMessage(c);
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e;
}

PgRows pgQuery(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p.c_str());
    // The pointers in values borrow from params, which must outlive this call. A null type list
    // leaves the server to infer the types, and the closing 0 asks for text results.
    PgResult r(PQexecParams(c, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0));
    PgRows out;
    auto st = PQresultStatus(r.get());
    // A statement that returns no rows reports PGRES_COMMAND_OK, so it ends as an empty row list
    // without an error.
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        out.error = pgError(c);
        return out;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        PgRow row;
        for (int j = 0; j < PQnfields(r.get()); ++j)
            row.push_back(PQgetisnull(r.get(), i, j) ? std::nullopt
                                                     : std::optional<std::string>(PQgetvalue(r.get(), i, j)));
        out.rows.push_back(std::move(row));
    }
    return out;
}

namespace {
std::string quoted(const std::string& s, char quote, bool escapeBackslash) {
    std::string q(1, quote);
    for (char c : s) {
        // With escapeBackslash, a'b becomes 'a\'b' and a backslash is doubled; without it the
        // quote itself is doubled, so a"b becomes "a""b".
        if (c == quote || (escapeBackslash && c == '\\')) q += escapeBackslash ? '\\' : quote;
        q += c;
    }
    return q + quote;
}
}  // namespace

std::string pgQuoteIdent(const std::string& s) { return quoted(s, '"', false); }
std::string pgQuoteLiteral(const std::string& s) { return quoted(s, '\'', false); }
std::string conninfoValue(const std::string& s) { return quoted(s, '\'', true); }

}  // namespace devsvc
