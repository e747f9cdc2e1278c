// What the four memory commands share: opening, workspace resolution,
// reporting that never changes the outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace pindra::e2e::frame_test {
namespace {

// Checks the common frame around the memory commands, mostly through `memory auth`; the workspace
// test runs every name in this list. Each run gets a fresh World, with environment overrides
// passed to run() where a variable has to be missing or changed. Problems with the workspace or
// the identity stop a run before it contacts the platform, so these leave no report either. Later
// failures do send one.
const std::vector<std::string> kCommands = {"auth", "migrate", "setup", "rotate"};

TEST(MemoryFrame, WorkspaceUnsetEndsWithoutReport) {
    for (const auto& command : kCommands) {
        // An empty value must behave exactly like an absent one, which gives eight runs: four
        // commands with two values each.
        for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
            SCOPED_TRACE(command + (value ? " (empty)" : " (unset)"));
            World w;
            // Plugin and config are both in place, so the variable is the only thing that can stop
            // the run.
            w.installPlugin();
            w.writeConfig(w.platform.url(), kKey, true);
            auto r = w.run({"memory", command}, {{"WORKSPACE_DIR", value}});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.empty());
            const std::string tag = "[memory-" + command + "] ";
            EXPECT_EQ(r.err, tag + "========== memory " + command + " 开始 ==========\n" +
                                 userErrorRecord("环境变量 WORKSPACE_DIR 未设置") + "\n");
            EXPECT_TRUE(w.platform.requests().empty());
        }
    }
}

TEST(MemoryFrame, MissingIdentityEndsInsideLoad) {
    World w;
    w.installPlugin();
    auto r = w.run({"memory", "auth"}, {{"FORCE_AUTHN_ACCESS_KEY", std::nullopt}});
    EXPECT_EQ(r.exitCode, 1);
    // The identity line with AppID does not appear, because the run ends before there is an app id
    // to show.
    EXPECT_EQ(r.err, "[memory-auth] ========== memory auth 开始 ==========\n" +
                         userErrorRecord("未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + "
                                     "FORCE_AUTHN_ACCESS_SECRET") +
                         "\n");
    EXPECT_TRUE(w.platform.requests().empty());
}

// A workspace path with a trailing separator and an "&": the identity line
// shows it as given, agentRoot is cleaned, the summary escapes "&".
TEST(MemoryFrame, WorkspacePathIsCleanedAndEscaped) {
    World w;
    const std::string ws = w.tmp.join("a&b");
    std::filesystem::create_directories(ws + "/agent/extensions/openclaw-mem0-plugin");
    // With two slashes added, WORKSPACE_DIR is logged as ".../a&b//" but agentRoot becomes
    // ".../a&b/agent", which is also the directory `openclaw` is started in.
    auto r = w.run({"memory", "auth"}, {{"WORKSPACE_DIR", ws + "//"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("[memory-auth] AppID=app-1, WORKSPACE_DIR=" + ws + "//, agentRoot=" + ws + "/agent\n"),
              std::string::npos)
        << r.err;
    std::string escaped = ws;
    // Replaces the first "&" only, so the temporary directory's own path must not contain one.
    escaped.replace(escaped.find('&'), 1, "\\u0026");
    EXPECT_NE(r.out.find("  \"config\": \"" + escaped + "/agent/openclaw.json\",\n"), std::string::npos) << r.out;
    auto calls = w.openclawCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, ws + "/agent");
}

TEST(MemoryFrame, FailingReportEndpointDoesNotChangeTheOutcome) {
    // On completion the failure is logged and the run still succeeds.
    {
        World w;
        w.installPlugin();
        // The stored credentials equal the provisioned ones, so the write is skipped and the
        // report is the only thing that fails.
        w.writeConfig(w.platform.url(), kKey, false);
        w.platform.on("POST", kReportPath, Answer::json("report store down", 500));
        auto r = w.run({"memory", "auth"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto lines = splitLines(r.err);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2].rfind("[report] 上报失败（不影响结果）: 请求失败: ", 0), 0u)
            << lines[lines.size() - 2];
        auto summary = parseSummary(r.out, {"config", "duration_ms", "host", "status"});
        ASSERT_TRUE(summary.isObject());
        EXPECT_EQ(summary["status"], "success");
        // One request despite the 500: a failed report is not sent again.
        EXPECT_EQ(w.reports().size(), 1u);
    }
    // On a fatal exit it is silent.
    {
        World w;
        // No plugin is installed here, which is what makes the run fatal. The report is still
        // attempted, as the count below shows, and the error record stays the last line.
        w.platform.on("POST", kReportPath, Answer::json("report store down", 500));
        auto r = w.run({"memory", "auth"});
        ASSERT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.find("[report]"), std::string::npos) << r.err;
        EXPECT_EQ(w.reports().size(), 1u);
        EXPECT_EQ(JsonValue::parse(lastLine(r.err))["code"], 1);
    }
}

}  // namespace
}  // namespace pindra::e2e::frame_test
