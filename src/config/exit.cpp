#include "config/exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "util/log.h"

namespace pindra::config {

namespace {

// Code 1 marks a failure the caller may retry once.
struct Retry {
    bool retry;
    int maxRetry;
};
Retry retryable(int code) { return code == 1 ? Retry{true, 1} : Retry{false, 0}; }

[[noreturn]] void emitAndExit(const std::string& line, int status) {
    // Output already produced by the command must not be lost, but nothing
    // else of the program runs: no destructors, no atexit handlers.
    // A reader that went away must not turn the exit into a signal death.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    log::writeStderr(line + "\n");
    std::_Exit(status);
}

}  // namespace

std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing) {
    const Retry r = retryable(code);
    return json::write(CLIError{code, message, detail, userFacing, r.retry, r.maxRetry});
}

std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail) {
    return json::write(SQLError{statusCode, message, detail});
}

void ExitWithError(int code, const std::string& message, bool userFacing) {
    emitAndExit(cliErrorJSON(code, message, "", userFacing), code);
}

void ExitWithErrorDetail(int code, const std::string& message, const std::string& detail, bool userFacing) {
    emitAndExit(cliErrorJSON(code, message, detail, userFacing), code);
}

void ExitWithSQLError(int statusCode, const std::string& message) {
    emitAndExit(sqlErrorJSON(statusCode, message, ""), 1);
}

void ExitWithSQLErrorDetail(int statusCode, const std::string& message, const std::string& detail) {
    emitAndExit(sqlErrorJSON(statusCode, message, detail), 1);
}

}  // namespace pindra::config
