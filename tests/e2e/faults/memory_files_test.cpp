// Memory files that the scan lists but that cannot be read when the upload
// reads them: gone by then, or not a file at all. The run must not crash, must
// warn about each one, and must upload everything else it found.
// Permission bits do not stop root, so the unreadable cases use entries that
// no user can read as files: a dangling link and a directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fault_harness.h"

namespace pindra::testing {
namespace {

class MemoryFiles : public ::testing::Test, protected Mem0Setting {
protected:
    MemoryFiles() {
        mem0.otherwise([](const Request& req) { return Answer::json(mem0Accepted("ev-" + uploadAgent(req.body))); });
    }

    // Agent -> uploaded content; fails the test on a second upload of one agent.
    std::map<std::string, std::string> uploads() {
        std::map<std::string, std::string> out;
        for (const Request& h : mem0.requestsTo("/v1/memories/")) {
            EXPECT_TRUE(out.emplace(uploadAgent(h.body), uploadContent(h.body)).second) << h.body;
        }
        return out;
    }

    JsonValue onlyReport() {
        std::vector<JsonValue> reports = reportsTo(innerAPI);
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? JsonValue() : reports[0];
    }
};

TEST_F(MemoryFiles, ListedEntriesThatCannotBeReadAreSkippedWithAWarning) {
    const std::string root = w.agentRoot();
    w.writeMemory("workspace/MEMORY.md", "main notes\n");
    w.writeMemory("workspace/memory/c-keep.md", "kept");
    // Listed by the memory/*.md pattern, gone when read.
    std::filesystem::create_symlink(root + "/workspace/memory/removed-target.md", root + "/workspace/memory/a-gone.md");
    std::filesystem::create_directories(root + "/workspace/memory/b-dir.md");
    // An agent whose only memory file is a directory: nothing to upload.
    std::filesystem::create_directories(root + "/agents/x/MEMORY.md");
    w.writeMemory("workspace-y/memory/notes.md", "y notes");

    ProcessResult r = runCLI({"memory", "migrate"}, options());

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isMigrateSummary(r.out, "success")) << r.out;
    const std::string gone = root + "/workspace/memory/a-gone.md";
    const std::string dir = root + "/workspace/memory/b-dir.md";
    const std::string xDir = root + "/agents/x/MEMORY.md";
    auto all = splitLines(r.err);
    const std::vector<std::string> inOrder = {
        "[migrate] 发现 agent: main (4 个文件)",
        "[migrate] 发现 agent: x (1 个文件, 来源: agents/)",
        "[migrate] 发现 agent: y (1 个文件, 来源: workspace-*)",
        "[migrate]   " + gone + " (0 bytes)",
        "[Warning] 读取文件 " + gone + " 失败: open " + gone + ": no such file or directory",
        "[Warning] 读取文件 " + dir + " 失败: read " + dir + ": is a directory",
        "[Warning] 读取文件 " + xDir + " 失败: read " + xDir + ": is a directory",
        "[migrate] agent=\"x\" 所有文件内容为空，跳过",
        "[migrate] 开始并发上传 2 个任务",
    };
    size_t at = 0;
    for (const auto& line : inOrder) {
        size_t found = findLine(all, line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.err;
        if (found != std::string::npos) at = found + 1;
    }

    // The readable files of every agent arrive; the unreadable ones are left out.
    EXPECT_EQ(uploads(), (std::map<std::string, std::string>{{"main", "main notes\n\n---\n\nkept"}, {"y", "y notes"}}));
    JsonValue report = onlyReport();
    EXPECT_EQ(report.value("status", ""), "success");
    JsonValue stages = reportStages(report);
    ASSERT_EQ(stages.size(), 3u) << stages.dump();
    EXPECT_EQ(stages[1]["migration"],
              JsonValue::parse(R"({"agents":[{"agent_id":"x","files_found":1},)"
                          R"({"agent_id":"main","files_found":4,"event_id":"ev-main"},)"
                          R"({"agent_id":"y","files_found":1,"event_id":"ev-y"}],"total_files":6})"));
    EXPECT_TRUE(std::filesystem::exists(w.marker()));
    expectNoSecrets(r, secrets());
}

// A file that exists when the scan counts it and is deleted before the upload
// reads it. The tool's standard error goes through a filter that deletes the
// file as soon as the scan's closing line passes; the tool then logs one line
// per file (far more than a pipe holds) before it reads anything, so it is
// held on that pipe until the file is gone.
TEST_F(MemoryFiles, FileDeletedBetweenScanAndReadIsSkippedAndTheRestUploaded) {
    const std::string victim = w.writeMemory("workspace/MEMORY.md", "this file goes away");
    const std::string padding(200, 'p');
    const int padFiles = 2000;
    for (int i = 0; i < padFiles; ++i) {
        w.writeMemory("workspace/memory/" + padding + "-" + std::to_string(10000 + i) + ".md", "");
    }
    w.writeMemory("workspace/memory/zz-keep.md", "main keeps this");
    w.writeMemory("agents/x/MEMORY.md", "x keeps everything");

    ProcessOptions o = options();
    o.env["CLI"] = cliPath();
    o.env["VICTIM"] = victim;
    const std::string script = R"(exec 3>&1
"$CLI" memory migrate 2>&1 1>&3 3>&- | awk -v victim="$VICTIM" '
  !done && index($0, "[migrate] 扫描完成") == 1 { system("rm -f -- \"" victim "\""); done = 1 }
  { print > "/dev/stderr" }' 3>&-
exit "${PIPESTATUS[0]}"
)";
    ProcessResult r = runProcess("/bin/bash", {"-c", script}, o);

    EXPECT_EQ(r.exitCode, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_TRUE(isMigrateSummary(r.out, "success")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(victim));
    auto all = splitLines(r.err);
    const size_t found =
        findLine(all, "[migrate] 发现 agent: main (" + std::to_string(padFiles + 2) + " 个文件)");
    const size_t warned =
        findLine(all, "[Warning] 读取文件 " + victim + " 失败: open " + victim + ": no such file or directory");
    EXPECT_NE(found, std::string::npos) << "the scan did not count the file";
    EXPECT_NE(warned, std::string::npos) << "no warning for the deleted file";
    EXPECT_LT(found, warned);
    for (const auto& line : all) EXPECT_FALSE(contains(line, "上传失败")) << line;

    EXPECT_EQ(uploads(),
              (std::map<std::string, std::string>{{"main", "main keeps this"}, {"x", "x keeps everything"}}));
    JsonValue report = onlyReport();
    EXPECT_EQ(report.value("status", ""), "success");
    JsonValue stages = reportStages(report);
    ASSERT_EQ(stages.size(), 3u) << stages.dump();
    EXPECT_EQ(stages[1]["migration"]["total_files"], padFiles + 3);
    expectNoSecrets(r, secrets());
}

// openclaw.json that exists but cannot be read as a file: migrate stops at its
// first step, reports, and names the read failure.
TEST_F(MemoryFiles, UnreadableOpenclawConfigEndsMigrateAtTheFirstStep) {
    const std::string config = w.agentRoot() + "/openclaw.json";
    std::filesystem::remove(config);
    std::filesystem::create_directories(config);
    w.writeMemory("workspace/MEMORY.md", "not uploaded");

    ProcessResult r = runCLI({"memory", "migrate"}, options());

    const std::string message = "读取 openclaw.json 失败: read " + config + ": is a directory";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    auto all = splitLines(r.err);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3], "[memory-migrate] ❌ 读取配置失败: " + message);
    EXPECT_EQ(all.back(), userErrorRecord(message));
    EXPECT_EQ(mem0.count(), 0u);
    JsonValue report = onlyReport();
    EXPECT_EQ(report.value("status", ""), "partial");
    EXPECT_EQ(report.value("command", "<absent>"), "");
    EXPECT_EQ(report.value("errorMessage", ""), message);
    EXPECT_FALSE(std::filesystem::exists(w.marker()));
    expectNoSecrets(r, secrets());
}

}  // namespace
}  // namespace pindra::testing
