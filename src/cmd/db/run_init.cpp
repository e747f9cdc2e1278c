#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "httpclient/endpoints.h"

namespace pindra::cmd::db {

types::InitDatabaseData RunInit(const config::Config& cfg, httpclient::APIClient& client) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = httpclient::InitDatabasePath(cfg.AppID);

    types::InitDatabaseData data;
    httpclient::APIResult res = client.DoRequest(httpclient::decodeInto(data), req);
    if (res.error) config::ExitWithSQLError(3, "请求初始化数据库接口失败: " + res.error->text());

    const httpclient::APIResponse& env = *res.response;
    if (isSuccessCode(env.StatusCode)) return data;
    Failure f = classifyInitFailure(env.StatusCode);
    config::ExitWithSQLErrorDetail(f.statusCode, f.message, failureDetail(env.StatusCode, env.ErrorMsg));
}

}  // namespace pindra::cmd::db
