#include "memory/report.h"

#include <chrono>
#include <execinfo.h>
#include <cstdlib>
#include <exception>

#include "httpclient/api.h"
#include "httpclient/endpoints.h"
#include "json/writer.h"
#include "util/log.h"

namespace pindra::memory {

namespace {

constexpr std::chrono::seconds kReportTimeout{2};

}  // namespace

nlohmann::ordered_json toJSON(const Stage& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = s.Name;
    j["status"] = s.Status;
    j["duration_ms"] = s.DurationMs;
    if (!s.Detail.empty()) j["detail"] = s.Detail;
    if (s.Migration) j["migration"] = toJSON(*s.Migration);
    return j;
}

nlohmann::ordered_json toJSON(const ExecutionReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["appID"] = r.AppID;
    j["cliName"] = r.CLIName;
    if (!r.CLIVersion.empty()) j["cliVersion"] = r.CLIVersion;
    j["command"] = r.Command;
    j["status"] = r.Status;
    if (!r.ErrorMessage.empty()) j["errorMessage"] = r.ErrorMessage;
    if (r.TotalDurationMs != 0) j["totalDurationMs"] = r.TotalDurationMs;
    if (!r.Detail.empty()) j["detail"] = r.Detail;
    if (!r.Extra.empty()) j["extra"] = r.Extra;
    return j;
}

std::string reportPath(const std::string& appID) { return httpclient::ExecutionReportPath(appID); }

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
    nlohmann::ordered_json agentIDs = nlohmann::ordered_json::array();
    nlohmann::ordered_json stageList = nlohmann::ordered_json::array();
    for (const auto& s : stages) {
        if (s.Migration) {
            for (const auto& a : s.Migration->Agents) agentIDs.push_back(a.AgentID);
        }
        stageList.push_back(toJSON(s));
    }
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    if (!agentIDs.empty()) detail["agentIDs"] = std::move(agentIDs);
    detail["stages"] = std::move(stageList);
    report.Detail = json::write(detail, false);
    return report;
}

Status submitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = reportPath(appID);
    req.Body = toJSON(report);
    req.Timeout = kReportTimeout;
    httpclient::Outcome out = client.DoRawRequest(req);
    if (out.error) {
        if (out.response) out.response->CloseBody();
        return Error::wrap("请求失败: ", *out.error);
    }
    // The answer is not used; the client has already read its body.
    if (out.response) out.response->CloseBody();
    return std::nullopt;
}

Status SubmitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report) {
    return submitReport(client, appID, report);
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

void SubmitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report) {
    // Reporting must never change a command's outcome, whatever goes wrong here.
    auto recovered = [](const std::string& what) {
        log::writeStderr("[report] panic recovered: " + what + "\n" + currentStackTrace() + "\n");
    };
    try {
        if (Status err = submitReport(client, appID, report)) {
            log::line("[report] 上报失败（不影响结果）: " + err->text());
        } else {
            log::line("[report] 上报成功");
        }
    } catch (const std::exception& e) {
        recovered(e.what());
    } catch (...) {
        recovered("unknown exception");
    }
}

}  // namespace pindra::memory
