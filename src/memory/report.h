#pragma once
// The execution report a memory command sends to the data service at the end
// of every run: its stages, their durations and the overall status.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "memory/migrate.h"
#include "util/error.h"

namespace pindra::httpclient {
class APIClient;
}

namespace pindra::memory {

inline constexpr const char* kCLIName = "pindra-data-cli";
inline constexpr const char* kCLIVersion = PINDRA_VERSION;
// How long sending the report may take; a slow service must not hold up the command.
inline constexpr std::chrono::seconds kReportTimeout{2};

struct Stage {
    std::string name;
    std::string status;  // success|failed|partial|skipped
    int64_t durationMs = 0;
    std::string detail;
    std::optional<MigrationResult> migration;

    static constexpr auto jsonTable() {
        return json::table<Stage>("Stage", "memory.Stage", json::field("name", &Stage::name),
                                  json::field("status", &Stage::status), json::field("duration_ms", &Stage::durationMs),
                                  json::field("detail", &Stage::detail, json::Omit::WhenEmpty),
                                  json::field("migration", &Stage::migration, json::Omit::WhenEmpty));
    }
};

struct ExecutionReport {
    std::string appId;
    std::string cliName;
    std::string cliVersion;
    std::string command;  // always written
    std::string status;
    std::string errorMessage;
    int64_t totalDurationMs = 0;
    std::string detail;  // a JSON text
    std::string extra;
    int64_t tenantId = 0;  // never sent

    static constexpr auto jsonTable() {
        return json::table<ExecutionReport>(
            "ExecutionReport", "memory.ExecutionReport", json::field("appID", &ExecutionReport::appId),
            json::field("cliName", &ExecutionReport::cliName),
            json::field("cliVersion", &ExecutionReport::cliVersion, json::Omit::WhenEmpty),
            json::field("command", &ExecutionReport::command), json::field("status", &ExecutionReport::status),
            json::field("errorMessage", &ExecutionReport::errorMessage, json::Omit::WhenEmpty),
            json::field("totalDurationMs", &ExecutionReport::totalDurationMs, json::Omit::WhenEmpty),
            json::field("detail", &ExecutionReport::detail, json::Omit::WhenEmpty),
            json::field("extra", &ExecutionReport::extra, json::Omit::WhenEmpty));
    }
};

ExecutionReport newExecutionReport(const std::string& appID, int64_t tenantID, const std::string& status,
                                   int64_t totalDurationMs);
// Status from the stages, the last failed stage's detail as the error message,
// and the stage list (with the migrated agent IDs) as the detail JSON. The
// caller sets Command.
ExecutionReport buildReport(const std::string& appID, int64_t tenantID, const std::vector<Stage>& stages,
                            int64_t totalDurationMs);
// "failed" when check_plugin, write_config or get_credentials failed; else
// "partial" when any stage failed or is partial; else "success".
std::string deriveOverallStatus(const std::vector<Stage>& stages);

// POST the report within `limit`; "请求失败: %w" on any client error.
Result<> submitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report,
                      std::chrono::milliseconds limit = kReportTimeout);
// Runs `submit`, logs its outcome, and swallows everything, a crash included.
void submitSafely(const std::function<Result<>()>& submit);
// submitSafely for SubmitReport.
void submitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report);

// Stack trace of the calling thread, one frame per line.
std::string currentStackTrace();

}  // namespace pindra::memory
