/*
 * Checks how stage outcomes become an execution report and how that report reaches the platform.
 * The first tests run on plain values: a list of stages gives an overall status and an error
 * message, and the report is compared with its exact JSON text. The ReportServer tests post
 * reports to a local fake server through a real client and compare the request, the returned error
 * and the lines logged to stderr. Submission problems are expected as a returned error or a log
 * line, not as an exception reaching the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "helpers.h"
#include "json/escape.h"
#include "json/record.h"
#include "memory/report.h"
#include "testlib/stderr_capture.h"

namespace pindra::memory {
namespace {

using memtest::apiClientFor;
using testing::Answer;
using testing::captureStderr;

// Leaves durationMs and migration at their defaults; a test that needs them sets them on the
// returned stage.
Stage stage(std::string name, std::string status, std::string detail = "") {
    Stage s;
    s.name = std::move(name);
    s.status = std::move(status);
    s.detail = std::move(detail);
    return s;
}

TEST(DeriveOverallStatus, Rule) {
    struct Case {
        std::vector<Stage> stages;
        std::string want;
        std::string wantError;
    };
    // In these rows a failed check_plugin, get_credentials or write_config makes the whole run
    // "failed", while a failure in another stage gives "partial". "skipped" and an empty list
    // count as success. Names and statuses match case-sensitively: in the last row "Check_Plugin"
    // gives only "partial", and "FAILED" is no failure, so the message stays "x" rather than "y".
    const std::vector<Case> cases = {
        {{stage("check_plugin", "success"), stage("get_credentials", "failed", "no creds")}, "failed", "no creds"},
        {{stage("write_config", "failed", "w")}, "failed", "w"},
        {{stage("check_plugin", "failed", "p")}, "failed", "p"},
        {{stage("read_config", "failed", "bad json")}, "partial", "bad json"},
        {{stage("migrate_memories", "partial", "async migration submitted")}, "partial", ""},
        {{stage("check_plugin", "success"), stage("migrate_memories", "skipped")}, "success", ""},
        {{}, "success", ""},
        {{stage("rotate_key", "failed", "first"), stage("write_marker", "failed", "second")}, "partial", "second"},
        {{stage("Check_Plugin", "failed", "x"), stage("get_credentials", "FAILED", "y")}, "partial", "x"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deriveOverallStatus(cases[i].stages), cases[i].want);
        // The message is the detail of the last failed stage, hence "second" for the two-failure
        // row. A partial stage's detail is not an error, so the migration row expects an empty
        // message.
        EXPECT_EQ(buildReport("a", 1, cases[i].stages, 5).errorMessage, cases[i].wantError);
    }
}

TEST(BuildReport, BodyAndDetail) {
    MigrationResult mig;
    // Agent x appears twice, once with an event and once with an error, to show that agentIDs
    // keeps order and duplicates.
    mig.agents = {{"main", 2, "ev1", ""}, {"x", 1, "ev2", ""}, {"x", 1, "", "boom <1>"}};
    mig.totalFiles = 3;
    Stage m = stage("migrate_memories", "partial", "async migration submitted");
    m.durationMs = 42;
    m.migration = mig;
    std::vector<Stage> stages = {stage("check_plugin", "success"), m};
    stages[0].durationMs = 3;

    ExecutionReport r = buildReport("app-1", 77, stages, 1234);
    r.command = "memory setup";
    // Empty members are left out: check_plugin has no detail, and each agent shows only the
    // event_id or error it has.
    const std::string detail =
        R"({"agentIDs":["main","x","x"],"stages":[{"name":"check_plugin","status":"success","duration_ms":3},)"
        R"({"name":"migrate_memories","status":"partial","duration_ms":42,"detail":"async migration submitted",)"
        R"("migration":{"agents":[{"agent_id":"main","files_found":2,"event_id":"ev1"},{"agent_id":"x","files_found":1,"event_id":"ev2"},)"
        R"({"agent_id":"x","files_found":1,"error":"boom \u003c1\u003e"}],"total_files":3}}]})";
    EXPECT_EQ(r.detail, detail);
    EXPECT_EQ(r.tenantId, 77);
    // detail is itself JSON carried as a string, so it is quoted a second time here. No
    // errorMessage appears because no stage failed.
    EXPECT_EQ(json::write(r),
              R"({"appID":"app-1","cliName":"pindra-data-cli","cliVersion":"0.2.1","command":"memory setup","status":"partial","totalDurationMs":1234,"detail":)" +
                  json::quote(detail) + "}");

    // Without a migration there is no agentIDs, and a zero total duration is dropped, yet an empty
    // command and a stage's zero duration_ms are still written.
    ExecutionReport bare = buildReport("a", 1, {stage("check_plugin", "failed", "missing")}, 0);
    EXPECT_EQ(json::write(bare),
              R"({"appID":"a","cliName":"pindra-data-cli","cliVersion":"0.2.1","command":"","status":"failed","errorMessage":"missing","detail":"{\"stages\":[{\"name\":\"check_plugin\",\"status\":\"failed\",\"duration_ms\":0,\"detail\":\"missing\"}]}"})");
}

class ReportServer : public ::testing::Test {
protected:
    void SetUp() override {
        answer(Answer::json(R"({"status_code":"0"})"));
        client = apiClientFor(server.url());
    }
    // Sets the reply for the report route. A test may call it again after SetUp, and the later
    // reply is the one served.
    void answer(Answer a) { server.on("POST", "/v1/app/app-1/stravik/execution/report", std::move(a)); }
    testing::FakePlatform server;
    // Declared after server, so it is destroyed first, while the server still exists.
    std::unique_ptr<httpclient::APIClient> client;
};

TEST_F(ReportServer, SendsTheReportAsJSON) {
    // The tenant number 99 must not occur in any other value here, or the search of the body below
    // would find it.
    ExecutionReport r = buildReport("app-1", 99, {stage("rotate_key", "success", "host=h")}, 10);
    r.command = "memory rotate";
    std::string log = captureStderr([&] { submitReportSafe(*client, "app-1", r); });
    EXPECT_EQ(log, "[report] 上报成功\n");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/app/app-1/stravik/execution/report");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, json::write(r));
    EXPECT_EQ(seen[0].body.find("99"), std::string::npos);  // the tenant stays out of the body
}

TEST_F(ReportServer, ServerErrorIsLoggedNotFatal) {
    // The body still says status_code "0", so the HTTP status alone has to make the submission
    // fail.
    answer(Answer::json(R"({"status_code":"0"})", 500));
    ExecutionReport r = buildReport("app-1", 1, {}, 0);
    Result<> err = submitReport(*client, "app-1", r);
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.error().text(), "请求失败: HttpError: 500 Internal Server Error (status: 500)");
    std::string log = captureStderr([&] { submitReportSafe(*client, "app-1", r); });
    EXPECT_EQ(log, "[report] 上报失败（不影响结果）: 请求失败: HttpError: 500 Internal Server Error (status: 500)\n");
}

TEST_F(ReportServer, SlowEndpointHitsTheReportLimit) {
    answer(Answer::held());  // until the test ends
    // The 200 ms limit is passed in so that the held reply ends the call quickly.
    Result<> err = submitReport(*client, "app-1", buildReport("app-1", 1, {}, 0), std::chrono::milliseconds(200));
    ASSERT_TRUE(err.failed());
    // rfind with position 0 is a prefix test. Status 0 means that no HTTP response came; the
    // wording in between is not pinned.
    EXPECT_EQ(err.error().text().rfind("请求失败: HttpError: ", 0), 0u) << err.error().text();
    EXPECT_NE(err.error().text().find("(status: 0)"), std::string::npos) << err.error().text();
}

TEST_F(ReportServer, CrashDuringSubmissionIsRecovered) {
    std::string log = captureStderr([&] {
        submitSafely([]() -> Result<> { throw std::runtime_error("submission blew up"); });
    });
    EXPECT_EQ(log.rfind("[report] panic recovered: submission blew up\n", 0), 0u) << log;
    // The stack trace follows: one frame per line.
    const std::string trace = log.substr(log.find('\n') + 1);
    EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 3) << log;
    EXPECT_EQ(log.back(), '\n');
}

}  // namespace
}  // namespace pindra::memory
