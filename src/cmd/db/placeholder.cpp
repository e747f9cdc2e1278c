// PLACEHOLDER until the db commands land: delete this file when they do.
#include "cmd/handlers.h"
#include "config/config.h"
#include "config/exit.h"

namespace pindra::cmd {
void runDBSQL(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "db sql is not built yet", false); }
void runDBInit(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "db init is not built yet", false); }
void runDBSchema(const cli::Command& cmd, const std::vector<std::string>&) { config::Load(cmd.flagString("canary_env")); config::ExitWithError(1, "db schema is not built yet", false); }
}  // namespace pindra::cmd
