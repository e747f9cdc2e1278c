/*
 * Implements the steps that memory commands chain on a shared Run, each opening a timed Step,
 * logging progress and recording a named stage. Credentials from provisionCredentials feed
 * writeEntryIfChanged and migrateMemories, and the status of the latter tells
 * writeMarkerAfterUpload whether to write. Plugin, provisioning and entry failures end the run
 * through failStage, while a partial migration or a failed marker write is only recorded and lets
 * the caller go on to its report.
 */
#include "cmd/memory/steps.h"

#include <cerrno>
#include <sys/stat.h>

#include "memory/credentials.h"
#include "memory/discovery.h"
#include "memory/marker.h"
#include "memory/migrate.h"
#include "memory/openclaw.h"

namespace pindra::cmd::memcmd {

// The path is logged before stat is called, because a call placed between stat and the errno test
// could overwrite errno.
void checkPlugin(Run& run, std::string_view header) {
    Step step = run.step(header);
    const std::string dir = run.pluginDir();
    run.log("检测路径: %s", {dir});
    struct stat st {};
    // Only a path that does not exist means "not installed"; a plain file or a
    // status that cannot be read for another reason counts as installed.
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        run.log("❌ 插件目录不存在");
        run.failStage("check_plugin", "插件目录不存在: " + dir, step.ms(),
                      "请先安装官方插件: openclaw plugins install @tovrek/openclaw-mem0-plugin (检测路径: " + dir + ")");
    }
    run.log("✅ 插件已安装 (%dms)", {step.ms()});
    run.addStage("check_plugin", "success", "found: " + dir, step.ms());
}

memory::Credentials provisionCredentials(Run& run, std::string_view header) {
    Step step = run.step(header);
    run.log("调用 POST /v1/app/%s/stravik/memory/provision", {run.cfg().appId});
    auto creds = memory::fetchCredentials(run.client(), run.cfg().appId);
    if (!creds.ok()) {
        const std::string& err = creds.error().text();
        run.log("❌ 凭证获取失败: %s", {err});
        run.failStage("get_credentials", err, step.ms(), err);
    }
    run.log("✅ 凭证获取成功: host=%s (%dms)", {creds->host, step.ms()});
    run.addStage("get_credentials", "success", "host=" + creds->host, step.ms());
    // Moves the credentials out of the result, which is why the log and stage lines that read
    // creds come first.
    return std::move(creds).value();
}

void writeEntryIfChanged(Run& run, const WriteEntryTexts& texts, const memory::Credentials& creds) {
    Step step = run.step(texts.header);
    ExistingCredentials existing = readExistingCredentials(texts.readTag, run.configPath());
    // Host and key must both match to skip the write: the same host with a different key still
    // leads to an update.
    if (existing.host == creds.host && existing.apiKey == creds.apiKey) {
        run.log("✅ 配置与服务端一致，跳过写入");
        run.addStage("write_config", "skipped", "配置与服务端一致，无需更新", 0);
        return;
    }
    // With no host stored there is nothing to compare against, so a first write does not log a
    // change.
    if (!existing.host.empty()) run.log("检测到凭证变化，更新配置");
    // Restarting here keeps the reading of the old entry out of the reported write time.
    step.restart();
    if (Result<> err = memory::applyMem0Entry(run.agentRoot(), creds); err.failed()) {
        run.log("❌ 写入配置失败: %s", {err.error().text()});
        run.failStage("write_config", err.error().text(), step.ms(), err.error().text());
    }
    run.log(texts.successFormat, {step.ms()});
    run.addStage("write_config", "success", std::string(texts.successDetail), step.ms());
}

std::optional<std::string> migrateMemories(Run& run, const MigrateTexts& texts, const std::string& host,
                                           const std::string& apiKey, bool force) {
    Step step = run.step(texts.header);
    const bool markerPresent = memory::markerExists(run.home());
    // With force set, an existing marker is ignored and the files are scanned and submitted again.
    if (markerPresent && !force) {
        run.log(texts.markerPresentLine);
        run.addStage("migrate_memories", "skipped", "marker 已存在，跳过迁移", 0);
        return std::nullopt;
    }
    step.restart();
    run.log("扫描目录: %s", {run.agentRoot()});
    auto agents = memory::scanMemoryFiles(run.agentRoot());
    if (agents.empty()) {
        run.log("未发现任何记忆文件，跳过迁移");
        run.addStage("migrate_memories", "skipped", "无记忆文件", step.ms());
        // Returning nothing here also means that the caller writes no marker, so files that appear
        // later are still picked up by the next run.
        return std::nullopt;
    }
    memory::MigrationResult result = memory::migrateAll(agents, host, apiKey, run.cfg().debug);
    // The duration is taken once for the stage record, right after the migration, so that logging
    // does not add to it.
    const int64_t duration = step.ms();
    // The status has to be derived before result is moved into the stage record below.
    std::string status = migrationStatus(result);
    run.log("迁移结果: status=%s (%dms)", {status, step.ms()});
    run.addStage("migrate_memories", status, "async migration submitted", duration, std::move(result));
    return status;
}

void writeMarkerAfterUpload(Run& run, std::string_view header, const std::string& migrationStatus) {
    Step step = run.step(header);
    // The comparison is exact: whatever status other than "success" comes in leaves the marker
    // unwritten.
    if (migrationStatus != "success") {
        // A partial migration leaves no marker so that the next run tries again.
        run.log("⚠️ 迁移部分失败，不写 marker（下次可重试）");
        run.addStage("write_marker", "skipped", "迁移部分失败，不写 marker 以便重试", 0);
        return;
    }
    step.restart();
    if (Result<> err = memory::writeMarker(run.home()); err.failed()) {
        run.log("❌ marker 写入失败: %s", {err.error().text()});
        // Recorded with addStage and not failStage, so the run continues although the marker step
        // failed.
        run.addStage("write_marker", "failed", err.error().text(), step.ms());
        return;
    }
    run.log("✅ marker 写入成功 (%dms)", {step.ms()});
    run.addStage("write_marker", "success", "", step.ms());
}

}  // namespace pindra::cmd::memcmd
