#pragma once
// Mem0 credentials of the app, provisioned and rotated by the data service.
#include <string>
#include <string_view>

#include "types/mem0.h"
#include "util/error.h"

namespace pindra::httpclient {
class APIClient;
}

namespace pindra::memory {

struct Credentials {
    std::string Host;    // Mem0 base URL exactly as the service returned it (may be empty)
    std::string APIKey;  // never empty in a returned record
};

inline constexpr const char* kProvisionPathFormat = "/v1/app/%s/stravik/memory/provision";
inline constexpr const char* kRotateKeyPathFormat = "/v1/app/%s/stravik/memory/rotateKey";
// The data service's answer when its quota of Mem0 provisionings is used up.
inline constexpr std::string_view kQuotaExceededCode = "k_sv_2000006";
inline constexpr std::string_view kQuotaExceededMessage = "mem0 开通名额已达上限，请稍后再试";

// The endpoint paths with the app ID inserted unchanged (no escaping).
std::string provisionPath(const std::string& appID);
std::string rotateKeyPath(const std::string& appID);

// POST provision (15 s): the existing credentials, or new ones on first use.
Result<Credentials> FetchCredentials(httpclient::APIClient& client, const std::string& appID);
// POST rotateKey (15 s): credentials with a new API key.
Result<Credentials> RotateAPIKey(httpclient::APIClient& client, const std::string& appID);

// Maps one answer (any status) to credentials or to the user-facing error.
Result<Credentials> parseProvisionResponse(int status, std::string_view body);

// Flat shape first; the envelope's data only when the flat shape gave no
// key. The returned record's APIKey may be empty.
types::ProvisionData decodeProvisionBody(std::string_view body);

}  // namespace pindra::memory
