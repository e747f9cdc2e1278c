// Faults injected for tests, the request journal, and bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include "dev_service/client.h"
#include "dev_service/raw_http.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;
using json = nlohmann::json;

namespace {

// A rule names only the end of the path: the calls go to /v1/app/f1/stravik/initDatabase. With a
// count of 2 the first two init calls get the fault and the third is answered normally.
TEST(DevServiceFaults, StatusFaultHitsTheNextCallsOfThePathOnly) {
    DevService svc;
    AppClient app(svc, "f1");
    ASSERT_EQ(addFault(svc, {{"path", "/stravik/initDatabase"}, {"count", 2}, {"status", 503}, {"body", "busy"}}), 200);
    // Sent before any init call, so it also shows that a call to another path does not use up the
    // count.
    EXPECT_EQ(app.sql("SELECT 1").status, 200) << "other paths are untouched";
    auto r1 = app.init();
    auto r2 = app.init();
    auto r3 = app.init();
    EXPECT_EQ(r1.status, 503);
    EXPECT_EQ(r1.body, "busy");
    EXPECT_EQ(r2.status, 503);
    EXPECT_EQ(r3.status, 200);
    // A rule whose count is spent leaves the list by itself.
    EXPECT_TRUE(adminGet(svc, "faults")["faults"].empty());
}

TEST(DevServiceFaults, BodyHeadersAndMethodFilter) {
    DevService svc;
    AppClient app(svc, "f2");
    // The body is given as a JSON object here, where the test above gives plain text. Status 200
    // with an error code in the body imitates a failure that only the envelope reveals.
    ASSERT_EQ(addFault(svc, {{"path", "/stravik/sql"},
                             {"method", "POST"},
                             {"status", 200},
                             {"body", json{{"status_code", "k_sv_1600001"}, {"error_msg", "down"}}},
                             {"headers", {{"X-Qv-Logid", "log-1"}}}}),
              200);
    // Goes through httplib directly to get at the response headers, so the token and access key
    // have to be set by hand.
    httplib::Client c(svc.root());
    httplib::Headers h = {{"Authorization", "Bearer " + svc.tokenFor("f2")}, {"x-api-key", DevService::accessKeyFor("f2")}};
    auto r = c.Post("/v1/app/f2/stravik/sql", h, R"({"sql":"SELECT 1"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("X-Qv-Logid"), "log-1");
    EXPECT_EQ(json::parse(r->body)["status_code"], "k_sv_1600001");
}

TEST(DevServiceFaults, DropCutsTheAnswerAndDelayWaits) {
    DevService svc;
    AppClient app(svc, "f3");
    // The next sql call in this test must be answered in full, so this rule may not outlast one
    // call.
    ASSERT_EQ(addFault(svc, {{"path", "/stravik/sql"}, {"drop", true}}), 200);
    EXPECT_EQ(app.sql("SELECT 1").status, -1) << "no complete answer";
    EXPECT_EQ(app.init().status, 200);

    ASSERT_EQ(addFault(svc, {{"path", "/stravik/sql"}, {"delay_ms", 300}}), 200);
    // A steady clock, so that an adjustment of the system time cannot distort the measured wait.
    auto start = std::chrono::steady_clock::now();
    auto r = app.sql("SELECT 1");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200) << "a delay alone still answers normally";
    // Only a lower bound is checked; a slow machine may take longer without failing the test.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST(DevServiceFaults, RulesFromTheCommandLineAndBadRules) {
    // The rule is in place before the first request. Its count of -1 does not run out, which the
    // three calls below probe.
    DevService svc({"--fault", R"({"path":"/v1/memories/","status":429,"count":-1})"});
    httplib::Client c(svc.root());
    for (int i = 0; i < 3; ++i) {
        // Sent without credentials and still answered 429, so the fault comes before the
        // authorization check.
        auto r = c.Post("/mem0/v1/memories/", "{}", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 429);
    }
    // Each of these four rules has one defect: no path, no effect to apply, a status below the
    // valid range, and a count of zero.
    EXPECT_EQ(addFault(svc, {{"status", 500}}), 400);
    EXPECT_EQ(addFault(svc, {{"path", "/x"}}), 400);
    EXPECT_EQ(addFault(svc, {{"path", "/x"}, {"status", 99}}), 400);
    EXPECT_EQ(addFault(svc, {{"path", "/x"}, {"status", 500}, {"count", 0}}), 400);
    httplib::Client admin(svc.root());
    auto del = admin.Delete("/__admin/faults");
    ASSERT_TRUE(del);
    auto after = c.Post("/mem0/v1/memories/", "{}", "application/json");
    // With the rules deleted the same request reaches the real handler, which refuses it for lack
    // of credentials.
    EXPECT_EQ(after->status, 401);
}

TEST(DevServiceJournal, RecordsRequestsWithoutCredentials) {
    DevService svc;
    AppClient app(svc, "j1");
    app.init();
    app.sql("SELECT 42");
    auto reqs = adminGet(svc, "requests")["requests"];
    // Just the two app calls are listed, oldest first. The admin request that reads the journal is
    // not part of it.
    ASSERT_EQ(reqs.size(), 2u);
    auto last = reqs[1];
    EXPECT_EQ(last["method"], "POST");
    EXPECT_EQ(last["path"], "/v1/app/j1/stravik/sql");
    // The test sets no branch; the query parameter comes from AppClient.
    EXPECT_EQ(last["query"]["dbBranch"], "main");
    EXPECT_EQ(last["body"], R"({"sql":"SELECT 42"})");
    EXPECT_EQ(last["status"], 200);
    // The claims of the token are recorded in decoded form, which tells who called although the
    // token itself is masked.
    EXPECT_EQ(last["tokenClaims"]["app_id"], "j1");
    EXPECT_EQ(last["headers"]["x-api-key"], DevService::accessKeyFor("j1"));
    EXPECT_EQ(last["headers"]["Authorization"], "Bearer ***");
    // Searching the whole entry for a prefix of 60 characters also catches a token that was stored
    // cut short or under another field.
    EXPECT_EQ(last.dump().find(svc.tokenFor("j1").substr(0, 60)), std::string::npos) << "the token itself is not kept";
    httplib::Client c(svc.root());
    c.Delete("/__admin/requests");
    EXPECT_TRUE(adminGet(svc, "requests")["requests"].empty());
}

TEST(DevServiceBadInput, AnswersWithoutFallingOver) {
    // The limit is low enough to exceed with a small body, yet leaves room for the other cases.
    DevService svc({"--max-body", "1000"});
    AppClient app(svc, "bad");
    ASSERT_EQ(app.init().status, 200);
    httplib::Client c(svc.root());

    auto unknown = c.Get("/v2/whatever");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json::parse(unknown->body)["status_code"], "k_gw_000404");

    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // The nested brackets come to 600 bytes, below the limit of 1000, so that row is refused for
    // its depth and not for its size. The row with 2000 letters is over the limit and gets 413.
    // The last row shows that the key is matched without regard to case.
    std::vector<Case> cases = {
        {"not json", "{\"sql\":", 400},
        {"not an object", "[\"SELECT 1\"]", 400},
        {"sql not text", R"({"sql": 1})", 400},
        {"too deep", std::string(300, '[') + std::string(300, ']'), 400},
        {"too large", json{{"sql", "SELECT '" + std::string(2000, 'x') + "'"}}.dump(), 413},
        {"key in other case", R"({"SQL":"SELECT 1"})", 200},
    };
    for (auto& k : cases) {
        auto r = app.post("sql", k.body);
        EXPECT_EQ(r.status, k.status) << k.name << ": " << r.body;
        // Every refusal must still be an envelope that a client can parse, with both a code and a
        // message.
        if (r.status != 200) {
            auto env = r.json();
            EXPECT_TRUE(env.is_object() && env.contains("status_code") && env.contains("error_msg")) << k.name;
        }
    }
    EXPECT_EQ(app.sql("SELECT 1").status, 200) << "still serving";
}

TEST(DevServiceBadInput, PostWithoutContentLengthHasAnEmptyBody) {
    DevService svc;
    // Written by hand because a client library would add the Content-Length header itself.
    // "Connection: close" lets rawExchange return as soon as the server hangs up, and not after
    // its ten quiet seconds.
    std::string req = "POST /v1/app/raw/stravik/initDatabase HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Authorization: Bearer " + svc.tokenFor("raw") + "\r\n"
                      "x-api-key: " + DevService::accessKeyFor("raw") + "\r\nConnection: close\r\n\r\n";
    std::string answer = rawExchange(svc.port(), req);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"status_code\":\"0\""), std::string::npos) << answer;
}

TEST(DevServiceBadInput, ConcurrentSqlOnOneApp) {
    DevService svc;
    AppClient setup(svc, "conc");
    ASSERT_EQ(setup.init().status, 200);
    // The table is created before any thread starts, so the threads compete on inserts alone.
    ASSERT_EQ(setup.sql("CREATE TABLE c (v INT)").json()["status_code"], "0");
    constexpr int kThreads = 16, kEach = 5;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread has its own client, but all name the same app and so write to the same
            // table.
            AppClient app(svc, "conc");
            for (int i = 0; i < kEach; ++i)
                if (app.sql("INSERT INTO c VALUES (1)").json()["status_code"] == "0") ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    // Counts the rows themselves: 16 threads times 5 inserts make 80. An insert that was
    // acknowledged but lost, or applied twice, would show here and not in the counter above.
    EXPECT_EQ(rowsOf(setup.sql("SELECT COUNT(*) AS n FROM c"))[0]["n"], kThreads * kEach);
}

}  // namespace

namespace {

TEST(DevServicePort, ATakenPortFailsAndTheFirstServiceKeepsEveryCall) {
    DevService first;
    TempDir tmp;
    // A data directory of its own leaves the port as the only thing the two services can clash
    // over.
    auto second = runProcess(PINDRA_DEV_SERVICE_PATH, {"--engine", "sqlite", "--data-dir", tmp.join("data"), "--port",
                                                       std::to_string(first.port()), "--access-secret", "s"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("address already in use"), std::string::npos) << second.err;
    EXPECT_TRUE(second.out.empty());
    AppClient app(first, "port");
    ASSERT_EQ(app.init().status, 200);
    // Repeated, because a port shared between two listeners would lose only some of the calls.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(app.sql("SELECT 1").status, 200) << "call " << i;
}

TEST(DevServicePort, ADataDirectoryServesOneServiceAtATime) {
    DevService first;
    // The other way round from the test above: port 0 avoids a clash there, so only the shared
    // data directory can stop the second service.
    auto second = runProcess(PINDRA_DEV_SERVICE_PATH,
                             {"--engine", "sqlite", "--data-dir", first.dataDir(), "--port", "0", "--access-secret", "s"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("in use by another pindra-dev-service (pid " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.err;
}

// A chunked body: its size is known only while it is read.
std::string chunkedPost(const std::string& path, const std::string& headers, std::size_t chunks, std::size_t chunkSize) {
    // The headers text is pasted in as it is, so it must be empty or end each of its lines with
    // "\r\n".
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
                      "Transfer-Encoding: chunked\r\n\r\n";
    char size[16];
    // Chunk sizes are written in hexadecimal: 600 becomes "258" and 900 becomes "384".
    std::snprintf(size, sizeof size, "%zx\r\n", chunkSize);
    for (std::size_t i = 0; i < chunks; ++i) req += size + std::string(chunkSize, ' ') + "\r\n";
    // A chunk of size zero ends the body.
    return req + "0\r\n\r\n";
}

TEST(DevServiceBadInput, ChunkedBodiesAreHeldToTheLimitToo) {
    DevService svc({"--max-body", "1000"});
    AppClient app(svc, "chunky");
    ASSERT_EQ(app.init().status, 200);
    // Ends with a line break, as chunkedPost needs it.
    std::string auth = "Authorization: Bearer " + svc.tokenFor("chunky") + "\r\nx-api-key: " +
                       DevService::accessKeyFor("chunky") + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Three chunks of 600 bytes make 1800. No single chunk passes the limit of 1000, so the
    // service has to add them up as they arrive. Three of these rows carry no credentials and one
    // has an unknown path, yet all expect 413: the size is judged first. The GET row sends 0x400,
    // or 1024, bytes and is refused as a bad request instead.
    std::vector<Case> cases = {
        {"inner API", chunkedPost("/v1/app/chunky/stravik/sql", auth, 3, 600), 413},
        {"Mem0 upload", chunkedPost("/mem0/v1/memories/", "", 3, 600), 413},
        {"unknown path", chunkedPost("/nowhere", "", 3, 600), 413},
        {"admin", chunkedPost("/__admin/faults", "", 3, 600), 413},
        {"GET", "GET /__admin/health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" +
                    std::string(1024, ' ') + "\r\n0\r\n\r\n",
         400},
        // Within the limit a chunked body is read as any other: here a blank one, which is no JSON.
        {"within the limit", chunkedPost("/v1/app/chunky/stravik/sql", auth, 1, 900), 400},
    };
    for (auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        // These requests do not ask for a close, so rawExchange returns when the server closes of
        // its own accord or after ten seconds of silence.
        std::string answer = rawExchange(svc.port(), c.request);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.name << ": " << answer;
        EXPECT_NE(answer.find("\"status_code\":\"k_gw_000" + std::to_string(c.status) + "\""), std::string::npos)
            << c.name << ": " << answer;
        // The search starts at 1 to pass over the answer's own status line. A second one would
        // mean that leftover body bytes had been taken for another request.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.name << ": one answer, nothing after: " << answer;
        if (c.status == 413) {
            // Well under the ten seconds that receive waits on an open connection, so passing this
            // bound means that the server closed it.
            EXPECT_LT(took, std::chrono::seconds(5)) << c.name << ": the connection is closed";
        }
    }
    auto ok = app.sql("SELECT 1");
    EXPECT_EQ(ok.json()["status_code"], "0") << "still serving";
}

TEST(DevServiceJournal, IsBoundedAndFiltered) {
    DevService svc;
    AppClient app(svc, "jf");
    ASSERT_EQ(app.init().status, 200);
    httplib::Client c(svc.root());
    // With the init call before them these make 1001 calls. The journal holds 1000, so number 1
    // drops out and numbers 2 to 1001 remain. Calls answered 404 count like any other.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.Get("/nothing"));
    auto all = adminGet(svc, "requests")["requests"];
    ASSERT_EQ(all.size(), 1000u) << "the oldest call is dropped";
    EXPECT_EQ(all[0]["seq"], 2);
    EXPECT_EQ(all[999]["seq"], 1001);

    std::string big = json{{"sql", "SELECT '" + std::string(10000, 'x') + "'"}}.dump();
    ASSERT_EQ(app.post("sql", big).status, 200);
    ASSERT_EQ(app.sql("SELECT 2").status, 200);
    auto sql = adminGet(svc, "requests?path=/stravik/sql")["requests"];
    ASSERT_EQ(sql.size(), 2u);
    // bodySize gives the full length although the stored text is cut at 4096 characters.
    EXPECT_EQ(sql[0]["bodySize"], big.size());
    EXPECT_EQ(sql[0]["body"].get<std::string>().size(), 4096u);
    EXPECT_TRUE(sql[0]["bodyTruncated"].get<bool>());
    EXPECT_FALSE(sql[1]["bodyTruncated"].get<bool>());
    std::string time = sql[1]["time"];
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << time;

    // The limit keeps the newest entries, still in ascending order, so the last of the two is the
    // "SELECT 2" call.
    auto last = adminGet(svc, "requests?limit=2")["requests"];
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1]["seq"], sql[1]["seq"]);
    // That call is the latest one in the journal, so a result that is not empty requires the bound
    // to be inclusive.
    auto since = adminGet(svc, "requests?since=" + std::to_string(sql[1]["timeMs"].get<std::int64_t>()))["requests"];
    ASSERT_FALSE(since.empty());
    for (auto& e : since) EXPECT_GE(e["timeMs"].get<std::int64_t>(), sql[1]["timeMs"].get<std::int64_t>());
    EXPECT_EQ(adminGet(svc, "requests?since=" + std::string("2999-01-01T00:00:00Z"))["requests"].size(), 0u);
    // The plus sign of the time zone is written as %2B because a bare plus in a query is read as a
    // space. The path filter applies together with the time.
    EXPECT_EQ(adminGet(svc, "requests?since=2000-01-01T00:00:00%2B01:00&path=/stravik/sql")["requests"].size(), 2u);
    // A value that cannot be read is refused, not ignored, as ignoring it would return an
    // unfiltered journal.
    for (const char* bad : {"requests?since=yesterday", "requests?limit=-1", "requests?limit=two"}) {
        auto r = c.Get((std::string("/__admin/") + bad).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
}

TEST(DevServiceAccessLog, OneLinePerCallWithReasonsForFailures) {
    DevService svc;
    AppClient app(svc, "logged");
    ASSERT_EQ(app.init().status, 200);
    ASSERT_EQ(app.sql("SELECT 1").status, 200);
    // An SQL error is answered with HTTP 200, so only the code and reason in the log line reveal
    // the failure.
    ASSERT_EQ(app.sql("SELECT * FROM nowhere").status, 200);
    httplib::Client c(svc.root());
    ASSERT_TRUE(c.Post("/v1/app/logged/stravik/sql", "{}", "application/json"));
    svc.stop();  // every line is out
    std::string log = svc.log();
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
    // The two groups take the name of the call and its status; the duration has exactly one
    // decimal.
    const std::string call = stamp + R"( POST /v1/app/logged/stravik/(\w+) app=logged status=(\d+) \d+\.\dms)";
    std::vector<std::string> lines;
    std::istringstream in(log);
    // Keeps only lines that begin with a time stamp and POST, which leaves out whatever else the
    // service logs.
    for (std::string l; std::getline(in, l);)
        if (std::regex_search(l, std::regex("^" + stamp + " POST "))) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << log;
    // regex_match has to cover the whole line, so a successful call must not carry a code or
    // reason.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(call))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(call))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(call + R"( code=k_sv_1300002 reason=".*nowhere.*")"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(call + R"( code=k_gw_000401 reason="missing Authorization header")")))
        << lines[3];

    DevService quiet({"--quiet"});
    AppClient q(quiet, "q");
    ASSERT_EQ(q.init().status, 200);
    // Stopped before its log is read, so a missing line is really absent and not merely late.
    quiet.stop();
    EXPECT_EQ(quiet.log().find("POST /v1/app"), std::string::npos) << quiet.log();
}

TEST(DevServiceHealth, ReportsTheEngine) {
    DevService svc;
    auto h = adminGet(svc, "health");
    EXPECT_EQ(h["status"], "ok");
    EXPECT_EQ(h["engine"], "sqlite");
}

}  // namespace

namespace {

// Many callers connecting at once (parallel tool processes open a connection
// each) are all served, none turned away by a short listen backlog.
TEST(DevServicePort, ABurstOfNewConnectionsIsServed) {
    DevService svc;
    constexpr int kCallers = 200;
    // The second burst meets a service that has just been through the first one.
    for (int burst = 0; burst < 2; ++burst) {
        // Declared inside the loop so that both counters start from zero for each burst.
        std::atomic<int> ok{0}, arrived{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&] {
                // Each caller reports its arrival and then yields until all 200 are there. Without
                // this gate the first threads would be done before the last had started, and there
                // would be no burst.
                for (++arrived; arrived < kCallers;) std::this_thread::yield();
                std::string answer = rawExchange(
                    svc.port(), "GET /__admin/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                // A refused connection makes rawExchange return an empty text, which is simply not
                // counted.
                if (answer.rfind("HTTP/1.1 200", 0) == 0) ++ok;
            });
        for (auto& t : callers) t.join();
        EXPECT_EQ(ok.load(), kCallers) << "burst " << burst;
    }
}

}  // namespace
