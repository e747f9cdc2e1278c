#include "mem0_memories.h"

#include <algorithm>

#include "crypto.h"
#include "mem0_score.h"
#include "mem0_text.h"
#include "sqlite_util.h"
#include "timefmt.h"

namespace devsvc::mem0 {

namespace {

using json = nlohmann::json;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS mem0_memories (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
    "  tenant TEXT NOT NULL, memory TEXT NOT NULL, user_id TEXT, agent_id TEXT, app_id TEXT, run_id TEXT, "
    "  metadata TEXT, categories TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL, "
    "  updated_at INTEGER NOT NULL, bytes INTEGER NOT NULL, indexed INTEGER NOT NULL DEFAULT 0, "
    "  pieces INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS mem0_memories_by_time ON mem0_memories (tenant, created_at);"
    "CREATE INDEX IF NOT EXISTS mem0_memories_unindexed ON mem0_memories (seq) WHERE indexed < bytes;"
    // Contentless: the index keeps only its terms; a row's terms are made
    // again from its text when they have to be taken out. A memory is
    // indexed in pieces (row id: its seq, shifted, plus the piece's number),
    // so that a long one can be indexed a little at a time.
    "CREATE VIRTUAL TABLE IF NOT EXISTS mem0_fts USING fts5(terms, content='', "
    "  tokenize='unicode61 remove_diacritics 2');"
    "CREATE TABLE IF NOT EXISTS mem0_history (seq INTEGER PRIMARY KEY, id TEXT NOT NULL, memory_id TEXT NOT NULL, "
    "  tenant TEXT NOT NULL, event TEXT NOT NULL, old_memory TEXT, new_memory TEXT, user_id TEXT, "
    "  agent_id TEXT, app_id TEXT, run_id TEXT, metadata TEXT, created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mem0_history_by_memory ON mem0_history (memory_id);"
    // upload: the tool's upload as received, less the texts kept as memories
    // (their contents null: see uploads()).
    "CREATE TABLE IF NOT EXISTS mem0_events (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
    "  tenant TEXT NOT NULL, payload TEXT NOT NULL, results TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "  upload TEXT);";

constexpr const char* kColumns =
    "m.seq, m.id, m.memory, m.user_id, m.agent_id, m.app_id, m.run_id, m.metadata, m.categories, m.created_at, "
    "m.updated_at";
constexpr int kColumnCount = 11;

// Texts up to this size are indexed as they are stored; longer ones (the
// tool's uploads of whole memory files) by indexPending(), so that storing
// them stays as fast as storing any text.
constexpr std::size_t kIndexAtOnceBytes = 64 * 1024;

// One prepared statement with typed parameters, stepped row by row. It
// keeps its parameters, so that SQLite reads the texts where they are
// instead of copying them (megabytes for an uploaded memory file).
class Query {
public:
    Query(sqlite3* db, const std::string& sql, std::vector<SqlValue> params = {}) : params_(std::move(params)) {
        sqlite3_stmt* s = nullptr;
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
        stmt_.reset(s);
        for (std::size_t i = 0; rc_ == SQLITE_OK && i < params_.size(); ++i) {
            int n = static_cast<int>(i) + 1;
            const SqlValue& v = params_[i];
            if (auto* t = std::get_if<std::string>(&v))
                rc_ = sqlite3_bind_text(s, n, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
            else if (auto* k = std::get_if<std::int64_t>(&v)) rc_ = sqlite3_bind_int64(s, n, *k);
            else if (auto* d = std::get_if<double>(&v)) rc_ = sqlite3_bind_double(s, n, *d);
            else rc_ = sqlite3_bind_null(s, n);
        }
    }
    // True while a row is ready; false at the end or on error (see ok()).
    bool step() {
        if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return false;
        rc_ = sqlite3_step(stmt_.get());
        return rc_ == SQLITE_ROW;
    }
    // Runs a statement that returns no rows.
    bool run() { return !step() && ok(); }
    bool ok() const { return rc_ == SQLITE_DONE || rc_ == SQLITE_OK || rc_ == SQLITE_ROW; }
    std::optional<std::string> text(int col) const {
        if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) return std::nullopt;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
    double real(int col) const { return sqlite3_column_double(stmt_.get(), col); }
    sqlite3_stmt* stmt() const { return stmt_.get(); }

private:
    std::vector<SqlValue> params_;  // before stmt_: outlives it
    SqliteStmt stmt_;
    int rc_ = SQLITE_OK;
};

// BEGIN IMMEDIATE .. COMMIT; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db), open_(sqliteExec(db, "BEGIN IMMEDIATE")) {}
    ~Transaction() {
        if (open_) sqliteExec(db_, "ROLLBACK");
    }
    bool began() const { return open_; }
    bool commit() {
        open_ = false;
        if (sqliteExec(db_, "COMMIT")) return true;
        sqliteExec(db_, "ROLLBACK");
        return false;
    }

private:
    sqlite3* db_;
    bool open_;
};

Reply storeFailed(sqlite3* db) { return detail(500, std::string("the state store failed: ") + sqlite3_errmsg(db)); }

json parsedOr(const std::optional<std::string>& text, json fallback) {
    if (!text) return fallback;
    json j = json::parse(*text, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

ojson orNull(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

SqlValue value(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(nullptr); }

// A memory as the clients read it, from the columns of kColumns at col.
ojson memoryObject(const Query& q, int col = 0) {
    ojson m = ojson::object();
    m["id"] = q.text(col + 1).value_or("");
    m["memory"] = q.text(col + 2).value_or("");
    m["user_id"] = orNull(q.text(col + 3));
    m["agent_id"] = orNull(q.text(col + 4));
    m["app_id"] = orNull(q.text(col + 5));
    m["run_id"] = orNull(q.text(col + 6));
    m["metadata"] = parsedOr(q.text(col + 7), nullptr);
    m["categories"] = parsedOr(q.text(col + 8), json::array());
    m["created_at"] = formatTime(q.integer(col + 9));
    m["updated_at"] = formatTime(q.integer(col + 10));
    return m;
}

// The stored row of a memory (seq, text, entities, metadata), for changes.
struct Row {
    std::int64_t seq = 0;
    std::int64_t indexed = 0;
    std::string memory;
    Entities who;
    std::optional<std::string> metadata;
    ojson object;
};

std::optional<Row> findRow(sqlite3* db, const std::string& tenant, const std::string& id, bool& ok) {
    Query q(db, std::string("SELECT ") + kColumns + ", m.indexed FROM mem0_memories m WHERE m.tenant = ? AND m.id = ?",
            {tenant, id});
    bool found = q.step();
    ok = q.ok();
    if (!found) return std::nullopt;
    Row r{q.integer(0), q.integer(kColumnCount), q.text(2).value_or(""), {q.text(3), q.text(4), q.text(5), q.text(6)},
          q.text(7), memoryObject(q)};
    return r;
}

constexpr std::size_t kPieceBytes = 32 * 1024;
constexpr int kPieceBits = 20;

std::int64_t pieceRow(std::int64_t seq, std::int64_t piece) { return seq << kPieceBits | piece; }

// How far a memory's text is in the index: bytes from its start, in pieces.
struct Progress {
    std::int64_t bytes = 0;
    std::int64_t pieces = 0;
};

// Adds the pieces of rest (the memory's text from at.bytes on) to the index
// until budget bytes are done or rest is.
bool addToIndex(sqlite3* db, std::int64_t seq, std::string_view rest, Progress& at, std::size_t budget) {
    for (std::size_t done = 0; !rest.empty() && done < budget;) {
        std::size_t n = pieceLength(rest, kPieceBytes);
        if (!Query(db, "INSERT INTO mem0_fts (rowid, terms) VALUES (?, ?)",
                   {pieceRow(seq, at.pieces), indexText(rest.substr(0, n))})
                 .run())
            return false;
        rest.remove_prefix(n);
        done += n;
        at.bytes += static_cast<std::int64_t>(n);
        ++at.pieces;
    }
    return true;
}

bool saveProgress(sqlite3* db, std::int64_t seq, const Progress& at) {
    return Query(db, "UPDATE mem0_memories SET indexed = ?, pieces = ? WHERE seq = ?", {at.bytes, at.pieces, seq})
        .run();
}

// Takes the pieces of a memory's text that are in the index (its first
// `indexed` bytes) out of it.
bool removeFromIndex(sqlite3* db, std::int64_t seq, std::string_view text, std::int64_t indexed) {
    std::int64_t piece = 0;
    for (std::size_t at = 0; static_cast<std::int64_t>(at) < indexed && at < text.size(); ++piece) {
        std::size_t n = pieceLength(text.substr(at), kPieceBytes);
        if (!Query(db, "INSERT INTO mem0_fts (mem0_fts, rowid, terms) VALUES ('delete', ?, ?)",
                   {pieceRow(seq, piece), indexText(text.substr(at, n))})
                 .run())
            return false;
        at += n;
    }
    return true;
}

// A new text: indexed now when short, else left to indexPending(). The
// progress of a long one is still none: its row is not written again, which
// would take as long as storing its text.
bool indexNew(sqlite3* db, std::int64_t seq, const std::string& text) {
    if (text.size() > kIndexAtOnceBytes) return true;
    Progress at;
    return addToIndex(db, seq, text, at, text.size()) && saveProgress(db, seq, at);
}

bool record(sqlite3* db, const std::string& tenant, const std::string& memoryId, const char* event,
            const std::optional<std::string>& oldText, const std::optional<std::string>& newText, const Entities& who,
            const std::optional<std::string>& metadata, std::int64_t atMs) {
    return Query(db,
                 "INSERT INTO mem0_history (id, memory_id, tenant, event, old_memory, new_memory, user_id, agent_id, "
                 "app_id, run_id, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {uuid4(), memoryId, tenant, std::string(event), value(oldText), value(newText), value(who.userId),
                  value(who.agentId), value(who.appId), value(who.runId), value(metadata), atMs})
        .run();
}

// Takes a memory out of the table and the index, with its DELETE in the history.
bool erase(sqlite3* db, const std::string& tenant, const std::string& id, const Row& r, std::int64_t atMs) {
    return removeFromIndex(db, r.seq, r.memory, r.indexed) &&
           Query(db, "DELETE FROM mem0_memories WHERE seq = ?", {r.seq}).run() &&
           record(db, tenant, id, "DELETE", r.memory, std::nullopt, r.who, r.metadata, atMs);
}

std::vector<SqlValue> withTenant(const std::string& tenant, const SqlCondition& where) {
    std::vector<SqlValue> params = {tenant};
    params.insert(params.end(), where.params.begin(), where.params.end());
    return params;
}

constexpr const char* kEventColumns = "id, payload, results, created_at";

// Adds are stored whole, so every event has succeeded by the time it is read.
ojson eventObject(const Query& q) {
    ojson e = ojson::object();
    e["id"] = q.text(0).value_or("");
    e["event_type"] = "ADD";
    e["status"] = "SUCCEEDED";
    e["payload"] = parsedOr(q.text(1), json::object());
    e["results"] = parsedOr(q.text(2), json::array());
    e["created_at"] = formatTime(q.integer(3));
    e["updated_at"] = formatTime(q.integer(3));
    return e;
}

const char* columnOfEntity(const std::string& type) {
    if (type == "user") return "user_id";
    if (type == "agent") return "agent_id";
    if (type == "app") return "app_id";
    if (type == "run") return "run_id";
    return nullptr;
}

}  // namespace

Reply detail(int status, const std::string& text) { return {status, ojson{{"detail", text}}}; }

namespace {

// The message contents an add keeps, each passed to f.
template <class J, class F>
void forEachKeptContent(J& messages, F f) {
    if (!messages.is_array()) return;
    for (auto& m : messages) {
        if (!m.is_object()) continue;
        auto role = m.find("role"), content = m.find("content");
        if (role == m.end() || content == m.end() || !content->is_string() || content->template get_ref<const std::string&>().empty())
            continue;
        if (*role == "user" || *role == "assistant") f(*content);
    }
}

}  // namespace

std::vector<std::string> messageTexts(const json& messages) {
    std::vector<std::string> texts;
    forEachKeptContent(messages, [&](const json& content) { texts.push_back(content.get<std::string>()); });
    return texts;
}

std::vector<std::string> takeMessageTexts(json& messages) {
    std::vector<std::string> texts;
    forEachKeptContent(messages, [&](json& content) {
        texts.push_back(std::move(content.get_ref<std::string&>()));
        content = nullptr;
    });
    return texts;
}

Entities entitiesOf(const json& body) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = body.find(key);
        if (it == body.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return {text("user_id"), text("agent_id"), text("app_id"), text("run_id")};
}

bool prepare(sqlite3* db) {
    if (!sqliteExec(db, kSchema)) return false;
    // Stores written before uploads were kept with their events.
    bool ok = false;
    bool hasUpload = !sqliteRows(db, "SELECT 1 FROM pragma_table_info('mem0_events') WHERE name = 'upload'", {}, &ok).empty();
    if (!ok || (!hasUpload && !sqliteExec(db, "ALTER TABLE mem0_events ADD COLUMN upload TEXT"))) return false;
    return registerScore(db);
}

Reply add(sqlite3* db, const std::string& tenant, const std::vector<std::string>& texts, const Entities& who,
          const json& metadata, const std::string& eventId, std::int64_t atMs, const std::optional<std::string>& upload) {
    Transaction tx(db);
    if (!tx.began()) return storeFailed(db);
    std::optional<std::string> meta;
    if (!metadata.is_null()) meta = metadata.dump();
    ojson ids = ojson::array();
    json stored = json::array();
    for (const auto& text : texts) {
        std::string id = uuid4();
        Query q(db,
                "INSERT INTO mem0_memories (id, tenant, memory, user_id, agent_id, app_id, run_id, metadata, "
                "created_at, updated_at, bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {id, tenant, text, value(who.userId), value(who.agentId), value(who.appId), value(who.runId),
                 value(meta), atMs, atMs, static_cast<std::int64_t>(text.size())});
        // The history's ADD row leaves its text to the memory (see history()).
        if (!q.run() || !indexNew(db, sqlite3_last_insert_rowid(db), text) ||
            !record(db, tenant, id, "ADD", std::nullopt, std::nullopt, who, meta, atMs))
            return storeFailed(db);
        ids.push_back(id);
        stored.push_back(json{{"id", id}, {"event", "ADD"}});
    }
    json payload = {{"user_id", who.userId ? json(*who.userId) : json(nullptr)},
                    {"agent_id", who.agentId ? json(*who.agentId) : json(nullptr)},
                    {"app_id", who.appId ? json(*who.appId) : json(nullptr)},
                    {"run_id", who.runId ? json(*who.runId) : json(nullptr)},
                    {"memories", texts.size()}};
    if (!Query(db, "INSERT INTO mem0_events (id, tenant, payload, results, created_at, upload) VALUES (?, ?, ?, ?, ?, ?)",
               {eventId, tenant, payload.dump(), stored.dump(), atMs, value(upload)})
             .run() ||
        !tx.commit())
        return storeFailed(db);
    return {200, std::move(ids)};
}

Reply list(sqlite3* db, const std::string& tenant, const SqlCondition& where, const Page& page) {
    std::string from = " FROM mem0_memories m WHERE m.tenant = ? AND (" + where.sql + ")";
    Query count(db, "SELECT COUNT(*)" + from, withTenant(tenant, where));
    if (!count.step()) return storeFailed(db);
    auto params = withTenant(tenant, where);
    params.push_back(page.limit);
    params.push_back(page.offset);
    Query q(db, std::string("SELECT ") + kColumns + from + " ORDER BY m.created_at DESC, m.seq DESC LIMIT ? OFFSET ?",
            params);
    ojson results = ojson::array();
    while (q.step()) results.push_back(memoryObject(q));
    if (!q.ok()) return storeFailed(db);
    return {200, ojson{{"count", count.integer(0)}, {"results", std::move(results)}}};
}

Reply search(sqlite3* db, const std::string& tenant, const SqlCondition& where, const std::string& match,
             std::int64_t topK, double threshold) {
    ojson results = ojson::array();
    if (match.empty()) return {200, results};
    std::vector<SqlValue> params = {match};
    auto rest = withTenant(tenant, where);
    params.insert(params.end(), rest.begin(), rest.end());
    params.push_back(threshold);
    params.push_back(topK);
    // The scores are taken over the whole index first: the function needs
    // the full-text cursor, which a join could otherwise turn inside out.
    // A memory scores as its best piece.
    Query q(db,
            std::string("WITH f AS MATERIALIZED (SELECT rowid >> ") + std::to_string(kPieceBits) +
                " AS seq, mem0_score(mem0_fts) AS score FROM mem0_fts WHERE mem0_fts MATCH ?), "
                "best AS (SELECT seq, MAX(score) AS score FROM f GROUP BY seq) SELECT " +
                kColumns +
                ", best.score FROM best JOIN mem0_memories m ON m.seq = best.seq WHERE m.tenant = ? AND (" +
                where.sql + ") AND best.score >= ? ORDER BY best.score DESC, m.created_at DESC, m.seq DESC LIMIT ?",
            params);
    while (q.step()) {
        ojson m = memoryObject(q);
        m["score"] = q.real(kColumnCount);
        results.push_back(std::move(m));
    }
    if (!q.ok()) return storeFailed(db);
    return {200, std::move(results)};
}

Reply get(sqlite3* db, const std::string& tenant, const std::string& id) {
    bool ok = false;
    auto row = findRow(db, tenant, id, ok);
    if (!ok) return storeFailed(db);
    if (!row) return detail(404, "Memory not found.");
    return {200, row->object};
}

namespace {

// Runs change(row) on one memory in a transaction; 404 when there is no such memory.
template <class F>
Reply changeMemory(sqlite3* db, const std::string& tenant, const std::string& id, F change) {
    Transaction tx(db);
    if (!tx.began()) return storeFailed(db);
    bool ok = false;
    auto row = findRow(db, tenant, id, ok);
    if (!ok) return storeFailed(db);
    if (!row) return detail(404, "Memory not found.");
    if (!change(*row) || !tx.commit()) return storeFailed(db);
    return {200, nullptr};
}

}  // namespace

Reply update(sqlite3* db, const std::string& tenant, const std::string& id, const std::optional<std::string>& text,
             const std::optional<json>& metadata) {
    Reply r = changeMemory(db, tenant, id, [&](const Row& row) {
        std::string newText = text.value_or(row.memory);
        std::optional<std::string> newMeta = row.metadata;
        if (metadata) newMeta = metadata->is_null() ? std::nullopt : std::optional<std::string>(metadata->dump());
        std::int64_t now = nowMillis();
        bool reindex = newText != row.memory;
        // A new text starts unindexed (indexNew() indexes a short one).
        return Query(db,
                     "UPDATE mem0_memories SET memory = ?1, metadata = ?2, updated_at = ?3, bytes = ?4, "
                     "indexed = CASE WHEN ?6 THEN 0 ELSE indexed END, pieces = CASE WHEN ?6 THEN 0 ELSE pieces END "
                     "WHERE seq = ?5",
                     {newText, value(newMeta), now, static_cast<std::int64_t>(newText.size()), row.seq,
                      static_cast<std::int64_t>(reindex)})
                   .run() &&
               (!reindex || (removeFromIndex(db, row.seq, row.memory, row.indexed) && indexNew(db, row.seq, newText))) &&
               record(db, tenant, id, "UPDATE", row.memory, std::nullopt, row.who, newMeta, now);
    });
    return r.status == 200 ? get(db, tenant, id) : r;
}

Reply remove(sqlite3* db, const std::string& tenant, const std::string& id) {
    Reply r = changeMemory(db, tenant, id, [&](const Row& row) { return erase(db, tenant, id, row, nowMillis()); });
    if (r.status == 200) r.body = ojson{{"message", "Memory deleted successfully!"}};
    return r;
}

Reply removeWhere(sqlite3* db, const std::string& tenant, const SqlCondition& where) {
    Transaction tx(db);
    if (!tx.began()) return storeFailed(db);
    std::vector<std::string> ids;
    Query q(db, "SELECT m.id FROM mem0_memories m WHERE m.tenant = ? AND (" + where.sql + ")",
            withTenant(tenant, where));
    while (q.step()) ids.push_back(q.text(0).value_or(""));
    if (!q.ok()) return storeFailed(db);
    std::int64_t now = nowMillis();
    for (const auto& id : ids) {
        bool ok = false;
        auto row = findRow(db, tenant, id, ok);
        if (!ok || !row || !erase(db, tenant, id, *row, now)) return storeFailed(db);
    }
    if (!tx.commit()) return storeFailed(db);
    return {200, ojson{{"message", "Memories deleted successfully!"}, {"deleted", ids.size()}}};
}

Reply history(sqlite3* db, const std::string& tenant, const std::string& id) {
    Query q(db,
            "SELECT id, memory_id, event, old_memory, new_memory, user_id, agent_id, app_id, run_id, metadata, "
            "created_at FROM mem0_history WHERE tenant = ? AND memory_id = ? ORDER BY seq",
            {tenant, id});
    ojson rows = ojson::array();
    while (q.step()) {
        ojson h = ojson::object();
        h["id"] = q.text(0).value_or("");
        h["memory_id"] = q.text(1).value_or("");
        h["input"] = ojson::array();
        h["old_memory"] = orNull(q.text(3));
        h["new_memory"] = orNull(q.text(4));
        h["user_id"] = orNull(q.text(5));
        h["agent_id"] = orNull(q.text(6));
        h["app_id"] = orNull(q.text(7));
        h["run_id"] = orNull(q.text(8));
        h["event"] = q.text(2).value_or("");
        h["metadata"] = parsedOr(q.text(9), nullptr);
        h["created_at"] = formatTime(q.integer(10));
        h["updated_at"] = formatTime(q.integer(10));
        rows.push_back(std::move(h));
    }
    if (!q.ok()) return storeFailed(db);
    if (rows.empty()) return detail(404, "Memory not found.");
    // The text an ADD or UPDATE row left to the memory is what the next row
    // changed, or the memory as it is.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]["event"] == "DELETE" || !rows[i]["new_memory"].is_null()) continue;
        if (i + 1 < rows.size()) {
            rows[i]["new_memory"] = rows[i + 1]["old_memory"];
        } else {
            bool ok = false;
            if (auto row = findRow(db, tenant, id, ok)) rows[i]["new_memory"] = row->memory;
        }
    }
    return {200, std::move(rows)};
}

Reply entities(sqlite3* db, const std::string& tenant) {
    std::string sql;
    for (const char* type : {"user", "agent", "app", "run"}) {
        std::string col = columnOfEntity(type);
        if (!sql.empty()) sql += " UNION ALL ";
        sql += std::string("SELECT '") + type + "', " + col + ", COUNT(*), MIN(created_at), MAX(updated_at) " +
               "FROM mem0_memories WHERE tenant = ?1 AND " + col + " IS NOT NULL GROUP BY " + col;
    }
    Query q(db, sql + " ORDER BY 1, 2", {tenant});
    ojson results = ojson::array();
    while (q.step()) {
        ojson e = ojson::object();
        std::string type = q.text(0).value_or(""), name = q.text(1).value_or("");
        e["id"] = type + ":" + name;
        e["name"] = name;
        e["type"] = type;
        e["total_memories"] = q.integer(2);
        e["created_at"] = formatTime(q.integer(3));
        e["updated_at"] = formatTime(q.integer(4));
        results.push_back(std::move(e));
    }
    if (!q.ok()) return storeFailed(db);
    std::size_t n = results.size();
    return {200, ojson{{"count", n}, {"next", nullptr}, {"previous", nullptr}, {"results", std::move(results)}}};
}

Reply removeEntity(sqlite3* db, const std::string& tenant, const std::string& type, const std::string& name) {
    const char* col = columnOfEntity(type);
    if (!col) return detail(400, "entity type must be user, agent, app or run");
    SqlCondition where{std::string("m.") + col + " = ?", {name}};
    Reply r = removeWhere(db, tenant, where);
    if (r.status != 200) return r;
    if (r.body["deleted"] == 0) return detail(404, "Entity not found.");
    return {200, ojson{{"message", "Entity deleted successfully."}}};
}

Reply events(sqlite3* db, const std::string& tenant, const Page& page) {
    Query count(db, "SELECT COUNT(*) FROM mem0_events WHERE tenant = ?", {tenant});
    if (!count.step()) return storeFailed(db);
    Query q(db, std::string("SELECT ") + kEventColumns + " FROM mem0_events WHERE tenant = ? ORDER BY seq DESC "
            "LIMIT ? OFFSET ?",
            {tenant, page.limit, page.offset});
    ojson results = ojson::array();
    while (q.step()) results.push_back(eventObject(q));
    if (!q.ok()) return storeFailed(db);
    return {200, ojson{{"count", count.integer(0)}, {"results", std::move(results)}}};
}

Reply event(sqlite3* db, const std::string& tenant, const std::string& id) {
    Query q(db, std::string("SELECT ") + kEventColumns + " FROM mem0_events WHERE tenant = ? AND id = ?",
            {tenant, id});
    if (q.step()) return {200, eventObject(q)};
    if (!q.ok()) return storeFailed(db);
    return detail(404, "Event not found.");
}

namespace {

// The text a memory had when it was added: what its first change took away,
// or the memory as it is.
json addedText(sqlite3* db, const std::string& id) {
    Query q(db,
            "SELECT COALESCE((SELECT old_memory FROM mem0_history WHERE memory_id = ?1 AND event <> 'ADD' "
            "ORDER BY seq LIMIT 1), (SELECT memory FROM mem0_memories WHERE id = ?1))",
            {id});
    if (!q.step()) return nullptr;
    return q.text(0) ? json(*q.text(0)) : json(nullptr);
}

// n bytes of a memory's text from offset on. Read in place: a query would
// load the whole text, which is megabytes for an uploaded memory file.
std::optional<std::string> readBytes(sqlite3* db, std::int64_t seq, std::int64_t offset, std::int64_t n) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "mem0_memories", "memory", seq, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    int rc = sqlite3_blob_read(blob, out.data(), static_cast<int>(n), static_cast<int>(offset));
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) return std::nullopt;
    return out;
}

}  // namespace

std::optional<json> uploads(sqlite3* db) {
    Query q(db, "SELECT id, tenant, created_at, upload, results FROM mem0_events WHERE upload IS NOT NULL ORDER BY seq");
    json out = json::array();
    while (q.step()) {
        json u = parsedOr(q.text(3), json::object());
        json results = parsedOr(q.text(4), json::array());
        std::size_t next = 0;
        if (auto messages = u.find("messages"); messages != u.end() && messages->is_array()) {
            for (auto& m : *messages) {
                auto content = m.is_object() ? m.find("content") : m.end();
                if (content == m.end() || !content->is_null() || next >= results.size()) continue;
                *content = addedText(db, results[next++].value("id", std::string()));
            }
        }
        u["app_id"] = q.text(1).value_or("");
        u["event_id"] = q.text(0).value_or("");
        u["received_at_ms"] = q.integer(2);
        out.push_back(std::move(u));
    }
    if (!q.ok()) return std::nullopt;
    return out;
}

int indexPending(sqlite3* db, std::size_t budget) {
    Transaction tx(db);
    if (!tx.began()) return -1;
    std::int64_t seq = 0, bytes = 0;
    Progress at;
    {
        // Finished before the writes: a statement left open would keep the
        // connection reading, and its commit could then not checkpoint.
        Query q(db, "SELECT seq, indexed, pieces, bytes FROM mem0_memories WHERE indexed < bytes ORDER BY seq LIMIT 1");
        if (!q.step()) return q.ok() ? 0 : -1;
        seq = q.integer(0);
        at = {q.integer(1), q.integer(2)};
        bytes = q.integer(3);
    }
    // The window reaches a piece past the budget, so that every piece cut
    // in it is cut as it would be in the whole text.
    auto window = readBytes(db, seq, at.bytes, std::min(bytes - at.bytes, static_cast<std::int64_t>(budget + kPieceBytes)));
    if (!window) return -1;
    std::int64_t before = at.bytes;
    if (!addToIndex(db, seq, *window, at, budget) || !saveProgress(db, seq, at) || !tx.commit()) return -1;
    return static_cast<int>(at.bytes - before);
}

ojson census(sqlite3* db) {
    Query q(db,
            "SELECT tenant, COALESCE(user_id, ''), COALESCE(agent_id, ''), COUNT(*) FROM mem0_memories "
            "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3");
    ojson out = ojson::object();
    while (q.step()) {
        auto& tenant = out[q.text(0).value_or("")];
        if (tenant.is_null()) tenant = ojson{{"memories", 0}, {"users", ojson::object()}};
        tenant["memories"] = tenant["memories"].get<std::int64_t>() + q.integer(3);
        tenant["users"][q.text(1).value_or("")][q.text(2).value_or("")] = q.integer(3);
    }
    return out;
}

}  // namespace devsvc::mem0
