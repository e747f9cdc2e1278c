// Mem0 answering 429 (too many requests) before it accepts an upload of
// `memory migrate`: the tool waits one second after the first 429 and two
// after the second, tries again, and the run ends as a full success.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "fault_harness.h"

namespace pindra::testing {
namespace {

// One retry scenario; the length of mainStatuses is also the number of attempts expected.
struct BusyCase {
    const char* name;
    std::vector<int> mainStatuses;  // Mem0's answers to the uploads of agent main, in order
    bool debug;
};

// Test names stay stable: gtest prints the case by its name, not its bytes.
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class Mem0Busy : public ::testing::TestWithParam<BusyCase> {};

// Agent main meets the listed statuses while agent x is accepted at once. The test then checks the
// same story from four sides: the uploads Mem0 received, the tool's standard error, the report,
// and the marker file.
TEST_P(Mem0Busy, UploadSucceedsAfterTheDocumentedWaits) {
    const BusyCase& c = GetParam();
    // The mutex guards mainCalls in case the fake server runs the handler on several threads. Both
    // are declared before s, so they outlive the handler that refers to them.
    std::mutex mu;
    int mainCalls = 0;
    Mem0Setting s;
    s.w.writeMemory("workspace/MEMORY.md", "  remember the milk\n");
    s.w.writeMemory("agents/x/memory/notes.md", "x notes");
    s.mem0.otherwise([&](const Request& req) {
        // Uploads of x return before the counter, so they cannot shift main's place in the list.
        if (uploadAgent(req.body) != "main") return Answer::json(mem0Accepted("ev-x"));
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            n = mainCalls++;
        }
        // Calls past the end of the list get 500. With {429, 200}, call 0 gets 429, call 1 gets
        // 200, and a needless third call would get 500.
        const int status = n < static_cast<int>(c.mainStatuses.size()) ? c.mainStatuses[n] : 500;
        // The number in the body lets the debug lines below be matched to their attempt.
        if (status == 429) return Answer::text(429, "slow down " + std::to_string(n + 1));
        return Answer::json(mem0Accepted("ev-main"), status);
    });

    std::vector<std::string> args = {"memory", "migrate"};
    if (c.debug) args.push_back("--debug");
    ProcessResult r = runCLI(args, s.options());

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isMigrateSummary(r.out, "success")) << r.out;

    // Every attempt carries the same upload; the waits sit between them.
    std::vector<Request> mainUploads;
    for (const Request& h : s.mem0.requestsTo("/v1/memories/")) {
        EXPECT_EQ(h.header("Authorization"), std::string("Token ") + kMem0Key);
        if (uploadAgent(h.body) == "main") mainUploads.push_back(h);
    }
    // Fatal on a mismatch, because the loop indexes mainStatuses by upload.
    ASSERT_EQ(mainUploads.size(), c.mainStatuses.size());
    for (size_t i = 0; i < mainUploads.size(); ++i) {
        // The file was written with leading spaces and a final newline; the upload carries the
        // trimmed text.
        EXPECT_EQ(uploadContent(mainUploads[i].body), "remember the milk");
        EXPECT_EQ(mainUploads[i].body, mainUploads[0].body);
        if (i == 0) continue;
        const double gap = std::chrono::duration<double>(mainUploads[i].at - mainUploads[i - 1].at).count();
        // The wait in seconds equals the index: attempt 2 (i = 1) must come at least 1 second
        // after the first, attempt 3 (i = 2) at least 2 seconds after the second.
        const double wait = c.mainStatuses[i - 1] == 429 ? static_cast<double>(i) : 0.0;
        EXPECT_GE(gap, wait) << "attempt " << i + 1;
        // The 0.9 second allowance stays below one second, so a 2 second wait cannot pass where 1
        // is expected: the limit there is 1.9.
        EXPECT_LT(gap, wait + 0.9) << "attempt " << i + 1;
    }

    const std::vector<std::string> err = splitLines(r.err);
    const std::string mem0URL = s.mem0.url() + "/v1/memories/";
    // These lines are looked up separately, so their relative order is not checked.
    std::vector<std::string> expected = {
        "[migrate] main 上传成功, event_id=ev-main",
        "[migrate] x 上传成功, event_id=ev-x",
        "[report] 上报成功",
    };
    // With debug on, each attempt adds a request line and a response line. The case {429, 429,
    // 201} uses all of attempts 1/3 to 3/3.
    if (c.debug) {
        for (size_t i = 0; i < c.mainStatuses.size(); ++i) {
            expected.push_back("[Debug] POST " + mem0URL + " (agent=main, attempt=" + std::to_string(i + 1) + "/3)");
            expected.push_back(c.mainStatuses[i] == 429
                                   ? "[Debug] Response 429: slow down " + std::to_string(i + 1)
                                   : "[Debug] Response " + std::to_string(c.mainStatuses[i]) + ": " +
                                         mem0Accepted("ev-main"));
        }
    }
    for (const auto& line : expected) EXPECT_NE(findLine(err, line), std::string::npos) << line << "\n" << r.err;
    for (const auto& line : err) {
        EXPECT_FALSE(contains(line, "上传失败")) << line;
        if (!c.debug) {
            EXPECT_FALSE(startsWith(line, "[Debug]")) << line;
        }
        // No line may mention an attempt beyond the list, for example attempt=4 after three
        // statuses.
        EXPECT_FALSE(contains(line, "attempt=" + std::to_string(c.mainStatuses.size() + 1))) << line;
    }

    // The report tells the same story, and the marker closes the migration.
    std::vector<JsonValue> reports = reportsTo(s.innerAPI);
    ASSERT_EQ(reports.size(), 1u);
    const JsonValue& report = reports[0];
    EXPECT_EQ(report.value("status", ""), "success");
    EXPECT_EQ(report.value("command", ""), "memory migrate");
    // On success the member must be absent, not merely empty.
    EXPECT_FALSE(report.contains("errorMessage"));
    JsonValue detail = JsonValue::parse(report.value("detail", "{}"));
    EXPECT_EQ(detail["agentIDs"], JsonValue::parse(R"(["main","x"])"));
    // Fatal, since stages 1 and 2 are read by index below.
    ASSERT_EQ(detail["stages"].size(), 3u) << detail.dump();
    EXPECT_EQ(detail["stages"][1]["name"], "migrate_memories");
    EXPECT_EQ(detail["stages"][1]["status"], "success");
    // The event ids must be the ones the handler gave out, and each agent has one file, making a
    // total of 2. Retries do not show up in these counts.
    EXPECT_EQ(detail["stages"][1]["migration"],
              JsonValue::parse(R"({"agents":[{"agent_id":"main","files_found":1,"event_id":"ev-main"},)"
                          R"({"agent_id":"x","files_found":1,"event_id":"ev-x"}],"total_files":2})"));
    EXPECT_EQ(detail["stages"][2]["name"], "write_marker");
    EXPECT_EQ(detail["stages"][2]["status"], "success");
    EXPECT_TRUE(std::filesystem::exists(s.w.marker()));

    // Called after the run so that the list includes the tokens the inner API received.
    expectNoSecrets(r, s.secrets());
}

// The second case ends in 201, so a success status other than 200 is covered too. The case name
// becomes part of the test name, where gtest wants only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Retries, Mem0Busy,
                         ::testing::Values(BusyCase{"OneTooManyRequests", {429, 200}, false},
                                           BusyCase{"TwoTooManyRequestsWithDebug", {429, 429, 201}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pindra::testing
