#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<> callSchemaAPI(const config::Config& cfg, httpclient::APIClient& client, const std::vector<std::string>& names,
                   const std::string& format, const httpclient::DataDecoder& decode) {
    httpclient::APIRequestConfig req;
    req.Method = "GET";
    req.Path = types::SchemaPath(cfg.AppID);
    httpclient::HeaderMap query{{"format", format}};
    if (!names.empty()) {
        std::string joined;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) joined.push_back(',');
            joined += names[i];
        }
        query["tableNames"] = joined;
    }
    req.QueryParams = std::move(query);

    Result<httpclient::APIResponse> res = client.DoRequest(decode, req);
    if (!res) return config::CommandFailure::sql(3, "请求 Schema 接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    if (isSuccessCode(env.StatusCode)) return {};
    Failure f = classifySchemaFailure(env.StatusCode, env.ErrorMsg);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.StatusCode, env.ErrorMsg)).toError();
}

Result<types::GetSchemaData> RunSchema(const config::Config& cfg, httpclient::APIClient& client,
                                       const std::vector<std::string>& names) {
    types::GetSchemaData data;
    Result<> called = callSchemaAPI(cfg, client, names, "schema", httpclient::decodeInto(data));
    if (!called) return called.error();
    return data;
}

Result<types::GetSchemaDDLData> RunSchemaDDL(const config::Config& cfg, httpclient::APIClient& client,
                                             const std::vector<std::string>& names) {
    types::GetSchemaDDLData data;
    Result<> called = callSchemaAPI(cfg, client, names, "ddl", httpclient::decodeInto(data));
    if (!called) return called.error();
    return data;
}

}  // namespace pindra::cmd::db
