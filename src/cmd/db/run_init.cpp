/*
 * Sends the database initialization request for the configured app and returns the decoded data,
 * or a failure whose number and text are chosen from the business code in the answer.
 */
#include "cmd/client.h"
#include "cmd/db/db.h"
#include "config/exit.h"
#include "types/endpoints.h"

namespace pindra::cmd::db {

Result<types::InitDatabaseData> runInit(const config::Config& cfg, httpclient::APIClient& client) {
    httpclient::APIRequestConfig req;
    req.method = "POST";
    req.path = types::initDatabasePath(cfg.appId);

    types::InitDatabaseData data;
    Result<httpclient::APIResponse> res = client.doRequest(httpclient::decodeInto(data), req);
    // A failed request carries no business code to classify, so it gets a fixed 3 with the
    // client's own error text.
    if (!res) return config::CommandFailure::sql(3, "请求初始化数据库接口失败: " + res.error().text()).toError();

    const httpclient::APIResponse& env = *res;
    if (isSuccessCode(env.statusCode)) return data;
    Failure f = classifyInitFailure(env.statusCode);
    return config::CommandFailure::sql(f.statusCode, f.message, failureDetail(env.statusCode, env.errorMsg)).toError();
}

}  // namespace pindra::cmd::db
