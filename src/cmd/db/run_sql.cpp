#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "httpclient/endpoints.h"

namespace pindra::cmd::db {

std::vector<types::SQLExecuteResult> RunSQL(const config::Config& cfg, httpclient::APIClient& client,
                                            const std::string& sql) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = httpclient::SQLPath(cfg.AppID);
    req.Body = json::write(types::ExecuteSQLRequest{sql});

    types::ExecSQLData data;
    // The rows stay in the answer body, decoded where they arrived.
    httpclient::APIResult res = client.DoRequest(httpclient::decodeKeeping(data), req);
    if (res.error) config::ExitWithSQLError(3, "请求 SQL 执行接口失败: " + res.error->text());

    const httpclient::APIResponse& env = *res.response;
    if (isSuccessCode(env.StatusCode)) {
        if (!data.Results) return {};
        return std::move(*data.Results);
    }
    Failure f = classifySQLFailure(env.StatusCode, env.ErrorMsg);
    config::ExitWithSQLErrorDetail(f.statusCode, f.message, failureDetail(env.StatusCode, env.ErrorMsg));
}

}  // namespace pindra::cmd::db
