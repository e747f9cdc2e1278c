/*
 * Runs db init and db schema through the built tool and checks both ends of each run: the request
 * that reached the fake service, and the output with its exit status. A test first sets the answer
 * with service.otherwise, which holds for later runs until it is replaced, and then starts the
 * tool. Requests pile up across runs, so onlyRequest must be called before a second run or after
 * service.clear(), which empties the record but keeps the answer.
 */
#include "e2e/db/db_env.h"

namespace pindra::testing {
namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class DBInit : public DBCommandTest {};

// An extra word after db init is accepted and has no effect on the request.
TEST_F(DBInit, PostsWithoutBodyAndConfirms) {
    service.otherwise(Answer::data(R"({"apiID":"a1","name":"db","sandboxDatabaseURL":"postgres://x"})"));
    ProcessResult r = run({"db", "init", "extra-word"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Database initialized.\n");
    EXPECT_EQ(r.err, "");
    Request req = onlyRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/app/app1/stravik/initDatabase");
    EXPECT_EQ(req.param("dbBranch"), "main");
    EXPECT_EQ(req.body, "");

    // A status_code that is absent or empty counts as success just like "0", and so does data that
    // is absent or null. The last body has an accepted code too, so its failure comes from the
    // data member alone.
    for (const std::string body : {R"({"status_code":"0"})", R"({"status_code":"0","data":null})", R"({})",
                                   R"({"status_code":"","data":"unexpected"})"}) {
        service.otherwise(Answer::json(body));
        ProcessResult again = run({"db", "init"});
        // A data member of the wrong shape cannot be read: that is a client failure.
        if (body.find("unexpected") != std::string::npos) {
            EXPECT_EQ(again.exitCode, 1);
            EXPECT_EQ(again.err.rfind("{\"statusCode\":3,\"message\":\"请求初始化数据库接口失败: 解析 data 字段失败", 0), 0u)
                << again.err;
            continue;
        }
        EXPECT_EQ(again.exitCode, 0) << body << again.err;
        EXPECT_EQ(again.out, "Database initialized.\n") << body;
    }
}

// Codes starting with k_sv_ fall into groups: 000001 and 1600001 mean unavailable (3), 000002 and
// 1300002 a failed initialization (2), and another such code gives the general business error (2).
// A code without that prefix gives 3. The number is part of the JSON record; the process exits
// with 1 in all these cases.
TEST_F(DBInit, BusinessCodes) {
    struct Case {
        std::string code;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"k_sv_000001", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_1600001", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_000002", 2, "数据库初始化失败"},
        {"k_sv_1300002", 2, "数据库初始化失败"},
        {"k_sv_2000001", 2, "业务错误"},
        {"E500", 3, "初始化接口返回错误"},
    };
    for (const auto& c : cases) {
        service.otherwise(Answer::envelope(c.code, "workspace not found"));
        ProcessResult r = run({"db", "init"});
        EXPECT_EQ(r.exitCode, 1) << c.code;
        EXPECT_EQ(r.out, "") << c.code;
        EXPECT_EQ(r.err, sqlErrorLine(c.status, c.message, "[" + c.code + "] workspace not found")) << c.code;
    }
}

// An HTTP failure is reported by method, path and status, and the body "oops" does not appear in
// the message.
TEST_F(DBInit, ServerErrorAndMissingIdentity) {
    service.otherwise(Answer::text(500, "oops"));
    ProcessResult r = run({"db", "init"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "{\"statusCode\":3,\"message\":\"请求初始化数据库接口失败: API 请求失败 [POST "
              "/v1/app/app1/stravik/initDatabase]: HttpError: 500 Internal Server Error (status: 500)\"}\n");

    ProcessOptions o = options();
    // An access key without its secret does not count as an identity.
    o.env["FORCE_AUTHN_ACCESS_SECRET"] = std::nullopt;
    // Drops the request of the first run, so the empty record at the end shows that the second run
    // stopped before sending anything.
    service.clear();
    r = runCLI({"db", "init"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("{\"code\":1,\"message\":\"未找到鉴权配置", 0), 0u) << r.err;
    EXPECT_TRUE(service.requests().empty());
}

class DBSchema : public DBCommandTest {};

// The output follows the order of the arguments, not of the answer, where orders comes first. The
// newline that ends the orders DDL is not doubled: one blank line separates it from the next
// entry, as with users, which has none. An unknown table becomes an SQL comment line and leaves
// the status at 0.
TEST_F(DBSchema, DDLOfNamedTables) {
    service.otherwise(
        Answer::data(R"({"ddl":{"orders":"CREATE TABLE orders ();\n","users":"CREATE TABLE users (id int);"}})"));
    ProcessResult r = run({"db", "schema", "users", "orders", "missing"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "CREATE TABLE users (id int);\n\nCREATE TABLE orders ();\n\n-- table \"missing\" not found\n");
    Request req = onlyRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/v1/app/app1/stravik/schema");
    EXPECT_EQ(req.param("format"), "ddl");
    EXPECT_EQ(req.param("tableNames"), "users,orders,missing");
    EXPECT_EQ(req.param("dbBranch"), "main");
    // Together with the three checks above, the count rules out any further parameter.
    EXPECT_EQ(req.params().size(), 3u);
    EXPECT_EQ(req.body, "");
}

TEST_F(DBSchema, AllTablesWithoutNames) {
    service.otherwise(Answer::data(R"({"ddl":{"orders":"O","users":"U"}})"));
    ProcessResult r = run({"db", "schema"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "O\n\nU\n");
    // Must come before the runs below, which add requests of their own.
    Request req = onlyRequest();
    // Without names the parameter is left out altogether rather than sent empty.
    EXPECT_EQ(req.params().count("tableNames"), 0u);
    EXPECT_EQ(req.param("format"), "ddl");

    // With nothing to print, the text depends on the arguments: a count of zero when no table was
    // named, otherwise the list of names. An answer without data reads the same as an empty ddl
    // object.
    service.otherwise(Answer::data(R"({"ddl":{}})"));
    EXPECT_EQ(run({"db", "schema"}).out, "(0 tables)\n");
    EXPECT_EQ(run({"db", "schema", "a", "b"}).out, "table not found: a, b\n");
    service.otherwise(Answer::envelope("0", ""));
    EXPECT_EQ(run({"db", "schema"}).out, "(0 tables)\n");
}

// The tool writes a fixed set of members in a fixed order and fills the gaps: false for flags, an
// empty string for tableDef, null for the rest. An empty list stays [] while an absent one becomes
// null. Tables come before views, materialized views with null data add nothing, and the key
// "TableName" is accepted despite its capital letter.
TEST_F(DBSchema, JSONOfTablesAndViews) {
    const std::string table =
        R"({"fields":[{"fieldName":"id","isPrimary":true,"type":"int4"}],"indexes":[],)"
        R"("tableDef":"CREATE TABLE users (\n  id int4\n);","tableName":"users","type":"BASE TABLE"})";
    const std::string view = R"({"TableName":"v_users","comment":"a <view>","type":"VIEW"})";
    service.otherwise(Answer::data(R"({"schema":{"enums":[],"materializedViews":{"count":0,"data":null},)"
                                   R"("tables":{"count":1,"data":[)" + table + R"(]},)"
                                   R"("views":{"count":1,"data":[)" + view + "]}}}"));
    ProcessResult all = run({"db", "schema", "--json"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "[\n"
              "  {\n"
              "    \"tableName\": \"users\",\n"
              "    \"comment\": null,\n"
              "    \"type\": \"BASE TABLE\",\n"
              "    \"fields\": [\n"
              "      {\n"
              "        \"fieldName\": \"id\",\n"
              "        \"type\": \"int4\",\n"
              "        \"isNullable\": false,\n"
              "        \"defaultValue\": null,\n"
              "        \"comment\": null,\n"
              "        \"isPrimary\": true,\n"
              "        \"isUnique\": false,\n"
              "        \"isArray\": false,\n"
              "        \"isEnum\": false,\n"
              "        \"arrayElementType\": null\n"
              "      }\n"
              "    ],\n"
              "    \"indexes\": [],\n"
              "    \"relationships\": null,\n"
              "    \"tableDef\": \"CREATE TABLE users (\\n  id int4\\n);\"\n"
              "  },\n"
              "  {\n"
              "    \"tableName\": \"v_users\",\n"
              "    \"comment\": \"a \\u003cview\\u003e\",\n"
              "    \"type\": \"VIEW\",\n"
              "    \"fields\": null,\n"
              "    \"indexes\": null,\n"
              "    \"relationships\": null,\n"
              "    \"tableDef\": \"\"\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(onlyRequest().param("format"), "schema");

    service.clear();
    ProcessResult one = run({"db", "schema", "v_users", "nope", "--json"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    // A single match is printed as a bare object, not as a list of one. The 30 characters reach
    // just past the first member, up to the indent of the second.
    EXPECT_EQ(one.out.substr(0, 30), "{\n  \"tableName\": \"v_users\",\n  ");
    Request req = onlyRequest();
    EXPECT_EQ(req.param("tableNames"), "v_users,nope");
    EXPECT_EQ(req.param("format"), "schema");

    // The fake service still answers with both entries, so the tool itself picks out the named
    // ones. No match gives an empty list here, where text output would print a message.
    EXPECT_EQ(run({"db", "schema", "--json", "nope"}).out, "[]\n");
}

// The envelope reports success, so the failure arises while reading the data. The brackets after
// logid are empty because this answer carries no log id.
TEST_F(DBSchema, BrokenSchemaIsAClientFailure) {
    service.otherwise(Answer::data(R"({"schema":{"tables":"not an object"}})"));
    ProcessResult r = run({"db", "schema", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("{\"statusCode\":3,\"message\":\"请求 Schema 接口失败: 解析 data 字段失败 [logid=]: ", 0), 0u)
        << r.err;
}

TEST_F(DBSchema, BusinessCodesAndServerError) {
    service.otherwise(Answer::envelope("k_sv_000001", "workspace not found"));
    ProcessResult r = run({"db", "schema"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, sqlErrorLine(2, "数据库未初始化，请先执行 db init 进行初始化", "[k_sv_000001] workspace not found"));
    // The first code is the one from the run above, but with "boom" as its message it gives the
    // general query failure. The advice to run db init thus depends on the message as well as on
    // the code.
    for (const std::string code : {"k_sv_000001", "k_sv_1600001", "E1"}) {
        service.otherwise(Answer::envelope(code, "boom"));
        r = run({"db", "schema", "--json", "t"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, sqlErrorLine(2, "Schema 查询失败", "[" + code + "] boom"));
    }
    // An HTTP failure has status 3 where the business codes above have 2, and the path in the
    // message leaves out the query parameters.
    service.otherwise(Answer::text(500, ""));
    r = run({"db", "schema", "users"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "{\"statusCode\":3,\"message\":\"请求 Schema 接口失败: API 请求失败 [GET "
              "/v1/app/app1/stravik/schema]: HttpError: 500 Internal Server Error (status: 500)\"}\n");
}

}  // namespace
}  // namespace pindra::testing
