#pragma once
// The app identity and connection settings of one run.
#include <cstdint>
#include <string>

#include "json/record.h"
#include "util/error.h"

namespace pindra::config {

struct Config {
    std::string innerApiHost;
    std::string appId;
    int64_t tenantId = 0;
    std::string appEnv;
    std::string accessKey;
    std::string accessSecret;
    std::string canaryEnv;
    bool debug = false;
    std::string tokenFilePath;
    std::string secretsFilePath;

    // Reads TokenFilePath and fills AppID, TenantID, AppEnv, AccessKey.
    Result<> loadFromTokenFile();
};

struct JWTPayload {
    std::string appId;
    int64_t tenantId = 0;
    std::string appEnv;
    std::string accessKey;

    static constexpr auto jsonTable() {
        return json::table<JWTPayload>("jwtPayload", "config.jwtPayload", json::field("app_id", &JWTPayload::appId),
                                       json::field("tenant_id", &JWTPayload::tenantId),
                                       json::field("app_env", &JWTPayload::appEnv),
                                       json::field("access_key", &JWTPayload::accessKey));
    }
};

// Builds the run's Config from the environment; fails with a CommandFailure
// (exit 1 with a JSON error line) when no identity can be established.
Result<Config> load(const std::string& canaryEnv);

// The inner-API gateway URL built into this binary (used when
// FORCE_AUTHN_INNERAPI_DOMAIN is absent).
const char* builtinInnerAPIURL();
Result<JWTPayload> parseJWTPayload(const std::string& token);

struct XApiKey {
    std::string appID;
    int64_t tenantID = 0;
    std::string env;
};
XApiKey parseXApiKey(const std::string& key);

}  // namespace pindra::config
