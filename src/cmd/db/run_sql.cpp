/*
 * Posts the SQL text as a JSON body to the app's endpoint and returns one list of results.
 * Failures of the request itself give 3, while business codes in the answer are classified
 * together with their message.
 */
#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<std::vector<types::SQLExecuteResult>> runSql(const config::Config& cfg, httpclient::APIClient& client,
                                                    const std::string& sql) {
    httpclient::APIRequestConfig req;
    req.method = "POST";
    req.path = types::sqlPath(cfg.appId);
    req.body = json::write(types::ExecuteSQLRequest{sql});

    types::ExecSQLData data;
    // The rows stay in the answer body, decoded where they arrived.
    Result<httpclient::APIResponse> res = client.doRequest(httpclient::decodeKeeping(data), req);
    if (!res) return config::CommandFailure::sql(3, "请求 SQL 执行接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    if (isSuccessCode(env.statusCode)) {
        // A successful answer may come without results; callers then get an empty list, not an
        // error.
        if (!data.results) return std::vector<types::SQLExecuteResult>{};
        // Moved out rather than copied, since data is local and ends with this call.
        return std::move(*data.results);
    }
    Failure f = classifySQLFailure(env.statusCode, env.errorMsg);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.statusCode, env.errorMsg)).toError();
}

}  // namespace pindra::cmd::db
