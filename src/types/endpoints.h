#pragma once
// The inner-API calls the tool makes, all of them; %s is the app ID. A new
// call gets its path here.
#include <string>
#include <string_view>

namespace pindra::types {

inline constexpr std::string_view kEndpointSql = "/v1/app/%s/stravik/sql";
inline constexpr std::string_view kEndpointInitDatabase = "/v1/app/%s/stravik/initDatabase";
inline constexpr std::string_view kEndpointSchema = "/v1/app/%s/stravik/schema";
inline constexpr std::string_view kEndpointMemoryProvision = "/v1/app/%s/stravik/memory/provision";
inline constexpr std::string_view kEndpointMemoryRotateKey = "/v1/app/%s/stravik/memory/rotateKey";
inline constexpr std::string_view kEndpointExecutionReport = "/v1/app/%s/stravik/execution/report";

// The format with its single %s replaced by the app ID (unchanged, unescaped).
inline std::string endpointPath(std::string_view format, std::string_view appID) {
    std::string out;
    auto pos = format.find("%s");
    if (pos == std::string_view::npos) return std::string(format);
    out.reserve(format.size() + appID.size());
    out.append(format.substr(0, pos));
    out.append(appID);
    out.append(format.substr(pos + 2));
    return out;
}

inline std::string sqlPath(std::string_view appID) { return endpointPath(kEndpointSql, appID); }
inline std::string initDatabasePath(std::string_view appID) { return endpointPath(kEndpointInitDatabase, appID); }
inline std::string schemaPath(std::string_view appID) { return endpointPath(kEndpointSchema, appID); }
inline std::string memoryProvisionPath(std::string_view appID) {
    return endpointPath(kEndpointMemoryProvision, appID);
}
inline std::string memoryRotateKeyPath(std::string_view appID) {
    return endpointPath(kEndpointMemoryRotateKey, appID);
}
inline std::string executionReportPath(std::string_view appID) {
    return endpointPath(kEndpointExecutionReport, appID);
}

}  // namespace pindra::types
