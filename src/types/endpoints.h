#pragma once
// The inner-API calls the tool makes, all of them; %s is the app ID. A new
// call gets its path here.
#include <string>
#include <string_view>

namespace pindra::types {

inline constexpr std::string_view EndpointSQL = "/v1/app/%s/stravik/sql";
inline constexpr std::string_view EndpointInitDatabase = "/v1/app/%s/stravik/initDatabase";
inline constexpr std::string_view EndpointSchema = "/v1/app/%s/stravik/schema";
inline constexpr std::string_view EndpointMemoryProvision = "/v1/app/%s/stravik/memory/provision";
inline constexpr std::string_view EndpointMemoryRotateKey = "/v1/app/%s/stravik/memory/rotateKey";
inline constexpr std::string_view EndpointExecutionReport = "/v1/app/%s/stravik/execution/report";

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

inline std::string SQLPath(std::string_view appID) { return endpointPath(EndpointSQL, appID); }
inline std::string InitDatabasePath(std::string_view appID) { return endpointPath(EndpointInitDatabase, appID); }
inline std::string SchemaPath(std::string_view appID) { return endpointPath(EndpointSchema, appID); }
inline std::string MemoryProvisionPath(std::string_view appID) {
    return endpointPath(EndpointMemoryProvision, appID);
}
inline std::string MemoryRotateKeyPath(std::string_view appID) {
    return endpointPath(EndpointMemoryRotateKey, appID);
}
inline std::string ExecutionReportPath(std::string_view appID) {
    return endpointPath(EndpointExecutionReport, appID);
}

}  // namespace pindra::types
