/*
 * Decides whether a request's bearer token and API key admit it to the app its URL names. check()
 * takes the token from the header, cuts it in three, decodes the two JSON parts, then tests
 * signature, time claims, key and app in that order, stopping at the first failure. Failures up to
 * the key give 401; a missing or different app gives 403. peekClaims() shares the decoding steps
 * but verifies nothing, so its result describes a caller without proving who it is.
 */
#include "auth.h"

#include <chrono>

#include "crypto.h"

namespace devsvc {

namespace {

// Clock skew tolerated on "exp" and "nbf".
constexpr std::int64_t kLeewaySeconds = 60;

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Parts {
    std::string header, payload, signature;  // as sent
};

// Exactly two dots are required: "a.b.c" splits, "a.b" and "a.b.c.d" give nullopt. Empty parts
// pass here; an empty header or payload fails later because it does not parse as JSON.
std::optional<Parts> split(const std::string& token) {
    auto a = token.find('.');
    if (a == std::string::npos) return std::nullopt;
    auto b = token.find('.', a + 1);
    if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return std::nullopt;
    return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

std::optional<nlohmann::json> decodeObject(const std::string& part) {
    auto raw = base64UrlDecode(part);
    if (!raw) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value. Arrays and bare
    // values are refused too, so callers can look up keys at once.
    auto j = nlohmann::json::parse(*raw, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::string bearerToken(const std::string& authorization) {
    static const std::string prefix = "Bearer ";
    // Seven characters or fewer leave no room for a token; the test also keeps the indexing below
    // in range.
    if (authorization.size() <= prefix.size()) return "";
    // The scheme is case-insensitive.
    for (std::size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return "";
    if (authorization[6] != ' ') return "";
    return authorization.substr(7);
}

// A missing claim and one of another type both give "", so a numeric app_id ends as "token names
// no app".
std::string stringClaim(const nlohmann::json& claims, const char* key) {
    auto it = claims.find(key);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Authenticator::Authenticator(std::string secret, bool acceptUnverified, std::vector<std::string> extraApiKeys)
    : secret_(std::move(secret)), acceptUnverified_(acceptUnverified), extraApiKeys_(std::move(extraApiKeys)) {}

AuthResult Authenticator::check(const std::string& authorization, const std::string& apiKey,
                                const std::string& pathApp) const {
    auto refuse = [](int status, std::string msg) {
        AuthResult r;
        r.status = status;
        r.message = std::move(msg);
        return r;
    };
    if (authorization.empty()) return refuse(401, "missing Authorization header");
    std::string token = bearerToken(authorization);
    if (token.empty()) return refuse(401, "Authorization is not a Bearer token");
    if (apiKey.empty()) return refuse(401, "missing x-api-key header");

    auto parts = split(token);
    if (!parts) return refuse(401, "malformed token");
    auto header = decodeObject(parts->header);
    auto claims = decodeObject(parts->payload);
    if (!header || !claims) return refuse(401, "malformed token");

    // acceptUnverified_ skips only the algorithm and signature tests; the time, key and app tests
    // below still apply.
    if (!acceptUnverified_) {
        // Only HS256 is issued; anything else ("none" above all) is refused.
        if (stringClaim(*header, "alg") != "HS256") return refuse(401, "unsupported token algorithm");
        auto sig = base64UrlDecode(parts->signature);
        // The signature covers the encoded text as sent. Encoding the parsed JSON again could
        // change spacing or key order and so the result.
        std::string expected = hmacSha256(secret_, parts->header + "." + parts->payload);
        if (!sig || !constantTimeEquals(*sig, expected)) return refuse(401, "invalid token signature");
    }

    std::int64_t now = nowSeconds();
    if (auto it = claims->find("exp"); it != claims->end()) {
        // With exp 1000 the token passes up to now = 1060 and is refused from 1061. An exp that is
        // not an integer counts as expired.
        if (!it->is_number_integer() || it->get<std::int64_t>() + kLeewaySeconds < now)
            return refuse(401, "token expired");
    }
    if (auto it = claims->find("nbf"); it != claims->end()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() - kLeewaySeconds > now)
            return refuse(401, "token not yet valid");
    }

    Identity id;
    id.accessKey = stringClaim(*claims, "access_key");
    id.appId = stringClaim(*claims, "app_id");
    // The tenant is optional: a missing or non-integer value leaves it unset and refuses nothing.
    if (auto it = claims->find("tenant_id"); it != claims->end() && it->is_number_integer())
        id.tenantId = it->get<std::int64_t>();

    // The key must equal the token's own access_key or one of the extra keys. An empty access_key
    // matches nothing.
    bool keyOk = !id.accessKey.empty() && constantTimeEquals(apiKey, id.accessKey);
    for (const auto& k : extraApiKeys_) keyOk = keyOk || constantTimeEquals(apiKey, k);
    if (!keyOk) return refuse(401, "x-api-key does not match the token");

    if (id.appId.empty()) return refuse(403, "token names no app");
    if (id.appId != pathApp) return refuse(403, "token is not valid for app " + pathApp);

    AuthResult r;
    r.identity = std::move(id);
    return r;
}

std::optional<nlohmann::json> Authenticator::peekClaims(const std::string& authorization) {
    std::string token = bearerToken(authorization);
    if (token.empty()) return std::nullopt;
    auto parts = split(token);
    if (!parts) return std::nullopt;
    return decodeObject(parts->payload);
}

}  // namespace devsvc
