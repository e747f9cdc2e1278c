/*
 * Looks up the service recorded for a data directory and prints shell lines that point a client at
 * it. Options are parsed first, then the runtime info is read, then its pid is checked, and
 * exports are printed only when all three succeed. The exit status is 0 for exports or help, 1
 * when no service runs there and 2 for bad options.
 */
#include "env_command.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "data_dir.h"
#include "options.h"
#include "log/log.h"

namespace devsvc {

namespace {

// A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Signal 0 checks for the process without sending anything; EPERM means it exists under another
// user. Zero and negative pids address process groups, hence the first test.
bool processExists(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

int runEnvCommand(int argc, char** argv) {
    std::string err;
    bool help = false;
    auto opts = parseEnvOptions(argc, argv, err, help);
    if (help) {
        std::cout << envUsage();
        return 0;
    }
    if (!opts) {
        pindra::log::line("pindra-dev-service env: " + err);
        pindra::log::writeStderr(envUsage());
        return 2;
    }
    // Made absolute because the printed path must still hold after the shell changes directory.
    std::string dir = std::filesystem::absolute(opts->dataDir.empty() ? defaultDataDir() : opts->dataDir).string();
    auto info = readRuntimeInfo(dir);
    // A missing pid becomes 0, which processExists rejects, so it counts as no running service.
    long pid = info ? info->value("pid", 0L) : 0;
    if (!info || !processExists(pid)) {
        pindra::log::line("pindra-dev-service env: no service is running on " + dir +
                          " (start one first: pindra-dev-service --data-dir " + dir + ")");
        return 1;
    }
    // The access-key pair: pindra-data-cli signs its own tokens with it, as
    // it does when the sandbox's token file is absent.
    std::cout << "# pindra-dev-service pid " << pid << " (engine " << info->value("engine", "?") << "), app "
              << opts->app << "\n"
              << "export FORCE_AUTHN_INNERAPI_DOMAIN=" << shellQuote(info->value("url", "")) << "\n"
              << "export FORCE_AUTHN_ACCESS_KEY=" << shellQuote("1_" + opts->app + "_dev") << "\n"
              << "export FORCE_AUTHN_ACCESS_SECRET=" << shellQuote(info->value("accessSecret", "")) << "\n"
              << "# no sandbox token file here: the access-key pair above is used\n"
              << "export FORCE_TOKEN_FILE_PATH=" << shellQuote(dir + "/no-token-file") << "\n"
              << "unset FORCE_SECRETS_FILE_PATH FORCE_DB_BRANCH\n";
    return 0;
}

}  // namespace devsvc
