/*
 * Fetches table schemas from the service in one of two shapes. A single request function builds
 * the query, sends it and turns failures into command errors; two thin wrappers choose the format
 * and supply the typed object to decode into. The decoder fills that object while the request
 * runs, so a wrapper returns it only once the shared call has reported success.
 */
#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<> callSchemaAPI(const config::Config& cfg, httpclient::APIClient& client, const std::vector<std::string>& names,
                   const std::string& format, const httpclient::DataDecoder& decode) {
    httpclient::APIRequestConfig req;
    req.method = "GET";
    req.path = types::schemaPath(cfg.appId);
    httpclient::HeaderMap query{{"format", format}};
    if (!names.empty()) {
        // Names are joined by commas without escaping: {"a", "b"} becomes "a,b". With no names the
        // tableNames parameter is left out altogether.
        std::string joined;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) joined.push_back(',');
            joined += names[i];
        }
        query["tableNames"] = joined;
    }
    req.queryParams = std::move(query);

    Result<httpclient::APIResponse> res = client.doRequest(decode, req);
    if (!res) return config::CommandFailure::sql(3, "请求 Schema 接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    // The decoded data already sits in the caller's object, so success has nothing to carry.
    if (isSuccessCode(env.statusCode)) return {};
    Failure f = classifySchemaFailure(env.statusCode, env.errorMsg);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.statusCode, env.errorMsg)).toError();
}

Result<types::GetSchemaData> runSchema(const config::Config& cfg, httpclient::APIClient& client,
                                       const std::vector<std::string>& names) {
    types::GetSchemaData data;
    Result<> called = callSchemaAPI(cfg, client, names, "schema", httpclient::decodeInto(data));
    if (!called) return called.error();
    return data;
}

Result<types::GetSchemaDDLData> runSchemaDdl(const config::Config& cfg, httpclient::APIClient& client,
                                             const std::vector<std::string>& names) {
    types::GetSchemaDDLData data;
    // The format text and the decoded type must change together: "ddl" pairs with
    // GetSchemaDDLData, "schema" with GetSchemaData.
    Result<> called = callSchemaAPI(cfg, client, names, "ddl", httpclient::decodeInto(data));
    if (!called) return called.error();
    return data;
}

}  // namespace pindra::cmd::db
