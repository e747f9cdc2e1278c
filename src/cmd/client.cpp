/*
 * Copies the loaded configuration into an API client and bundles both for a command handler.
 * openCommand reads the flags, loads the configuration and passes it to newAPIClient.
 */
#include "cmd/client.h"

#include "config/exit.h"

namespace pindra::cmd {

std::unique_ptr<httpclient::APIClient> newAPIClient(const config::Config& cfg) {
    httpclient::APIClientConfig c;
    c.baseUrl = cfg.innerApiHost;
    c.accessKey = cfg.accessKey;
    c.secretKey = cfg.accessSecret;
    c.appId = cfg.appId;
    c.tenantId = cfg.tenantId;
    c.canaryEnv = cfg.canaryEnv;
    c.debug = cfg.debug;
    c.tokenFilePath = cfg.tokenFilePath;
    c.secretsFilePath = cfg.secretsFilePath;
    return httpclient::newApiClient(c);
}

CommandContext openCommand(const cli::Command& cmd) {
    std::string canaryEnv = cmd.flagString("canary_env");
    bool debug = cmd.flagBool("debug");
    CommandContext ctx;
    ctx.cfg = config::orRaise(config::load(canaryEnv));
    // Set before the client is built, since newAPIClient copies cfg.debug. The flag replaces
    // whatever load put there.
    ctx.cfg.debug = debug;
    ctx.client = newAPIClient(ctx.cfg);
    return ctx;
}

}  // namespace pindra::cmd
