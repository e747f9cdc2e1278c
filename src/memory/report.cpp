/*
 * Condenses a command's stages into an execution report and posts it as JSON. buildReport derives
 * the overall status, picks an error message and packs the stages into the detail text.
 * submitReport returns its error, while submitReportSafe passes it through submitSafely, which
 * turns errors and exceptions into log output.
 */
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
    // Follows the migration entries, which are one per uploaded chunk, so an agent whose text was
    // cut in three is listed three times.
    std::vector<std::string> agentIDs;
    std::vector<Stage> stages;

    static constexpr auto jsonTable() {
        return json::table<ReportDetail>("reportDetail", "memory.reportDetail",
                                         json::field("agentIDs", &ReportDetail::agentIDs, json::Omit::WhenEmpty),
                                         json::field("stages", &ReportDetail::stages));
    }
};

}  // namespace


ExecutionReport newExecutionReport(const std::string& appID, int64_t tenantID, const std::string& status,
                                   int64_t totalDurationMs) {
    ExecutionReport r;
    r.appId = appID;
    r.tenantId = tenantID;
    r.cliName = kCLIName;
    r.cliVersion = kCLIVersion;
    r.status = status;
    r.totalDurationMs = totalDurationMs;
    return r;
}

// The first pass must cover the whole list before "partial" is considered: a partial stage
// followed by a failed write_config gives "failed". A failure in a stage not named here gives
// "partial", and no stages at all give "success".
std::string deriveOverallStatus(const std::vector<Stage>& stages) {
    for (const auto& s : stages) {
        if (s.status == "failed" &&
            (s.name == "check_plugin" || s.name == "write_config" || s.name == "get_credentials")) {
            return "failed";
        }
    }
    for (const auto& s : stages) {
        if (s.status == "failed" || s.status == "partial") return "partial";
    }
    return "success";
}

ExecutionReport buildReport(const std::string& appID, int64_t tenantID, const std::vector<Stage>& stages,
                            int64_t totalDurationMs) {
    ExecutionReport report = newExecutionReport(appID, tenantID, deriveOverallStatus(stages), totalDurationMs);
    // Searched from the back, so the last failed stage supplies the message. A stage that is
    // merely "partial" supplies none.
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
        if (it->status == "failed") {
            report.errorMessage = it->detail;
            break;
        }
    }
    ReportDetail detail;
    detail.stages = stages;
    for (const auto& s : stages) {
        if (!s.migration) continue;
        for (const auto& a : s.migration->agents) detail.agentIDs.push_back(a.agentId);
    }
    // The detail is JSON in a text member, so it is encoded a second time when submitReport writes
    // the report.
    report.detail = json::write(detail);
    return report;
}

Result<> submitReport(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report,
                      std::chrono::milliseconds limit) {
    httpclient::APIRequestConfig req;
    req.method = "POST";
    req.path = types::executionReportPath(appID);
    req.body = json::write(report);
    req.timeout = limit;
    // The answer is not used.
    httpclient::Outcome out = client.doRawRequest(req);
    if (!out) return Error::wrap("请求失败: ", out.error());
    return {};
}

std::string currentStackTrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    // The result is one malloc'ed block, hence the single free. It is null when memory runs out;
    // the frames then print as "?", and free accepts null.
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
        // Called from the catch blocks, so the trace shows the stack after unwinding, not the
        // place of the throw.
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

void submitReportSafe(httpclient::APIClient& client, const std::string& appID, const ExecutionReport& report) {
    // Capturing by reference works because submitSafely runs the function before it returns.
    submitSafely([&] { return submitReport(client, appID, report); });
}

}  // namespace pindra::memory
