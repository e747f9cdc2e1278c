#include "memory/credentials.h"

#include <chrono>

#include "httpclient/api.h"
#include "types/endpoints.h"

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
    // An HttpError for a status >= 400 comes with its response: the status
    // decides below, so that error is not passed on.
    httpclient::ResponsePtr resp = httpclient::responseOf(out);
    if (!resp) return Error::wrap(failurePrefix, out.error());
    auto body = resp->ViewBody();
    if (!body) return Error::wrap("读取响应失败: ", body.error());
    return parseProvisionResponse(resp->StatusCode, *body);
}

}  // namespace


Result<Credentials> FetchCredentials(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, types::MemoryProvisionPath(appID), "请求 memory-service 失败: ");
}

Result<Credentials> RotateAPIKey(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, types::MemoryRotateKeyPath(appID), "请求 rotate-key 失败: ");
}

types::ProvisionData decodeProvisionBody(std::string_view body) {
    types::ProvisionData r;
    Result<> flat = json::read(body, r);
    if (flat.failed() || r.APIKey.empty()) {
        auto env = httpclient::decodeAPIResponse(body);
        if (env && env->HasData) {
            // Members the flat read filled stay unless data supplies them again.
            (void)json::read(env->Data, r);
        }
    }
    return r;
}

ProvisionAnswer readProvisionAnswer(int status, std::string_view body) {
    ProvisionAnswer a;
    using Kind = ProvisionAnswer::Kind;
    if (status == 401 || status == 403) {
        a.kind = Kind::AuthFailed;
    } else if (status >= 500) {
        a.kind = Kind::Unavailable;
    } else if (status != 200) {
        a.kind = Kind::Unexpected;
    } else if (auto env = httpclient::decodeAPIResponse(body); env && env->StatusCode == kQuotaExceededCode) {
        a.kind = Kind::QuotaExceeded;
        a.quotaMessage = env->ErrorMsg.empty() ? std::string(kQuotaExceededMessage) : env->ErrorMsg;
    } else {
        types::ProvisionData r = decodeProvisionBody(body);
        a.kind = r.APIKey.empty() ? Kind::NoKey : Kind::Granted;
        a.creds = Credentials{r.Host, r.APIKey};
    }
    return a;
}

Result<Credentials> parseProvisionResponse(int status, std::string_view body) {
    ProvisionAnswer a = readProvisionAnswer(status, body);
    switch (a.kind) {
        case ProvisionAnswer::Kind::Granted: return a.creds;
        case ProvisionAnswer::Kind::AuthFailed: return Error(std::string(kAuthFailedMessage));
        case ProvisionAnswer::Kind::Unavailable: return Error(std::string(kUnavailableMessage));
        case ProvisionAnswer::Kind::QuotaExceeded: return Error("业务错误: " + a.quotaMessage);
        case ProvisionAnswer::Kind::NoKey:
            return Error(std::string(kNoKeyMessage) + ", response: " + std::string(body));
        case ProvisionAnswer::Kind::Unexpected: break;
    }
    return Error(unexpectedStatusMessage(status) + ": " + std::string(body));
}

std::string unexpectedStatusMessage(int status) { return "未预期的响应 (HTTP " + std::to_string(status) + ")"; }

}  // namespace pindra::memory
