// SQL, initialisation and schema endpoints on both engines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "dev_service/client.h"
#include "dev_service/engines.h"

using namespace pindra::testing;
using ojson = nlohmann::ordered_json;

namespace {

// Runs each test body once per engine, with a service and an app of its own, so tests may reuse
// table names. The parameter is the engine name handed to engineArgs. The app is not initialised
// here, because the first test needs it untouched; the others call init() themselves.
class EngineTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string skip;
        auto args = engineArgs(GetParam(), skip);
        // A skip in SetUp also keeps the test body from running, so no body meets the null
        // pointers left behind.
        if (!args) GTEST_SKIP() << skip;
        svc = std::make_unique<DevService>(*args);
        appClient = std::make_unique<AppClient>(*svc, uniqueApp("sqlapp"));
    }
    bool pg() const { return GetParam() == "postgresql"; }
    AppClient& app() { return *appClient; }
    // Declared before appClient, which is built from it: members are destroyed in reverse order,
    // so the client goes first.
    std::unique_ptr<DevService> svc;
    std::unique_ptr<AppClient> appClient;
};

TEST_P(EngineTest, SqlBeforeInitIsWorkspaceNotFoundAndInitIsIdempotent) {
    // The three requests are sent while the list is built, before any init(). The missing
    // workspace is reported in the body, with HTTP 200.
    for (auto r : {app().sql("SELECT 1"), app().get("schema?format=ddl"), app().get("schema?format=schema")}) {
        ASSERT_EQ(r.status, 200) << r.body;
        auto env = r.json();
        EXPECT_EQ(env["status_code"], "k_sv_000001");
        EXPECT_NE(env["error_msg"].get<std::string>().find("workspace not found"), std::string::npos);
    }
    auto first = app().init();
    auto second = app().init();
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json()["status_code"], "0");
    // Whole bodies are compared, so a second init() must repeat the same names and URLs, not just
    // succeed again.
    EXPECT_EQ(first.body, second.body);
    auto data = first.json()["data"];
    for (const char* k : {"apiID", "name", "sandboxDatabaseURL", "onlineDatabaseURL", "sandboxBranchName"})
        EXPECT_TRUE(data[k].is_string()) << k;
    EXPECT_EQ(data["apiID"], app().app());
    // The same statement that failed at the top now works, which shows that init() made the
    // difference.
    EXPECT_EQ(app().sql("SELECT 1 AS one").json()["status_code"], "0");
}

TEST_P(EngineTest, StatementsAnswerInOrderWithTypedRowsInColumnOrder) {
    ASSERT_EQ(app().init().status, 200);
    std::string boolType = "BOOLEAN";
    // The SELECT stands between the INSERT and the UPDATE on purpose: it must show the prices 1.5
    // and 2.25, not the 3 written afterwards. Both engines must give the same answer, so SQLite
    // has to return the BOOLEAN column as true and false.
    auto r = app().sql("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL, ok " + boolType +
                       ", note TEXT);"
                       "INSERT INTO items (id, name, price, ok, note) VALUES (1, 'pen', 1.5, TRUE, NULL), "
                       "(2, 'ink', 2.25, FALSE, 'x');"
                       "SELECT note, price, ok, name, id FROM items ORDER BY id;"
                       "UPDATE items SET price = 3 WHERE id > 0;"
                       "DELETE FROM items WHERE id = 2");
    ASSERT_EQ(r.status, 200) << r.body;
    auto env = r.json();
    ASSERT_EQ(env["status_code"], "0") << r.body;
    auto results = env["data"]["results"];
    // One result per statement, in the order sent; the indexes below rely on it, so the test stops
    // if the number differs.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0]["sqlType"], "DDL");
    // For DDL the key is left out altogether, rather than set to 0.
    EXPECT_FALSE(results[0].contains("affectedRows"));
    EXPECT_EQ(results[1]["sqlType"], "DML");
    EXPECT_EQ(results[1]["affectedRows"], 2);
    EXPECT_EQ(results[2]["sqlType"], "SELECT");
    EXPECT_EQ(results[2]["recordCount"], 2);
    // Both rows have id > 0, so the UPDATE counts 2; the DELETE after it matches just id 2 and
    // counts 1.
    EXPECT_EQ(results[3]["affectedRows"], 2);
    EXPECT_EQ(results[4]["affectedRows"], 1);
    // Exact text: keys in the query's column order, values typed.
    EXPECT_EQ(results[2]["data"].get<std::string>(),
              R"([{"note":null,"price":1.5,"ok":true,"name":"pen","id":1},)"
              R"({"note":"x","price":2.25,"ok":false,"name":"ink","id":2}])");
}

TEST_P(EngineTest, EmptySelectAndBigIntegersAndText) {
    ASSERT_EQ(app().init().status, 200);
    auto r = app().sql("CREATE TABLE t (a BIGINT, s TEXT); SELECT * FROM t; "
                       "INSERT INTO t VALUES (9007199254740993, 'a\"<b>&ü'); SELECT a, s FROM t");
    ASSERT_EQ(r.json()["status_code"], "0") << r.body;
    // A SELECT without rows still gives a result, whose data is the text of an empty array.
    EXPECT_EQ(r.json()["data"]["results"][1]["data"], "[]");
    auto rows = rowsOf(r, 3);
    // 2^53 + 1 is the first whole number a double cannot hold: a detour through one would give
    // 9007199254740992.
    EXPECT_EQ(rows[0]["a"].get<std::int64_t>(), 9007199254740993LL);
    EXPECT_EQ(rows[0]["s"], "a\"<b>&ü");
}

TEST_P(EngineTest, ErrorsAnswerBusinessCodesAndKeepNothing) {
    ASSERT_EQ(app().init().status, 200);
    ASSERT_EQ(app().sql("CREATE TABLE u (id INTEGER PRIMARY KEY, name TEXT UNIQUE)").json()["status_code"], "0");
    struct Case {
        const char* sql;
        const char* code;
    };
    // k_sv_1300001 stands for text that does not parse, k_sv_1300002 for a statement that fails
    // when run. The second and fourth cases begin with a valid INSERT, so there is something to
    // undo.
    for (auto c : std::vector<Case>{{"SELEC 1", "k_sv_1300001"},
                                    {"INSERT INTO u VALUES (1, 'a'); SELEKT", "k_sv_1300001"},
                                    {"SELECT * FROM missing_table", "k_sv_1300002"},
                                    {"INSERT INTO u VALUES (1, 'a'); INSERT INTO u VALUES (2, 'a')", "k_sv_1300002"}}) {
        auto r = app().sql(c.sql);
        ASSERT_EQ(r.status, 200) << c.sql;
        auto env = r.json();
        EXPECT_EQ(env["status_code"], c.code) << c.sql << " -> " << r.body;
        EXPECT_FALSE(env["error_msg"].get<std::string>().empty());
        EXPECT_TRUE(env["data"].is_null());
    }
    // Nothing of a failed request stays.
    auto count = app().sql("SELECT COUNT(*) AS n FROM u");
    // This count is what proves the rollback. Had the second case left its row (1, 'a'), the
    // fourth would still fail with the same code, on its first INSERT instead of its second.
    EXPECT_EQ(rowsOf(count)[0]["n"], 0) << count.body;
}

TEST_P(EngineTest, EmptySqlGivesNoResults) {
    ASSERT_EQ(app().init().status, 200);
    // Blank statements are no error: the request succeeds with an empty list, not with a list of
    // empty results.
    auto r = app().sql("  ;  ");
    ASSERT_EQ(r.json()["status_code"], "0") << r.body;
    EXPECT_TRUE(r.json()["data"]["results"].empty());
}

TEST_P(EngineTest, SchemaInBothFormatsFromTheCatalogue) {
    ASSERT_EQ(app().init().status, 200);
    auto made = app().sql(
        "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, nick TEXT DEFAULT 'x');"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id) ON DELETE CASCADE);"
        "CREATE INDEX orders_user ON orders (user_id);"
        "CREATE VIEW emails AS SELECT email FROM users");
    ASSERT_EQ(made.json()["status_code"], "0") << made.body;

    auto ddl = app().get("schema?format=ddl");
    ASSERT_EQ(ddl.status, 200);
    auto dict = ddl.json()["data"]["ddl"];
    ASSERT_TRUE(dict.contains("users") && dict.contains("orders")) << ddl.body;
    EXPECT_NE(dict["users"].get<std::string>().find("CREATE TABLE"), std::string::npos);
    // An index has no entry of its own; its definition is part of its table's text.
    EXPECT_NE(dict["orders"].get<std::string>().find("orders_user"), std::string::npos);

    // A name that does not exist is passed over without an error, so of the two names one entry
    // remains.
    auto filtered = app().get("schema?format=ddl&tableNames=orders,nothing");
    EXPECT_EQ(filtered.json()["data"]["ddl"].size(), 1u) << filtered.body;

    auto sch = app().get("schema?format=schema&tableNames=users,orders,emails");
    ASSERT_EQ(sch.json()["status_code"], "0") << sch.body;
    // ordered_json keeps the keys as they were sent, while the default json type sorts them by
    // name and would make the order checks below meaningless.
    auto s = nlohmann::ordered_json::parse(sch.body)["data"]["schema"];
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"tables", "views", "materializedViews", "enums", "sequences"}));
    // Three names were asked for, but emails is a view and is counted under views.
    ASSERT_EQ(s["tables"]["count"], 2);
    EXPECT_EQ(s["views"]["data"][0]["tableName"], "emails");
    // orders comes first although users was created first and is named first in the request.
    auto orders = s["tables"]["data"][0];
    auto users = s["tables"]["data"][1];
    EXPECT_EQ(orders["tableName"], "orders");
    std::vector<std::string> tableKeys;
    for (auto& [k, v] : users.items()) tableKeys.push_back(k);
    EXPECT_EQ(tableKeys, (std::vector<std::string>{"tableName", "comment", "type", "fields", "indexes",
                                                   "relationships", "tableDef"}));
    auto fields = users["fields"];
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0]["fieldName"], "id");
    EXPECT_TRUE(fields[0]["isPrimary"].get<bool>());
    // The column is declared without NOT NULL; being the primary key is enough to make it not
    // nullable.
    EXPECT_FALSE(fields[0]["isNullable"].get<bool>());
    EXPECT_TRUE(fields[1]["isUnique"].get<bool>());
    EXPECT_FALSE(fields[1]["isNullable"].get<bool>());
    // A search instead of an exact match, since PostgreSQL prints a default with its type, as in
    // 'x'::text.
    EXPECT_NE(fields[2]["defaultValue"].get<std::string>().find("'x'"), std::string::npos);
    auto rel = orders["relationships"];
    ASSERT_EQ(rel.size(), 1u) << orders.dump();
    // Column names come as arrays on both sides of the relationship, even for a key of one column.
    EXPECT_EQ(rel[0]["fieldName"], nlohmann::ordered_json::array({"user_id"}));
    EXPECT_EQ(rel[0]["fkTableName"], "users");
    EXPECT_EQ(rel[0]["fkFieldName"], nlohmann::ordered_json::array({"id"}));
    EXPECT_EQ(rel[0]["removeMethod"], "CASCADE");
    bool found = false;
    // Looked up by name, because the list may also hold the primary key's index and its order is
    // not part of this test.
    for (auto& ix : orders["indexes"])
        if (ix["indexName"] == "orders_user") {
            found = true;
            EXPECT_EQ(ix["indexColumns"], nlohmann::ordered_json::array({"user_id"}));
        }
    EXPECT_TRUE(found) << orders["indexes"].dump();

    // An unknown format is refused with an HTTP status, unlike SQL errors, which answer 200 with a
    // business code.
    EXPECT_EQ(app().get("schema?format=xml").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// For features SQLite lacks. It starts just the service; each test makes its own clients, as one
// of them needs two apps.
class PostgresOnly : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skip;
        auto args = engineArgs("postgresql", skip);
        if (!args) GTEST_SKIP() << skip;
        svc = std::make_unique<DevService>(*args);
    }
    std::unique_ptr<DevService> svc;
};

TEST_F(PostgresOnly, SchemaReportsEnumsSequencesArraysCommentsAndMaterialisedViews) {
    AppClient app(*svc, uniqueApp("pgapp"));
    ASSERT_EQ(app.init().status, 200);
    auto r = app.sql(
        "CREATE TYPE mood AS ENUM ('ok', 'sad');"
        "CREATE TABLE people (id SERIAL PRIMARY KEY, tags TEXT[], m mood, doc JSONB);"
        "COMMENT ON TABLE people IS 'who is who';"
        "COMMENT ON COLUMN people.tags IS 'labels';"
        "INSERT INTO people (tags, m, doc) VALUES ('{a,\"b c\"}', 'sad', '{\"k\": [1, 2]}');"
        "CREATE MATERIALIZED VIEW people_count AS SELECT COUNT(*) AS n FROM people;"
        "SELECT tags, m, doc FROM people");
    ASSERT_EQ(r.json()["status_code"], "0") << r.body;
    // Index 6 is the SELECT, the last of seven statements. The array and the JSONB value must be
    // nested JSON, not strings holding their PostgreSQL text form.
    EXPECT_EQ(r.json()["data"]["results"][6]["data"], R"([{"tags":["a","b c"],"m":"sad","doc":{"k":[1,2]}}])");

    auto s = nlohmann::ordered_json::parse(app.get("schema?format=schema").body)["data"]["schema"];
    auto people = s["tables"]["data"][0];
    EXPECT_EQ(people["comment"], "who is who");
    auto tags = people["fields"][1];
    EXPECT_TRUE(tags["isArray"].get<bool>());
    EXPECT_EQ(tags["arrayElementType"], "text");
    EXPECT_EQ(tags["comment"], "labels");
    EXPECT_TRUE(people["fields"][2]["isEnum"].get<bool>());
    EXPECT_EQ(s["materializedViews"]["data"][0]["tableName"], "people_count");
    EXPECT_EQ(s["enums"][0]["enumName"], "mood");
    EXPECT_EQ(s["enums"][0]["enumValues"][1]["enumValueName"], "sad");
    // No statement creates this sequence by name: SERIAL on people.id does.
    EXPECT_EQ(s["sequences"][0]["sequenceName"], "people_id_seq");
    EXPECT_EQ(s["sequences"][0]["startValue"], "1");

    auto ddl = app.get("schema?format=ddl&tableNames=people").json()["data"]["ddl"]["people"].get<std::string>();
    EXPECT_NE(ddl.find("COMMENT ON TABLE people IS 'who is who';"), std::string::npos) << ddl;
    // An app's tables live in a schema whose name starts with app_, as the search_path check
    // further down shows. The DDL must be free of it, so the test's own names must not contain
    // app_ either.
    EXPECT_EQ(ddl.find("app_"), std::string::npos) << "schema name leaks into the DDL: " << ddl;
}

TEST_F(PostgresOnly, AppsDoNotSeeEachOthersTables) {
    AppClient a(*svc, uniqueApp("pga")), b(*svc, uniqueApp("pgb"));
    ASSERT_EQ(a.init().status, 200);
    ASSERT_EQ(b.init().status, 200);
    ASSERT_EQ(a.sql("CREATE TABLE secret (x INT)").json()["status_code"], "0");
    // The same code as for a table that does not exist: to b, the other app's table is simply not
    // there.
    EXPECT_EQ(b.sql("SELECT * FROM secret").json()["status_code"], "k_sv_1300002");
    EXPECT_TRUE(b.get("schema?format=ddl").json()["data"]["ddl"].empty());
}

// Pooled connections serve one request after another: nothing of a
// request's session (settings, temporary tables, an open transaction) may
// reach the next. One worker thread: one connection, reused every time.
TEST(DevServicePostgres, SessionStateDoesNotOutliveARequest) {
    std::string skip;
    auto args = engineArgs("postgresql", skip);
    if (!args) GTEST_SKIP() << skip;
    args->insert(args->end(), {"--threads", "1"});
    DevService svc(*args);
    AppClient app(svc, uniqueApp("pool"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    ASSERT_EQ(app.sql("CREATE TABLE t (v INT)").json()["status_code"], "0");
    // Leaves two traces in the session, a changed search_path and a temporary table, and notes the
    // backend's process id, which is the third result.
    auto first = app.sql("SET search_path = pg_catalog; CREATE TEMP TABLE scratch (x INT); "
                         "SELECT pg_backend_pid() AS pid");
    ASSERT_EQ(first.json()["status_code"], "0") << first.body;
    // The request succeeds although its transaction is never committed; the row must be gone by
    // the next request.
    ASSERT_EQ(app.sql("BEGIN; INSERT INTO t VALUES (1)").json()["status_code"], "0") << "left open";

    // One query gathers the evidence. It names t without a schema, so it also fails outright if
    // search_path was not restored. to_regclass gives NULL for an unknown name where a plain
    // SELECT would raise an error.
    auto second = app.sql("SELECT pg_backend_pid() AS pid, current_setting('search_path') AS path, "
                          "(SELECT COUNT(*) FROM t) AS n, to_regclass('pg_temp.scratch') IS NULL AS gone");
    ASSERT_EQ(second.json()["status_code"], "0") << second.body;
    auto row = rowsOf(second)[0];
    // Without this the checks below would prove nothing, since a new connection has no old state
    // to show.
    EXPECT_EQ(row["pid"], rowsOf(first, 2)[0]["pid"]) << "the same pooled connection";
    // rfind with position 0 tests for a prefix: the path must begin with the app's quoted schema
    // name.
    EXPECT_EQ(row["path"].get<std::string>().rfind("\"app_", 0), 0u) << row.dump();
    EXPECT_EQ(row["n"], 0) << "the open transaction ended with its request";
    EXPECT_EQ(row["gone"], true) << "temporary tables end with the request";
}

TEST(DevServicePostgres, PgVariablesNameAnExternalServer) {
    std::string skip;
    // Called just to learn whether a PostgreSQL server is at hand; the arguments are dropped, as
    // the service is to find the server through its environment.
    if (!engineArgs("postgresql", skip)) GTEST_SKIP() << skip;
    // with-postgres.sh's connection string: key=value pairs without quoting.
    std::map<std::string, std::string> env;
    // getenv gives null for an unset variable, and a string stream cannot be built from that, so
    // PINDRA_TEST_PG_DSN must be set by the time this runs.
    std::istringstream dsn(std::getenv("PINDRA_TEST_PG_DSN"));
    for (std::string kv; dsn >> kv;) {
        // port=5432 splits into the key port and the value 5432 and becomes PGPORT. Keys other
        // than these five are ignored.
        auto eq = kv.find('=');
        std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
        if (key == "host") env["PGHOST"] = value;
        if (key == "port") env["PGPORT"] = value;
        if (key == "user") env["PGUSER"] = value;
        if (key == "password") env["PGPASSWORD"] = value;
        if (key == "dbname") env["PGDATABASE"] = value;
    }
    // With auto the choice is left to the service, so the PG variables alone must lead it to the
    // external server.
    DevService svc({"--engine", "auto"}, "test-secret", env);
    EXPECT_EQ(adminGet(svc, "health")["engine"], "postgresql");
    EXPECT_NE(svc.log().find("external PostgreSQL " + env["PGHOST"] + ":" + env["PGPORT"]), std::string::npos)
        << svc.log();
    EXPECT_FALSE(std::filesystem::exists(svc.dataDir() + "/postgres")) << "no private cluster";
    AppClient app(svc, uniqueApp("pgenv"));
    EXPECT_EQ(app.init().json()["status_code"], "0");
}

TEST(DevServiceSqlite, AttachingOtherFilesIsRefused) {
    DevService svc;
    AppClient app(svc, "att");
    ASSERT_EQ(app.init().status, 200);
    auto r = app.sql("ATTACH DATABASE '/tmp/pindra-attach-test.db' AS other");
    EXPECT_EQ(r.json()["status_code"], "k_sv_1300002") << r.body;
    // VACUUM INTO would write a copy to a path of the caller's choice, so it has to be refused
    // just as ATTACH is.
    auto v = app.sql("VACUUM INTO '/tmp/pindra-vacuum-test.db'");
    EXPECT_EQ(v.json()["status_code"], "k_sv_1300002") << v.body;
}

TEST(DevServiceSqlite, DatabasesSurviveARestartInTheSameDataDir) {
    // Declared outside both blocks, so the directory outlives the first service and is still there
    // for the second.
    TempDir tmp;
    std::string dir = tmp.join("data");
    {
        // The block ends this service before the next one opens the same directory.
        DevService svc({"--data-dir", dir});
        AppClient app(svc, "keep");
        ASSERT_EQ(app.init().status, 200);
        ASSERT_EQ(app.sql("CREATE TABLE k (v INT); INSERT INTO k VALUES (7)").json()["status_code"], "0");
    }
    {
        DevService svc({"--data-dir", dir});
        // The fixed name is needed here: a name from uniqueApp could differ between the two runs
        // and miss the stored database. There is no init() this time, so the workspace itself must
        // have survived as well as the row.
        AppClient app(svc, "keep");
        auto r = app.sql("SELECT v FROM k");
        EXPECT_EQ(rowsOf(r)[0]["v"], 7) << r.body;
    }
}

}  // namespace
