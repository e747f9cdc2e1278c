#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<types::InitDatabaseData> RunInit(const config::Config& cfg, httpclient::APIClient& client) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = types::InitDatabasePath(cfg.AppID);

    types::InitDatabaseData data;
    Result<httpclient::APIResponse> res = client.DoRequest(httpclient::decodeInto(data), req);
    if (!res) return config::CommandFailure::sql(3, "请求初始化数据库接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    if (isSuccessCode(env.StatusCode)) return data;
    Failure f = classifyInitFailure(env.StatusCode);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.StatusCode, env.ErrorMsg)).toError();
}

}  // namespace pindra::cmd::db
