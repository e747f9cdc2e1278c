// PLACEHOLDER until the db commands land: delete this file when they do.
#include "cmd/handlers.h"
#include "config/exit.h"

namespace pindra::cmd {
void runDBSQL(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "db sql is not built yet", false); }
void runDBInit(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "db init is not built yet", false); }
void runDBSchema(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "db schema is not built yet", false); }
}  // namespace pindra::cmd
