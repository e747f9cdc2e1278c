#pragma once
// Owning handles for SQLite connections and statements.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsvc {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Opens a database file; on failure returns nullptr and sets err.
SqliteDb openSqlite(const std::string& path, int flags, std::string& err);
bool sqliteExec(sqlite3* db, const char* sql);

using SqliteRow = std::vector<std::optional<std::string>>;
// Runs one statement with text parameters and collects its rows as text
// (none on error); ok, when given, tells whether it ran to the end.
std::vector<SqliteRow> sqliteRows(sqlite3* db, const std::string& sql, const std::vector<std::string>& params = {},
                                  bool* ok = nullptr);

}  // namespace devsvc
