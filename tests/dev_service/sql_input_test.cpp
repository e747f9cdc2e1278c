// SQL text that an engine cannot take as it was sent (a NUL, which ends a
// statement early in both engines' C interfaces; bytes that are not UTF-8;
// a body above the size limit) is refused whole: nothing of it runs, the
// table is as before, and the service goes on answering.
#include <gtest/gtest.h>

#include "dev_service/client.h"
#include "dev_service/engines.h"

using namespace pindra::testing;

namespace {

struct Hostile {
    const char* name;
    std::string body;  // the request body as sent
    int status;
    const char* code;
    const char* message;  // a part of error_msg
};

std::string padded(std::size_t size) {
    std::string sql = "DELETE FROM scratch; --";
    sql.append(size - sql.size(), 'x');
    return R"({"sql":")" + sql + R"("})";
}

const std::size_t kMaxBody = 65536;

const Hostile kHostile[] = {
    {"NUL between two clauses", R"({"sql":"DELETE FROM scratch \u0000 WHERE id = 1"})", 200, "k_sv_1300002",
     "NUL byte (U+0000) at byte offset 20; no statement was run"},
    {"NUL first", R"({"sql":"\u0000DELETE FROM scratch"})", 200, "k_sv_1300002", "at byte offset 0;"},
    {"NUL last", R"({"sql":"DELETE FROM scratch WHERE id = 1\u0000"})", 200, "k_sv_1300002", "at byte offset 32;"},
    {"NUL in a comment", R"({"sql":"DELETE FROM scratch -- \u0000\n WHERE id = 1"})", 200, "k_sv_1300002",
     "at byte offset 23;"},
    {"NUL in the second of two statements",
     R"x({"sql":"INSERT INTO scratch VALUES (4, 'd'); DELETE FROM scratch\u0000 WHERE id = 1"})x", 200, "k_sv_1300002",
     "at byte offset 56;"},
    {"NUL in a string literal", R"x({"sql":"INSERT INTO scratch VALUES (5, 'a\u0000b')"})x", 200, "k_sv_1300002",
     "at byte offset 33;"},
    // A body that is not UTF-8 is not JSON: the HTTP layer refuses it.
    {"a byte that is never UTF-8", "{\"sql\":\"DELETE FROM scratch WHERE name = '\xff'\"}", 400, "k_gw_000400",
     "not valid JSON"},
    {"an overlong form of '/'", "{\"sql\":\"DELETE FROM scratch WHERE name = '\xc0\xaf'\"}", 400, "k_gw_000400",
     "not valid JSON"},
    {"a lone surrogate", R"({"sql":"DELETE FROM scratch WHERE name = '\udc80'"})", 400, "k_gw_000400",
     "not valid JSON"},
    {"larger than --max-body", padded(kMaxBody + 1), 413, "k_gw_000413", "too large"},
};

class HostileSql : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileSql, IsRefusedWholeAndTheServiceGoesOn) {
    std::string skip;
    auto args = engineArgs(GetParam(), skip);
    if (!args) GTEST_SKIP() << skip;
    args->insert(args->end(), {"--max-body", std::to_string(kMaxBody)});
    DevService svc(*args);
    AppClient app(svc, uniqueApp("hostile"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    auto made = app.sql("CREATE TABLE scratch (id INTEGER PRIMARY KEY, name TEXT);"
                        "INSERT INTO scratch VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    ASSERT_EQ(made.json()["status_code"], "0") << made.body;
    const std::string before = R"([{"id":1,"name":"a"},{"id":2,"name":"b"},{"id":3,"name":"c"}])";

    for (const auto& c : kHostile) {
        // A fresh connection each time: the 413 closes the one it answers on.
        AppClient caller(svc, app.app());
        auto r = caller.post("sql", c.body);
        ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
        auto env = r.json();
        EXPECT_EQ(env["status_code"], c.code) << c.name << ": " << r.body;
        EXPECT_NE(env["error_msg"].get<std::string>().find(c.message), std::string::npos) << c.name << ": " << r.body;
        EXPECT_TRUE(env["data"].is_null()) << c.name;
        auto rows = app.sql("SELECT id, name FROM scratch ORDER BY id");
        ASSERT_EQ(rows.status, 200) << c.name << ": the service stopped answering";
        EXPECT_EQ(rowsOf(rows).dump(), before) << c.name << " changed the table";
    }
    EXPECT_EQ(adminGet(svc, "health")["status"], "ok");
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileSql, ::testing::Values("default", "sqlite"),
                         [](const auto& info) { return info.param; });

// libpq takes the client encoding from PGCLIENTENCODING (or the database's);
// the JSON body is UTF-8 whatever the service's environment says.
TEST(DevServicePostgresText, TheEnvironmentsClientEncodingDoesNotChangeTheText) {
    std::string skip;
    auto args = engineArgs("default", skip);
    if (!args) GTEST_SKIP() << skip;
    DevService svc(*args, "test-secret", {{"PGCLIENTENCODING", "LATIN1"}});
    AppClient app(svc, uniqueApp("latin"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    auto r = app.sql("CREATE TABLE w (s TEXT); INSERT INTO w VALUES ('h\u00e9llo \u4e2d');"
                     "SELECT s, length(s) AS n, octet_length(s) AS b FROM w");
    ASSERT_EQ(r.json()["status_code"], "0") << r.body;
    EXPECT_EQ(rowsOf(r, 2).dump(), R"([{"s":"héllo 中","n":7,"b":10}])");
}

}  // namespace
