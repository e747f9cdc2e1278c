// db init: prepares the app's database (the service makes this idempotent).
#include "cmd/client.h"
#include "cmd/db/db.h"
#include "cmd/handlers.h"
#include "config/exit.h"
#include "log/log.h"

namespace pindra::cmd {

void runDBInit(const cli::Command& cmd, const std::vector<std::string>&) {
    CommandContext ctx = openCommand(cmd);
    config::orRaise(db::runInit(ctx.cfg, *ctx.client));
    log::writeStdout("Database initialized.\n");
}

}  // namespace pindra::cmd
