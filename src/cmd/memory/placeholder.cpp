// PLACEHOLDER until the memory commands land: delete this file when they do.
#include "cmd/handlers.h"
#include "config/config.h"
#include "config/exit.h"

namespace pindra::cmd {
// Stands in for four memory handlers that share one shape: each passes the canary_env flag to
// config::Load, ignores what that returns, then hands ExitWithError code 1 and a message naming
// its own command. The positional arguments are left unnamed because no handler reads them.
void runAuth(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "memory auth is not built yet", false); }
void runMigrate(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "memory migrate is not built yet", false); }
void runSetup(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "memory setup is not built yet", false); }
void runRotate(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "memory rotate is not built yet", false); }
}  // namespace pindra::cmd
