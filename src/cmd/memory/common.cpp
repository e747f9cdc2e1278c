/*
 * Implements the common course of the memory commands. Constructing a Run logs the banner, opens
 * the configuration and client, resolves the workspace paths and starts loading the transport on a
 * side thread. Steps then append stages to one list, which both endings turn into an execution
 * report: the fatal path submits it and raises an error, the normal path submits it and prints a
 * JSON summary. Durations come from a steady clock, so changes to the system time do not affect
 * them.
 */
#include "cmd/memory/common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "cmd/client.h"
#include "config/exit.h"
#include "httpclient/http_client.h"
#include "json/value.h"
#include "memory/openclaw.h"
#include "memory/paths.h"
#include "util/env.h"
#include "log/log.h"

namespace pindra::cmd::memcmd {

int64_t ms(TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void logMsg(std::string_view tag, std::string_view format, std::initializer_list<LogArg> args) {
    std::string full;
    // The 3 covers the two brackets and the space around the tag.
    full.reserve(tag.size() + format.size() + 3);
    full += '[';
    full += tag;
    full += "] ";
    full += format;
    // The tag is part of the format being filled, so a percent sign in it would be read as a verb
    // and could consume an argument.
    log::line(formatLog(full, args));
}

std::string homeDir() {
    std::string home = envValue("HOME");
    if (!home.empty()) return home;
    return envValue("WORKSPACE_DIR");
}

Result<WorkspacePaths> resolveWorkspacePaths() {
    std::string ws = envValue("WORKSPACE_DIR");
    if (ws.empty()) return config::CommandFailure::cli(1, "环境变量 WORKSPACE_DIR 未设置", true).toError();
    return WorkspacePaths{ws, memory::joinPath({ws, "agent"})};
}

ExistingCredentials readExistingCredentials(std::string_view tag, const std::string& configPath) {
    auto parsed = memory::readConfig(configPath);
    // An unreadable configuration is not fatal: it is logged and the empty pair tells the caller
    // to fetch credentials anew.
    if (!parsed.ok()) {
        logMsg(tag, "读取已有配置失败（将重新获取）: %s", {parsed.error().text()});
        return {};
    }
    auto [host, apiKey] = memory::extractMem0Credentials(parsed.value());
    if (!host.empty() && !apiKey.empty()) {
        logMsg(tag, "检测到已有凭证: host=%s", {host});
    } else {
        logMsg(tag, "配置中无已有凭证，需要获取");
    }
    // A half-filled pair is returned as found, so callers must check both fields before using
    // them.
    return ExistingCredentials{host, apiKey};
}

void submitReportAndRaise(std::string_view tag, httpclient::APIClient& client, const config::Config& cfg,
                          const std::vector<memory::Stage>& stages, const std::string& message,
                          TimePoint commandStart) {
    // Taken before the report is sent, so the reported total leaves out the time spent on
    // submission.
    const int64_t total = ms(commandStart);
    memory::ExecutionReport report = memory::buildReport(cfg.appId, cfg.tenantId, stages, total);
    logMsg(tag, "错误退出前上报: status=%s, total_duration=%dms", {report.status, total});
    (void)memory::submitReport(client, cfg.appId, report);
    config::raise(config::CommandFailure::cli(1, message, true));
}

std::string migrationStatus(const memory::MigrationResult& result) {
    // One agent with an error is enough for "partial"; a result with no agents counts as
    // "success".
    for (const auto& agent : result.agents) {
        if (!agent.error.empty()) return "partial";
    }
    return "success";
}

Run::Run(const cli::Command& cmd, CommandProfile profile) : cmd_(cmd), profile_(std::move(profile)), start_(Clock::now()) {
    // Logged before the opening, so the start banner appears even when loading the configuration
    // fails. It relies on profile_ being initialized already.
    log("========== %s 开始 ==========", {profile_.reportName});
    // The opening every command group shares: --canary_env and --debug, Load,
    // Debug from the flag alone, then the client.
    CommandContext ctx = openCommand(cmd_);
    cfg_ = std::move(ctx.cfg);
    client_ = std::move(ctx.client);
    if (profile_.usesHomeDir) homeDir_ = homeDir();
    // A failure here raises directly and sends no report, unlike failures that go through fail().
    paths_ = config::orRaise(resolveWorkspacePaths());
    // The opening held: the command goes on to its steps and its report.
    try {
        // Started last, once the opening can no longer fail. The jthread joins when the Run is
        // destroyed, so the load never outlives it.
        transportLoad_ = std::jthread(httpclient::prepareTransport);
    } catch (const std::system_error&) {
        // Out of threads: the first request loads it.
    }
}

std::string Run::configPath() const { return memory::joinPath({paths_.agentRoot, "openclaw.json"}); }

std::string Run::pluginDir() const { return memory::joinPath({paths_.agentRoot, "extensions", "openclaw-mem0-plugin"}); }

Step Run::step(std::string_view header) const {
    // The header is written before the clock is read, which keeps the logging time out of the
    // step's duration.
    log(header);
    return Step(Clock::now());
}

void Run::addStage(std::string name, std::string status, std::string detail, int64_t durationMs,
                   std::optional<memory::MigrationResult> migration) {
    memory::Stage stage;
    stage.name = std::move(name);
    stage.status = std::move(status);
    stage.durationMs = durationMs;
    stage.detail = std::move(detail);
    stage.migration = std::move(migration);
    stages_.push_back(std::move(stage));
}

void Run::failStage(std::string name, const std::string& detail, int64_t durationMs, const std::string& message) {
    // The stage must be appended before fail(), because the report is built from stages_ and would
    // otherwise lack the step that failed.
    addStage(std::move(name), "failed", detail, durationMs);
    fail(message);
}

void Run::fail(const std::string& message) { submitReportAndRaise(profile_.tag, *client_, cfg_, stages_, message, start_); }

void Run::complete(json::Value::Object summary,
                   const std::function<void(const memory::ExecutionReport&, int64_t)>& beforeSubmit) {
    // One reading serves the report, the end banner and the summary, so all three show the same
    // duration, without the submission time.
    const int64_t total = ms(start_);
    memory::ExecutionReport report = memory::buildReport(cfg_.appId, cfg_.tenantId, stages_, total);
    report.command = profile_.reportName;
    if (beforeSubmit) beforeSubmit(report, total);
    memory::submitReportSafe(*client_, cfg_.appId, report);
    log("========== %s 完成: %s (%dms) ==========", {profile_.reportName, report.status, total});

    // Assigned after the command filled its summary, so a member of the same name set by the
    // command is overwritten.
    summary["duration_ms"] = json::Value(static_cast<double>(total));
    summary["status"] = report.status;
    log::writeStdout(json::write(json::Value(std::move(summary)), true) + "\n");
}

}  // namespace pindra::cmd::memcmd
