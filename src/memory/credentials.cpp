#include "memory/credentials.h"

#include <chrono>

#include "httpclient/api.h"
#include "httpclient/endpoints.h"

namespace pindra::memory {

namespace {

constexpr std::chrono::seconds kProvisionTimeout{15};

Result<Credentials> provisionCall(httpclient::APIClient& client, const std::string& path,
                                  std::string_view failurePrefix) {
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = path;
    req.Timeout = kProvisionTimeout;
    httpclient::Outcome out = client.DoRawRequest(req);
    if (!out.response) {
        return Error::wrap(failurePrefix, out.error ? *out.error : Error("no response"));
    }
    // An HttpError for a status >= 400 comes with its response: the status
    // decides below, so that error is not passed on.
    auto body = out.response->ViewBody();
    out.response->CloseBody();
    if (!body) return Error::wrap("读取响应失败: ", body.error());
    return parseProvisionResponse(out.response->StatusCode, *body);
}

}  // namespace

std::string provisionPath(const std::string& appID) { return httpclient::MemoryProvisionPath(appID); }
std::string rotateKeyPath(const std::string& appID) { return httpclient::MemoryRotateKeyPath(appID); }

Result<Credentials> FetchCredentials(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, provisionPath(appID), "请求 memory-service 失败: ");
}

Result<Credentials> RotateAPIKey(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, rotateKeyPath(appID), "请求 rotate-key 失败: ");
}

types::ProvisionData decodeProvisionBody(std::string_view body) {
    types::ProvisionData r;
    Status flat = json::read(body, r);
    if (flat || r.APIKey.empty()) {
        auto env = httpclient::decodeAPIResponse(body);
        if (env && env->HasData) {
            // Members the flat read filled stay unless data supplies them again.
            (void)json::read(env->Data, r);
        }
    }
    return r;
}

Result<Credentials> parseProvisionResponse(int status, std::string_view body) {
    if (status == 401 || status == 403) return Error("记忆服务鉴权失败，请联系管理员检查应用配置");
    if (status >= 500) return Error("记忆服务暂不可用，请稍后重试");
    if (status != 200) {
        return Error("未预期的响应 (HTTP " + std::to_string(status) + "): " + std::string(body));
    }
    // The quota answer wins even when the same body carries a key.
    if (auto env = httpclient::decodeAPIResponse(body); env && env->StatusCode == kQuotaExceededCode) {
        return Error("业务错误: " + (env->ErrorMsg.empty() ? std::string(kQuotaExceededMessage) : env->ErrorMsg));
    }
    types::ProvisionData r = decodeProvisionBody(body);
    if (r.APIKey.empty()) return Error("服务返回成功但缺少 api_key, response: " + std::string(body));
    return Credentials{r.Host, r.APIKey};
}

}  // namespace pindra::memory
