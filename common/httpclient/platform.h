#pragma once
// Platform authentication: every inner-API request carries "Authorization:
// Bearer <token>" and "x-api-key". The token either comes ready-made from the
// sandbox's token file (read afresh per request) or is a self-signed HS256
// JWT that is cached per set of identity claims until shortly before expiry.
// Where the headers come from is decided here; the client only puts them on
// the request (http_client.cpp), above everything else it sends.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pindra::httpclient {

using Duration = std::chrono::nanoseconds;

// Lifetime of a generated token when its configuration names none.
inline constexpr auto kDefaultTokenExpire = std::chrono::minutes(30);

// Identity claims of the signed tokens.
struct PlatformClaims {
    std::optional<int64_t> tenantId;
    std::string userId;
    std::string appId;
    std::string appEnv;
    std::string sandboxId;
};

// Settings of platform authentication.
struct PlatformConfig {
    std::string baseUrl;       // fills the client's base URL when it has none
    std::string domainEnv;     // "" = FORCE_AUTHN_INNERAPI_DOMAIN
    std::string accessKeyEnv;  // "" = FORCE_AUTHN_ACCESS_KEY
    std::string secretKeyEnv;  // "" = FORCE_AUTHN_ACCESS_SECRET
    std::string accessKey;     // "" = read from AccessKeyEnv
    std::string secretKey;     // "" = read from SecretKeyEnv
    Duration expireTime{0};    // <= 0 means 30 minutes
    Duration refreshBefore{0}; // <= 0 means 5 minutes
    std::optional<PlatformClaims> defaultClaims;
    std::string tokenFilePath;   // non-empty selects token-file mode
    std::string secretsFilePath; // token-file mode only; may be empty
};

struct JWTConfig {
    std::string accessKey;
    std::string secretKey;
    Duration expireTime{0};
};

// The identity part of a signed token's payload.
struct CustomClaims {
    std::string accessKey;             // "access_key", always written
    std::optional<int64_t> tenantId;   // "tenant_id", written when present (also 0)
    std::string userId;                // "user_id", omitted when empty
    std::string appId;                 // "app_id", omitted when empty
    std::string appEnv;                // "app_env", omitted when empty
    std::string sandboxId;             // "sandbox_id", omitted when empty
};

// Base64 with the URL-safe alphabet, trailing "=" removed.
std::string base64URLEncode(std::string_view bytes);

// Signs a new HS256 token: header {"alg":"HS256","typ":"JWT"}, payload the
// claims followed by iss (= claims.AccessKey), iat, nbf, exp and a fresh jti.
Result<std::string> generateJwtToken(const JWTConfig& config, const CustomClaims& claims);

// Signed-token cache, one entry per distinct set of claims. Safe for
// concurrent use; tokens are made outside the lock.
class JWTTokenManager {
public:
    JWTTokenManager(JWTConfig config, Duration refreshBefore);

    Result<std::string> getToken(const CustomClaims& claims);
    // "AK:42::A::" — access key, tenant, user, app, env, sandbox.
    static std::string cacheKey(const CustomClaims& claims);

private:
    struct CachedToken {
        std::string token;
        std::chrono::steady_clock::time_point expiresAt;
    };
    JWTConfig config_;
    Duration refreshBefore_;
    std::shared_mutex mu_;
    std::map<std::string, CachedToken> cache_;
};

// Token-file mode: both files are read on every call, nothing is cached, so
// a token replaced by the sandbox is used from the next request on.
class FileTokenProvider {
public:
    FileTokenProvider(std::string tokenFilePath, std::string secretsFilePath);

    // The token file's content without surrounding white space.
    Result<std::string> getToken() const;
    // The secrets file's API key, else the token's access_key claim.
    Result<std::string> getApiKey() const;

private:
    std::string tokenFilePath_;
    std::string secretsFilePath_;
};

// The "models_providers_pindra_headers_x_api_key" member of a secrets file
// (a JSON object of strings); "" when absent.
Result<std::string> readAPIKeyFromFile(const std::string& path);

// The "access_key" claim of a JWT's payload; signature and times are not
// checked.
Result<std::string> extractAccessKeyFromJwt(std::string_view token);

// The two authentication headers of one request.
struct AuthHeaders {
    std::string token;   // sent as "Authorization: Bearer <Token>"
    std::string apiKey;  // sent as "x-api-key"
};

// Authentication as a configuration selects it: the token file when one is
// named, else self-signed tokens for the configured claims, with the keys
// from the configuration or else from the environment. Safe for concurrent use.
class PlatformAuth {
public:
    explicit PlatformAuth(const PlatformConfig& config);

    // The headers for the next request. Fails as "get file token: ...",
    // "get api key: ..." or "generate JWT token: ...".
    Result<AuthHeaders> headers() const;

    // The mode in use: exactly one of the two is set.
    JWTTokenManager* tokenManager() const { return tokenManager_.get(); }
    const FileTokenProvider* fileTokenProvider() const { return fileTokenProvider_.get(); }

private:
    std::unique_ptr<JWTTokenManager> tokenManager_;
    std::unique_ptr<FileTokenProvider> fileTokenProvider_;
    CustomClaims claims_;
};

// The base URL that platform authentication implies for a client that has
// none: the configured one, else the inner-API domain from the environment
// ("" when neither is set).
std::string platformBaseURL(const PlatformConfig& config);

}  // namespace pindra::httpclient
