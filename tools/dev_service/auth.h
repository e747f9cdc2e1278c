#pragma once
// Identity checks of inner-API calls: "Authorization: Bearer <JWT>" signed
// with HS256 under the access secret, plus a matching "x-api-key".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsvc {

struct Identity {
    std::string appId;
    std::string accessKey;
    std::optional<std::int64_t> tenantId;
};

struct AuthResult {
    int status = 200;          // 200 when accepted, else 401 or 403
    std::string message;       // why it was refused
    Identity identity;
    bool ok() const { return status == 200; }
};

class Authenticator {
public:
    Authenticator(std::string secret, bool acceptUnverified, std::vector<std::string> extraApiKeys);

    // pathApp: the app named by the URL; the token must be issued for it.
    AuthResult check(const std::string& authorization, const std::string& apiKey,
                     const std::string& pathApp) const;

    // Decoded payload of a bearer token, for the request journal (never the token itself).
    static std::optional<nlohmann::json> peekClaims(const std::string& authorization);

private:
    std::string secret_;
    bool acceptUnverified_;
    std::vector<std::string> extraApiKeys_;
};

}  // namespace devsvc
