#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<std::vector<types::SQLExecuteResult>> RunSQL(const config::Config& cfg, httpclient::APIClient& client,
                                                    const std::string& sql) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = types::SQLPath(cfg.AppID);
    req.Body = json::write(types::ExecuteSQLRequest{sql});

    types::ExecSQLData data;
    // The rows stay in the answer body, decoded where they arrived.
    Result<httpclient::APIResponse> res = client.DoRequest(httpclient::decodeKeeping(data), req);
    if (!res) return config::CommandFailure::sql(3, "请求 SQL 执行接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    if (isSuccessCode(env.StatusCode)) {
        if (!data.Results) return std::vector<types::SQLExecuteResult>{};
        return std::move(*data.Results);
    }
    Failure f = classifySQLFailure(env.StatusCode, env.ErrorMsg);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.StatusCode, env.ErrorMsg)).toError();
}

}  // namespace pindra::cmd::db
