#pragma once
// The execution report a memory command sends to the data service at the end
// of every run: its stages, their durations and the overall status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/migrate.h"
#include "util/error.h"

namespace pindra::httpclient {
class APIClient;
}

namespace pindra::memory {

inline constexpr const char* kCLIName = "pindra-data-cli";
inline constexpr const char* kCLIVersion = "0.2.1";
inline constexpr const char* kReportPathFormat = "/v1/app/%s/stravik/execution/report";

struct Stage {
    std::string Name;                          // "name"
    std::string Status;                        // "status": success|failed|partial|skipped
    int64_t DurationMs = 0;                    // "duration_ms"
    std::string Detail;                        // "detail", left out when empty
    std::optional<MigrationResult> Migration;  // "migration", left out when absent
};

struct ExecutionReport {
    std::string AppID;         // "appID"
    std::string CLIName;       // "cliName"
    std::string CLIVersion;    // "cliVersion", left out when empty
    std::string Command;       // "command", always written
    std::string Status;        // "status"
    std::string ErrorMessage;  // "errorMessage", left out when empty
    int64_t TotalDurationMs = 0;  // "totalDurationMs", left out when zero
    std::string Detail;        // "detail" (a JSON text), left out when empty
    std::string Extra;         // "extra", left out when empty
    int64_t TenantID = 0;      // never serialised
};

nlohmann::ordered_json toJSON(const Stage& s);
nlohmann::ordered_json toJSON(const ExecutionReport& r);

std::string reportPath(const std::string& appID);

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

// POST the report (2 s limit); "请求失败: %w" on any client error.
Status submitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report);
Status SubmitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report);
// Sends, logs the outcome, and swallows everything, a crash included.
void SubmitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report);

// Stack trace of the calling thread, one frame per line.
std::string currentStackTrace();

}  // namespace pindra::memory
