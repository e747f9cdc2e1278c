/*
 * Produces the bearer token and API key sent with a request. PlatformAuth picks one of two sources
 * at construction: a FileTokenProvider that goes back to disk on every call, or a JWTTokenManager
 * that signs tokens with generateJwtToken and keeps them in a map under cacheKey.
 * PlatformAuth::headers then asks the chosen source and prefixes its error with the step that
 * failed. The cache is the one piece of state that changes after construction, and a shared mutex
 * guards it. Signing needs the crypto library, which is looked up at run time and may fail to
 * load.
 */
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
    std::string accessKey;

    static constexpr auto jsonTable() {
        return json::table<TokenAccessKey>("", "struct", json::field("access_key", &TokenAccessKey::accessKey));
    }
};
constexpr auto kDefaultRefreshBefore = std::chrono::minutes(5);

// Builds the token id from 16 random bytes written as lower-case hex. Hyphens go in before bytes
// 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping and 36 characters.
std::string newUUIDv4(const lib::Crypto& crypto) {
    unsigned char b[16];
    if (crypto.randBytes(b, sizeof b) != 1) {
        // Without a working random source no unique token id can be made;
        // stop rather than sign tokens with predictable ids.
        std::abort();
    }
    // Fixes the version nibble to 4 and the top two bits of byte 8 to binary 10, as a random UUID
    // requires: 0xab becomes 0x4b here, and 0xff becomes 0xbf on the next line. The other 122 bits
    // stay random.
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

// The identity, iss included, comes from claims; of config just the secret and the lifetime are
// used, so config.accessKey has no effect here.
Result<std::string> generateJwtToken(const JWTConfig& config, const CustomClaims& claims) {
    std::string loadError;
    const lib::Crypto* crypto = lib::crypto(loadError);
    if (crypto == nullptr) return Error("sign token: " + loadError);
    // Wall-clock seconds since the epoch, because iat, nbf and exp are compared by whoever
    // receives the token against its own clock.
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    int64_t lifetime = std::chrono::duration_cast<std::chrono::seconds>(config.expireTime).count();
    // The cast above drops fractions, so a lifetime under one second also arrives here as 0 and
    // gets the 30 minutes.
    if (lifetime <= 0) lifetime = 1800;

    std::string payloadJSON;
    json::Writer payload(payloadJSON);
    payload.beginObject().key("access_key").string(claims.accessKey);
    if (claims.tenantId) payload.key("tenant_id").integer(*claims.tenantId);
    if (!claims.userId.empty()) payload.key("user_id").string(claims.userId);
    if (!claims.appId.empty()) payload.key("app_id").string(claims.appId);
    if (!claims.appEnv.empty()) payload.key("app_env").string(claims.appEnv);
    if (!claims.sandboxId.empty()) payload.key("sandbox_id").string(claims.sandboxId);
    payload.key("iss").string(claims.accessKey);
    payload.key("iat").integer(now).key("nbf").integer(now).key("exp").integer(now + lifetime);
    payload.key("jti").string(newUUIDv4(*crypto)).endObject();

    static const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    // The signature covers exactly this text, and the same string is returned in front of it.
    // Building the payload a second time for the result would give a new jti and break the
    // signature.
    std::string signingInput = base64URLEncode(header) + "." + base64URLEncode(payloadJSON);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    static const unsigned char emptyKey[1] = {0};
    const void* key = config.secretKey.empty() ? static_cast<const void*>(emptyKey) : config.secretKey.data();
    if (crypto->hmac(crypto->evpSha256(), key, static_cast<int>(config.secretKey.size()),
                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
                     &macLen) == nullptr) {
        return Error("sign token: HMAC-SHA256 failed");
    }
    // The MAC is encoded as raw bytes, not as hex: the 32 bytes of SHA-256 become 43 characters.
    // macLen is needed because the buffer is sized for the largest digest.
    return signingInput + "." + base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

// ---- JWTTokenManager ----

JWTTokenManager::JWTTokenManager(JWTConfig config, Duration refreshBefore)
    : config_(std::move(config)), refreshBefore_(refreshBefore) {
    // Settles the lifetime before any token is made, so that exp inside the token and expiresAt in
    // the cache start from the same value. With both defaults a token is reused for about 25 of
    // its 30 minutes.
    if (config_.expireTime <= Duration::zero()) config_.expireTime = kDefaultTokenExpire;
    if (refreshBefore_ <= Duration::zero()) refreshBefore_ = kDefaultRefreshBefore;
}

// Must include every claim that ends up in the token, or one identity would be handed another's
// token. An absent tenant leaves its slot empty, so "AK::" and "AK:0:" keep it apart from tenant
// 0.
std::string JWTTokenManager::cacheKey(const CustomClaims& c) {
    return c.accessKey + ":" + (c.tenantId ? std::to_string(*c.tenantId) : std::string()) + ":" + c.userId + ":" +
           c.appId + ":" + c.appEnv + ":" + c.sandboxId;
}

// Looks up under the shared lock, signs with no lock held, then stores under the exclusive one.
// Threads that miss together each sign a token and the last store wins; the others still return
// their own valid token. A failed signing leaves the cache as it was.
Result<std::string> JWTTokenManager::getToken(const CustomClaims& claims) {
    std::string key = cacheKey(claims);
    {
        std::shared_lock lock(mu_);
        auto it = cache_.find(key);
        // The remaining life must exceed refreshBefore_, so the caller gets a token with time left
        // to travel and be checked. If refreshBefore_ is not below the lifetime, no entry passes
        // and every call signs.
        if (it != cache_.end() && it->second.expiresAt - std::chrono::steady_clock::now() > refreshBefore_) {
            return it->second.token;
        }
    }
    auto token = generateJwtToken(config_, claims);
    if (!token) return token.error();
    std::unique_lock lock(mu_);
    // Age is measured on the steady clock, so setting the system time neither prolongs nor
    // shortens an entry. Assignment replaces the older token for the same claims.
    cache_[key] = CachedToken{*token, std::chrono::steady_clock::now() +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              config_.expireTime)};
    return token;
}

// ---- FileTokenProvider ----

FileTokenProvider::FileTokenProvider(std::string tokenFilePath, std::string secretsFilePath)
    : tokenFilePath_(std::move(tokenFilePath)), secretsFilePath_(std::move(secretsFilePath)) {}

Result<std::string> FileTokenProvider::getToken() const {
    auto data = fs::readFile(tokenFilePath_);
    if (!data) return Error::wrap("read token file " + tokenFilePath_ + ": ", data.error());
    // A text file often ends in a newline, which must not get into a header value. A file of white
    // space alone counts as empty.
    std::string token = std::string(text::trimSpace(*data));
    if (token.empty()) return Error("token file " + tokenFilePath_ + " is empty");
    return token;
}

// The secrets file is optional in effect: if it is unreadable, malformed or lacks the key, its
// error is dropped and the token's own claim is used. Only a failure of that second way is
// reported.
Result<std::string> FileTokenProvider::getApiKey() const {
    if (!secretsFilePath_.empty()) {
        auto key = readAPIKeyFromFile(secretsFilePath_);
        if (key && !key->empty()) return key;
    }
    auto token = getToken();
    if (!token) return token.error();
    auto ak = extractAccessKeyFromJwt(*token);
    if (!ak) return Error::wrap("extract access_key from JWT: ", ak.error());
    return ak;
}

Result<std::string> readAPIKeyFromFile(const std::string& path) {
    auto data = fs::readFile(path);
    if (!data) return data.error();
    auto doc = json::Document::parse(*data);
    if (!doc) return doc.error();
    const json::Token& top = (*doc)[json::Document::root()].token;
    // A top-level null reads as an object without members, so it means "no key" and not an error.
    if (top.kind == json::Kind::Null) return std::string();
    if (top.kind != json::Kind::BeginObject) {
        return Error(std::string("json: cannot unmarshal ") + json::kindName(top) +
                     " into Go value of type map[string]string");
    }
    // Every value must be a text (or null); the key is the one named exactly.
    std::optional<Error> misfit;
    std::string key;
    std::string scratch;
    // The callback has no result to report failure with, so the first misfit is kept and returned
    // after the walk. One number or nested object under any name therefore rejects the whole file,
    // even when the key was found. If the name occurs more than once, the last one visited
    // decides, and a null there clears an earlier text.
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

Result<std::string> extractAccessKeyFromJwt(std::string_view token) {
    auto decoded = text::jwtPayload(token);
    // Tested ahead of the general case so that a text without the shape of a JWT gets its own
    // message, while other decoding failures keep their cause.
    if (!decoded && decoded.error().find<text::MalformedJWT>()) return Error("invalid JWT format");
    if (!decoded) return Error::wrap("decode JWT payload: ", decoded.error());
    TokenAccessKey claims;
    if (Result<> st = json::read(*decoded, claims); st.failed()) return Error::wrap("unmarshal JWT payload: ", st.error());
    // The field starts out empty, so a missing claim and an empty one end in the same error.
    if (claims.accessKey.empty()) return Error("access_key not found in JWT payload");
    return claims.accessKey;
}

namespace {

// The variable `name` names, or `fallback` when the name is empty; "" when
// it is not set.
std::string envNamedOr(const std::string& name, const char* fallback) {
    return envValue(name.empty() ? fallback : name.c_str());
}

}  // namespace

std::string platformBaseURL(const PlatformConfig& config) {
    if (!config.baseUrl.empty()) return config.baseUrl;
    return envNamedOr(config.domainEnv, "FORCE_AUTHN_INNERAPI_DOMAIN");
}

// In token-file mode the constructor returns early: keys, claims and their environment variables
// are not consulted. Otherwise the variables are read once, here, and later changes to them go
// unnoticed.
PlatformAuth::PlatformAuth(const PlatformConfig& config) {
    if (!config.tokenFilePath.empty()) {
        fileTokenProvider_ = std::make_unique<FileTokenProvider>(config.tokenFilePath, config.secretsFilePath);
        return;
    }
    claims_.accessKey = !config.accessKey.empty() ? config.accessKey
                                                  : envNamedOr(config.accessKeyEnv, "FORCE_AUTHN_ACCESS_KEY");
    std::string secretKey = !config.secretKey.empty() ? config.secretKey
                                                      : envNamedOr(config.secretKeyEnv, "FORCE_AUTHN_ACCESS_SECRET");
    if (config.defaultClaims) {
        claims_.tenantId = config.defaultClaims->tenantId;
        claims_.userId = config.defaultClaims->userId;
        claims_.appId = config.defaultClaims->appId;
        claims_.appEnv = config.defaultClaims->appEnv;
        claims_.sandboxId = config.defaultClaims->sandboxId;
    }
    Duration expire = config.expireTime > Duration::zero() ? config.expireTime : Duration(kDefaultTokenExpire);
    // refreshBefore is passed on unchecked because the manager's constructor replaces values <= 0.
    tokenManager_ = std::make_unique<JWTTokenManager>(JWTConfig{claims_.accessKey, std::move(secretKey), expire},
                                                      config.refreshBefore);
}

// Returns both values or an error, never one header alone. For signed tokens the API key is the
// same access key that the token carries as access_key and iss.
Result<AuthHeaders> PlatformAuth::headers() const {
    if (fileTokenProvider_) {
        auto token = fileTokenProvider_->getToken();
        if (!token) return Error::wrap("get file token: ", token.error());
        auto apiKey = fileTokenProvider_->getApiKey();
        if (!apiKey) return Error::wrap("get api key: ", apiKey.error());
        return AuthHeaders{std::move(token).value(), std::move(apiKey).value()};
    }
    auto token = tokenManager_->getToken(claims_);
    if (!token) return Error::wrap("generate JWT token: ", token.error());
    return AuthHeaders{std::move(token).value(), claims_.accessKey};
}

}  // namespace pindra::httpclient
