#include "memory/report.h"

#include <chrono>
#include <execinfo.h>
#include <cstdlib>
#include <exception>

#include "httpclient/api.h"
#include "types/endpoints.h"
#include "log/log.h"

namespace pindra::memory {

namespace {

// What a report's Detail text holds.
struct ReportDetail {
    std::vector<std::string> AgentIDs;
    std::vector<Stage> Stages;

    static constexpr auto jsonTable() {
        return json::table<ReportDetail>("reportDetail", "memory.reportDetail",
                                         json::field("agentIDs", &ReportDetail::AgentIDs, json::Omit::WhenEmpty),
                                         json::field("stages", &ReportDetail::Stages));
    }
};

}  // namespace


ExecutionReport NewExecutionReport(const std::string& appID, int64_t tenantID, const std::string& status,
                                   int64_t totalDurationMs) {
    ExecutionReport r;
    r.AppID = appID;
    r.TenantID = tenantID;
    r.CLIName = kCLIName;
    r.CLIVersion = kCLIVersion;
    r.Status = status;
    r.TotalDurationMs = totalDurationMs;
    return r;
}

std::string deriveOverallStatus(const std::vector<Stage>& stages) {
    for (const auto& s : stages) {
        if (s.Status == "failed" &&
            (s.Name == "check_plugin" || s.Name == "write_config" || s.Name == "get_credentials")) {
            return "failed";
        }
    }
    for (const auto& s : stages) {
        if (s.Status == "failed" || s.Status == "partial") return "partial";
    }
    return "success";
}

ExecutionReport BuildReport(const std::string& appID, int64_t tenantID, const std::vector<Stage>& stages,
                            int64_t totalDurationMs) {
    ExecutionReport report = NewExecutionReport(appID, tenantID, deriveOverallStatus(stages), totalDurationMs);
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
        if (it->Status == "failed") {
            report.ErrorMessage = it->Detail;
            break;
        }
    }
    ReportDetail detail;
    detail.Stages = stages;
    for (const auto& s : stages) {
        if (!s.Migration) continue;
        for (const auto& a : s.Migration->Agents) detail.AgentIDs.push_back(a.AgentID);
    }
    report.Detail = json::write(detail);
    return report;
}

Result<> SubmitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report,
                      std::chrono::milliseconds limit) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = types::ExecutionReportPath(appID);
    req.Body = json::write(report);
    req.Timeout = limit;
    // The answer is not used.
    httpclient::Outcome out = client.DoRawRequest(req);
    if (!out) return Error::wrap("请求失败: ", out.error());
    return {};
}

std::string currentStackTrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out.push_back('\n');
        out.append(symbols != nullptr ? symbols[i] : "?");
    }
    std::free(symbols);
    return out;
}

void submitSafely(const std::function<Result<>()>& submit) {
    // Reporting must never change a command's outcome, whatever goes wrong here.
    auto recovered = [](const std::string& what) {
        log::writeStderr("[report] panic recovered: " + what + "\n" + currentStackTrace() + "\n");
    };
    try {
        if (Result<> err = submit(); err.failed()) {
            log::line("[report] 上报失败（不影响结果）: " + err.error().text());
        } else {
            log::line("[report] 上报成功");
        }
    } catch (const std::exception& e) {
        recovered(e.what());
    } catch (...) {
        recovered("unknown exception");
    }
}

void SubmitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report) {
    submitSafely([&] { return SubmitReport(client, appID, report); });
}

}  // namespace pindra::memory
