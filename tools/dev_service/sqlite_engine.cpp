/*
 * Runs SQL requests against one SQLite file per app and describes its schema as JSON. init creates
 * the file; execute, schema and ddl answer with a workspace-not-found error until it exists. Those
 * four open their own connection and close it on return, so calls share nothing but the directory
 * path and the files. execute puts a request in one transaction and turns its statements into
 * results one by one, while schema and ddl read SQLite's catalogue.
 */
#include "sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "crypto.h"
#include "sqlite_util.h"

namespace devsvc {

namespace {

using ojson = nlohmann::ordered_json;

using Db = SqliteDb;
using Stmt = SqliteStmt;

// Requests may name other files (ATTACH, VACUUM INTO); the app's database is
// the only file a request may touch.
int authorizer(void*, int action, const char*, const char*, const char*, const char*) {
    // SQLite asks this while it compiles a statement, so a denied one already fails in prepare and
    // never starts to run.
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    return SQLITE_OK;
}

Db openDb(const std::string& path, bool create, std::string& err) {
    // NOMUTEX leaves out the connection's own lock, so a connection must not be used by two
    // threads at once; the callers keep it in a local variable. Without the CREATE flag a missing
    // file is an error instead of a new empty database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    Db db = openSqlite(path, flags, err);
    if (!db) return nullptr;
    sqlite3* raw = db.get();
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(raw, authorizer, nullptr);
    return db;
}

bool fileExists(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// SQLite reports bad syntax and a missing table with the same result code, so the message text has
// to decide: "near "FORM": syntax error" becomes kCodeSyntax, "no such table: t" becomes
// kCodeExecution.
bool isSyntaxMessage(const std::string& m) {
    return m.find("syntax error") != std::string::npos || m.find("incomplete input") != std::string::npos ||
           m.find("unrecognized token") != std::string::npos;
}

BusinessError sqlError(sqlite3* db, std::size_t index) {
    // The message belongs to the connection and the next call on it may replace it, so it is
    // copied here, before fail() issues its ROLLBACK.
    std::string msg = sqlite3_errmsg(db);
    std::string code = isSyntaxMessage(msg) ? kCodeSyntax : kCodeExecution;
    // index counts from 0: a failure at index 1 reads "statement 2: ...", while the first
    // statement gets no prefix.
    if (index > 0) msg = "statement " + std::to_string(index + 1) + ": " + msg;
    return {code, msg};
}

bool declaredBoolean(const char* decl) {
    // SQLite gives no declared type for a computed column such as count(*).
    if (!decl) return false;
    std::string d;
    for (const char* p = decl; *p; ++p) d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return d == "BOOL" || d == "BOOLEAN";
}

ojson columnValue(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER: {
        sqlite3_int64 v = sqlite3_column_int64(s, i);
        // SQLite stores booleans as integers, so the declared type has to tell them apart. In a
        // BOOLEAN column 1 becomes true, but 2 stays the number 2 rather than losing its value.
        if (declaredBoolean(sqlite3_column_decltype(s, i)) && (v == 0 || v == 1)) return v == 1;
        return static_cast<std::int64_t>(v);
    }
    case SQLITE_FLOAT:
        return sqlite3_column_double(s, i);
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(s, i);
        // The length is asked for after the blob call, the order SQLite documents, so that it
        // matches the bytes the pointer refers to.
        int n = sqlite3_column_bytes(s, i);
        return "base64:" + base64Encode(std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)));
    }
    default: {
        const unsigned char* t = sqlite3_column_text(s, i);
        int n = sqlite3_column_bytes(s, i);
        // Built from pointer and length, so text with a NUL inside is not cut short.
        return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
    }
    }
}

std::string quoteIdent(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        // A quote inside a name is doubled, as SQL requires: a"b becomes "a""b".
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string joinCols(const std::vector<std::string>& cols) {
    std::string s;
    for (std::size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + quoteIdent(cols[i]);
    return s;
}

struct Relation {
    std::string name, type, sql;
};

std::vector<Relation> relations(sqlite3* db, const char* type) {
    std::vector<Relation> out;
    // In LIKE a bare underscore matches any character. The escape makes it literal, so internal
    // tables such as sqlite_sequence are left out but a user's table "sqliteX1" is still listed.
    for (auto& r : sqliteRows(db,
                         "SELECT name, type, sql FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite\\_%' "
                         "ESCAPE '\\' ORDER BY name",
                         {type}))
        out.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or("")});
    return out;
}

ojson describe(sqlite3* db, const Relation& rel) {
    std::vector<std::string> pk;
    std::map<std::string, bool> uniqueCol;
    ojson indexes = ojson::array();
    for (auto& ix : sqliteRows(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?1) ORDER BY seq DESC", {rel.name})) {
        std::string ixName = ix[0].value_or("");
        bool unique = ix[1].value_or("0") == "1";
        std::string origin = ix[2].value_or("c");
        std::vector<std::string> cols;
        // An indexed expression has no column name and shows up here as an empty string.
        for (auto& c : sqliteRows(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {ixName}))
            cols.push_back(c[0].value_or(""));
        // UNIQUE (a, b) still lets a repeat by itself, so an index over several columns marks none
        // of them as unique. Primary keys are reported through isPrimary instead.
        if (unique && cols.size() == 1 && origin != "pk") uniqueCol[cols[0]] = true;
        std::string def;
        auto sqlRows = sqliteRows(db, "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1", {ixName});
        // Indexes that SQLite makes itself for a PRIMARY KEY or UNIQUE constraint have no SQL text
        // in the catalogue, so an equivalent statement is put together from the column names.
        if (!sqlRows.empty() && sqlRows[0][0]) {
            def = *sqlRows[0][0];
        } else {
            def = std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoteIdent(ixName) + " ON " +
                  quoteIdent(rel.name) + " (" + joinCols(cols) + ")";
        }
        ojson j = ojson::object();
        j["indexName"] = ixName;
        j["indexColumns"] = cols;
        j["indexType"] = origin == "pk" ? "primary" : (unique ? "unique" : "btree");
        j["indexDef"] = def;
        indexes.push_back(std::move(j));
    }

    ojson fields = ojson::array();
    for (auto& c : sqliteRows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
                         {rel.name})) {
        ojson f = ojson::object();
        std::string col = c[0].value_or("");
        // pk is the column's position within the key, not a flag: PRIMARY KEY (a, b) gives 1 for a
        // and 2 for b, and 0 means outside the key.
        bool isPk = c[4].value_or("0") != "0";
        if (isPk) pk.push_back(col);
        f["fieldName"] = col;
        f["type"] = c[1].value_or("");
        // "id INTEGER PRIMARY KEY" is listed with notnull 0 although it never holds null, hence
        // the extra test for the key.
        f["isNullable"] = c[2].value_or("0") == "0" && !isPk;
        // The default is the SQL expression as written, so a text default keeps its quotes; JSON
        // null means that none was declared.
        f["defaultValue"] = c[3] ? ojson(*c[3]) : ojson(nullptr);
        f["comment"] = nullptr;
        f["isPrimary"] = isPk;
        f["isUnique"] = uniqueCol.count(col) > 0;
        f["isArray"] = false;
        f["isEnum"] = false;
        f["arrayElementType"] = nullptr;
        fields.push_back(std::move(f));
    }

    // Foreign keys, grouped by id; SQLite keeps no constraint names, so they are derived.
    ojson rels = ojson::array();
    std::map<int, ojson> byId;
    for (auto& fk : sqliteRows(db,
                          "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete FROM "
                          "pragma_foreign_key_list(?1) ORDER BY id, seq",
                          {rel.name})) {
        int id = std::stoi(fk[0].value_or("0"));
        // A new id creates a null entry. The first row fills in what the whole key shares, and
        // later rows of a key over several columns add just their column pair.
        auto& r = byId[id];
        if (r.is_null()) {
            r = ojson::object();
            r["fkName"] = "fk_" + rel.name + "_" + std::to_string(id);
            r["fieldName"] = ojson::array();
            r["fkTableName"] = fk[1].value_or("");
            r["fkFieldName"] = ojson::array();
            r["updateMethod"] = fk[4].value_or("NO ACTION");
            r["removeMethod"] = fk[5].value_or("NO ACTION");
        }
        r["fieldName"].push_back(fk[2].value_or(""));
        if (fk[3]) r["fkFieldName"].push_back(*fk[3]);
    }
    for (auto& [id, r] : byId) {
        // "REFERENCES parent" without a column list leaves "to" null, so the parent's key columns
        // are looked up, in key order to pair with the child's columns.
        if (r["fkFieldName"].empty()) {  // refers to the parent's primary key
            for (auto& c : sqliteRows(db, "SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk",
                                 {r["fkTableName"].get<std::string>()}))
                r["fkFieldName"].push_back(c[0].value_or(""));
        }
        rels.push_back(r);
    }

    ojson t = ojson::object();
    t["tableName"] = rel.name;
    t["comment"] = nullptr;
    t["type"] = rel.type;
    t["fields"] = std::move(fields);
    t["indexes"] = std::move(indexes);
    t["relationships"] = std::move(rels);
    t["tableDef"] = rel.sql;
    return t;
}

}  // namespace

SqliteEngine::SqliteEngine(std::string dir) : dir_(std::move(dir)) {}

std::optional<std::string> SqliteEngine::health() {
    struct stat st{};
    // Looks at the directory alone and opens no database. Write and search permission matter
    // because SQLite creates its WAL files beside the database.
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "database directory " + dir_ + " is missing";
    if (::access(dir_.c_str(), R_OK | W_OK | X_OK) != 0) return "database directory " + dir_ + " is not writable";
    return std::nullopt;
}

// appStem turns slashes and dots into underscores, so an app called "../x" still gets a file
// directly inside dir_.
std::string SqliteEngine::pathOf(const std::string& app) const { return dir_ + "/" + appStem(app) + ".sqlite3"; }

Answer<ojson> SqliteEngine::init(const std::string& app, const std::string& branch) {
    std::string path = pathOf(app);
    std::string err;
    Db db = openDb(path, true, err);
    if (!db) return {std::nullopt, BusinessError{kCodeUnavailable, "cannot create database: " + err}};
    // WAL mode is recorded in the file, so later connections find it without setting it again.
    sqliteExec(db.get(), "PRAGMA journal_mode = WAL");
    ojson d = ojson::object();
    d["apiID"] = app;
    d["name"] = appStem(app);
    d["sandboxDatabaseURL"] = "sqlite://" + path;
    d["onlineDatabaseURL"] = "";
    d["sandboxBranchName"] = branch;
    return {d, std::nullopt};
}

ExecOutcome SqliteEngine::execute(const std::string& app, const std::string& sql) {
    ExecOutcome out;
    if ((out.error = unsendableSql(sql))) return out;
    std::string path = pathOf(app);
    if (!fileExists(path)) {
        out.error = workspaceNotFound(app);
        return out;
    }
    std::string err;
    Db db = openDb(path, false, err);
    if (!db) {
        out.error = BusinessError{kCodeUnavailable, "cannot open database: " + err};
        return out;
    }
    sqlite3* h = db.get();

    // Every request is all or nothing, unless it manages transactions itself.
    bool implicitTx = sqliteExec(h, "BEGIN IMMEDIATE");
    // BEGIN IMMEDIATE takes the write lock at once, after waiting up to the busy timeout set in
    // openSqlite. A competing writer is thus noticed here and not halfway through the request.
    if (!implicitTx) {
        out.error = BusinessError{kCodeUnavailable, std::string("database busy: ") + sqlite3_errmsg(h)};
        return out;
    }
    auto fail = [&](BusinessError e) {
        // Autocommit is off while a transaction is open. Some errors, a full disk for example, can
        // make SQLite roll back by itself, and then there is nothing left to undo.
        if (!sqlite3_get_autocommit(h)) sqliteExec(h, "ROLLBACK");
        out.results.clear();
        out.error = std::move(e);
        return out;
    };

    const char* tail = sql.c_str();
    const char* end = sql.c_str() + sql.size();
    std::size_t index = 0;
    // Statements are compiled one at a time, each after the previous one has run, so "CREATE TABLE
    // t(a); INSERT INTO t VALUES(1)" finds its table.
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        // The cast fits because unsendableSql has limited the text to 1,000,000,000 bytes, below
        // the int maximum of 2,147,483,647.
        int rc = sqlite3_prepare_v2(h, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK) return fail(sqlError(h, index));
        // The parser stops short of the end only at a byte it cannot read past;
        // trying again from there would never end.
        if (!raw && next == tail)
            return fail({kCodeExecution, "SQL text cannot be read past byte offset " +
                                             std::to_string(tail - sql.c_str())});
        tail = next;
        if (!raw) continue;  // blank or comment only
        // Finalizes the statement however the loop body is left; being declared after db, it also
        // goes before the connection closes.
        Stmt st(raw);
        std::string kw = leadingKeyword(sqlite3_sql(raw));
        if (kw == "VACUUM" && leadingKeyword(std::string(sqlite3_sql(raw)).substr(6)) == "INTO")
            return fail({kCodeExecution, "VACUUM INTO is not allowed"});
        // In "INSERT a; BEGIN; INSERT b; ROLLBACK" the first insert is committed here and only b
        // is undone. Without this COMMIT the request's BEGIN would fail, as SQLite does not nest
        // transactions. The flag is never set again, so later statements follow the request's own
        // transactions.
        if (isTransactionControl(kw) && implicitTx) {
            // The caller takes over: what ran so far is kept.
            if (!sqliteExec(h, "COMMIT")) return fail(sqlError(h, index));
            implicitTx = false;
        }

        StatementResult r;
        int cols = sqlite3_column_count(raw);
        ojson rows = ojson::array();
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            ojson row = ojson::object();
            // Values are keyed by column name, so two result columns of the same name share one
            // entry, which ends up with the later value.
            for (int c = 0; c < cols; ++c) row[sqlite3_column_name(raw, c)] = columnValue(raw, c);
            rows.push_back(std::move(row));
        }
        // Constraint violations and other run-time errors end the loop with a code other than
        // DONE.
        if (rc != SQLITE_DONE) return fail(sqlError(h, index));
        if (cols > 0) {
            r.sqlType = "SELECT";
            r.recordCount = static_cast<std::int64_t>(rows.size());
            r.data = dumpJson(rows);
        } else if (kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "REPLACE" ||
                   (kw == "WITH" && !sqlite3_stmt_readonly(raw))) {
            r.sqlType = "DML";
            // SQLite keeps this count from the last finished INSERT, UPDATE or DELETE. It is read
            // in this branch alone, because after a CREATE TABLE it would still show the earlier
            // number.
            r.affectedRows = sqlite3_changes64(h);
        } else {
            r.sqlType = "DDL";
        }
        out.results.push_back(std::move(r));
        // Blank and comment-only pieces skip this line, so they do not shift the statement numbers
        // in error messages.
        ++index;
    }
    // COMMIT can still fail, for example on a deferred foreign key, and then the results gathered
    // so far are dropped.
    if (implicitTx && !sqliteExec(h, "COMMIT")) return fail(sqlError(h, index));
    if (!sqlite3_get_autocommit(h)) sqliteExec(h, "ROLLBACK");  // a transaction the request left open
    return out;
}

Answer<ojson> SqliteEngine::schema(const std::string& app, const std::vector<std::string>& names) {
    std::string path = pathOf(app);
    if (!fileExists(path)) return {std::nullopt, workspaceNotFound(app)};
    std::string err;
    Db db = openDb(path, false, err);
    if (!db) return {std::nullopt, BusinessError{kCodeUnavailable, "cannot open database: " + err}};
    ojson tables = ojson::array(), views = ojson::array();
    for (auto& r : relations(db.get(), "table"))
        if (wanted(names, r.name)) tables.push_back(describe(db.get(), r));
    for (auto& r : relations(db.get(), "view"))
        if (wanted(names, r.name)) views.push_back(describe(db.get(), r));
    ojson s = ojson::object();
    s["tables"] = tableData(std::move(tables));
    s["views"] = tableData(std::move(views));
    // SQLite has none of these three kinds; the keys stay, with empty contents, so that the answer
    // keeps its shape.
    s["materializedViews"] = tableData(ojson::array());
    s["enums"] = ojson::array();
    s["sequences"] = ojson::array();
    return {s, std::nullopt};
}

Answer<ojson> SqliteEngine::ddl(const std::string& app, const std::vector<std::string>& names) {
    std::string path = pathOf(app);
    if (!fileExists(path)) return {std::nullopt, workspaceNotFound(app)};
    std::string err;
    Db db = openDb(path, false, err);
    if (!db) return {std::nullopt, BusinessError{kCodeUnavailable, "cannot open database: " + err}};
    ojson out = ojson::object();
    // Tables come before views, so the texts taken in order define a table ahead of the views that
    // read it.
    for (const char* type : {"table", "view"}) {
        for (auto& r : relations(db.get(), type)) {
            if (!wanted(names, r.name)) continue;
            std::string text = r.sql + ";\n";
            // Indexes without SQL text belong to constraints and come back with the CREATE TABLE
            // statement itself.
            for (auto& ix : sqliteRows(db.get(),
                                  "SELECT sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 AND sql "
                                  "IS NOT NULL ORDER BY name",
                                  {r.name}))
                text += ix[0].value_or("") + ";\n";
            out[r.name] = text;
        }
    }
    return {out, std::nullopt};
}

}  // namespace devsvc
