/*
 * Builds the world in which a memory test runs: it registers routes on a fake platform, starts the
 * tool as a process pointed at that platform's URL, and turns what the tool sent or printed back
 * into values to compare. The constructor installs the successful answers, and a test changes one
 * before run by registering the route again or by calling failAgents or openclawFails. The fake
 * openclaw script and openclawCalls share one log file in the temporary directory and must agree
 * on its framing. The checking helpers record failures through gtest in the calling test instead
 * of returning a status.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pindra::e2e {

// The result is compared as a whole with an openclaw argument and a log line, so member order and
// the absence of spaces matter. Host and key go in unescaped and must hold no quotes or
// backslashes.
std::string entry(const std::string& host, const std::string& key, bool enabled) {
    return R"({"config":{"apiKey":")" + key + R"(","host":")" + host +
           R"(","mode":"platform","userId":"default"},"enabled":)" + (enabled ? "true" : "false") + "}";
}

std::string credentialsBody(const std::string& host, const std::string& key) {
    return R"({"apiKey":")" + key + R"(","host":")" + host + R"(","projectID":"proj-1"})";
}

// The base and the platform member are constructed before this body runs, so platform.url() can
// already go into the answers. The last two calls install the success cases through the same code
// the tests use for failures.
World::World() : MemoryWorkspace({kAccessKey, "test-secret"}) {
    platform.on("POST", kProvisionPath, Answer::json(credentialsBody(platform.url(), kKey)));
    platform.on("POST", kRotatePath, Answer::json(credentialsBody(platform.url(), kNewKey)));
    platform.on("POST", kReportPath, Answer::json(R"({"status_code":"0"})"));
    failAgents({});
    openclawFails(false);
}

void World::failAgents(std::set<std::string> ids) {
    // The handler owns the set by move, since it runs long after failAgents has returned. Each
    // call registers a new set, so ids do not add up: after {"x"}, main gets "ev-main" and x gets
    // status 400.
    platform.on("POST", kUploadPath, [ids = std::move(ids)](const testing::Request& r) {
        const std::string agent = testing::uploadAgent(r.body);
        if (ids.count(agent) != 0) return Answer::json("bad request for " + agent, 400);
        return Answer::json(testing::mem0Accepted("ev-" + agent));
    });
}

std::vector<JsonValue> World::reports() const {
    std::vector<JsonValue> out;
    for (auto& r : platform.requestsTo(kReportPath)) out.push_back(JsonValue::parse(r.body));
    return out;
}

void World::openclawFails(bool fails) const {
    const std::string calls = tmp.join("openclaw-calls");
    // Each call appends one block: CALL, the working directory, then one line per argument. A call
    // with config, set, a name and a value gives six lines. The log path stands in single quotes,
    // so it must not contain one.
    std::string script = "#!/bin/sh\n"
                         "{ printf 'CALL\\n'; printf '%s\\n' \"$PWD\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                         calls + "'\n";
    if (fails) {
        // Recording comes first in the script, so refused calls are logged too. "boom" has no line
        // feed because tests expect "(output: boom)" exactly.
        script += "printf 'boom'\necho 'openclaw: refusing' >&2\nexit 2\n";
    } else {
        script += "exit 0\n";
    }
    writeOpenclaw(script);
}

std::vector<OpenclawCall> World::openclawCalls() const {
    std::vector<OpenclawCall> out;
    const std::string path = tmp.join("openclaw-calls");
    // The log is created by the first call, so no file means openclaw never ran.
    if (!std::filesystem::exists(path)) return out;
    for (const std::string& line : splitLines(testing::readFile(path))) {
        // An empty cwd marks a block whose second line is still to come; later lines are
        // arguments. This holds as long as no argument contains a line feed or equals CALL.
        if (line == "CALL") {
            out.emplace_back();
        } else if (!out.empty() && out.back().cwd.empty()) {
            out.back().cwd = line;
        } else if (!out.empty()) {
            out.back().args.push_back(line);
        }
    }
    return out;
}

testing::ProcessResult World::run(const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& extra) const {
    testing::ProcessOptions opts = options(platform.url());
    // Applied after the defaults so that a test's entry wins. A nullopt is stored, not erased, so
    // that the runner sees the request to unset.
    for (const auto& [k, v] : extra) opts.env[k] = v;
    return testing::runCLI(args, opts);
}

std::vector<std::string> framedLines(const std::string& stderrText, const std::string& tag) {
    std::vector<std::string> out;
    const std::string prefix = "[" + tag + "] ";
    for (const auto& line : splitLines(stderrText)) {
        // Matches only at the start of the line, so a tag quoted later in a line does not count.
        if (line.rfind(prefix, 0) == 0) out.push_back(maskDurations(line));
    }
    return out;
}

JsonValue reportDetail(const JsonValue& report) {
    // The detail member is a string that itself holds JSON, hence the second parse. If it is
    // missing, the failure is recorded and "{}" lets the caller go on.
    EXPECT_TRUE(report.contains("detail"));
    return JsonValue::parse(report.value("detail", std::string("{}")));
}

void expectStages(const JsonValue& report, const std::vector<ExpectedStage>& stages) {
    JsonValue detail = reportDetail(report);
    // An ASSERT here leaves only this helper; the calling test continues.
    ASSERT_TRUE(detail.contains("stages")) << detail.dump();
    const auto& got = detail["stages"];
    ASSERT_EQ(got.size(), stages.size()) << got.dump();
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE("stage " + std::to_string(i) + ": " + got[i].dump());
        const auto& s = got[i];
        EXPECT_EQ(s.value("name", ""), stages[i].name);
        EXPECT_EQ(s.value("status", ""), stages[i].status);
        if (stages[i].detail) {
            // The fallback text tells a missing detail from an empty one.
            EXPECT_EQ(s.value("detail", std::string("<absent>")), *stages[i].detail);
        } else {
            EXPECT_FALSE(s.contains("detail"));
        }
        ASSERT_TRUE(s.contains("duration_ms") && s["duration_ms"].isInteger());
        EXPECT_GE(s["duration_ms"].integer(), 0);
        if (stages[i].zeroDuration) {
            EXPECT_EQ(s["duration_ms"].integer(), 0);
        }
        // Only the migration stage carries a migration.
        EXPECT_EQ(s.contains("migration"), stages[i].name == "migrate_memories" && stages[i].status != "skipped");
    }
}

// Expects one line per key plus the two braces, so two keys make four lines. On a wrong line count
// it returns a default JsonValue, which is why callers assert isObject before reading members.
JsonValue parseSummary(const std::string& out, const std::vector<std::string>& keys) {
    std::vector<std::string> lines = splitLines(out);
    EXPECT_FALSE(out.empty());
    if (out.empty()) return JsonValue();
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(lines.size(), keys.size() + 2) << out;
    if (lines.size() != keys.size() + 2) return JsonValue();
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::string start = "  \"" + keys[i] + "\": ";
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        // Every member line but the last ends in a comma.
        EXPECT_EQ(line.back() == ',', i + 1 < keys.size()) << line;
    }
    return JsonValue::parse(out);
}

}  // namespace pindra::e2e
