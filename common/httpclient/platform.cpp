#include "httpclient/platform.h"

#include <mutex>

#include "httpclient/shared_lib.h"
#include "json/record.h"
#include "json/strings.h"
#include "text/base64.h"
#include "text/strings.h"
#include "util/env.h"
#include "fs/fs.h"

namespace pindra::httpclient {
namespace {

constexpr std::string_view kSecretsAPIKey = "models_providers_pindra_headers_x_api_key";

// The one claim read back from a sandbox token.
struct TokenAccessKey {
    std::string AccessKey;

    static constexpr auto jsonTable() {
        return json::table<TokenAccessKey>("", "struct", json::field("access_key", &TokenAccessKey::AccessKey));
    }
};
constexpr auto kDefaultRefreshBefore = std::chrono::minutes(5);

std::string newUUIDv4(const lib::Crypto& crypto) {
    unsigned char b[16];
    if (crypto.rand_bytes(b, sizeof b) != 1) {
        // Without a working random source no unique token id can be made;
        // stop rather than sign tokens with predictable ids.
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

}  // namespace

std::string base64URLEncode(std::string_view bytes) { return text::base64RawURLEncode(bytes); }

Result<std::string> GenerateJWTToken(const JWTConfig& config, const CustomClaims& claims) {
    std::string loadError;
    const lib::Crypto* crypto = lib::crypto(loadError);
    if (crypto == nullptr) return Error("sign token: " + loadError);
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    int64_t lifetime = std::chrono::duration_cast<std::chrono::seconds>(config.ExpireTime).count();
    if (lifetime <= 0) lifetime = 1800;

    std::string payloadJSON;
    json::Writer payload(payloadJSON);
    payload.beginObject().key("access_key").string(claims.AccessKey);
    if (claims.TenantID) payload.key("tenant_id").integer(*claims.TenantID);
    if (!claims.UserID.empty()) payload.key("user_id").string(claims.UserID);
    if (!claims.AppID.empty()) payload.key("app_id").string(claims.AppID);
    if (!claims.AppEnv.empty()) payload.key("app_env").string(claims.AppEnv);
    if (!claims.SandboxID.empty()) payload.key("sandbox_id").string(claims.SandboxID);
    payload.key("iss").string(claims.AccessKey);
    payload.key("iat").integer(now).key("nbf").integer(now).key("exp").integer(now + lifetime);
    payload.key("jti").string(newUUIDv4(*crypto)).endObject();

    static const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    std::string signingInput = base64URLEncode(header) + "." + base64URLEncode(payloadJSON);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    static const unsigned char emptyKey[1] = {0};
    const void* key = config.SecretKey.empty() ? static_cast<const void*>(emptyKey) : config.SecretKey.data();
    if (crypto->hmac(crypto->evp_sha256(), key, static_cast<int>(config.SecretKey.size()),
                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
                     &macLen) == nullptr) {
        return Error("sign token: HMAC-SHA256 failed");
    }
    return signingInput + "." + base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

// ---- JWTTokenManager ----

JWTTokenManager::JWTTokenManager(JWTConfig config, Duration refreshBefore)
    : config_(std::move(config)), refreshBefore_(refreshBefore) {
    if (config_.ExpireTime <= Duration::zero()) config_.ExpireTime = kDefaultTokenExpire;
    if (refreshBefore_ <= Duration::zero()) refreshBefore_ = kDefaultRefreshBefore;
}

std::string JWTTokenManager::cacheKey(const CustomClaims& c) {
    return c.AccessKey + ":" + (c.TenantID ? std::to_string(*c.TenantID) : std::string()) + ":" + c.UserID + ":" +
           c.AppID + ":" + c.AppEnv + ":" + c.SandboxID;
}

Result<std::string> JWTTokenManager::GetToken(const CustomClaims& claims) {
    std::string key = cacheKey(claims);
    {
        std::shared_lock lock(mu_);
        auto it = cache_.find(key);
        if (it != cache_.end() && it->second.expiresAt - std::chrono::steady_clock::now() > refreshBefore_) {
            return it->second.token;
        }
    }
    auto token = GenerateJWTToken(config_, claims);
    if (!token) return token.error();
    std::unique_lock lock(mu_);
    cache_[key] = cachedToken{*token, std::chrono::steady_clock::now() +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              config_.ExpireTime)};
    return token;
}

// ---- FileTokenProvider ----

FileTokenProvider::FileTokenProvider(std::string tokenFilePath, std::string secretsFilePath)
    : tokenFilePath_(std::move(tokenFilePath)), secretsFilePath_(std::move(secretsFilePath)) {}

Result<std::string> FileTokenProvider::GetToken() const {
    auto data = fs::readFile(tokenFilePath_);
    if (!data) return Error::wrap("read token file " + tokenFilePath_ + ": ", data.error());
    std::string token = std::string(text::trimSpace(*data));
    if (token.empty()) return Error("token file " + tokenFilePath_ + " is empty");
    return token;
}

Result<std::string> FileTokenProvider::GetAPIKey() const {
    if (!secretsFilePath_.empty()) {
        auto key = readAPIKeyFromFile(secretsFilePath_);
        if (key && !key->empty()) return key;
    }
    auto token = GetToken();
    if (!token) return token.error();
    auto ak = ExtractAccessKeyFromJWT(*token);
    if (!ak) return Error::wrap("extract access_key from JWT: ", ak.error());
    return ak;
}

Result<std::string> readAPIKeyFromFile(const std::string& path) {
    auto data = fs::readFile(path);
    if (!data) return data.error();
    auto doc = json::Document::parse(*data);
    if (!doc) return doc.error();
    const json::Token& top = (*doc)[json::Document::root()].token;
    if (top.kind == json::Kind::Null) return std::string();
    if (top.kind != json::Kind::BeginObject) {
        return Error(std::string("json: cannot unmarshal ") + json::kindName(top) +
                     " into Go value of type map[string]string");
    }
    // Every value must be a text (or null); the key is the one named exactly.
    std::optional<Error> misfit;
    std::string key;
    std::string scratch;
    doc->forEachMember(json::Document::root(), [&](const json::Token& name, json::Document::Index v) {
        const json::Token& value = (*doc)[v].token;
        if (value.kind == json::Kind::Null) {
            if (json::valueOf(name, scratch) == kSecretsAPIKey) key.clear();
            return;
        }
        if (value.kind != json::Kind::String) {
            if (!misfit) {
                misfit = Error(std::string("json: cannot unmarshal ") + json::kindName(value) +
                               " into Go value of type string");
            }
            return;
        }
        if (json::valueOf(name, scratch) == kSecretsAPIKey) key = json::decoded(value);
    });
    if (misfit) return *misfit;
    return key;
}

Result<std::string> ExtractAccessKeyFromJWT(std::string_view token) {
    auto decoded = text::jwtPayload(token);
    if (!decoded && decoded.error().find<text::MalformedJWT>()) return Error("invalid JWT format");
    if (!decoded) return Error::wrap("decode JWT payload: ", decoded.error());
    TokenAccessKey claims;
    if (Result<> st = json::read(*decoded, claims); st.failed()) return Error::wrap("unmarshal JWT payload: ", st.error());
    if (claims.AccessKey.empty()) return Error("access_key not found in JWT payload");
    return claims.AccessKey;
}

namespace {

// The variable `name` names, or `fallback` when the name is empty; "" when
// it is not set.
std::string envNamedOr(const std::string& name, const char* fallback) {
    return envValue(name.empty() ? fallback : name.c_str());
}

}  // namespace

std::string platformBaseURL(const PlatformConfig& config) {
    if (!config.BaseURL.empty()) return config.BaseURL;
    return envNamedOr(config.DomainEnv, "FORCE_AUTHN_INNERAPI_DOMAIN");
}

PlatformAuth::PlatformAuth(const PlatformConfig& config) {
    if (!config.TokenFilePath.empty()) {
        fileTokenProvider_ = std::make_unique<FileTokenProvider>(config.TokenFilePath, config.SecretsFilePath);
        return;
    }
    claims_.AccessKey = !config.AccessKey.empty() ? config.AccessKey
                                                  : envNamedOr(config.AccessKeyEnv, "FORCE_AUTHN_ACCESS_KEY");
    std::string secretKey = !config.SecretKey.empty() ? config.SecretKey
                                                      : envNamedOr(config.SecretKeyEnv, "FORCE_AUTHN_ACCESS_SECRET");
    if (config.DefaultClaims) {
        claims_.TenantID = config.DefaultClaims->TenantID;
        claims_.UserID = config.DefaultClaims->UserID;
        claims_.AppID = config.DefaultClaims->AppID;
        claims_.AppEnv = config.DefaultClaims->AppEnv;
        claims_.SandboxID = config.DefaultClaims->SandboxID;
    }
    Duration expire = config.ExpireTime > Duration::zero() ? config.ExpireTime : Duration(kDefaultTokenExpire);
    tokenManager_ = std::make_unique<JWTTokenManager>(JWTConfig{claims_.AccessKey, std::move(secretKey), expire},
                                                      config.RefreshBefore);
}

Result<AuthHeaders> PlatformAuth::headers() const {
    if (fileTokenProvider_) {
        auto token = fileTokenProvider_->GetToken();
        if (!token) return Error::wrap("get file token: ", token.error());
        auto apiKey = fileTokenProvider_->GetAPIKey();
        if (!apiKey) return Error::wrap("get api key: ", apiKey.error());
        return AuthHeaders{std::move(token).value(), std::move(apiKey).value()};
    }
    auto token = tokenManager_->GetToken(claims_);
    if (!token) return Error::wrap("generate JWT token: ", token.error());
    return AuthHeaders{std::move(token).value(), claims_.AccessKey};
}

}  // namespace pindra::httpclient
