// memory setup end to end, default mode and --full.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace pindra::e2e::setup_test {
namespace {

// The setup command frames its lines with its own tag, so the expected texts here cannot be shared
// with the migrate tests even where the steps match.
const std::string kT = "[memory-setup] ";

TEST(MemorySetup, DefaultModeMigratesWithProvisionedCredentials) {
    World w;
    // A new World has no plug-in, and without it the run would end at Step 1/6.
    w.installPlugin();
    // Stale credentials in openclaw.json must not be used, nor rewritten.
    w.writeConfig("http://127.0.0.1:1", "stale-key-000000000000", true);
    w.writeMemory("workspace/MEMORY.md", "remember the milk\n");
    const std::string host = w.platform.url();

    auto r = w.run({"memory", "setup"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Without --full, Step 3/6 appears as a header only, and the marker and migration steps follow
    // as usual. The debug value and both directories are part of the fixed text.
    const std::vector<std::string> expected = {
        kT + "========== memory setup 开始 ==========",
        kT + "AppID=app-1, homeDir=" + w.home() + ", debug=false",
        kT + "WORKSPACE_DIR=" + w.ws() + ", agentRoot=" + w.agentRoot(),
        kT + "---------- Step 1/6: 检测插件 ----------",
        kT + "检测路径: " + w.pluginDir(),
        kT + "✅ 插件已安装 (<N>ms)",
        kT + "---------- Step 2/6: 获取凭证（默认模式，仅获取不写配置）----------",
        kT + "调用 POST /v1/app/app-1/stravik/memory/provision",
        kT + "✅ 凭证获取成功: host=" + host + " (<N>ms)",
        kT + "---------- Step 3/6: 跳过（未传 --full）----------",
        kT + "---------- Step 4/6: 迁移存量记忆 ----------",
        kT + "扫描目录: " + w.agentRoot(),
        kT + "迁移结果: status=success (<N>ms)",
        kT + "---------- Step 5/6: 写 marker ----------",
        kT + "✅ marker 写入成功 (<N>ms)",
        kT + "---------- Step 6/6: 执行上报 ----------",
        kT + "上报数据: status=success, total_duration=<N>ms",
        kT + "========== memory setup 完成: success (<N>ms) ==========",
    };
    EXPECT_EQ(framedLines(r.err, "memory-setup"), expected);
    auto all = splitLines(maskDurations(r.err));
    ASSERT_GE(all.size(), 3u);
    // The report is sent between the data line and the end banner, so these three lines close
    // stderr in this order.
    EXPECT_EQ(all[all.size() - 3], kT + "上报数据: status=success, total_duration=<N>ms");
    EXPECT_EQ(all[all.size() - 2], "[report] 上报成功");

    auto summary = parseSummary(r.out, {"config", "duration_ms", "host", "status"});
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary["config"], w.configPath());
    EXPECT_EQ(summary["host"], host);
    EXPECT_EQ(summary["status"], "success");
    // The same total in the data line, the end banner and the summary.
    const long long total = summary["duration_ms"].integer();
    // Uses the unmasked text, because masking would remove the number. The line must contain the
    // total and no other figure.
    EXPECT_EQ(figures(splitLines(r.err)[splitLines(r.err).size() - 3]), std::vector<long long>{total});
    EXPECT_EQ(figures(lastLine(r.err)), std::vector<long long>{total});

    // The provisioned key differs from the one in the file, and still nothing may be written
    // without --full.
    EXPECT_TRUE(w.openclawCalls().empty());
    auto uploads = w.platform.requestsTo("/v1/memories/");
    ASSERT_EQ(uploads.size(), 1u);
    // Proves that the upload used the key just provisioned and not the stale one from
    // openclaw.json.
    EXPECT_EQ(uploads[0].header("Authorization"), std::string("Token ") + kKey);
    EXPECT_TRUE(std::filesystem::exists(w.marker(w.home())));

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["command"], "memory setup");
    EXPECT_EQ(reports[0]["status"], "success");
    EXPECT_EQ(reports[0].value("totalDurationMs", 0LL), total);
    expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()},
                              {"get_credentials", "success", "host=" + host},
                              {"migrate_memories", "success", "async migration submitted"},
                              {"write_marker", "success", std::nullopt}});
}

TEST(MemorySetup, FullModeWritesOnlyWhenCredentialsDiffer) {
    for (bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "equal credentials" : "different credentials");
        World w;
        w.installPlugin();
        const std::string host = w.platform.url();
        // In the second pass the host is the same and only the key differs, so a changed key alone
        // must be enough to cause the write.
        w.writeConfig(host, equal ? std::string(kKey) : std::string("old-key-1234567890"), true);

        auto r = w.run({"memory", "setup", "--full"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto lines = framedLines(r.err, "memory-setup");
        // The comparison starts at Step 2/6 and ends with the header of Step 4/6. Nothing can slip
        // in between, and the lines before and after are left to other tests.
        auto at = std::find(lines.begin(), lines.end(), kT + "---------- Step 2/6: 获取凭证 ----------");
        ASSERT_NE(at, lines.end()) << r.err;
        std::vector<std::string> expected = {
            kT + "---------- Step 2/6: 获取凭证 ----------",
            kT + "调用 POST /v1/app/app-1/stravik/memory/provision",
            kT + "✅ 凭证获取成功: host=" + host + " (<N>ms)",
            kT + "---------- Step 3/6: 写入配置 ----------",
            kT + "检测到已有凭证: host=" + host,
        };
        // Up to here both passes print the same lines; the outcome of comparing the credentials
        // decides the rest.
        if (equal) {
            expected.push_back(kT + "✅ 配置与服务端一致，跳过写入");
        } else {
            expected.push_back(kT + "检测到凭证变化，更新配置");
            expected.push_back(kT + "✅ 配置写入成功: entries(enabled=false) (<N>ms)");
        }
        expected.push_back(kT + "---------- Step 4/6: 迁移存量记忆 ----------");
        // Keeps the range copied below inside the list.
        ASSERT_GE(static_cast<size_t>(lines.end() - at), expected.size());
        EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(expected.size())), expected);

        auto calls = w.openclawCalls();
        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["status"], "success");
        // The first two stages are the same in both passes, so each branch copies this list and
        // adds its own ending.
        const std::vector<ExpectedStage> head = {{"check_plugin", "success", "found: " + w.pluginDir()},
                                                 {"get_credentials", "success", "host=" + host}};
        if (equal) {
            EXPECT_TRUE(calls.empty());
            auto stages = head;
            // Equal credentials still leave a stage in the report, marked as skipped with a
            // duration of exactly 0.
            stages.push_back({"write_config", "skipped", "配置与服务端一致，无需更新", true});
            // No memory file was written in this test, so the migration ends as skipped without a
            // marker stage.
            stages.push_back({"migrate_memories", "skipped", "无记忆文件"});
            expectStages(reports[0], stages);
        } else {
            ASSERT_EQ(calls.size(), 1u);
            // Written disabled although the entry was enabled.
            EXPECT_EQ(calls[0].args.at(3), R"({"config":{"apiKey":")" + std::string(kKey) + R"(","host":")" + host +
                                               R"(","mode":"platform","userId":"default"},"enabled":false})");
            auto stages = head;
            stages.push_back({"write_config", "success", "entries(enabled=false) written via openclaw config set"});
            stages.push_back({"migrate_memories", "skipped", "无记忆文件"});
            expectStages(reports[0], stages);
        }
    }
}

TEST(MemorySetup, MarkerPresentSkipsStraightToReport) {
    World w;
    w.installPlugin();
    w.writeMemory("workspace/MEMORY.md", "remember\n");
    // The presence of the file decides, so the migration is skipped although a memory file is
    // there to upload.
    w.tmp.write("home/.openclaw/.mem0-migrated", "2026-01-01T00:00:00Z\n");
    auto r = w.run({"memory", "setup"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = framedLines(r.err, "memory-setup");
    auto at = std::find(lines.begin(), lines.end(), kT + "---------- Step 4/6: 迁移存量记忆 ----------");
    ASSERT_NE(at, lines.end());
    // The two lines after the header are read below, so three must be left.
    ASSERT_GE(lines.end() - at, 3);
    EXPECT_EQ(*(at + 1), kT + "marker 已存在，跳过迁移");
    // Step 5/6 is left out entirely, not printed as skipped, and the report has no write_marker
    // stage either.
    EXPECT_EQ(*(at + 2), kT + "---------- Step 6/6: 执行上报 ----------");
    EXPECT_TRUE(w.platform.requestsTo("/v1/memories/").empty());
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "success");
    // Credentials are fetched before the marker is looked at, so that stage succeeds even when
    // there is nothing to migrate.
    expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()},
                              {"get_credentials", "success", "host=" + w.platform.url()},
                              {"migrate_memories", "skipped", "marker 已存在，跳过迁移", true}});
}

TEST(MemorySetup, FatalPathsReportAndExit) {
    // prepare takes a World that it may change, since a case can register a platform route. The
    // stages use the same placeholders as the message, and <HOST> as well.
    struct Case {
        std::string name;
        std::function<void(World&)> prepare;
        std::vector<std::string> args;
        std::string message;  // "<PLUGIN>" replaced by the plugin directory
        std::vector<ExpectedStage> stages;
    };
    // The text ends with the exit status and the stdout of the failing fake openclaw; its stderr
    // line is not part of it.
    const std::string writeErr =
        "openclaw config set plugins.entries.openclaw-mem0-plugin 失败: exit status 2 (output: boom)";
    const std::string quota = "业务错误: mem0 开通名额已达上限，请稍后再试";
    // Each case fails one stage further than the one before: the plug-in check, then the
    // credentials, then the write, which needs --full to be reached. The stage lists grow from one
    // to three entries accordingly.
    std::vector<Case> cases = {
        {"plugin missing", [](World&) {}, {"memory", "setup"},
         "请先安装官方插件: openclaw plugins install @tovrek/openclaw-mem0-plugin (检测路径: <PLUGIN>)",
         {{"check_plugin", "failed", "插件目录不存在: <PLUGIN>"}}},
        {"quota used up",
         [](World& w) {
             w.installPlugin();
             w.platform.on("POST", kProvisionPath, Answer::json(R"({"status_code":"k_sv_2000006","error_msg":""})"));
         },
         {"memory", "setup"}, quota,
         {{"check_plugin", "success", "found: <PLUGIN>"}, {"get_credentials", "failed", quota}}},
        {"config write fails with --full",
         [](World& w) {
             w.installPlugin();
             w.openclawFails(true);
         },
         {"memory", "setup", "--full"}, writeErr,
         {{"check_plugin", "success", "found: <PLUGIN>"},
          {"get_credentials", "success", "host=<HOST>"},
          {"write_config", "failed", writeErr}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // Gives the run something to migrate, so that the missing uploads below show that it ended
        // early.
        w.writeMemory("workspace/MEMORY.md", "remember\n");
        c.prepare(w);
        // The plug-in directory and the platform URL are known only once this World exists, after
        // the table was built, hence the placeholders.
        auto fill = [&](std::string s) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"<PLUGIN>", w.pluginDir()},
                                      {"<HOST>", w.platform.url()}}) {
                // Replaces the first occurrence only, which is enough because no text in the table
                // repeats a placeholder. Text without one passes through unchanged.
                if (auto p = s.find(key); p != std::string::npos) s.replace(p, key.size(), value);
            }
            return s;
        };
        auto r = w.run(c.args);
        ASSERT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(lastLine(r.err), userErrorRecord(fill(c.message)));
        auto lines = framedLines(r.err, "memory-setup");
        ASSERT_FALSE(lines.empty());
        // All three failing stages must give failed, in contrast to the partial that a failed
        // read_config or rotate_key gives in the other commands.
        EXPECT_EQ(lines.back(), kT + "错误退出前上报: status=failed, total_duration=<N>ms");
        // The run ends before any migration.
        EXPECT_TRUE(w.platform.requestsTo("/v1/memories/").empty());
        EXPECT_FALSE(std::filesystem::exists(w.marker(w.home())));

        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["command"], "");
        EXPECT_EQ(reports[0]["status"], "failed");
        std::vector<ExpectedStage> stages;
        // Works on a copy so that the table keeps its placeholders. Reading the detail requires
        // that every stage in the table has one, so a new case must not use nullopt here.
        for (auto s : c.stages) {
            s.detail = fill(*s.detail);
            stages.push_back(s);
        }
        expectStages(reports[0], stages);
    }
}

TEST(MemorySetup, HomeUnsetPutsMarkerUnderWorkspace) {
    World w;
    w.installPlugin();
    // The only memory file belongs to an agent other than main, so the marker below also shows
    // that such an agent alone is enough for a complete migration.
    w.writeMemory("agents/helper/memory/notes.md", "helper notes\n");
    auto r = w.run({"memory", "setup", "--debug"}, {{"HOME", std::nullopt}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The workspace takes the place of the home directory in the settings line too, and --debug
    // must show up there as true. The line feed makes sure that nothing follows the value.
    EXPECT_NE(r.err.find(kT + "AppID=app-1, homeDir=" + w.ws() + ", debug=true\n"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(w.marker(w.ws())));
}

}  // namespace
}  // namespace pindra::e2e::setup_test
