// How the service keeps the tool's uploads in its state file: each text
// once, the file complete on its own once the service is idle, and a state
// file of the earlier layout (each upload whole in the table memories) taken
// over without losing a memory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>
#include <thread>

#include "dev_service/client.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;
using json = nlohmann::json;

namespace mem0_store_test {

// The service's state file, opened beside the running service.
class StateFile {
public:
    explicit StateFile(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
        sqlite3_busy_timeout(db_, 5000);
    }
    ~StateFile() { sqlite3_close(db_); }
    // Runs sql with text parameters; the first column of each row.
    std::vector<std::string> run(const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i) + 1, params[i].data(), static_cast<int>(params[i].size()),
                              SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            out.emplace_back(p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, 0))) : "");
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        return out;
    }
    bool exec(const char* sql) {
        bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        EXPECT_TRUE(ok) << sqlite3_errmsg(db_);
        return ok;
    }
    // In how many places of the store's tables text occurs.
    int copiesOf(const std::string& text) {
        int n = 0;
        for (const char* q : {"SELECT count(*) FROM mem0_memories WHERE instr(memory, ?1)",
                              "SELECT count(*) FROM mem0_history WHERE instr(old_memory, ?1) OR instr(new_memory, ?1)",
                              "SELECT count(*) FROM mem0_events WHERE instr(payload || results || "
                              "COALESCE(upload, ''), ?1)"})
            n += std::stoi(run(q, {text}).at(0));
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

// Calls of one app's Mem0 API.
class Mem0Client {
public:
    Mem0Client(const DevService& svc, const std::string& app) : http_(svc.root()) {
        AppClient inner(svc, app);
        key_ = inner.post("memory/provision").json()["data"]["apiKey"].get<std::string>();
        http_.set_read_timeout(20, 0);
    }
    Reply call(const std::string& method, const std::string& path, const json& body = json::object()) {
        httplib::Headers h{{"Authorization", "Token " + key_}};
        std::string p = "/mem0" + path;
        if (method == "GET") return toReply(http_.Get(p.c_str(), h));
        if (method == "PUT") return toReply(http_.Put(p.c_str(), h, body.dump(), "application/json"));
        return toReply(http_.Post(p.c_str(), h, body.dump(), "application/json"));
    }
    std::set<std::string> texts() {
        std::set<std::string> out;
        auto r = call("POST", "/v3/memories/");
        EXPECT_EQ(r.status, 200) << r.body;
        json answer = r.json();
        for (auto& m : answer["results"]) out.insert(m["memory"].get<std::string>());
        return out;
    }
    // Polls a search until it finds text (long memories are indexed in the background).
    bool eventuallyFound(const std::string& query, const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            json answer = call("POST", "/v3/memories/search/", {{"query", query}}).json();
            for (auto& m : answer["results"])
                if (m["memory"] == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    httplib::Client http_;
    std::string key_;
};

json toolUpload(const std::string& agent, const std::string& text) {
    return {{"agent_id", agent},
            {"async_mode", true},
            {"infer", true},
            {"messages", {{{"role", "system"}, {"content", "keep facts"}}, {{"role", "user"}, {"content", text}}}},
            {"user_id", "default"}};
}

// An upload, an update and a delete leave each text in one place: the
// memory, or the history row that took it away; the upload as received is
// still answered, with the text it brought.
TEST(DevServiceMem0Store, EachTextIsKeptOnce) {
    TempDir data;
    DevService svc({"--data-dir", data.join("d")});
    Mem0Client m(svc, "once");
    const std::string first = "周二 记下了 \"once-first\" 与换行\n第二行", second = "once-second replaces it";
    json upload = toolUpload("main", first);
    ASSERT_EQ(m.call("POST", "/v1/memories/", upload).status, 200);
    StateFile state(data.join("d") + "/state.sqlite3");
    EXPECT_EQ(state.copiesOf("once-first"), 1);

    std::string id = m.call("POST", "/v3/memories/").json()["results"][0]["id"];
    ASSERT_EQ(m.call("PUT", "/v1/memories/" + id + "/", {{"text", second}}).status, 200);
    EXPECT_EQ(state.copiesOf("once-first"), 1) << "moved to the history";
    EXPECT_EQ(state.copiesOf("once-second"), 1);
    auto history = m.call("GET", "/v1/memories/" + id + "/history/").json();
    ASSERT_EQ(history.size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["new_memory"], first);
    EXPECT_EQ(history[1]["old_memory"], first);
    EXPECT_EQ(history[1]["new_memory"], second);

    auto uploads = adminGet(svc, "memories")["memories"];
    ASSERT_EQ(uploads.size(), 1u);
    json want = upload;
    want["app_id"] = "once";
    want["event_id"] = uploads[0]["event_id"];
    want["received_at_ms"] = uploads[0]["received_at_ms"];
    EXPECT_EQ(uploads[0], want) << "as received, also after the memory changed";
}

// An update to a text too long to index at once: the new text is indexed
// from its start in the background, and the old one is out of the index.
TEST(DevServiceMem0Store, AnUpdateToALongTextIsIndexedWhole) {
    DevService svc;
    Mem0Client m(svc, "grow");
    ASSERT_EQ(m.call("POST", "/v1/memories/", toolUpload("main", "short note about a walrus")).status, 200);
    std::string id = m.call("POST", "/v3/memories/").json()["results"][0]["id"];
    std::string text = "开头 zeppelin\n";
    while (text.size() < 200 * 1024) text += "一行普通的记录 with ordinary notes\n";
    text += "结尾 albatross";
    ASSERT_EQ(m.call("PUT", "/v1/memories/" + id + "/", {{"text", text}}).status, 200);
    EXPECT_TRUE(m.eventuallyFound("albatross", text));
    EXPECT_TRUE(m.eventuallyFound("zeppelin", text)) << "the first piece too";
    json answer = m.call("POST", "/v3/memories/search/", {{"query", "walrus"}}).json();
    EXPECT_TRUE(answer["results"].empty()) << answer.dump();
}

// Counts what a query finds in a database file opened on its own; nullopt
// while it cannot be read (a copy taken in the middle of a write).
std::optional<int> countIn(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::optional<int> n;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// Once the service is idle, its database file holds everything without the
// log beside it: what the calls wrote and what the background indexing
// wrote are both checkpointed, away from the calls. Checked on copies of the
// file alone, taken while the service runs.
TEST(DevServiceMem0Store, AnIdleServiceLeavesItsLogCheckpointed) {
    TempDir data;
    DevService svc({"--data-dir", data.join("d")});
    Mem0Client m(svc, "idle");
    std::string text = "开头 zeppelin\n";
    while (text.size() < 300 * 1024) text += "一行普通的记录 with ordinary notes\n";
    text += "结尾 albatross";
    ASSERT_EQ(m.call("POST", "/v1/memories/", toolUpload("main", text)).status, 200);
    ASSERT_EQ(m.call("POST", "/v1/memories/", toolUpload("main", "short note about a walrus")).status, 200);
    ASSERT_TRUE(m.eventuallyFound("albatross", text));

    const std::string copy = data.join("copy.sqlite3");
    auto whole = [&] {
        for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(copy + side);
        std::filesystem::copy_file(data.join("d") + "/state.sqlite3", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        return countIn(copy, "SELECT count(*) FROM mem0_memories WHERE instr(memory, 'walrus')") == 1 &&
               countIn(copy, "SELECT count(*) FROM mem0_memories WHERE instr(memory, 'albatross')") == 1 &&
               countIn(copy, "SELECT count(*) FROM mem0_fts WHERE mem0_fts MATCH 'albatross'") == 1 &&
               countIn(copy, "SELECT count(*) FROM mem0_fts WHERE mem0_fts MATCH 'walrus'") == 1;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool done = false;
    while (!(done = whole()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(done) << "the database file alone lacks what was written";
}

// The tables as the service created them when each upload was also kept
// whole in the table memories.
constexpr const char* kUploadLogLayout =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE mem0_apps (app TEXT PRIMARY KEY, project_id TEXT NOT NULL, api_key TEXT NOT NULL UNIQUE, "
    "  generation INTEGER NOT NULL);"
    "CREATE TABLE memories (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE reports (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE mem0_memories (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, tenant TEXT NOT NULL, "
    "  memory TEXT NOT NULL, user_id TEXT, agent_id TEXT, app_id TEXT, run_id TEXT, metadata TEXT, "
    "  categories TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
    "  bytes INTEGER NOT NULL, indexed INTEGER NOT NULL DEFAULT 0, pieces INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX mem0_memories_by_time ON mem0_memories (tenant, created_at);"
    "CREATE INDEX mem0_memories_unindexed ON mem0_memories (seq) WHERE indexed < bytes;"
    "CREATE VIRTUAL TABLE mem0_fts USING fts5(terms, content='', tokenize='unicode61 remove_diacritics 2');"
    "CREATE TABLE mem0_history (seq INTEGER PRIMARY KEY, id TEXT NOT NULL, memory_id TEXT NOT NULL, "
    "  tenant TEXT NOT NULL, event TEXT NOT NULL, old_memory TEXT, new_memory TEXT, user_id TEXT, "
    "  agent_id TEXT, app_id TEXT, run_id TEXT, metadata TEXT, created_at INTEGER NOT NULL);"
    "CREATE INDEX mem0_history_by_memory ON mem0_history (memory_id);"
    "CREATE TABLE mem0_events (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, tenant TEXT NOT NULL, "
    "  payload TEXT NOT NULL, results TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "INSERT INTO mem0_apps VALUES ('legacy', 'proj_1', 'm0-legacy', 1);";

// A state file of the earlier layout with three uploads: one whose memory
// was changed since, one whose memory is not indexed yet (a long memory when
// the service stopped), and one from before memories were kept (an upload
// log row only). Every upload keeps its memory, and the log is answered as
// before, across two starts.
TEST(DevServiceMem0Store, AStateFileWithTheUploadLogIsTakenOver) {
    TempDir data;
    std::filesystem::create_directories(data.join("d"));
    const std::string path = data.join("d") + "/state.sqlite3";
    const std::string changed = "用户 喜欢 龙井 \"quoted\" and tea", changedTo = "用户 改喝 咖啡",
                      unindexed = "周三 整理了 MEMORY.md\n- 第二条 zeppelin", logOnly = "log only: 迁移 之前 walrus";
    std::vector<json> log;
    for (auto& [event, text, at] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"ev-changed", changed, 1700000000000}, {"ev-unindexed", unindexed, 1700000001000},
             {"ev-logonly", logOnly, 1700000002000}}) {
        json u = toolUpload("main", text);
        u["app_id"] = "legacy";
        u["event_id"] = event;
        u["received_at_ms"] = at;
        log.push_back(u);
    }
    {
        StateFile state(path);
        ASSERT_TRUE(state.exec(kUploadLogLayout));
        for (auto& u : log) state.run("INSERT INTO memories (body) VALUES (?1)", {u.dump()});
        const std::string insertMemory =
            "INSERT INTO mem0_memories (id, tenant, memory, user_id, agent_id, created_at, updated_at, bytes, indexed) "
            "VALUES (?1, 'legacy', ?2, 'default', 'main', ?3, ?3, length(CAST(?2 AS BLOB)), 0)";
        state.run(insertMemory, {"mem-changed", changedTo, "1700000000000"});
        state.run(insertMemory, {"mem-unindexed", unindexed, "1700000001000"});
        const std::string history =
            "INSERT INTO mem0_history (id, memory_id, tenant, event, old_memory, new_memory, user_id, agent_id, "
            "created_at) VALUES (?1, ?2, 'legacy', ?3, ?4, ?5, 'default', 'main', 1700000000000)";
        // Parameters left out are NULL: an ADD row leaves its text to the memory.
        state.run(history, {"h1", "mem-changed", "ADD"});
        state.run(history, {"h2", "mem-changed", "UPDATE", changed, changedTo});
        state.run(history, {"h3", "mem-unindexed", "ADD"});
        const std::string event =
            "INSERT INTO mem0_events (id, tenant, payload, results, created_at) VALUES (?1, 'legacy', '{}', ?2, ?3)";
        state.run(event, {"ev-changed", R"([{"id":"mem-changed","event":"ADD"}])", "1700000000000"});
        state.run(event, {"ev-unindexed", R"([{"id":"mem-unindexed","event":"ADD"}])", "1700000001000"});
    }
    for (int start = 0; start < 2; ++start) {
        DevService svc({"--data-dir", data.join("d")});
        Mem0Client m(svc, "legacy");
        EXPECT_EQ(adminGet(svc, "memories")["memories"], json(log)) << "start " << start;
        EXPECT_EQ(m.texts(), (std::set<std::string>{changedTo, unindexed, logOnly})) << "start " << start;
        auto history = m.call("GET", "/v1/memories/mem-changed/history/").json();
        ASSERT_EQ(history.size(), 2u) << history.dump();
        EXPECT_EQ(history[0]["new_memory"], changed);
        EXPECT_EQ(history[1]["new_memory"], changedTo);
        auto event = m.call("GET", "/v1/event/ev-logonly/").json();
        ASSERT_EQ(event["results"].size(), 1u) << event.dump();
        EXPECT_TRUE(m.eventuallyFound("zeppelin", unindexed));
        EXPECT_TRUE(m.eventuallyFound("walrus", logOnly));
        StateFile state(path);
        EXPECT_TRUE(state.run("SELECT name FROM sqlite_master WHERE name = 'memories'").empty());
        EXPECT_EQ(state.copiesOf("walrus"), 1);
    }
}

}  // namespace mem0_store_test
