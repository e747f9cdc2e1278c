// memory auth: plugin check, provisioning, and the plugin entry of
// openclaw.json written only when it differs from what was provisioned.
#include "cmd/handlers.h"
#include "cmd/memory/common.h"
#include "cmd/memory/steps.h"
#include "memory/openclaw.h"

namespace pindra::cmd {

void runAuth(const cli::Command& cmd, const std::vector<std::string>&) {
    memcmd::Run run(cmd, {"memory-auth", "memory auth", false});
    run.log("AppID=%s, WORKSPACE_DIR=%s, agentRoot=%s", {run.cfg().appId, run.workspaceDir(), run.agentRoot()});

    memcmd::checkPlugin(run, "---------- Step 1/3: 检测插件 ----------");
    memory::Credentials creds = memcmd::provisionCredentials(run, "---------- Step 2/3: 获取凭证 ----------");
    memcmd::writeEntryIfChanged(run,
                                {"---------- Step 3/3: 写入 entries 配置 ----------", "memory-auth",
                                 "✅ 配置写入成功: entries (%dms)", "entries written via openclaw config set"},
                                creds);

    json::Value::Object summary;
    summary["config"] = run.configPath();
    summary["host"] = creds.host;
    run.complete(std::move(summary));
}

}  // namespace pindra::cmd
