// memory setup: plugin check, provisioning, optionally the plugin entry
// (--full), migration of the memory files with the provisioned credentials,
// marker, report.
#include "cmd/handlers.h"
#include "cmd/memory/common.h"
#include "cmd/memory/steps.h"
#include "memory/openclaw.h"

namespace pindra::cmd {

// Drives the shared steps in a fixed order on one Run object, so that each finds what the previous
// one established: the plugin check comes first, the provisioned credentials feed both the
// optional entry write and the migration, and the migration status decides about the marker. The
// --full flag changes only step 3 and the header of step 2.
void runSetup(const cli::Command& cmd, const std::vector<std::string>&) {
    memcmd::Run run(cmd, {"memory-setup", "memory setup", true});
    run.log("AppID=%s, homeDir=%s, debug=%v", {run.cfg().appId, run.home(), run.cfg().debug});
    run.log("WORKSPACE_DIR=%s, agentRoot=%s", {run.workspaceDir(), run.agentRoot()});

    memcmd::checkPlugin(run, "---------- Step 1/6: 检测插件 ----------");
    const bool full = cmd.flagBool("full");

    // Credentials are fetched in both modes, because the migration below takes its host and key
    // from here and not from openclaw.json.
    memory::Credentials creds = memcmd::provisionCredentials(
        run, full ? "---------- Step 2/6: 获取凭证 ----------"
                  : "---------- Step 2/6: 获取凭证（默认模式，仅获取不写配置）----------");

    if (full) {
        memcmd::writeEntryIfChanged(run,
                                    {"---------- Step 3/6: 写入配置 ----------", "memory-setup",
                                     "✅ 配置写入成功: entries(enabled=false) (%dms)",
                                     "entries(enabled=false) written via openclaw config set"},
                                    creds);
    } else {
        run.log("---------- Step 3/6: 跳过（未传 --full）----------");
    }

    auto status = memcmd::migrateMemories(run, {"---------- Step 4/6: 迁移存量记忆 ----------", "marker 已存在，跳过迁移"},
                                          creds.host, creds.apiKey, false);
    // An empty status means the migration was skipped, so step 5 then neither logs its header nor
    // records a stage.
    if (status) memcmd::writeMarkerAfterUpload(run, "---------- Step 5/6: 写 marker ----------", *status);

    json::Value::Object summary;
    summary["config"] = run.configPath();
    summary["host"] = creds.host;
    // The lambda holds run by reference, so run must still exist when complete calls it.
    run.complete(std::move(summary), [&run](const memory::ExecutionReport& report, int64_t total) {
        run.log("---------- Step 6/6: 执行上报 ----------");
        run.log("上报数据: status=%s, total_duration=%dms", {report.status, total});
    });
}

}  // namespace pindra::cmd
