// PLACEHOLDER until get-credentials lands: delete this file when it does.
#include "cmd/handlers.h"
#include "config/config.h"
#include "config/exit.h"

namespace pindra::cmd {
void runGetCredentials(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "mem0-setup get-credentials is not built yet", false); }
}  // namespace pindra::cmd
