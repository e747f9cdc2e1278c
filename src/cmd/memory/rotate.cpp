// memory rotate: a new API key for the credentials already configured,
// written back with the entry's current enabled value.
#include "cmd/handlers.h"
#include "cmd/memory/common.h"
#include "memory/credentials.h"
#include "memory/openclaw.h"

namespace pindra::cmd {

// Runs three stages on one Run object: the existing credentials gate the call to rotateApiKey, and
// the credentials it returns are written through applyMem0Entry. Each stage records its outcome
// with addStage or ends the run through failStage, so the code after a failed check relies on
// failStage not returning. The order matters, because a new key is requested only once a
// configured entry is known to exist.
void runRotate(const cli::Command& cmd, const std::vector<std::string>&) {
    memcmd::Run run(cmd, {"memory-rotate", "memory rotate", false});
    run.log("AppID=%s, agentRoot=%s", {run.cfg().appId, run.agentRoot()});
    const std::string configPath = run.configPath();

    // Step 1/3: rotation needs existing credentials.
    memcmd::Step step = run.step("---------- Step 1/3: 检查当前配置 ----------");
    memcmd::ExistingCredentials existing = memcmd::readExistingCredentials("memory-rotate", configPath);
    // Both halves are required: a host without a key, or a key without a host, counts as not
    // configured.
    if (existing.host.empty() || existing.apiKey.empty()) {
        run.log("❌ 当前无 mem0 配置，请先执行 memory auth");
        run.failStage("check_config", "openclaw.json 中无 mem0 凭证", step.ms(), "当前无 mem0 配置，请先执行 memory auth");
    }
    run.log("✅ 当前配置存在: host=%s (%dms)", {existing.host, step.ms()});
    run.addStage("check_config", "success", "当前 host=" + existing.host, step.ms());

    // Step 2/3
    step = run.step("---------- Step 2/3: 轮换 API Key ----------");
    run.log("调用 POST /v1/app/%s/stravik/memory/rotateKey", {run.cfg().appId});
    auto rotated = memory::rotateApiKey(run.client(), run.cfg().appId);
    if (!rotated.ok()) {
        const std::string& err = rotated.error().text();
        run.log("❌ 轮换失败: %s", {err});
        run.failStage("rotate_key", err, step.ms(), err);
    }
    // This reference points into rotated, which therefore has to stay alive and unmoved until the
    // summary is built.
    const memory::Credentials& creds = rotated.value();
    run.log("✅ 新 Key 获取成功: host=%s (%dms)", {creds.host, step.ms()});
    run.addStage("rotate_key", "success", "host=" + creds.host, step.ms());

    // Step 3/3: keep the entry's enabled state as it is now.
    step = run.step("---------- Step 3/3: 更新配置 ----------");
    auto current = memory::readConfig(configPath);
    // The && keeps value() from being read on a failed result. A config that cannot be read
    // therefore yields enabled=false, and the write below still goes ahead with that.
    const bool enabled = current.ok() && memory::extractMem0Enabled(current.value());
    run.log("保留当前 enabled=%v", {enabled});
    // A failure here comes after the service has issued the new key, so the log names the commands
    // to run next. It prints the host but not the key.
    if (Result<> err = memory::applyMem0Entry(run.agentRoot(), creds, enabled); err.failed()) {
        run.log("❌ 写入配置失败: %s", {err.error().text()});
        run.log("⚠️ 新 Key 已生成但写入失败，请手动重新执行 memory setup 或 provision（host=%s）", {creds.host});
        run.failStage("write_config", err.error().text(), step.ms(), err.error().text());
    }
    run.log("✅ 配置更新成功 (enabled=%v) (%dms)", {enabled, step.ms()});
    run.addStage("write_config", "success",
                 std::string("entries(enabled=") + (enabled ? "true" : "false") + ") written via openclaw config set",
                 step.ms());

    json::Value::Object summary;
    summary["config"] = configPath;
    summary["host"] = creds.host;
    run.complete(std::move(summary));
}

}  // namespace pindra::cmd
