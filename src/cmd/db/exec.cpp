// db sql: the SQL from the arguments or standard input, one request, the
// rendered results on standard output.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "cmd/client.h"
#include "cmd/db/db.h"
#include "cmd/handlers.h"
#include "config/exit.h"
#include "formatter/formatter.h"
#include "text/strings.h"
#include "log/log.h"
#include "fs/fs.h"

namespace pindra::cmd {

namespace db {

Result<std::string> readSQL(const std::vector<std::string>& args, int stdinFd) {
    if (!args.empty()) {
        std::string sql = args[0];
        for (size_t i = 1; i < args.size(); ++i) {
            sql.push_back(' ');
            sql += args[i];
        }
        return sql;
    }
    std::string input;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(stdinFd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A caller may hand over a non-blocking pipe: wait for data.
                struct pollfd p {stdinFd, POLLIN, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return config::CommandFailure::sql(1, "读取 stdin 失败: read /dev/stdin: " + fs::errnoText(errno)).toError();
        }
        input.append(buf, static_cast<size_t>(n));
    }
    std::string_view sql = text::trimSpace(input);
    if (sql.empty()) return config::CommandFailure::sql(1, "stdin 输入为空，未提供 SQL 语句").toError();
    return std::string(sql);
}

}  // namespace db

void runDBSQL(const cli::Command& cmd, const std::vector<std::string>& args) {
    // An empty input is reported before the configuration is looked at.
    std::string sql = config::orRaise(db::readSQL(args));
    CommandContext ctx = openCommand(cmd);
    std::vector<types::SQLExecuteResult> results = config::orRaise(db::runSql(ctx.cfg, *ctx.client, sql));
    const bool asJSON = cmd.flagBool("json");
    // Large results go out in pieces as they are rendered.
    formatter::Output out(log::writeStdout);
    formatter::format(results, asJSON, out);
}

}  // namespace pindra::cmd
