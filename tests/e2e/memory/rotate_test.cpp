// memory rotate end to end: check, rotate, write back keeping enabled.
#include <gtest/gtest.h>

#include "harness.h"

namespace pindra::e2e::rotate_test {
namespace {

const std::string kT = "[memory-rotate] ";

TEST(MemoryRotate, WritesNewKeyKeepingEnabled) {
    World w;
    const std::string oldHost = w.platform.url();
    // The rotation may answer with another host; the summary shows the new one.
    const std::string newHost = w.platform.url() + "/mem0";
    // Registered over the constructor's answer. The new host extends the old one by a path, so
    // each expected line below shows which of the two it must carry.
    w.platform.on("POST", kRotatePath, Answer::data(credentialsBody(newHost, kNewKey)));
    w.writeConfig(oldHost, kKey, true);

    auto r = w.run({"memory", "rotate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This list covers all of stderr, not just the command's own lines, so it also fixes where the
    // [openclaw] and [report] lines stand. The logged entry must show the masked key, while the
    // call recorded further down holds the full one.
    const std::vector<std::string> expected = {
        kT + "========== memory rotate 开始 ==========",
        kT + "AppID=app-1, agentRoot=" + w.agentRoot(),
        kT + "---------- Step 1/3: 检查当前配置 ----------",
        kT + "检测到已有凭证: host=" + oldHost,
        kT + "✅ 当前配置存在: host=" + oldHost + " (<N>ms)",
        kT + "---------- Step 2/3: 轮换 API Key ----------",
        kT + "调用 POST /v1/app/app-1/stravik/memory/rotateKey",
        kT + "✅ 新 Key 获取成功: host=" + newHost + " (<N>ms)",
        kT + "---------- Step 3/3: 更新配置 ----------",
        kT + "保留当前 enabled=true",
        "[openclaw] config set plugins.entries.openclaw-mem0-plugin " + entry(newHost, kNewKeyMasked, true),
        kT + "✅ 配置更新成功 (enabled=true) (<N>ms)",
        "[report] 上报成功",
        kT + "========== memory rotate 完成: success (<N>ms) ==========",
    };
    EXPECT_EQ(splitLines(maskDurations(r.err)), expected);

    auto summary = parseSummary(r.out, {"config", "duration_ms", "host", "status"});
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary["config"], w.configPath());
    EXPECT_EQ(summary["host"], newHost);
    EXPECT_EQ(summary["status"], "success");

    auto calls = w.openclawCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, w.agentRoot());
    // The arguments are config, set, the entry's name and its value, so the value is at index 3.
    // at() throws on a shorter list, which fails the test instead of reading past the end.
    EXPECT_EQ(calls[0].args.at(3), entry(newHost, kNewKey, true));
    // Rotation must go through its own route and never ask for provisioning.
    EXPECT_TRUE(w.platform.requestsTo("/memory/provision").empty());

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["command"], "memory rotate");
    EXPECT_EQ(reports[0]["status"], "success");
    expectStages(reports[0], {{"check_config", "success", "当前 host=" + oldHost},
                              {"rotate_key", "success", "host=" + newHost},
                              {"write_config", "success", "entries(enabled=true) written via openclaw config set"}});
}

TEST(MemoryRotate, EnabledOtherThanTrueIsWrittenFalse) {
    struct Case {
        std::string name;
        std::string enabledMember;  // raw JSON member text, or empty for none
    };
    // Only a JSON true may keep the plug-in enabled; the text "true" and the number 1 must both
    // come out as false. Each member text brings its own leading comma, so the empty one still
    // leaves valid JSON.
    for (const auto& c : std::vector<Case>{{"absent", ""}, {"text \"true\"", R"(,"enabled":"true")"},
                                           {"false", R"(,"enabled":false)"}, {"number", R"(,"enabled":1)"}}) {
        SCOPED_TRACE(c.name);
        World w;
        // Written as raw text so that the member can be missing or have a type other than boolean.
        w.writeConfigText(R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"config":{"host":")" +
                          w.platform.url() + R"(","apiKey":")" + kKey + R"("})" + c.enabledMember + "}}}}");
        auto r = w.run({"memory", "rotate"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(kT + "保留当前 enabled=false\n"), std::string::npos);
        auto calls = w.openclawCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args.at(3), entry(w.platform.url(), kNewKey, false));
        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        // Index 2 is write_config, after check_config and rotate_key.
        EXPECT_EQ(reportDetail(reports[0])["stages"][2]["detail"],
                  "entries(enabled=false) written via openclaw config set");
    }
}

TEST(MemoryRotate, NoCredentialsEndsBeforeRotating) {
    for (bool hostEmpty : {false, true}) {
        SCOPED_TRACE(hostEmpty ? "host empty" : "no openclaw.json");
        World w;
        // Without this call there is no openclaw.json at all. An empty host must count as no
        // credentials even though a key is present, so both passes expect the same output.
        if (hostEmpty) w.writeConfig("", kKey, true);
        auto r = w.run({"memory", "rotate"});
        ASSERT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.out.empty());
        // Again the whole of stderr. On this path the report is sent without a [report] line, and
        // the error record comes last.
        const std::vector<std::string> expected = {
            kT + "========== memory rotate 开始 ==========",
            kT + "AppID=app-1, agentRoot=" + w.agentRoot(),
            kT + "---------- Step 1/3: 检查当前配置 ----------",
            kT + "配置中无已有凭证，需要获取",
            kT + "❌ 当前无 mem0 配置，请先执行 memory auth",
            kT + "错误退出前上报: status=partial, total_duration=<N>ms",
            userErrorRecord("当前无 mem0 配置，请先执行 memory auth"),
        };
        EXPECT_EQ(splitLines(maskDurations(r.err)), expected);
        // The run must stop before the rotation request, since a key rotated now would have no
        // configuration to go into.
        EXPECT_TRUE(w.platform.requestsTo("/memory/rotateKey").empty());
        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["status"], "partial");
        EXPECT_EQ(reports[0]["command"], "");
        // The stage detail names the cause found in the file, while the message to the user says
        // which command to run, so the two texts differ.
        expectStages(reports[0], {{"check_config", "failed", "openclaw.json 中无 mem0 凭证"}});
    }
}

TEST(MemoryRotate, RotationFailureEndsTheRun) {
    World w;
    w.writeConfig(w.platform.url(), kKey, true);
    // The body "forbidden" must not show up in the message: status 403 is turned into a fixed
    // text.
    w.platform.on("POST", kRotatePath, Answer::json("forbidden", 403));
    auto r = w.run({"memory", "rotate"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::string msg = "记忆服务鉴权失败，请联系管理员检查应用配置";
    auto lines = framedLines(r.err, "memory-rotate");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kT + "❌ 轮换失败: " + msg);
    EXPECT_EQ(lines.back(), kT + "错误退出前上报: status=partial, total_duration=<N>ms");
    EXPECT_EQ(lastLine(r.err), userErrorRecord(msg));
    // No new key was obtained, so the existing entry must stay untouched.
    EXPECT_TRUE(w.openclawCalls().empty());
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "partial");
    EXPECT_EQ(reports[0]["errorMessage"], msg);
    expectStages(reports[0], {{"check_config", "success", "当前 host=" + w.platform.url()},
                              {"rotate_key", "failed", msg}});
}

TEST(MemoryRotate, WriteFailureWarnsWithNewHost) {
    World w;
    w.writeConfig(w.platform.url(), kKey, false);
    // Only the write fails; the rotation before it succeeds. That is why the output has to warn
    // that a new key already exists on the platform while the configuration still holds the old
    // one.
    w.openclawFails(true);
    auto r = w.run({"memory", "rotate"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::string msg =
        "openclaw config set plugins.entries.openclaw-mem0-plugin 失败: exit status 2 (output: boom)";
    auto lines = framedLines(r.err, "memory-rotate");
    ASSERT_GE(lines.size(), 3u);
    // Taken from the framed lines, so the error record that ends stderr is not among them and is
    // checked on its own.
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    const std::vector<std::string> expected = {
        kT + "❌ 写入配置失败: " + msg,
        kT + "⚠️ 新 Key 已生成但写入失败，请手动重新执行 memory setup 或 provision（host=" + w.platform.url() + "）",
        kT + "错误退出前上报: status=failed, total_duration=<N>ms",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(lastLine(r.err), userErrorRecord(msg));
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    // A failed write_config makes the whole run failed, whereas a failed check_config or
    // rotate_key in the tests above gives partial.
    EXPECT_EQ(reports[0]["status"], "failed");
    // rotate_key stays a success although the run fails, so the report shows how far it got.
    expectStages(reports[0], {{"check_config", "success", "当前 host=" + w.platform.url()},
                              {"rotate_key", "success", "host=" + w.platform.url()},
                              {"write_config", "failed", msg}});
}

}  // namespace
}  // namespace pindra::e2e::rotate_test
