/*
 * Opens connections, runs statements and collects rows as text, with handles that release
 * themselves on any way out.
 */
#include "sqlite_util.h"

namespace devsvc {

SqliteDb openSqlite(const std::string& path, int flags, std::string& err) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Takes ownership before the result is checked, because SQLite usually hands back a handle
    // even when opening fails, and that one needs closing too.
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        err = raw ? sqlite3_errmsg(raw) : "cannot open database";
        return nullptr;
    }
    sqlite3_busy_timeout(raw, 10000);
    return db;
}

bool sqliteExec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::vector<SqliteRow> sqliteRows(sqlite3* db, const std::string& sql, const std::vector<std::string>& params,
                                  bool* ok) {
    std::vector<SqliteRow> rows;
    // Stays false if the statement does not compile or stops midway.
    if (ok) *ok = false;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return rows;
    SqliteStmt st(raw);
    // SQLite numbers parameters from 1; SQLITE_TRANSIENT makes it copy the text.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        SqliteRow row;
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
            const unsigned char* t = sqlite3_column_text(raw, c);
            // NULL becomes nullopt and so stays distinct from an empty string.
            row.push_back(t ? std::optional<std::string>(reinterpret_cast<const char*>(t)) : std::nullopt);
        }
        rows.push_back(std::move(row));
    }
    if (ok) *ok = rc == SQLITE_DONE;
    return rows;
}

}  // namespace devsvc
