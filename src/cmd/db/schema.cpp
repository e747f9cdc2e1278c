// db schema: DDL of the named tables (all when none), or their structure as JSON.
#include "cmd/client.h"
#include "cmd/db/db.h"
#include "cmd/handlers.h"
#include "config/exit.h"
#include "formatter/formatter.h"
#include "log/log.h"

namespace pindra::cmd {

void runDBSchema(const cli::Command& cmd, const std::vector<std::string>& args) {
    CommandContext ctx = openCommand(cmd);
    if (cmd.flagBool("json")) {
        types::GetSchemaData data = config::orRaise(db::runSchema(ctx.cfg, *ctx.client, args));
        log::writeStdout(formatter::formatSchemaJson(data, args));
        return;
    }
    types::GetSchemaDDLData data = config::orRaise(db::runSchemaDdl(ctx.cfg, *ctx.client, args));
    log::writeStdout(formatter::formatDdl(data.ddl, args));
}

}  // namespace pindra::cmd
