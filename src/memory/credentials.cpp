/*
 * Asks the data service for an app's Mem0 credentials, by provisioning or key rotation, and turns
 * the answer into a record or an error. Both requests share provisionCall and differ in path and
 * failure prefix. Its response goes to parseProvisionResponse, which has readProvisionAnswer sort
 * status and body into a kind and then words each kind that grants nothing.
 */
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
    req.method = "POST";
    req.path = path;
    req.timeout = kProvisionTimeout;
    httpclient::Outcome out = client.doRawRequest(req);
    // An HttpError for a status >= 400 comes with its response: the status
    // decides below, so that error is not passed on.
    httpclient::ResponsePtr resp = httpclient::responseOf(out);
    if (!resp) return Error::wrap(failurePrefix, out.error());
    auto body = resp->viewBody();
    if (!body) return Error::wrap("读取响应失败: ", body.error());
    return parseProvisionResponse(resp->statusCode, *body);
}

}  // namespace


Result<Credentials> fetchCredentials(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, types::memoryProvisionPath(appID), "请求 memory-service 失败: ");
}

Result<Credentials> rotateApiKey(httpclient::APIClient& client, const std::string& appID) {
    return provisionCall(client, types::memoryRotateKeyPath(appID), "请求 rotate-key 失败: ");
}

types::ProvisionData decodeProvisionBody(std::string_view body) {
    types::ProvisionData r;
    Result<> flat = json::read(body, r);
    // A flat read can succeed and still find no key, so an empty key leads to the envelope just as
    // a failed read does.
    if (flat.failed() || r.apiKey.empty()) {
        auto env = httpclient::decodeAPIResponse(body);
        // The outcome is dropped because readProvisionAnswer judges the record by whether its key
        // is empty.
        if (env && env->hasData) {
            // Members the flat read filled stay unless data supplies them again.
            (void)json::read(env->data, r);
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
        // Statuses such as 201 and 404 end here; the body is decoded for 200 alone.
        a.kind = Kind::Unexpected;
    } else if (auto env = httpclient::decodeAPIResponse(body); env && env->statusCode == kQuotaExceededCode) {
        a.kind = Kind::QuotaExceeded;
        a.quotaMessage = env->errorMsg.empty() ? std::string(kQuotaExceededMessage) : env->errorMsg;
    } else {
        types::ProvisionData r = decodeProvisionBody(body);
        a.kind = r.apiKey.empty() ? Kind::NoKey : Kind::Granted;
        // Filled for NoKey too, with an empty apiKey, so kind must be checked before creds is
        // used.
        a.creds = Credentials{r.host, r.apiKey};
    }
    return a;
}

Result<Credentials> parseProvisionResponse(int status, std::string_view body) {
    ProvisionAnswer a = readProvisionAnswer(status, body);
    switch (a.kind) {
        // The one case that returns a record, which is why a returned apiKey is never empty.
        case ProvisionAnswer::Kind::Granted: return a.creds;
        case ProvisionAnswer::Kind::AuthFailed: return Error(std::string(kAuthFailedMessage));
        case ProvisionAnswer::Kind::Unavailable: return Error(std::string(kUnavailableMessage));
        case ProvisionAnswer::Kind::QuotaExceeded: return Error("业务错误: " + a.quotaMessage);
        case ProvisionAnswer::Kind::NoKey:
            return Error(std::string(kNoKeyMessage) + ", response: " + std::string(body));
        // Leaves the switch for the return below it, which quotes the status and the body.
        case ProvisionAnswer::Kind::Unexpected: break;
    }
    return Error(unexpectedStatusMessage(status) + ": " + std::string(body));
}

std::string unexpectedStatusMessage(int status) { return "未预期的响应 (HTTP " + std::to_string(status) + ")"; }

}  // namespace pindra::memory
