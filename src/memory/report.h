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
    std::string Name;
    std::string Status;  // success|failed|partial|skipped
    int64_t DurationMs = 0;
    std::string Detail;
    std::optional<MigrationResult> Migration;

    static constexpr auto jsonTable() {
        return json::table<Stage>("Stage", "memory.Stage", json::field("name", &Stage::Name),
                                  json::field("status", &Stage::Status), json::field("duration_ms", &Stage::DurationMs),
                                  json::field("detail", &Stage::Detail, json::Omit::WhenEmpty),
                                  json::field("migration", &Stage::Migration, json::Omit::WhenEmpty));
    }
};

struct ExecutionReport {
    std::string AppID;
    std::string CLIName;
    std::string CLIVersion;
    std::string Command;  // always written
    std::string Status;
    std::string ErrorMessage;
    int64_t TotalDurationMs = 0;
    std::string Detail;  // a JSON text
    std::string Extra;
    int64_t TenantID = 0;  // never sent

    static constexpr auto jsonTable() {
        return json::table<ExecutionReport>(
            "ExecutionReport", "memory.ExecutionReport", json::field("appID", &ExecutionReport::AppID),
            json::field("cliName", &ExecutionReport::CLIName),
            json::field("cliVersion", &ExecutionReport::CLIVersion, json::Omit::WhenEmpty),
            json::field("command", &ExecutionReport::Command), json::field("status", &ExecutionReport::Status),
            json::field("errorMessage", &ExecutionReport::ErrorMessage, json::Omit::WhenEmpty),
            json::field("totalDurationMs", &ExecutionReport::TotalDurationMs, json::Omit::WhenEmpty),
            json::field("detail", &ExecutionReport::Detail, json::Omit::WhenEmpty),
            json::field("extra", &ExecutionReport::Extra, json::Omit::WhenEmpty));
    }
};

ExecutionReport NewExecutionReport(const std::string& appID, int64_t tenantID, const std::string& status,
                                   int64_t totalDurationMs);
// Status from the stages, the last failed stage's detail as the error message,
// and the stage list (with the migrated agent IDs) as the detail JSON. The
// caller sets Command.
ExecutionReport BuildReport(const std::string& appID, int64_t tenantID, const std::vector<Stage>& stages,
                            int64_t totalDurationMs);
// "failed" when check_plugin, write_config or get_credentials failed; else
// "partial" when any stage failed or is partial; else "success".
std::string deriveOverallStatus(const std::vector<Stage>& stages);

// POST the report within `limit`; "请求失败: %w" on any client error.
Result<> SubmitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report,
                      std::chrono::milliseconds limit = kReportTimeout);
// Runs `submit`, logs its outcome, and swallows everything, a crash included.
void submitSafely(const std::function<Result<>()>& submit);
// submitSafely for SubmitReport.
void SubmitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report);

// Stack trace of the calling thread, one frame per line.
std::string currentStackTrace();

}  // namespace pindra::memory
