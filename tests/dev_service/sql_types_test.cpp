// What each engine answers for each type: the "data" text of one row, as the
// tool reads it. (SQLite's CAST to a type name it does not know makes a
// number of the text: 0 where the text is none.) PostgreSQL's numeric is answered with the digits it prints
// (a double would change them); NaN and the infinities, which JSON has no
// number for, as strings. tools/dev_service/README.md has the same table.
#include <gtest/gtest.h>

#include "dev_service/client.h"
#include "dev_service/engines.h"

using namespace pindra::testing;

namespace {

struct TypeCase {
    const char* name;
    const char* select;    // what follows SELECT
    const char* postgres;  // the data text, or "error:<code>"
    const char* sqlite;
};

const TypeCase kTypes[] = {
    {"numeric beyond a double", "CAST('12345678901234567890.123456789' AS NUMERIC) AS v",
     R"([{"v":12345678901234567890.123456789}])", R"([{"v":1.2345678901234567e+19}])"},
    {"numeric keeps its scale", "CAST(1.10 AS NUMERIC(5,2)) AS v, CAST(-0.000001 AS NUMERIC) AS w",
     R"([{"v":1.10,"w":-0.000001}])", R"([{"v":1.1,"w":-1e-06}])"},
    {"numeric NaN", "CAST('NaN' AS NUMERIC) AS v", R"([{"v":"NaN"}])", R"([{"v":0}])"},
    {"numeric infinity", "CAST('-Infinity' AS NUMERIC) AS v", R"([{"v":"-Infinity"}])", R"([{"v":0}])"},
    {"numeric array", "ARRAY[1.50, NULL, CAST('NaN' AS NUMERIC)] AS v", R"([{"v":[1.50,null,"NaN"]}])",
     "error:k_sv_1300001"},
    {"bigint beyond 2^53", "CAST(9007199254740993 AS BIGINT) AS v, CAST(-7 AS SMALLINT) AS w",
     R"([{"v":9007199254740993,"w":-7}])", R"([{"v":9007199254740993,"w":-7}])"},
    {"double", "CAST(0.1 AS DOUBLE PRECISION) + CAST(0.2 AS DOUBLE PRECISION) AS v, CAST(1e300 AS DOUBLE PRECISION) AS w",
     R"([{"v":0.30000000000000004,"w":1e+300}])", R"([{"v":0.30000000000000004,"w":1e+300}])"},
    {"double NaN", "CAST('NaN' AS DOUBLE PRECISION) AS v", R"([{"v":"NaN"}])", R"([{"v":0.0}])"},
    {"real", "CAST(1.1 AS REAL) AS v", R"([{"v":1.1}])", R"([{"v":1.1}])"},
    {"money", "CAST(1.10 AS MONEY) AS v", R"([{"v":"$1.10"}])", R"([{"v":1.1}])"},
    {"boolean", "1 = 1 AS v, NULL AS w", R"([{"v":true,"w":null}])", R"([{"v":1,"w":null}])"},
    {"text with quotes, backslash, line break, tab", "'a\"b\\c\nd\te' AS v", R"([{"v":"a\"b\\c\nd\te"}])",
     R"([{"v":"a\"b\\c\nd\te"}])"},
    {"text beyond ASCII", "'h\u00e9llo \u4e2d \U0001F600' AS v", "[{\"v\":\"h\u00e9llo \u4e2d \U0001F600\"}]",
     "[{\"v\":\"h\u00e9llo \u4e2d \U0001F600\"}]"},
    {"timestamp", "CAST('2024-01-02 03:04:05.5' AS TIMESTAMP) AS v, CAST('2024-01-02' AS DATE) AS w",
     R"([{"v":"2024-01-02 03:04:05.5","w":"2024-01-02"}])", R"([{"v":2024,"w":2024}])"},
    {"jsonb", R"(CAST('{"b": [1, 2.50, "x y"], "a": null}' AS JSONB) AS v)", R"([{"v":{"a":null,"b":[1,2.50,"x y"]}}])",
     R"([{"v":0}])"},
    {"json", R"(CAST('{"b": [1, 2.50], "a": null}' AS JSON) AS v)", R"([{"v":{"b":[1,2.5],"a":null}}])",
     R"([{"v":0}])"},
    {"uuid", "CAST('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11' AS UUID) AS v",
     R"([{"v":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}])", R"([{"v":0}])"},
    {"a name given twice", "1 AS v, 2 AS w, 3 AS v", R"([{"v":3,"w":2}])", R"([{"v":3,"w":2}])"},
};

std::string answerOf(const Reply& r) {
    auto env = r.json();
    if (env["status_code"] != "0") return "error:" + env["status_code"].get<std::string>();
    return env["data"]["results"][0]["data"].get<std::string>();
}

class TypesTable : public ::testing::TestWithParam<std::string> {};

TEST_P(TypesTable, AnswersAsTheTableSays) {
    std::string skip;
    auto args = engineArgs(GetParam(), skip);
    if (!args) GTEST_SKIP() << skip;
    DevService svc(*args);
    bool postgres = GetParam() != "sqlite";
    AppClient app(svc, uniqueApp("types"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    for (const auto& c : kTypes) {
        auto r = app.sql(std::string("SELECT ") + c.select);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(answerOf(r), postgres ? c.postgres : c.sqlite) << c.name;
        // The envelope is written as text: byte for byte what the JSON library writes.
        EXPECT_EQ(nlohmann::ordered_json::parse(r.body).dump(), r.body) << c.name;
    }
}

// Every row of a large answer (sent in several slices), as the same values
// written one by one.
TEST_P(TypesTable, ManyRowsAnswerEveryValue) {
    std::string skip;
    auto args = engineArgs(GetParam(), skip);
    if (!args) GTEST_SKIP() << skip;
    DevService svc(*args);
    AppClient app(svc, uniqueApp("rows"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    auto r = app.sql(
        "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 20000) "
        "SELECT n AS id, 'name \"' || n || '\"' AS name, CASE WHEN n % 7 = 0 THEN NULL ELSE n % 3 END AS grp FROM g");
    ASSERT_EQ(r.json()["status_code"], "0") << r.body.substr(0, 500);
    EXPECT_EQ(r.json()["data"]["results"][0]["recordCount"], 20000);
    std::string expected = "[";
    for (int n = 1; n <= 20000; ++n) {
        if (n > 1) expected += ",";
        expected += "{\"id\":" + std::to_string(n) + ",\"name\":\"name \\\"" + std::to_string(n) + "\\\"\",\"grp\":" +
                    (n % 7 == 0 ? std::string("null") : std::to_string(n % 3)) + "}";
    }
    EXPECT_EQ(answerOf(r), expected + "]");
}

INSTANTIATE_TEST_SUITE_P(Engines, TypesTable, ::testing::Values("default", "sqlite"),
                         [](const auto& info) { return info.param; });

}  // namespace
