#pragma once
// The one construction of the inner-API client shared by all command groups,
// and the opening every handler runs: flags, configuration, client.
#include <memory>

#include "cli/command.h"
#include "config/config.h"
#include "httpclient/api.h"

namespace pindra::cmd {

// APIClient from the run's configuration: base URL, keys, app and tenant
// claims, canary environment, debug and the sandbox file paths. Time limit,
// extra headers and query parameters keep the client's defaults.
std::unique_ptr<httpclient::APIClient> newAPIClient(const config::Config& cfg);

struct CommandContext {
    config::Config cfg;
    std::unique_ptr<httpclient::APIClient> client;
};

// Reads --canary_env and --debug, loads the configuration (raising its
// failure), sets Debug and builds the client.
CommandContext openCommand(const cli::Command& cmd);

}  // namespace pindra::cmd
