// PLACEHOLDER until the memory commands land: delete this file when they do.
#include "cmd/handlers.h"
#include "config/exit.h"

namespace pindra::cmd {
void runAuth(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "memory auth is not built yet", false); }
void runMigrate(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "memory migrate is not built yet", false); }
void runSetup(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "memory setup is not built yet", false); }
void runRotate(const cli::Command&, const std::vector<std::string>&) { config::ExitWithError(1, "memory rotate is not built yet", false); }
}  // namespace pindra::cmd
