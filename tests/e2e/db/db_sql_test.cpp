/*
 * Follows a db sql run from its arguments or stdin to the request body, and from the results in
 * the answer to a table, JSON or an error record. Input is checked first, then the identity, then
 * the service is called, so an early failure leaves the service without requests. The rows of a
 * SELECT arrive as JSON text inside a string and are parsed a second time before printing. Tests
 * set the answer before the run and read the recorded requests afterwards.
 */
#include "e2e/db/db_env.h"

namespace pindra::testing {
namespace {

class DBSQL : public DBCommandTest {};

// The arguments are joined with single spaces, so three words become one statement in the body.
TEST_F(DBSQL, SendsTheSQLAndPrintsATable) {
    service.otherwise(sqlResults(selectResult(R"([{"id":1,"name":"a"},{"id":2,"name":"bob"}])")));
    ProcessResult r = run({"db", "sql", "SELECT", "*", "FROM users"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A column is as wide as its longest cell or heading, and the last one is padded too: "name"
    // has 4 characters, so "a" gets three spaces after it. The rule adds one dash for each space
    // beside the bar, giving 3 dashes for id and 5 for name.
    EXPECT_EQ(r.out,
              "id | name\n"
              "---+-----\n"
              "1  | a   \n"
              "2  | bob \n"
              "(2 rows)\n");
    EXPECT_EQ(r.err, "");
    Request req = onlyRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/app/app1/stravik/sql");
    EXPECT_EQ(req.params().size(), 1u);
    EXPECT_EQ(req.param("dbBranch"), "main");
    EXPECT_EQ(req.body, R"({"sql":"SELECT * FROM users"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("X-Harlo-BizSource"), "pindra");
    EXPECT_EQ(req.header("X-Api-Key"), "12_app1_online");
    EXPECT_EQ(req.header("Authorization").rfind("Bearer ", 0), 0u);
}

TEST_F(DBSQL, ArgumentsKeepTheirSpacesStandardInputIsTrimmed) {
    // An empty list of results is a success that prints nothing, which leaves this test free to
    // look at the requests alone.
    service.otherwise(sqlResults(""));
    ProcessResult a = run({"db", "sql", "  SELECT 1  "});
    EXPECT_EQ(a.exitCode, 0) << a.err;
    // Trimming affects the two ends only; the line break and the space before the 2 stay in the
    // statement.
    ProcessResult b = runWithStdin({"db", "sql"}, "\n \t SELECT '<x>' &&\n 2;\r\n\n");
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // Arguments win over piped input.
    ProcessResult c = runWithStdin({"db", "sql", "SELECT 3"}, "SELECT 4");
    EXPECT_EQ(c.exitCode, 0) << c.err;
    auto reqs = service.requests();
    // ASSERT stops the test here, because the lines below index three requests.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, R"({"sql":"  SELECT 1  "})");
    EXPECT_EQ(reqs[1].body, R"({"sql":"SELECT '\u003cx\u003e' \u0026\u0026\n 2;"})");
    EXPECT_EQ(reqs[2].body, R"({"sql":"SELECT 3"})");
    for (const auto* r : {&a, &b, &c}) EXPECT_EQ(r->out, "");
}

TEST_F(DBSQL, EmptyStandardInputFailsBeforeConfiguration) {
    ProcessOptions o;  // no identity at all: the input check must come first
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.join("missing");
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = service.url();
    // The third input is an ideographic space in UTF-8 with a newline, so blank input is judged by
    // Unicode white space and not just by the ASCII characters of the second.
    for (const std::string in : {"", " \n\n\t \r\n", "\xE3\x80\x80\n"}) {
        o.stdinText = in;
        ProcessResult r = runCLI({"db", "sql"}, o);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "{\"statusCode\":1,\"message\":\"stdin 输入为空，未提供 SQL 语句\"}\n");
    }
    // With SQL but without identity, the configuration failure shows.
    o.stdinText = "SELECT 1";
    ProcessResult r = runCLI({"db", "sql"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "{\"code\":1,\"message\":\"未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + "
              "FORCE_AUTHN_ACCESS_SECRET\",\"user_facing\":true,\"retry\":true,\"max_retry\":1}\n");
    EXPECT_TRUE(service.requests().empty());
}

// A directory is not a character device, so it passes the argument rule and the failure comes from
// the read. It ends the run before a request is sent.
TEST_F(DBSQL, UnreadableStandardInput) {
    ProcessOptions o = options();
    o.stdinFile = dir.path();  // a directory: opening works, reading fails
    ProcessResult r = runCLI({"db", "sql"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "{\"statusCode\":1,\"message\":\"读取 stdin 失败: read /dev/stdin: is a directory\"}\n");
    EXPECT_TRUE(service.requests().empty());
}

// Codes "0" and "" both mean success. With --json the output stays valid JSON even without data,
// so a caller can parse it without a special case.
TEST_F(DBSQL, NoDataPrintsNothingOrAnEmptyJSONList) {
    service.otherwise(Answer::envelope("0", ""));
    ProcessResult text = run({"db", "sql", "SELECT 1"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "");
    ProcessResult js = run({"db", "sql", "SELECT 1", "--json"});
    EXPECT_EQ(js.exitCode, 0) << js.err;
    EXPECT_EQ(js.out, "[]\n");
    service.otherwise(Answer::envelope("", ""));
    ProcessResult empty = run({"db", "sql", "--json", "SELECT 1"});
    EXPECT_EQ(empty.out, "[]\n");
}

// The number of results changes how rows are printed. A single result keeps the key order and the
// number text of the service (b before a, 2.50). With several, the keys are sorted and the number
// is written anew as 2.5, in JSON and in the text form alike.
TEST_F(DBSQL, JSONForms) {
    service.otherwise(sqlResults(selectResult(R"([{"b":1,"a":2.50}])")));
    ProcessResult single = run({"db", "sql", "--json", "SELECT b, a"});
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(single.out, "[\n  {\n    \"b\": 1,\n    \"a\": 2.50\n  }\n]\n");

    // Each kind of result has its own members: a row count for DML, rows with their number for
    // SELECT, and a plain status for DDL. The index is the position in the answer, from 0.
    service.otherwise(sqlResults(R"({"affectedRows":1,"sqlType":"DML"},)" + selectResult(R"([{"b":1,"a":2.50}])") +
                                 R"(,{"sqlType":"DDL"})"));
    ProcessResult multi = run({"db", "sql", "x", "--json"});
    EXPECT_EQ(multi.exitCode, 0) << multi.err;
    EXPECT_EQ(multi.out,
              "[\n"
              "  {\n    \"index\": 0,\n    \"type\": \"DML\",\n    \"affectedRows\": 1\n  },\n"
              "  {\n    \"index\": 1,\n    \"type\": \"SELECT\",\n    \"rows\": [\n      {\n"
              "        \"a\": 2.5,\n        \"b\": 1\n      }\n    ],\n    \"rowCount\": 1\n  },\n"
              "  {\n    \"index\": 2,\n    \"type\": \"DDL\",\n    \"status\": \"ok\"\n  }\n"
              "]\n");
    ProcessResult text = run({"db", "sql", "x"});
    EXPECT_EQ(text.out, "1 row affected\n\na   | b\n----+--\n2.5 | 1\n(1 row)\n\nDDL executed successfully\n");
}

// The first two fields are what the service sends, the last two what the tool must print for them.
struct CodeCase {
    std::string code;
    std::string msg;
    int statusCode;
    std::string message;
};

// The first two rows share a code and differ in message, so the text decides between "not
// initialized" (2) and "unavailable" (3). For k_sv_1600042 the same words change nothing. The
// prefix is case-sensitive: K_SV_000001 is treated like a foreign code such as E500.
TEST_F(DBSQL, BusinessCodesMapToSQLErrors) {
    const CodeCase cases[] = {
        {"k_sv_000001", "workspace not found: app1", 2, "数据库未初始化，请先执行 db init 进行初始化"},
        {"k_sv_000001", "connection reset", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_1600042", "workspace not found", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_000002", "syntax error at or near \"SELEC\"", 1, "SQL 语法错误"},
        {"k_sv_1300001", "syntax", 1, "SQL 语法错误"},
        {"k_sv_1300002", "relation does not exist", 2, "SQL 执行失败"},
        {"k_sv_2000001", "quota", 2, "业务错误"},
        {"K_SV_000001", "workspace not found", 3, "SQL 接口返回错误"},
        {"E500", "a<b>&c", 3, "SQL 接口返回错误"},
    };
    for (const auto& c : cases) {
        service.otherwise(Answer::envelope(c.code, c.msg));
        ProcessResult r = run({"db", "sql", "SELECT 1"});
        EXPECT_EQ(r.exitCode, 1) << c.code;
        EXPECT_EQ(r.out, "") << c.code;
        std::string detail = jsonQuoted("[" + c.code + "] " + c.msg);
        // jsonQuoted returns the text with its quotes, and sqlErrorLine adds its own, so the outer
        // pair is cut off here.
        detail = detail.substr(1, detail.size() - 2);
        if (c.code == "E500") detail = "[E500] a\\u003cb\\u003e\\u0026c";
        EXPECT_EQ(r.err, sqlErrorLine(c.statusCode, c.message, detail)) << c.code;
    }
}

TEST_F(DBSQL, ClientFailuresAreStatusThree) {
    // The body claims success while the HTTP status is 500; the HTTP status wins.
    Answer withLogID = Answer::json("{\"status_code\":\"0\"}", 500);
    withLogID.headers = {{"X-Qv-Logid", "log-500"}};
    service.otherwise(withLogID);
    ProcessResult r = run({"db", "sql", "SELECT 1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[logid] log-500\n"
              "{\"statusCode\":3,\"message\":\"请求 SQL 执行接口失败: API 请求失败 [POST /v1/app/app1/stravik/sql]: "
              "HttpError: 500 Internal Server Error (status: 500)\"}\n");

    // Status 200 does not help when the content type is not JSON. The ids in the message are empty
    // because this answer sends none.
    Answer html = Answer::text(200, "<html>");
    html.contentType = "text/html";
    service.otherwise(html);
    r = run({"db", "sql", "SELECT 1"});
    EXPECT_EQ(r.err,
              "{\"statusCode\":3,\"message\":\"请求 SQL 执行接口失败: 非 JSON 响应 [status=200, "
              "content-type=text/html, logid=, request-id=]\"}\n");

    // affectedRows is a string here, where a number is needed.
    service.otherwise(sqlResults(R"({"affectedRows":"3","sqlType":"DML"})"));
    r = run({"db", "sql", "SELECT 1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("{\"statusCode\":3,\"message\":\"请求 SQL 执行接口失败: 解析 data 字段失败 [logid=]: ", 0), 0u)
        << r.err;
    // The message quotes the received data, whose own quotes are escaped once more inside the JSON
    // record.
    EXPECT_NE(r.err.find("(data: {\\\"results\\\":[{\\\"affectedRows\\\":\\\"3\\\",\\\"sqlType\\\":\\\"DML\\\"}]})"),
              std::string::npos)
        << r.err;
}

// The reason for the failed connection comes after the prefix and is left open, so the test does
// not depend on its wording.
TEST_F(DBSQL, UnreachableService) {
    ProcessOptions o = options();
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = "http://127.0.0.1:" + std::to_string(closedPort());
    ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("{\"statusCode\":3,\"message\":\"请求 SQL 执行接口失败: API 请求失败 [POST "
                          "/v1/app/app1/stravik/sql]: ",
                          0),
              0u)
        << r.err;
}

// The options still hold the access-key pair, yet the app in the path and the key in the header
// come from the token: a usable token file takes precedence.
TEST_F(DBSQL, TokenFileIdentityAndBranch) {
    // Payload {"app_id":"tok-app","tenant_id":7,"app_env":"dev","access_key":"ak-1"}, unsigned.
    const std::string payload = "eyJhcHBfaWQiOiJ0b2stYXBwIiwidGVuYW50X2lkIjo3LCJhcHBfZW52IjoiZGV2IiwiYWNjZXNzX2tleSI6ImFrLTEifQ";
    const std::string token = "eyJhbGciOiJub25lIn0." + payload + ".sig";
    ProcessOptions o = options();
    // The newline is trimmed off when the file is read; the Authorization check below expects the
    // token without it.
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.write("token", token + "\n");
    o.env["FORCE_DB_BRANCH"] = "feature-x";
    service.otherwise(sqlResults(R"({"sqlType":"DDL"})"));
    ProcessResult r = runCLI({"db", "sql", "CREATE TABLE t (id int)"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "DDL executed successfully\n");
    Request req = onlyRequest();
    EXPECT_EQ(req.path, "/v1/app/tok-app/stravik/sql");
    EXPECT_EQ(req.param("dbBranch"), "feature-x");
    EXPECT_EQ(req.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(req.header("X-Api-Key"), "ak-1");
}

// The log id goes to stderr on success too, so stdout holds just the result and can be piped on.
// The count also picks the word: 4 gives "rows", where 1 gives "row".
TEST_F(DBSQL, LogIdPrecedesTheOutput) {
    Answer a = Answer::json(R"({"status_code":"0","data":{"results":[{"sqlType":"DML","affectedRows":4}]}})");
    a.headers = {{"X-Qv-Logid", "20261215-abc"}};
    service.otherwise(a);
    ProcessResult r = run({"db", "sql", "UPDATE t SET x = 1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "[logid] 20261215-abc\n");
    EXPECT_EQ(r.out, "4 rows affected\n");
}

}  // namespace
}  // namespace pindra::testing
