// The client's platform authentication: the request interceptor that
// NewHttpClient installs when platform authentication is on. It stands on
// both the client (requests, interceptors) and the platform layer (tokens),
// which do not include each other's implementation.
#include <cstdlib>

#include "httpclient/http_client.h"
#include "httpclient/platform.h"

namespace pindra::httpclient {
namespace {

// Both arguments name environment variables: fallback is the variable read when name is empty, not
// a default value. If name is given but that variable is unset, the result is "" and fallback is
// not tried.
std::string envOr(const std::string& name, const char* fallback) {
    const char* v = std::getenv(name.empty() ? fallback : name.c_str());
    return v ? std::string(v) : std::string();
}

Result<> setAuthHeaders(RequestConfig& req, const std::string& token, const std::string& apiKey) {
    // The header map is optional, so it must exist before the two assignments, which replace
    // values already stored under these names.
    if (!req.Headers) req.Headers = HeaderMap{};
    (*req.Headers)["Authorization"] = "Bearer " + token;
    (*req.Headers)["x-api-key"] = apiKey;
    return {};
}

}  // namespace

// Settles the credentials and base URL, then installs one request interceptor: file tokens when a
// token file path is set, otherwise tokens made from the key pair.
void registerPlatformPlugin(HttpClient& client, const PlatformConfig& config) {
    std::string accessKey = !config.AccessKey.empty() ? config.AccessKey
                                                       : envOr(config.AccessKeyEnv, "FORCE_AUTHN_ACCESS_KEY");
    std::string secretKey = !config.SecretKey.empty() ? config.SecretKey
                                                       : envOr(config.SecretKeyEnv, "FORCE_AUTHN_ACCESS_SECRET");
    // A base URL already on the client wins, then the config's, then the environment's; if all are
    // empty it stays empty.
    if (client.baseURL_.empty()) {
        if (!config.BaseURL.empty()) {
            client.baseURL_ = config.BaseURL;
        } else {
            std::string domain = envOr(config.DomainEnv, "FORCE_AUTHN_INNERAPI_DOMAIN");
            if (!domain.empty()) client.baseURL_ = domain;
        }
    }

    if (!config.TokenFilePath.empty()) {
        auto provider = std::make_shared<FileTokenProvider>(config.TokenFilePath, config.SecretsFilePath);
        client.fileTokenProvider_ = provider;
        // The lambda shares ownership of the provider and asks it on each request. Both lookups
        // come before any header is written, so a failure leaves the request's headers untouched.
        client.Interceptors.Request.Use([provider](RequestConfig& req) -> Result<> {
            auto token = provider->GetToken();
            if (!token) return Error::wrap("get file token: ", token.error());
            auto apiKey = provider->GetAPIKey();
            if (!apiKey) return Error::wrap("get api key: ", apiKey.error());
            return setAuthHeaders(req, *token, *apiKey);
        });
        // Without this return a second interceptor would follow and overwrite the file token's
        // headers.
        return;
    }

    Duration expire = config.ExpireTime > Duration::zero() ? config.ExpireTime : Duration(kDefaultTokenExpire);
    auto manager = std::make_shared<JWTTokenManager>(JWTConfig{accessKey, secretKey, expire}, config.RefreshBefore);
    client.tokenManager_ = manager;
    std::optional<PlatformClaims> defaults = config.DefaultClaims;
    // Captures copies, because config is only a reference and the interceptor runs after this
    // function returns.
    client.Interceptors.Request.Use([manager, accessKey, defaults](RequestConfig& req) -> Result<> {
        CustomClaims claims;
        claims.AccessKey = accessKey;
        if (defaults) {
            claims.TenantID = defaults->TenantID;
            claims.UserID = defaults->UserID;
            claims.AppID = defaults->AppID;
            claims.AppEnv = defaults->AppEnv;
            claims.SandboxID = defaults->SandboxID;
        }
        // Overrides field by field: with defaults AppID "a" and UserID "u", a request giving only
        // UserID "v" yields "a" and "v". An empty string cannot clear a default.
        if (req.PlatformAuth) {
            const PlatformClaims& p = *req.PlatformAuth;
            if (p.TenantID) claims.TenantID = p.TenantID;
            if (!p.UserID.empty()) claims.UserID = p.UserID;
            if (!p.AppID.empty()) claims.AppID = p.AppID;
            if (!p.AppEnv.empty()) claims.AppEnv = p.AppEnv;
            if (!p.SandboxID.empty()) claims.SandboxID = p.SandboxID;
        }
        auto token = manager->GetToken(claims);
        if (!token) return Error::wrap("generate JWT token: ", token.error());
        return setAuthHeaders(req, *token, accessKey);
    });
}

}  // namespace pindra::httpclient
