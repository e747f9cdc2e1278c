#include "cmd/client.h"

#include "config/exit.h"

namespace pindra::cmd {

std::unique_ptr<httpclient::APIClient> newAPIClient(const config::Config& cfg) {
    httpclient::APIClientConfig c;
    c.BaseURL = cfg.InnerAPIHost;
    c.AccessKey = cfg.AccessKey;
    c.SecretKey = cfg.AccessSecret;
    c.AppID = cfg.AppID;
    c.TenantID = cfg.TenantID;
    c.CanaryEnv = cfg.CanaryEnv;
    c.Debug = cfg.Debug;
    c.TokenFilePath = cfg.TokenFilePath;
    c.SecretsFilePath = cfg.SecretsFilePath;
    return httpclient::NewAPIClient(c);
}

CommandContext openCommand(const cli::Command& cmd) {
    std::string canaryEnv = cmd.flagString("canary_env");
    bool debug = cmd.flagBool("debug");
    CommandContext ctx;
    ctx.cfg = config::orRaise(config::Load(canaryEnv));
    ctx.cfg.Debug = debug;
    ctx.client = newAPIClient(ctx.cfg);
    return ctx;
}

}  // namespace pindra::cmd
