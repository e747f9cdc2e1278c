// memory migrate end to end: configured credentials, upload, marker, report.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace pindra::e2e::migrate_test {
namespace {

// Includes the brackets and the space, while framedLines takes the bare tag and adds them itself.
const std::string kT = "[memory-migrate] ";

// Two agents: main (two files) and x (one file).
void writeTwoAgents(const World& w) {
    // Files under workspace/ belong to agent main and those under agents/x to agent x. The tests
    // below rely on the totals of two uploads and three files.
    w.writeMemory("workspace/MEMORY.md", "main long-term memory\n");
    w.writeMemory("workspace/memory/a.md", "note a\n");
    w.writeMemory("agents/x/MEMORY.md", "x remembers\n");
}

// Checks the form only: date, time to the second, Z or a numeric offset, and exactly one closing
// line feed. "2026-01-01T00:00:00Z\n" passes, and so would an impossible month such as 99, since
// digits are only counted.
bool isMarker(const std::string& content) {
    return testing::fullMatch(content, R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})\n)");
}

TEST(MemoryMigrate, UploadsWithConfiguredCredentialsAndWritesMarker) {
    World w;
    // The host in the configuration is the fake platform itself, so uploads made with the
    // configured credentials arrive there and can be counted.
    w.writeConfig(w.platform.url(), kKey);
    writeTwoAgents(w);

    auto r = w.run({"memory", "migrate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string host = w.platform.url();
    const std::vector<std::string> expected = {
        kT + "========== memory migrate 开始 ==========",
        kT + "AppID=app-1, WORKSPACE_DIR=" + w.ws() + ", agentRoot=" + w.agentRoot(),
        kT + "---------- Step 1/3: 读取凭证 ----------",
        kT + "配置文件路径: " + w.configPath(),
        kT + "✅ 凭证读取成功: host=" + host + " (<N>ms)",
        kT + "---------- Step 2/3: 迁移存量记忆 ----------",
        kT + "扫描目录: " + w.agentRoot(),
        kT + "迁移结果: status=success (<N>ms)",
        kT + "---------- Step 3/3: 写 marker ----------",
        kT + "✅ marker 写入成功 (<N>ms)",
        kT + "========== memory migrate 完成: success (<N>ms) ==========",
    };
    // framedLines drops lines with other tags, so this fixes the order of the command's own lines
    // only. Lines tagged [migrate] and [report] are checked separately below.
    EXPECT_EQ(framedLines(r.err, "memory-migrate"), expected);
    // The library's lines sit between the frame's: scan and upload inside Step 2/3,
    // the report line just before the end banner.
    auto all = splitLines(r.err);
    // A line that is not found gets the position all.size(). The two comparisons below therefore
    // also prove presence: a missing directory line could not be less than scanDone, and a missing
    // scan line would equal the size.
    auto pos = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
    const auto scanDone = pos("[migrate] 扫描完成, 共 2 个 agent: [main x]");
    EXPECT_LT(pos(kT + "扫描目录: " + w.agentRoot()), scanDone);
    EXPECT_LT(scanDone, static_cast<long>(all.size()));
    // Guards the index below, because size() - 2 would wrap around for a shorter list. The last
    // line is the end banner, so the report line is second from the end.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "[report] 上报成功");

    auto summary = parseSummary(r.out, {"duration_ms", "status"});
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary["status"], "success");

    // Uploads: one per agent, with the configured key.
    auto uploads = w.platform.requestsTo("/v1/memories/");
    ASSERT_EQ(uploads.size(), 2u);
    // A set keeps the check independent of upload order. Together with the count of two above, it
    // also rules out the same agent being uploaded twice.
    std::set<std::string> agents;
    for (const auto& u : uploads) {
        EXPECT_EQ(u.header("Authorization"), std::string("Token ") + kKey);
        agents.insert(testing::uploadAgent(u.body));
    }
    EXPECT_EQ(agents, (std::set<std::string>{"main", "x"}));

    // Marker under HOME.
    ASSERT_TRUE(std::filesystem::exists(w.marker(w.home())));
    EXPECT_TRUE(isMarker(testing::readFile(w.marker(w.home()))));
    // With HOME set, the workspace must not receive a marker as well.
    EXPECT_FALSE(std::filesystem::exists(w.marker(w.ws())));

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["command"], "memory migrate");
    EXPECT_EQ(reports[0]["status"], "success");
    // The report and the printed summary must carry the same total, not two separate measurements.
    // A missing member would read as 0.
    EXPECT_EQ(reports[0].value("totalDurationMs", 0LL), summary["duration_ms"].integer());
    // The nullopt for write_marker demands that the stage has no detail member at all, which is
    // stricter than accepting an empty one.
    expectStages(reports[0], {{"read_config", "success", "host=" + host},
                              {"migrate_memories", "success", "async migration submitted"},
                              {"write_marker", "success", std::nullopt}});
    auto detail = reportDetail(reports[0]);
    EXPECT_EQ(detail["agentIDs"], JsonValue::parse(R"(["main","x"])"));
    const auto& migration = detail["stages"][1]["migration"];
    // Counts files, not agents: two from main and one from x. The agents list below has one entry
    // per upload, in the order main, x.
    EXPECT_EQ(migration["total_files"], 3);
    ASSERT_EQ(migration["agents"].size(), 2u);
    EXPECT_EQ(migration["agents"][0]["event_id"], "ev-main");
    EXPECT_EQ(migration["agents"][1]["event_id"], "ev-x");

    // Marker present now: the next run skips the migration.
    auto again = w.run({"memory", "migrate"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The platform keeps the requests of both runs, so the count staying at two means the second
    // run uploaded nothing. A repeated migration would have made it four.
    EXPECT_EQ(w.platform.requestsTo("/v1/memories/").size(), 2u);
}

TEST(MemoryMigrate, MarkerPresentSkipsUnlessForced) {
    // Each pass builds its own World, so neither the marker nor the received requests carry over
    // to the other.
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        World w;
        w.writeConfig(w.platform.url(), kKey);
        writeTwoAgents(w);
        // The content is deliberately not a time stamp. An untouched marker still reads "old",
        // while a rewritten one passes isMarker, so the two outcomes cannot be confused.
        w.tmp.write("home/.openclaw/.mem0-migrated", "old\n");

        std::vector<std::string> args = {"memory", "migrate"};
        if (force) args.push_back("--force");
        auto r = w.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto lines = framedLines(r.err, "memory-migrate");
        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["status"], "success");
        auto header = std::find(lines.begin(), lines.end(), kT + "---------- Step 2/3: 迁移存量记忆 ----------");
        // Must stop the test here, because the code below reads the element after header.
        ASSERT_NE(header, lines.end());

        if (!force) {
            const std::vector<std::string> rest = {
                kT + "marker 已存在，跳过迁移（使用 --force 可强制迁移）",
                kT + "========== memory migrate 完成: success (<N>ms) ==========",
            };
            // Comparing everything up to the end shows that neither the directory line nor a Step
            // 3/3 header appears after the skip.
            EXPECT_EQ(std::vector<std::string>(header + 1, lines.end()), rest);
            EXPECT_EQ(r.err.find("[migrate]"), std::string::npos) << "no scan expected";
            EXPECT_TRUE(w.platform.requestsTo("/v1/memories/").empty());
            EXPECT_EQ(testing::readFile(w.marker(w.home())), "old\n");
            // The trailing true asks for a duration of exactly 0, as the marker check skips the
            // stage before any scan.
            expectStages(reports[0], {{"read_config", "success", "host=" + w.platform.url()},
                                      {"migrate_memories", "skipped", "marker 已存在，跳过迁移", true}});
        } else {
            EXPECT_EQ(*(header + 1), kT + "扫描目录: " + w.agentRoot());
            EXPECT_EQ(w.platform.requestsTo("/v1/memories/").size(), 2u);
            // A fully successful forced migration writes the marker again.
            EXPECT_TRUE(isMarker(testing::readFile(w.marker(w.home()))));
            expectStages(reports[0], {{"read_config", "success", "host=" + w.platform.url()},
                                      {"migrate_memories", "success", "async migration submitted"},
                                      {"write_marker", "success", std::nullopt}});
        }
    }
}

TEST(MemoryMigrate, PartialMigrationExitsZeroWithoutMarker) {
    World w;
    w.writeConfig(w.platform.url(), kKey);
    writeTwoAgents(w);
    // Replaces the accepting upload route from the constructor. Agent main still succeeds, so one
    // failure out of two gives partial rather than a complete failure.
    w.failAgents({"x"});

    auto r = w.run({"memory", "migrate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = framedLines(r.err, "memory-migrate");
    const std::vector<std::string> tail = {
        kT + "迁移结果: status=partial (<N>ms)",
        kT + "---------- Step 3/3: 写 marker ----------",
        kT + "⚠️ 迁移部分失败，不写 marker（下次可重试）",
        kT + "========== memory migrate 完成: partial (<N>ms) ==========",
    };
    ASSERT_GE(lines.size(), tail.size());
    // The 4 is the size of tail, and the assertion above keeps the iterator inside the list.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), tail);

    auto summary = parseSummary(r.out, {"duration_ms", "status"});
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(summary["status"], "partial");
    // Leaving the marker out is what allows a later run to migrate again; with a marker present,
    // that run would skip x without --force.
    EXPECT_FALSE(std::filesystem::exists(w.marker(w.home())));

    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"], "partial");
    // A refused upload does not become an error of the run. It is recorded under its agent in the
    // migration member, which is checked at the end of this test.
    EXPECT_FALSE(reports[0].contains("errorMessage"));
    // The migration stage keeps the same detail text as on success, so only its status tells the
    // two apart. The skipped marker stage is still listed, with a duration of 0.
    expectStages(reports[0], {{"read_config", "success", "host=" + w.platform.url()},
                              {"migrate_memories", "partial", "async migration submitted"},
                              {"write_marker", "skipped", "迁移部分失败，不写 marker 以便重试", true}});
    // Taken by value because reportDetail returns a temporary that is gone after this statement; a
    // reference into it would dangle.
    const auto migration = reportDetail(reports[0])["stages"][1]["migration"];
    // Index 1 is x, since agents are listed in the order main, x. The error text includes the body
    // that failAgents answers with.
    EXPECT_EQ(migration["agents"][1]["error"], "Mem0 API 客户端错误 HTTP 400: bad request for x");
}

TEST(MemoryMigrate, MissingCredentialsEndTheRun) {
    const std::string noCreds = "openclaw.json 中未找到 mem0 凭证，请先执行 memory auth";
    // Both texts are prefixes, because the parse failure goes on with wording from the parser that
    // the test does not fix. The log line prefix also contains the tag.
    struct Case {
        std::string name;
        std::function<void(const World&)> prepare;
        std::string logLinePrefix;
        std::string messagePrefix;
    };
    // The first three cases must end in the same message, whether the file is absent, the host is
    // empty or the key has the wrong type. "[1,2]" is valid JSON but not an object, and it is
    // expected to be reported as a parse failure.
    std::vector<Case> cases = {
        {"no openclaw.json", [](const World&) {}, kT + "❌ " + noCreds, noCreds},
        {"host empty", [](const World& w) { w.writeConfig("", kKey); }, kT + "❌ " + noCreds, noCreds},
        {"key not a text",
         [](const World& w) {
             // The file parses and has both members, so only the number in place of a text makes
             // the key unusable.
             w.writeConfigText(R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"config":{"host":"h","apiKey":7}}}}})");
         },
         kT + "❌ " + noCreds, noCreds},
        {"unparsable", [](const World& w) { w.writeConfigText("[1,2]"); },
         kT + "❌ 读取配置失败: 解析 openclaw.json 失败: ", "解析 openclaw.json 失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // Memory files exist in every case, so the absence of uploads below comes from the
        // credentials and not from having nothing to send.
        writeTwoAgents(w);
        c.prepare(w);
        auto r = w.run({"memory", "migrate"});
        ASSERT_EQ(r.exitCode, 1) << r.err;
        // A run that ends in an error prints no summary; its outcome is on stderr and in the
        // report.
        EXPECT_TRUE(r.out.empty());
        auto lines = framedLines(r.err, "memory-migrate");
        // The six lines are the start banner, the settings, the step header, the configuration
        // path, the error and the exit line. That puts the error at index 4 and the exit line at
        // index 5.
        ASSERT_EQ(lines.size(), 6u) << r.err;
        EXPECT_EQ(lines[4].rfind(c.logLinePrefix, 0), 0u) << lines[4];
        // A failed read_config is outside the three fatal names: "partial".
        EXPECT_EQ(lines[5], kT + "错误退出前上报: status=partial, total_duration=<N>ms");
        // The last line of stderr is a JSON record of the error. Its full message is reused below,
        // so the report and the stage must match it exactly even where only its prefix is known
        // here.
        auto record = JsonValue::parse(lastLine(r.err));
        const std::string message = record["message"].str();
        EXPECT_EQ(message.rfind(c.messagePrefix, 0), 0u) << message;
        EXPECT_EQ(record["user_facing"], true);
        EXPECT_TRUE(w.platform.requestsTo("/v1/memories/").empty());

        auto reports = w.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["status"], "partial");
        // On this early exit the report is sent with an empty command, whereas a completed run
        // sends "memory migrate".
        EXPECT_EQ(reports[0]["command"], "");
        EXPECT_EQ(reports[0]["errorMessage"], message);
        expectStages(reports[0], {{"read_config", "failed", message}});
    }
}

TEST(MemoryMigrate, NoMemoryFilesSkipsWithoutMarker) {
    World w;
    w.writeConfig(w.platform.url(), kKey);
    auto r = w.run({"memory", "migrate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = framedLines(r.err, "memory-migrate");
    const std::vector<std::string> tail = {
        kT + "---------- Step 2/3: 迁移存量记忆 ----------",
        kT + "扫描目录: " + w.agentRoot(),
        kT + "未发现任何记忆文件，跳过迁移",
        kT + "========== memory migrate 完成: success (<N>ms) ==========",
    };
    ASSERT_GE(lines.size(), tail.size());
    // The last four lines run from the Step 2/3 header to the end banner, so there is no Step 3/3
    // header between them. The report likewise has no write_marker stage.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), tail);
    EXPECT_FALSE(std::filesystem::exists(w.marker(w.home())));
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    // No exact zero is required here: unlike the skip for an existing marker, this one is decided
    // after scanning, which may take measurable time.
    expectStages(reports[0], {{"read_config", "success", "host=" + w.platform.url()},
                              {"migrate_memories", "skipped", "无记忆文件"}});
}

TEST(MemoryMigrate, HomeUnsetUsesWorkspaceForMarker) {
    World w;
    w.writeConfig(w.platform.url(), kKey);
    writeTwoAgents(w);
    // A marker under the workspace counts; one under HOME does not exist.
    auto r = w.run({"memory", "migrate"}, {{"HOME", std::nullopt}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(w.marker(w.ws())));
    EXPECT_FALSE(std::filesystem::exists(w.marker(w.home())));

    // HOME is now empty instead of unset and must be treated the same way. The run can skip only
    // if it looks for the marker in the workspace, where the first run put it.
    auto again = w.run({"memory", "migrate"}, {{"HOME", ""}});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find(kT + "marker 已存在，跳过迁移（使用 --force 可强制迁移）"), std::string::npos);
    EXPECT_EQ(w.platform.requestsTo("/v1/memories/").size(), 2u);
}

TEST(MemoryMigrate, MarkerWriteFailureIsRecordedAndRunCompletes) {
    World w;
    w.writeConfig(w.platform.url(), kKey);
    writeTwoAgents(w);
    // A plain file under this name keeps the directory from being created, so the failure comes
    // after the uploads have been accepted.
    w.tmp.write("home/.openclaw", "a plain file where the marker directory belongs");

    auto r = w.run({"memory", "migrate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string err = "创建 marker 目录失败: mkdir " + w.home() + "/.openclaw: not a directory";
    auto lines = framedLines(r.err, "memory-migrate");
    ASSERT_GE(lines.size(), 2u);
    // Counted among the framed lines only, so the [report] line before the end banner does not
    // shift the index.
    EXPECT_EQ(lines[lines.size() - 2], kT + "❌ marker 写入失败: " + err);
    EXPECT_EQ(lines.back(), kT + "========== memory migrate 完成: partial (<N>ms) ==========");
    auto reports = w.reports();
    ASSERT_EQ(reports.size(), 1u);
    // The failed marker stage lowers the run to partial although every upload was accepted, and
    // the exit code stays 0. Unlike a refused upload, this failure also fills errorMessage.
    EXPECT_EQ(reports[0]["status"], "partial");
    EXPECT_EQ(reports[0]["errorMessage"], err);
    expectStages(reports[0], {{"read_config", "success", "host=" + w.platform.url()},
                              {"migrate_memories", "success", "async migration submitted"},
                              {"write_marker", "failed", err}});
}

}  // namespace
}  // namespace pindra::e2e::migrate_test
