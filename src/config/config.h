#pragma once
// The app identity and connection settings of one run.
#include <cstdint>
#include <string>

#include "json/record.h"
#include "util/error.h"

namespace pindra::config {

struct Config {
    std::string InnerAPIHost;
    std::string AppID;
    int64_t TenantID = 0;
    std::string AppEnv;
    std::string AccessKey;
    std::string AccessSecret;
    std::string CanaryEnv;
    bool Debug = false;
    std::string TokenFilePath;
    std::string SecretsFilePath;

    // Reads TokenFilePath and fills AppID, TenantID, AppEnv, AccessKey.
    Result<> loadFromTokenFile();
};

struct JWTPayload {
    std::string app_id;
    int64_t tenant_id = 0;
    std::string app_env;
    std::string access_key;

    static constexpr auto jsonTable() {
        return json::table<JWTPayload>("jwtPayload", "config.jwtPayload", json::field("app_id", &JWTPayload::app_id),
                                       json::field("tenant_id", &JWTPayload::tenant_id),
                                       json::field("app_env", &JWTPayload::app_env),
                                       json::field("access_key", &JWTPayload::access_key));
    }
};

// Builds the run's Config from the environment; fails with a CommandFailure
// (exit 1 with a JSON error line) when no identity can be established.
Result<Config> Load(const std::string& canaryEnv);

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
