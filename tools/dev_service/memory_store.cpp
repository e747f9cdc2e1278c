#include "memory_store.h"

#include <chrono>

#include "crypto.h"
#include "mem0_memories.h"
#include "timefmt.h"

namespace devsvc {

namespace {

using json = nlohmann::json;

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS mem0_apps (app TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
    "  api_key TEXT NOT NULL UNIQUE, generation INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

std::string freshKey() { return "m0-" + randomHex(20); }

// Indexing waits until uploads have paused this long, and then indexes this
// much in a transaction: a write waits for at most one (a tenth of a second
// or so), and fewer, larger ones leave the full-text index less to merge.
constexpr std::int64_t kUploadPauseMs = 1000;
constexpr std::size_t kIndexSliceBytes = 1024 * 1024;

// An upload above this size (a memory file) leaves the checkpoint to the
// background thread, which copies the log into the database once uploads
// pause: a checkpoint on the request path copies the text a second time and
// syncs twice while the other uploads wait for the store. Its commit syncs
// the log instead, so that the file is on disk when it is answered, as it
// was when its commit ran the checkpoint. Only a log this long (memory
// files that never pause) is checkpointed by such an upload. Other calls
// commit and checkpoint as they always did (synchronous = NORMAL, a
// checkpoint per 1000 pages of log): their searches read a short log.
constexpr std::size_t kLargeUploadBytes = 1024 * 1024;
constexpr const char* kLargeUploadPragmas = "PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 32768";  // 128 MiB
constexpr const char* kCallsPragmas = "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 1000";

const BusinessError kQuota{"k_sv_2000006", "mem0 provisioning quota exhausted"};

json listOf(sqlite3* db, const char* sql) {
    json out = json::array();
    for (auto& r : sqliteRows(db, sql)) out.push_back(json::parse(r[0].value_or("null"), nullptr, false));
    return out;
}

}  // namespace

std::unique_ptr<MemoryStore> MemoryStore::open(const std::string& path, std::string host, std::optional<int> quota,
                                               std::string& err) {
    SqliteDb db = openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, err);
    if (!db) return nullptr;
    // WAL with NORMAL sync: a commit survives the process being killed.
    if (!sqliteExec(db.get(), kSchema) || !sqliteExec(db.get(), kCallsPragmas)) {
        err = std::string(sqlite3_errmsg(db.get())) + " (" + path + ")";
        return nullptr;
    }
    std::unique_ptr<MemoryStore> s(new MemoryStore(std::move(db), std::move(host), quota));
    if (!mem0::prepare(s->db_.get()) || !s->moveUploadLog()) {
        err = std::string(sqlite3_errmsg(s->db_.get())) + " (" + path + ")";
        return nullptr;
    }
    // The indexer's own connection: the calls go on beside it (WAL readers),
    // and only a write waits for its transaction. Its page cache holds an
    // uploaded memory file while it is indexed a slice at a time (a slice is
    // found by walking the text's pages from its start).
    s->indexDb_ = openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, err);
    if (!s->indexDb_) return nullptr;
    if (!sqliteExec(s->indexDb_.get(), "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536")) {
        err = std::string(sqlite3_errmsg(s->indexDb_.get())) + " (" + path + ")";
        return nullptr;
    }
    s->indexer_ = std::thread([p = s.get()] { p->indexInBackground(); });
    auto before = sqliteRows(s->db_.get(), "SELECT value FROM settings WHERE key = 'mem0_host'");
    if (!before.empty() && before[0][0] && *before[0][0] != s->host_) s->previousHost_ = *before[0][0];
    bool ok = false;
    sqliteRows(s->db_.get(), "INSERT OR REPLACE INTO settings (key, value) VALUES ('mem0_host', ?1)", {s->host_}, &ok);
    if (!ok) {
        err = std::string(sqlite3_errmsg(s->db_.get())) + " (" + path + ")";
        return nullptr;
    }
    return s;
}

MemoryStore::MemoryStore(SqliteDb db, std::string host, std::optional<int> quota)
    : db_(std::move(db)), host_(std::move(host)), quota_(quota) {}

void MemoryStore::uploadArriving() {
    lastUploadMs_ = nowMillis();
}

MemoryStore::~MemoryStore() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (indexer_.joinable()) indexer_.join();
}

void MemoryStore::indexInBackground() {
    // mu_ only guards stopping_ and the waits here: the indexing itself runs
    // on indexDb_, without the calls' lock.
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        std::int64_t quiet = nowMillis() - lastUploadMs_.load();
        if (quiet < kUploadPauseMs) {
            wake_.wait_for(lock, std::chrono::milliseconds(kUploadPauseMs - quiet));
            continue;
        }
        lock.unlock();
        int done = mem0::indexPending(indexDb_.get(), kIndexSliceBytes);
        // Indexing commits checkpoint as they go; what the calls wrote since
        // is copied once nothing is left to index.
        if (done == 0) sqlite3_wal_checkpoint_v2(indexDb_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        // Nothing waits (or the store failed: try again later); an upload wakes it sooner.
        if (done <= 0 && !stopping_) wake_.wait_for(lock, std::chrono::seconds(1));
    }
}

std::optional<Mem0Credentials> MemoryStore::find(const std::string& app, int* generation) {
    auto rows = sqliteRows(db_.get(), "SELECT project_id, api_key, generation FROM mem0_apps WHERE app = ?1", {app});
    if (rows.empty()) return std::nullopt;
    if (generation) *generation = std::stoi(rows[0][2].value_or("1"));
    return Mem0Credentials{rows[0][0].value_or(""), rows[0][1].value_or(""), host_};
}

bool MemoryStore::quotaReached() {
    if (!quota_) return false;
    auto rows = sqliteRows(db_.get(), "SELECT COUNT(*) FROM mem0_apps");
    return !rows.empty() && std::stoi(rows[0][0].value_or("0")) >= *quota_;
}

Answer<Mem0Credentials> MemoryStore::store(const std::string& app, const Mem0Credentials& c, int generation) {
    bool ok = false;
    sqliteRows(db_.get(),
               "INSERT OR REPLACE INTO mem0_apps (app, project_id, api_key, generation) VALUES (?1, ?2, ?3, ?4)",
               {app, c.projectId, c.apiKey, std::to_string(generation)}, &ok);
    if (!ok) return {std::nullopt, BusinessError{kCodeUnavailable, std::string("cannot store the Mem0 key: ") +
                                                                       sqlite3_errmsg(db_.get())}};
    return {c, std::nullopt};
}

Answer<Mem0Credentials> MemoryStore::provision(const std::string& app) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto c = find(app)) return {c, std::nullopt};
    if (quotaReached()) return {std::nullopt, kQuota};
    return store(app, {"proj_" + randomHex(8), freshKey(), host_}, 1);
}

Answer<Mem0Credentials> MemoryStore::rotate(const std::string& app) {
    std::lock_guard<std::mutex> lock(mu_);
    int generation = 0;
    auto c = find(app, &generation);
    if (!c) {
        if (quotaReached()) return {std::nullopt, kQuota};
        c = Mem0Credentials{"proj_" + randomHex(8), "", host_};
    }
    c->apiKey = freshKey();
    return store(app, *c, generation + 1);
}

std::optional<std::string> MemoryStore::appOfKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto rows = sqliteRows(db_.get(), "SELECT app FROM mem0_apps WHERE api_key = ?1", {key});
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return *rows[0][0];
}

std::optional<std::string> MemoryStore::addMemory(const std::string& app, json body) {
    std::string id = uuid4();
    std::int64_t now = nowMillis();
    auto who = mem0::entitiesOf(body);
    json metadata = body.value("metadata", json());
    // The texts are kept once, as memories; the upload keeps the rest.
    auto texts = mem0::takeMessageTexts(body["messages"]);
    std::string upload = body.dump();
    std::size_t bytes = upload.size();
    for (auto& t : texts) bytes += t.size();
    std::lock_guard<std::mutex> lock(mu_);
    bool large = bytes > kLargeUploadBytes;
    if (large) sqliteExec(db_.get(), kLargeUploadPragmas);
    bool stored = mem0::add(db_.get(), app, texts, who, metadata, id, now, upload).status == 200;
    if (large) sqliteExec(db_.get(), kCallsPragmas);
    if (!stored) return std::nullopt;
    lastUploadMs_ = nowMillis();
    wake_.notify_all();
    return id;
}

bool MemoryStore::moveUploadLog() {
    bool ok = false;
    if (sqliteRows(db_.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'memories'", {}, &ok).empty())
        return ok;
    // Row by row, each in a transaction of its own: a move cut short is taken
    // up again at the next start, as an upload whose event exists is not
    // added again.
    auto ids = sqliteRows(db_.get(), "SELECT id FROM memories ORDER BY id", {}, &ok);
    if (!ok) return false;
    for (auto& r : ids) {
        auto rows = sqliteRows(db_.get(), "SELECT body FROM memories WHERE id = ?1", {r[0].value_or("")}, &ok);
        if (!ok) return false;
        json m = rows.empty() ? json() : json::parse(rows[0][0].value_or("null"), nullptr, false);
        if (!m.is_object() || !m["event_id"].is_string() || !m["app_id"].is_string()) continue;
        std::string event = m["event_id"], app = m["app_id"];
        // The upload's own app_id was replaced by the tenant's when it was kept.
        auto who = mem0::entitiesOf(m);
        who.appId.reset();
        json metadata = m.value("metadata", json());
        auto texts = mem0::takeMessageTexts(m["messages"]);
        std::string upload = m.dump();
        bool known = !sqliteRows(db_.get(), "SELECT 1 FROM mem0_events WHERE id = ?1", {event}, &ok).empty();
        if (!ok) return false;
        if (known) {
            sqliteRows(db_.get(), "UPDATE mem0_events SET upload = ?1 WHERE id = ?2", {upload, event}, &ok);
            if (!ok) return false;
        } else if (mem0::add(db_.get(), app, texts, who, metadata, event, m.value("received_at_ms", nowMillis()), upload)
                       .status != 200) {
            return false;
        }
    }
    return sqliteExec(db_.get(), "DROP TABLE memories");
}

std::optional<std::int64_t> MemoryStore::addReport(const std::string& app, const json& report) {
    json r = json::object();
    r["path_app"] = app;
    r["received_at_ms"] = nowMillis();
    r["report"] = report;
    std::lock_guard<std::mutex> lock(mu_);
    bool ok = false;
    sqliteRows(db_.get(), "INSERT INTO reports (body) VALUES (?1)", {r.dump()}, &ok);
    if (!ok) return std::nullopt;
    return sqlite3_last_insert_rowid(db_.get());
}

json MemoryStore::memories() {
    std::lock_guard<std::mutex> lock(mu_);
    return mem0::uploads(db_.get()).value_or(json::array());
}

json MemoryStore::reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return listOf(db_.get(), "SELECT body FROM reports ORDER BY id");
}

json MemoryStore::apps() {
    std::lock_guard<std::mutex> lock(mu_);
    json out = json::object();
    for (auto& r : sqliteRows(db_.get(), "SELECT app, project_id, generation FROM mem0_apps ORDER BY app"))
        out[r[0].value_or("")] = {
            {"projectID", r[1].value_or("")}, {"host", host_}, {"keyGeneration", std::stoi(r[2].value_or("1"))}};
    return out;
}

}  // namespace devsvc
