// Services that stop answering: the inner API and Mem0 hold their answers
// until the tool has given up, so each run lasts as long as the tool's own
// time limit for that call and no longer. Runs that share a limit go side by
// side to keep the wall time down.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "fault_harness.h"

namespace pindra::testing {
namespace {

struct TimedRun {
    ProcessResult r;
    double secs = 0;
};

TimedRun timedRun(const std::vector<std::string>& args, const ProcessOptions& o) {
    auto start = Clock::now();
    TimedRun t;
    t.r = runCLI(args, o);
    t.secs = std::chrono::duration<double>(Clock::now() - start).count();
    return t;
}

std::future<TimedRun> startRun(std::vector<std::string> args, ProcessOptions o) {
    return std::async(std::launch::async, [args = std::move(args), o = std::move(o)] { return timedRun(args, o); });
}

// The run ended on its own at about `limit`, not at the test's kill.
void expectEndedAtLimit(const TimedRun& t, double limit) {
    EXPECT_EQ(t.r.signal, 0) << "killed";
    EXPECT_GE(t.secs, limit);
    EXPECT_LT(t.secs, limit + 10) << "the time limit did not end the wait";
}

std::string sqlError(const std::string& message) {
    return "{\"statusCode\":3,\"message\":" + jsonQuoted(message) + "}";
}

// A body that starts, then stops: the head and a first piece go out, the
// rest never comes (until the platform is released).
Answer startThenStall() { return Answer::stalledInBody(kOKEnvelope); }

TEST(InnerAPIStall, CallsWithTheDefaultLimitGiveUpAtThirtySeconds) {
    FakePlatform server;
    TempDir dir;
    server.otherwise([](const Request& req) {
        const bool noHead = contains(req.body, "no head") || contains(req.path, "/memory/provision");
        return noHead ? Answer::held() : startThenStall();
    });
    const ProcessOptions o = accessKeyOptions(dir, server.url(), kIdentity, 75);

    auto noHead = startRun({"db", "sql", "SELECT 'no head'"}, o);
    auto noEnd = startRun({"db", "sql", "SELECT 'no end'"}, o);
    auto creds = startRun({"mem0-setup", "get-credentials"}, o);
    const TimedRun head = noHead.get(), end = noEnd.get(), provision = creds.get();
    server.release();

    const std::string sqlPath = "/v1/app/app1/stravik/sql";
    const std::string provisionPath = "/v1/app/app1/stravik/memory/provision";
    struct Expect {
        const char* what;
        const TimedRun& run;
        std::string lastLine;
    } cases[] = {
        {"no response head", head,
         sqlError("请求 SQL 执行接口失败: API 请求失败 [POST " + sqlPath + "]: HttpError: Post \"" + server.url() +
                  sqlPath + "?dbBranch=main\": context deadline exceeded (status: 0)")},
        {"body never ends", end,
         sqlError("请求 SQL 执行接口失败: API 请求失败 [POST " + sqlPath +
                  "]: buffer response body: context deadline exceeded")},
        {"provisioning", provision,
         userErrorRecord("请求 memory-service 失败: HttpError: Post \"" + server.url() + provisionPath +
                           "?dbBranch=main\": context deadline exceeded (status: 0)")},
    };
    const std::vector<std::string> secrets = withBearerTokens(server, {kAccessSecret});
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.what);
        expectEndedAtLimit(c.run, 30);
        EXPECT_EQ(c.run.r.exitCode, 1);
        EXPECT_EQ(c.run.r.out, "");
        auto all = splitLines(c.run.r.err);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), c.lastLine) << c.run.r.err;
        expectNoSecrets(c.run.r, secrets);
    }
    // One request each: a timed-out call is not sent again.
    EXPECT_EQ(server.requestsTo(sqlPath).size(), 2u);
    EXPECT_EQ(server.requestsTo(provisionPath).size(), 1u);
}

// memory setup provisions with a 15-second limit; after giving up it still
// reports the failed step before it exits.
TEST(InnerAPIStall, ProvisioningInMemorySetupGivesUpAtFifteenSeconds) {
    struct World {
        FakePlatform server;
        MemoryWorkspace w{kIdentity};
    };
    const std::string provisionPath = "/v1/app/app1/stravik/memory/provision";
    World noHead, noEnd;
    for (World* world : {&noHead, &noEnd}) {
        world->w.installPlugin();
        world->w.writeMemory("workspace/MEMORY.md", "never uploaded");
        world->server.otherwise(Answer::json(kOKEnvelope));
        world->server.on("POST", provisionPath, world == &noEnd ? startThenStall() : Answer::held());
    }
    auto a = startRun({"memory", "setup"}, noHead.w.options(noHead.server.url(), 60));
    auto b = startRun({"memory", "setup"}, noEnd.w.options(noEnd.server.url(), 60));
    const TimedRun runs[] = {a.get(), b.get()};

    const std::string provisionURL = provisionPath + "?dbBranch=main";
    const std::string messages[] = {
        "请求 memory-service 失败: HttpError: Post \"" + noHead.server.url() + provisionURL +
            "\": context deadline exceeded (status: 0)",
        // The response buffer gave up on the body and closed it; reading it
        // afterwards is what fails.
        "读取响应失败: http: read on closed response body",
    };
    World* worlds[] = {&noHead, &noEnd};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "no response head" : "body never ends");
        const TimedRun& t = runs[i];
        FakePlatform& server = worlds[i]->server;
        server.release();
        expectEndedAtLimit(t, 15);
        EXPECT_EQ(t.r.exitCode, 1);
        EXPECT_EQ(t.r.out, "");
        auto all = splitLines(t.r.err);
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[all.size() - 3], "[memory-setup] ❌ 凭证获取失败: " + messages[i]);
        EXPECT_TRUE(fullMatch(all[all.size() - 2],
                              R"(\[memory-setup\] 错误退出前上报: status=failed, total_duration=\d+ms)"))
            << all[all.size() - 2];
        EXPECT_EQ(all.back(), userErrorRecord(messages[i]));

        std::vector<JsonValue> reports = reportsTo(server);
        ASSERT_EQ(reports.size(), 1u);
        const JsonValue& report = reports[0];
        EXPECT_EQ(report.value("status", ""), "failed");
        EXPECT_EQ(report.value("errorMessage", ""), messages[i]);
        JsonValue stages = reportStages(report);
        ASSERT_EQ(stages.size(), 2u) << stages.dump();
        EXPECT_EQ(stages[1]["name"], "get_credentials");
        EXPECT_EQ(stages[1]["status"], "failed");
        EXPECT_GE(stages[1]["duration_ms"].integer(), 15000);

        EXPECT_EQ(server.requestsTo("/v1/memories/").size(), 0u) << "no upload after a failed provisioning";
        EXPECT_FALSE(std::filesystem::exists(worlds[i]->w.marker()));
        expectNoSecrets(t.r, withBearerTokens(server, {kAccessSecret}));
    }
}

// The execution report has two seconds; a report endpoint that never answers
// is logged and the run keeps its outcome.
TEST(InnerAPIStall, StalledReportEndsAfterTwoSecondsWithoutChangingTheOutcome) {
    FakePlatform server;
    MemoryWorkspace w{kIdentity};
    w.writeConfig("http://127.0.0.1:9", kMem0Key);  // never called: there is nothing to upload
    server.otherwise(Answer::held());
    TimedRun t = timedRun({"memory", "migrate"}, w.options(server.url(), 30));
    server.release();

    expectEndedAtLimit(t, 2);
    EXPECT_EQ(t.r.exitCode, 0) << t.r.err;
    EXPECT_TRUE(isMigrateSummary(t.r.out, "success")) << t.r.out;
    auto all = splitLines(t.r.err);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "[report] 上报失败（不影响结果）: 请求失败: HttpError: Post \"" + server.url() +
                                       "/v1/app/app1/stravik/execution/report?dbBranch=main\": context deadline "
                                       "exceeded (status: 0)");
    EXPECT_TRUE(
        fullMatch(all.back(), R"(\[memory-migrate\] ========== memory migrate 完成: success \((\d+)ms\) ==========)"))
        << all.back();
    EXPECT_EQ(server.requestsTo("/stravik/execution/report").size(), 1u);
    expectNoSecrets(t.r, withBearerTokens(server, {kAccessSecret, kMem0Key}));
}

// Each Mem0 attempt has 15 seconds. Agent main: the first attempt stalls, the
// second is accepted. Agent x: two 503s, then a stall that uses up the last
// attempt. Both workers run side by side.
TEST(Mem0Stall, StalledAttemptIsAbandonedAtFifteenSecondsAndRetried) {
    std::mutex mu;
    std::map<std::string, int> calls;
    Mem0Setting s;
    s.w.writeMemory("workspace/MEMORY.md", "main notes");
    s.w.writeMemory("agents/x/MEMORY.md", "x notes");
    s.mem0.otherwise([&](const Request& req) {
        const std::string agent = uploadAgent(req.body);
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            n = calls[agent]++;
        }
        if (agent == "main" ? n == 0 : n == 2) {
            Answer tooLate = Answer::text(500, "too late");
            tooLate.holdBeforeHead = true;
            return tooLate;
        }
        return agent == "main" ? Answer::json(mem0Accepted("ev-main")) : Answer::text(503, "unavailable");
    });

    TimedRun t = timedRun({"memory", "migrate"}, s.options(60));
    s.mem0.release();

    expectEndedAtLimit(t, 15);
    EXPECT_EQ(t.r.exitCode, 0) << t.r.err;
    EXPECT_TRUE(isMigrateSummary(t.r.out, "partial")) << t.r.out;

    std::vector<Request> mainUploads, xUploads;
    for (const Request& h : s.mem0.requestsTo("/v1/memories/")) {
        (uploadAgent(h.body) == "main" ? mainUploads : xUploads).push_back(h);
    }
    ASSERT_EQ(mainUploads.size(), 2u);
    ASSERT_EQ(xUploads.size(), 3u);
    const double retryAfter = std::chrono::duration<double>(mainUploads[1].at - mainUploads[0].at).count();
    // Arrival times: the first attempt's clock started a little before the
    // server saw it.
    EXPECT_GE(retryAfter, 14.5);
    EXPECT_LT(retryAfter, 20.0);

    const std::string xError = "重试 3 次后仍失败: HTTP 请求失败: Post \"" + s.mem0.url() +
                               "/v1/memories/\": context deadline exceeded";
    auto all = splitLines(t.r.err);
    for (const std::string& line : {std::string("[migrate] main 上传成功, event_id=ev-main"),
                                    "[migrate] x 上传失败: " + xError,
                                    std::string("[memory-migrate] ⚠️ 迁移部分失败，不写 marker（下次可重试）")}) {
        EXPECT_NE(findLine(all, line), std::string::npos) << line << "\n" << t.r.err;
    }

    std::vector<JsonValue> reports = reportsTo(s.innerAPI);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("status", ""), "partial");
    JsonValue stages = reportStages(reports[0]);
    ASSERT_EQ(stages.size(), 3u) << stages.dump();
    EXPECT_EQ(stages[1]["migration"]["agents"],
              JsonValue::parse(R"([{"agent_id":"main","files_found":1,"event_id":"ev-main"},)"
                          R"({"agent_id":"x","files_found":1,"error":)" +
                          jsonQuoted(xError) + "}]"));
    EXPECT_EQ(stages[2]["name"], "write_marker");
    EXPECT_EQ(stages[2]["status"], "skipped");
    EXPECT_FALSE(std::filesystem::exists(s.w.marker()));

    expectNoSecrets(t.r, s.secrets());
}

}  // namespace
}  // namespace pindra::testing
