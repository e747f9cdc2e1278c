// memory migrate: uploads the agents' memory files with the credentials
// already configured in openclaw.json, then writes the marker.
#include "cmd/handlers.h"
#include "cmd/memory/common.h"
#include "cmd/memory/steps.h"
#include "memory/openclaw.h"

namespace pindra::cmd {

// Runs the steps in sequence on one Run; a configuration failure ends the command through
// failStage, after the stage has been reported.
void runMigrate(const cli::Command& cmd, const std::vector<std::string>&) {
    memcmd::Run run(cmd, {"memory-migrate", "memory migrate", true});
    run.log("AppID=%s, WORKSPACE_DIR=%s, agentRoot=%s", {run.cfg().appId, run.workspaceDir(), run.agentRoot()});

    // Step 1/3: the credentials come from openclaw.json only.
    memcmd::Step step = run.step("---------- Step 1/3: 读取凭证 ----------");
    const std::string configPath = run.configPath();
    run.log("配置文件路径: %s", {configPath});
    auto parsed = memory::readConfig(configPath);
    if (!parsed.ok()) {
        const std::string& err = parsed.error().text();
        run.log("❌ 读取配置失败: %s", {err});
        // failStage does not return, which is why parsed.value() below is reached only after a
        // successful read.
        run.failStage("read_config", err, step.ms(), err);
    }
    auto [host, apiKey] = memory::extractMem0Credentials(parsed.value());
    // Both parts are required: a host without a key is treated the same as no credentials and is
    // reported under the same read_config stage.
    if (host.empty() || apiKey.empty()) {
        static const std::string kNoCredentials = "openclaw.json 中未找到 mem0 凭证，请先执行 memory auth";
        run.log("❌ %s", {kNoCredentials});
        run.failStage("read_config", kNoCredentials, step.ms(), kNoCredentials);
    }
    run.log("✅ 凭证读取成功: host=%s (%dms)", {host, step.ms()});
    // The clock is read again here, so the stage's duration can be slightly longer than the one
    // just logged. The detail names the host only, keeping the API key out of the report.
    run.addStage("read_config", "success", "host=" + host, step.ms());

    // Step 2/3 and, after an upload, 3/3.
    const bool force = cmd.flagBool("force");
    auto status = memcmd::migrateMemories(
        run, {"---------- Step 2/3: 迁移存量记忆 ----------", "marker 已存在，跳过迁移（使用 --force 可强制迁移）"}, host,
        apiKey, force);
    // The marker step runs only when the migration hands back a status; an empty one goes straight
    // to completion.
    if (status) memcmd::writeMarkerAfterUpload(run, "---------- Step 3/3: 写 marker ----------", *status);

    // No members of its own are added, so the summary holds just duration_ms and status.
    run.complete({});
}

}  // namespace pindra::cmd
