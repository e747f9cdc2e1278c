#include "cmd/mem0_setup/get_credentials.h"

#include <cerrno>
#include <unistd.h>

#include "cmd/client.h"
#include "cmd/handlers.h"
#include "config/exit.h"
#include "httpclient/api.h"
#include "json/record.h"
#include "memory/credentials.h"
#include "types/mem0.h"
#include "util/log.h"

namespace pindra::cmd {

namespace mem0_setup {

std::string formatResult(const std::string& host, const std::string& apiKey) {
    return json::write(types::GetCredentialsResult{host, apiKey}, true) + "\n";
}

void outputResult(const std::string& host, const std::string& apiKey) {
    log::writeStdout(formatResult(host, apiKey));
}

void handleProvisionResponse(const config::Config&, int status, std::string_view body) {
    if (status == 200) {
        // The quota answer is shown as the service worded it.
        if (auto env = httpclient::decodeAPIResponse(body); env && env->StatusCode == memory::kQuotaExceededCode) {
            config::ExitWithError(1, env->ErrorMsg.empty() ? std::string(memory::kQuotaExceededMessage) : env->ErrorMsg,
                                  true);
        }
        types::ProvisionData r = memory::decodeProvisionBody(body);
        if (r.APIKey.empty()) config::ExitWithError(1, "服务返回成功但缺少 api_key", false);
        outputResult(r.Host, r.APIKey);
        return;
    }
    if (status == 401 || status == 403) {
        config::ExitWithError(1, "记忆服务鉴权失败，请联系管理员检查应用配置", true);
    }
    if (status < 500) {
        config::ExitWithErrorDetail(1, "未预期的响应 (HTTP " + std::to_string(status) + ")", std::string(body), false);
    }
    config::ExitWithError(1, "记忆服务暂不可用，请稍后重试", true);
}

}  // namespace mem0_setup

void runGetCredentials(const cli::Command& cmd, const std::vector<std::string>&) {
    CommandContext ctx = openCommand(cmd);
    httpclient::APIRequestConfig req;
    req.Method = "POST";
    req.Path = memory::provisionPath(ctx.cfg.AppID);
    httpclient::Outcome out = ctx.client->DoRawRequest(req);
    if (!out.response) {
        config::ExitWithError(1, "请求 memory-service 失败: " + (out.error ? out.error->text() : std::string()), true);
    }
    // An HttpError for a status >= 400 is set aside: the status decides. A
    // read failure is ignored: whatever arrived is the answer.
    mem0_setup::handleProvisionResponse(ctx.cfg, out.response->StatusCode, out.response->ReceivedBody());
    out.response->CloseBody();
}

}  // namespace pindra::cmd
