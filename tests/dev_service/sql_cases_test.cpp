// One table of SQL cases, run on the default engine (a private PostgreSQL
// cluster: the platform's own dialect) and on SQLite. The SQLite column
// states what SQLite does instead where it differs.
#include <gtest/gtest.h>

#include "dev_service/client.h"
#include "dev_service/engines.h"

using namespace pindra::testing;

namespace {

// An outcome: "rows:<data text of the last statement>", "affected:<n>" or "error:<business code>".
struct SqlCase {
    // Printed with each failed check, so it is what tells a reader which row of the table broke.
    const char* name;
    const char* sql;
    // Compared character for character with what outcomeOf builds, so key order, spacing and true
    // against 1 all count.
    const char* postgres;
    const char* sqlite;
};

// The cases run from top to bottom in one app and their tables stay, so a new case needs a table
// name that no earlier case has used. Where a case holds several statements, just the last one is
// compared: "upsert" runs four, and the final SELECT shows v as 2.
const SqlCase kCases[] = {
    // What the platform's PostgreSQL does and SQLite does not:
    {"SERIAL numbers the rows",
     "CREATE TABLE c_serial (id SERIAL PRIMARY KEY, v TEXT); INSERT INTO c_serial (v) VALUES ('a'), ('b');"
     "SELECT id, v FROM c_serial ORDER BY v",
     R"(rows:[{"id":1,"v":"a"},{"id":2,"v":"b"}])",
     // SERIAL is only a type name there: id is no row id and stays NULL.
     R"(rows:[{"id":null,"v":"a"},{"id":null,"v":"b"}])"},
    {"now()", "SELECT now() IS NOT NULL AS ok", R"(rows:[{"ok":true}])", "error:k_sv_1300002"},
    {":: casts", "SELECT 42::text AS t, '7'::int + 1 AS n", R"(rows:[{"t":"42","n":8}])", "error:k_sv_1300001"},
    {"ILIKE", "SELECT 'Hello' ILIKE 'h%' AS m", R"(rows:[{"m":true}])", "error:k_sv_1300001"},
    {"LIKE is case-sensitive", "SELECT 'Hello' LIKE 'h%' AS m", R"(rows:[{"m":false}])", R"(rows:[{"m":1}])"},
    {"booleans", "SELECT TRUE AS t, 1 = 2 AS f", R"(rows:[{"t":true,"f":false}])", R"(rows:[{"t":1,"f":0}])"},
    {"division by zero fails", "SELECT 1 / 0 AS x", "error:k_sv_1300002", R"(rows:[{"x":null}])"},
    {"decimal literals are exact", "SELECT 0.1 + 0.2 AS x", R"(rows:[{"x":0.3}])",
     R"(rows:[{"x":0.30000000000000004}])"},
    {"column types are enforced", "CREATE TABLE c_typed (n INTEGER); INSERT INTO c_typed VALUES ('abc')",
     "error:k_sv_1300002", "affected:1"},
    {"unquoted names fold to lower case",
     "CREATE TABLE c_Fold (Id INTEGER); INSERT INTO c_fold VALUES (1); SELECT Id FROM C_FOLD",
     R"(rows:[{"id":1}])", R"(rows:[{"Id":1}])"},
    {"arrays", "SELECT ARRAY[1, 2] AS a", R"(rows:[{"a":[1,2]}])", "error:k_sv_1300001"},
    // What both agree on:
    {"integer division", "SELECT 7 / 2 AS q, 7 % 2 AS r", R"(rows:[{"q":3,"r":1}])", R"(rows:[{"q":3,"r":1}])"},
    {"concatenation", "SELECT 'a' || 'b' || 1 AS s", R"(rows:[{"s":"ab1"}])", R"(rows:[{"s":"ab1"}])"},
    {"string functions", "SELECT upper('abc') AS u, length('héllo') AS n, substr('hello', 2, 3) AS s",
     R"(rows:[{"u":"ABC","n":5,"s":"ell"}])", R"(rows:[{"u":"ABC","n":5,"s":"ell"}])"},
    {"CTE and aggregates", "WITH t(v) AS (VALUES (1), (2), (3)) SELECT SUM(v) AS s, COUNT(*) AS n FROM t",
     R"(rows:[{"s":6,"n":3}])", R"(rows:[{"s":6,"n":3}])"},
    {"ORDER BY, LIMIT, OFFSET", "WITH t(v) AS (VALUES (3), (1), (2)) SELECT v FROM t ORDER BY v LIMIT 2 OFFSET 1",
     R"(rows:[{"v":2},{"v":3}])", R"(rows:[{"v":2},{"v":3}])"},
    {"upsert",
     "CREATE TABLE c_kv (k TEXT PRIMARY KEY, v INTEGER); INSERT INTO c_kv VALUES ('a', 1);"
     "INSERT INTO c_kv VALUES ('a', 2) ON CONFLICT (k) DO UPDATE SET v = excluded.v; SELECT k, v FROM c_kv",
     R"(rows:[{"k":"a","v":2}])", R"(rows:[{"k":"a","v":2}])"},
    {"RETURNING", "CREATE TABLE c_ret (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO c_ret VALUES (5, 'x') RETURNING id, v",
     R"(rows:[{"id":5,"v":"x"}])", R"(rows:[{"id":5,"v":"x"}])"},
    {"quoted names keep their case", R"(SELECT 1 AS "Mixed Case")", R"(rows:[{"Mixed Case":1}])",
     R"(rows:[{"Mixed Case":1}])"},
    {"unique violation", "CREATE TABLE c_uniq (k TEXT UNIQUE); INSERT INTO c_uniq VALUES ('a'); INSERT INTO c_uniq VALUES ('a')",
     "error:k_sv_1300002", "error:k_sv_1300002"},
    {"syntax error", "SELEC 1", "error:k_sv_1300001", "error:k_sv_1300001"},
};

// The outcome of one request in the form of the table.
std::string outcomeOf(const Reply& r) {
    auto env = r.json();
    // This must come before results is read: a failed request has no result list to take a last
    // element from.
    if (env["status_code"] != "0") return "error:" + env["status_code"].get<std::string>();
    // back() needs at least one result, so a case must hold at least one real statement.
    auto last = env["data"]["results"].back();
    // The rows arrive as JSON text inside a string and are used as they stand. INSERT ...
    // RETURNING has to take this branch too, since its case expects "rows:" on both engines.
    if (last["sqlType"] == "SELECT") return "rows:" + last["data"].get<std::string>();
    // A result without a count, such as that of a CREATE TABLE, becomes "affected:-1", which no
    // row of the table expects.
    return "affected:" + std::to_string(last.value("affectedRows", -1));
}

class SqlCases : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlCases, BehaveAsTheTableSays) {
    std::string skip;
    auto args = engineArgs(GetParam(), skip);
    // Without arguments the engine cannot be started here; the test is skipped with the reason
    // engineArgs left in skip, before args is dereferenced.
    if (!args) GTEST_SKIP() << skip;
    DevService svc(*args);
    bool postgres = GetParam() == "default";
    // Makes sure the engine that really runs is the one whose column is compared below.
    EXPECT_EQ(adminGet(svc, "health")["engine"], postgres ? "postgresql" : "sqlite");
    AppClient app(svc, uniqueApp("cases"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    for (const auto& c : kCases) {
        auto r = app.sql(c.sql);
        // SQL errors also come with HTTP 200 and carry their code in the body, so another status
        // means the request itself went wrong, and the loop stops. A wrong outcome on the next
        // line lets the remaining cases run.
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(outcomeOf(r), postgres ? c.postgres : c.sqlite) << c.name << ": " << r.body;
    }
}

// The parameter doubles as the test name's suffix, where GoogleTest takes no spaces or hyphens; a
// new value must keep to that.
INSTANTIATE_TEST_SUITE_P(Engines, SqlCases, ::testing::Values("default", "sqlite"),
                         [](const auto& info) { return info.param; });

}  // namespace
