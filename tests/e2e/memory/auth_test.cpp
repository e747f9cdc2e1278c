// memory auth end to end: plugin check, provisioning, entry write, report.
#include <gtest/gtest.h>

#include "harness.h"

namespace pindra::e2e::auth_test {
namespace {

// Drives `memory auth` through its three steps, checking the plugin, fetching credentials and
// writing the entry, and follows each run to its end. Every test builds its own World, prepares
// the plugin, config or endpoint, and calls run(). It then checks some or all of what the run
// leaves: log lines, summary, recorded `openclaw` calls and the execution report. A failing step
// ends the run with exit code 1, so the report's stage list stops at that step.
TEST(MemoryAuth, WritesProvisionedCredentialsAndReports) {
    World w;
    w.installPlugin();
    const std::string host = w.platform.url();

    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string t = "[memory-auth] ";
    // The order is part of the check. No config exists in this World, so step 3 finds no earlier
    // credentials and goes straight to the write. <N> stands where maskDurations has replaced a
    // measured time.
    const std::vector<std::string> expected = {
        t + "========== memory auth 开始 ==========",
        t + "AppID=app-1, WORKSPACE_DIR=" + w.ws() + ", agentRoot=" + w.agentRoot(),
        t + "---------- Step 1/3: 检测插件 ----------",
        t + "检测路径: " + w.pluginDir(),
        t + "✅ 插件已安装 (<N>ms)",
        t + "---------- Step 2/3: 获取凭证 ----------",
        t + "调用 POST /v1/app/app-1/stravik/memory/provision",
        t + "✅ 凭证获取成功: host=" + host + " (<N>ms)",
        t + "---------- Step 3/3: 写入 entries 配置 ----------",
        t + "配置中无已有凭证，需要获取",
        "[openclaw] config set plugins.entries.openclaw-mem0-plugin " + entry(host, kKeyMasked, false),
        t + "✅ 配置写入成功: entries (<N>ms)",
        "[report] 上报成功",
        t + "========== memory auth 完成: success (<N>ms) ==========",
    };
    EXPECT_EQ(splitLines(maskDurations(r.err)), expected);

    auto summary = parseSummary(r.out, {"config", "duration_ms", "host", "status"});
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary["config"], w.configPath());
    EXPECT_EQ(summary["host"], host);
    EXPECT_EQ(summary["status"], "success");
    const long long total = summary["duration_ms"].integer();
    // One reading of the total feeds the end banner, the summary and the report.
    EXPECT_EQ(figures(lastLine(r.err)), std::vector<long long>{total});

    auto calls = w.openclawCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, w.agentRoot());
    // The program receives the real key, while the log line above shows the masked one. Mixing up
    // the two would either leak the key or store a useless one.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"config", "set", "plugins.entries.openclaw-mem0-plugin",
                                                       entry(host, kKey, false)}));

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& rep = reports[0];
    EXPECT_EQ(rep["appID"], "app-1");
    EXPECT_EQ(rep["cliName"], "pindra-data-cli");
    EXPECT_EQ(rep["command"], "memory auth");
    EXPECT_EQ(rep["status"], "success");
    // A successful report leaves errorMessage out altogether; it is not sent as an empty string.
    EXPECT_FALSE(rep.contains("errorMessage"));
    EXPECT_EQ(rep.value("totalDurationMs", 0LL), total);
    expectStages(rep, {{"check_plugin", "success", "found: " + w.pluginDir()},
                       {"get_credentials", "success", "host=" + host},
                       {"write_config", "success", "entries written via openclaw config set"}});
    EXPECT_EQ(w.platform.requestsTo("/stravik/memory/provision").size(), 1u);
}

// How the entry already in openclaw.json decides between skipping and writing.
TEST(MemoryAuth, ComparesWithExistingConfiguration) {
    struct Case {
        std::string name;
        std::function<void(const World&)> prepare;
        std::vector<std::string> step3;  // frame lines after the Step 3/3 header, before the result
        bool writes;
    };
    const std::string t = "[memory-auth] ";
    // The write is skipped only when host and key both match. The enabled flag does not count: the
    // first row is enabled, a write would store it disabled, and it is still left alone. An entry
    // with a key but an empty host is treated as having no credentials, so its log differs from
    // that of a changed host.
    std::vector<Case> cases = {
        {"equal credentials, entry enabled",
         [](const World& w) { w.writeConfig(w.platform.url(), kKey, true); },
         {t + "检测到已有凭证: host=<HOST>", t + "✅ 配置与服务端一致，跳过写入"},
         false},
        {"same host, other key",
         [](const World& w) { w.writeConfig(w.platform.url(), "old-key-1234567890", true); },
         {t + "检测到已有凭证: host=<HOST>", t + "检测到凭证变化，更新配置", t + "✅ 配置写入成功: entries (<N>ms)"},
         true},
        {"key present, host empty",
         [](const World& w) { w.writeConfig("", kKey, false); },
         {t + "配置中无已有凭证，需要获取", t + "✅ 配置写入成功: entries (<N>ms)"},
         true},
        {"other host, same key",
         [](const World& w) { w.writeConfig("http://127.0.0.1:1", kKey, false); },
         {t + "检测到已有凭证: host=http://127.0.0.1:1", t + "检测到凭证变化，更新配置",
          t + "✅ 配置写入成功: entries (<N>ms)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new World for each row keeps the recorded calls and reports of one row out of the
        // counts of the next.
        World w;
        w.installPlugin();
        c.prepare(w);
        const std::string host = w.platform.url();
        auto r = w.run({"memory", "auth"});
        ASSERT_EQ(r.exitCode, 0) << r.err;

        auto lines = framedLines(r.err, "memory-auth");
        // Everything after the step 3 header is compared, so an extra line fails as surely as a
        // missing one. The [openclaw] and [report] lines are not expected here because framedLines
        // leaves them out.
        auto at = std::find(lines.begin(), lines.end(), t + "---------- Step 3/3: 写入 entries 配置 ----------");
        ASSERT_NE(at, lines.end());
        std::vector<std::string> expected;
        // Taken by value because the placeholder is replaced in place. The platform's address is
        // known only once the World exists, so the table cannot hold it; 6 is the length of
        // "<HOST>".
        for (auto s : c.step3) {
            if (auto p = s.find("<HOST>"); p != std::string::npos) s.replace(p, 6, host);
            expected.push_back(s);
        }
        expected.push_back(t + "========== memory auth 完成: success (<N>ms) ==========");
        EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()), expected);

        auto calls = w.openclawCalls();
        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["status"], "success");
        if (c.writes) {
            ASSERT_EQ(calls.size(), 1u);
            // Always written disabled, whatever the entry said before.
            EXPECT_EQ(calls[0].args.at(3), entry(host, kKey, false));
            expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()},
                                      {"get_credentials", "success", "host=" + host},
                                      {"write_config", "success", "entries written via openclaw config set"}});
        } else {
            EXPECT_TRUE(calls.empty());
            expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()},
                                      {"get_credentials", "success", "host=" + host},
                                      {"write_config", "skipped", "配置与服务端一致，无需更新", true}});
        }
    }
}

TEST(MemoryAuth, UnparsableConfigIsLoggedAndTheEntryWritten) {
    World w;
    w.installPlugin();
    w.writeConfigText("{ not json");
    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = framedLines(r.err, "memory-auth");
    // Counting from 0, the opening and identity lines are 0 and 1, step 1 takes 2 to 4, step 2
    // takes 5 to 7 and the step 3 header is 8. That puts the parse failure at 9, the write at 10
    // and the closing banner at 11, twelve lines in all.
    ASSERT_GE(lines.size(), 12u);
    // Only the start is compared, since the parser's own description of the error follows it.
    EXPECT_EQ(lines[9].rfind("[memory-auth] 读取已有配置失败（将重新获取）: 解析 openclaw.json 失败: ", 0), 0u) << lines[9];
    EXPECT_EQ(lines[10], "[memory-auth] ✅ 配置写入成功: entries (<N>ms)");
    EXPECT_EQ(w.openclawCalls().size(), 1u);
}

TEST(MemoryAuth, PlainFileCountsAsInstalledPlugin) {
    World w;
    // Puts a regular file where the plugin directory belongs: the check asks only whether the path
    // exists, not what kind of thing it is.
    w.tmp.write("ws/agent/extensions/openclaw-mem0-plugin", "not a directory");
    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("[memory-auth] ✅ 插件已安装 ("), std::string::npos);
}

TEST(MemoryAuth, MissingPluginEndsBeforeProvisioning) {
    World w;
    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());

    const std::string t = "[memory-auth] ";
    // The user sees an install hint with the path, while the report below carries a shorter text
    // for the same failure. A change to one does not carry over to the other.
    const std::string message =
        "请先安装官方插件: openclaw plugins install @tovrek/openclaw-mem0-plugin (检测路径: " + w.pluginDir() + ")";
    const std::vector<std::string> expected = {
        t + "========== memory auth 开始 ==========",
        t + "AppID=app-1, WORKSPACE_DIR=" + w.ws() + ", agentRoot=" + w.agentRoot(),
        t + "---------- Step 1/3: 检测插件 ----------",
        t + "检测路径: " + w.pluginDir(),
        t + "❌ 插件目录不存在",
        t + "错误退出前上报: status=failed, total_duration=<N>ms",
        userErrorRecord(message),
    };
    EXPECT_EQ(splitLines(maskDurations(r.err)), expected);

    EXPECT_TRUE(w.platform.requestsTo("/memory/provision").empty());
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    // A run that ends in a failed step reports an empty command, unlike the "memory auth" sent on
    // success.
    EXPECT_EQ(reports[0]["command"], "");
    EXPECT_EQ(reports[0]["status"], "failed");
    EXPECT_EQ(reports[0]["errorMessage"], "插件目录不存在: " + w.pluginDir());
    expectStages(reports[0], {{"check_plugin", "failed", "插件目录不存在: " + w.pluginDir()}});
}

TEST(MemoryAuth, ProvisioningErrorEndsTheRun) {
    World w;
    w.installPlugin();
    // Replaces the World's working provisioning answer with a 503. The response body must not
    // reach the user: the log line, the error record and the report all carry the fixed message
    // instead.
    w.platform.on("POST", kProvisionPath, Answer::json("down for maintenance", 503));
    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    const std::string msg = "记忆服务暂不可用，请稍后重试";
    auto lines = framedLines(r.err, "memory-auth");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "[memory-auth] ❌ 凭证获取失败: " + msg);
    // framedLines leaves out the JSON error record, so its last line is the one logged before the
    // exit; the record itself is read from the raw stream.
    EXPECT_EQ(lines.back(), "[memory-auth] 错误退出前上报: status=failed, total_duration=<N>ms");
    EXPECT_EQ(lastLine(r.err), userErrorRecord(msg));
    EXPECT_TRUE(w.openclawCalls().empty());

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "failed");
    EXPECT_EQ(reports[0]["command"], "");
    EXPECT_EQ(reports[0]["errorMessage"], msg);
    expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()}, {"get_credentials", "failed", msg}});
}

TEST(MemoryAuth, ConfigWriteFailureEndsTheRun) {
    World w;
    w.installPlugin();
    // Makes the scripted `openclaw` exit with status 2 after printing "boom". The message quotes
    // that output but not the "refusing" line, which went to standard error.
    w.openclawFails(true);
    auto r = w.run({"memory", "auth"});
    ASSERT_EQ(r.exitCode, 1);
    const std::string msg =
        "openclaw config set plugins.entries.openclaw-mem0-plugin 失败: exit status 2 (output: boom)";
    auto lines = splitLines(maskDurations(r.err));
    ASSERT_GE(lines.size(), 5u);
    // The command is logged before it runs, so it comes first among the last five lines, ahead of
    // the program's own message.
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    const std::vector<std::string> expected = {
        "[openclaw] config set plugins.entries.openclaw-mem0-plugin " + entry(w.platform.url(), kKeyMasked, false),
        "openclaw: refusing",  // the program's own stderr passes through
        "[memory-auth] ❌ 写入配置失败: " + msg,
        "[memory-auth] 错误退出前上报: status=failed, total_duration=<N>ms",
        userErrorRecord(msg),
    };
    EXPECT_EQ(tail, expected);

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "failed");
    EXPECT_EQ(reports[0]["errorMessage"], msg);
    // The steps that finished keep their success in the report; only the write is marked failed.
    expectStages(reports[0], {{"check_plugin", "success", "found: " + w.pluginDir()},
                              {"get_credentials", "success", "host=" + w.platform.url()},
                              {"write_config", "failed", msg}});
}

}  // namespace
}  // namespace pindra::e2e::auth_test
