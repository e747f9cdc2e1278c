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
    std::string host;    // Mem0 base URL exactly as the service returned it (may be empty)
    std::string apiKey;  // never empty in a returned record
};

// The data service's answer when its quota of Mem0 provisionings is used up.
inline constexpr std::string_view kQuotaExceededCode = "k_sv_2000006";
inline constexpr std::string_view kQuotaExceededMessage = "mem0 开通名额已达上限，请稍后再试";
// How the answers that grant nothing are worded.
inline constexpr std::string_view kAuthFailedMessage = "记忆服务鉴权失败，请联系管理员检查应用配置";
inline constexpr std::string_view kUnavailableMessage = "记忆服务暂不可用，请稍后重试";
inline constexpr std::string_view kNoKeyMessage = "服务返回成功但缺少 api_key";
// "未预期的响应 (HTTP %d)"
std::string unexpectedStatusMessage(int status);

// POST provision (15 s): the existing credentials, or new ones on first use.
Result<Credentials> fetchCredentials(httpclient::APIClient& client, const std::string& appID);
// POST rotateKey (15 s): credentials with a new API key.
Result<Credentials> rotateApiKey(httpclient::APIClient& client, const std::string& appID);

// What one provisioning answer (any status) says; callers word it.
struct ProvisionAnswer {
    enum class Kind { Granted, AuthFailed, Unavailable, Unexpected, QuotaExceeded, NoKey };
    Kind kind = Kind::Unexpected;
    Credentials creds;         // Granted
    std::string quotaMessage;  // QuotaExceeded: the service's error_msg, else kQuotaExceededMessage
};
// 401 and 403: AuthFailed; 500 and above: Unavailable; any other status but
// 200: Unexpected; 200: the quota answer, which wins even when the body also
// carries a key, else the credentials, or NoKey when there is no key.
ProvisionAnswer readProvisionAnswer(int status, std::string_view body);

// Maps one answer to credentials or to the user-facing error.
Result<Credentials> parseProvisionResponse(int status, std::string_view body);

// Flat shape first; the envelope's data only when the flat shape gave no
// key. The returned record's APIKey may be empty.
types::ProvisionData decodeProvisionBody(std::string_view body);

}  // namespace pindra::memory
