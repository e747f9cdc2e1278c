#include "config/exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "log/log.h"

namespace pindra::config {

namespace {

// Code 1 marks a failure the caller may retry once.
struct Retry {
    bool retry;
    int maxRetry;
};
Retry retryable(int code) { return code == 1 ? Retry{true, 1} : Retry{false, 0}; }

}  // namespace

std::string CommandFailure::record() const {
    return kind == Kind::SQL ? sqlErrorJSON(code, message, detail) : cliErrorJSON(code, message, detail, userFacing);
}

int CommandFailure::exitStatus() const { return kind == Kind::SQL ? 1 : code; }

void exitFor(const CommandFailure& f) {
    // Output already produced by the command must not be lost, but nothing
    // else of the program runs: no destructors, no atexit handlers.
    // A reader that went away must not turn the exit into a signal death.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    log::writeStderr(f.record() + "\n");
    std::_Exit(f.exitStatus());
}

std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing) {
    const Retry r = retryable(code);
    return json::write(CLIError{code, message, detail, userFacing, r.retry, r.maxRetry});
}

std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail) {
    return json::write(SQLError{statusCode, message, detail});
}

Error CommandFailure::toError() const { return Error(message, std::make_shared<CommandFailure>(*this)); }

CommandFailure CommandFailure::cli(int code, std::string message, bool userFacing, std::string detail) {
    CommandFailure f;
    f.kind = Kind::CLI;
    f.code = code;
    f.message = std::move(message);
    f.detail = std::move(detail);
    f.userFacing = userFacing;
    return f;
}

CommandFailure CommandFailure::sql(int statusCode, std::string message, std::string detail) {
    CommandFailure f;
    f.kind = Kind::SQL;
    f.code = statusCode;
    f.message = std::move(message);
    f.detail = std::move(detail);
    return f;
}

void raise(const CommandFailure& f) { throw f; }

void raise(const Error& e) {
    if (const CommandFailure* f = e.find<CommandFailure>()) raise(*f);
    raise(CommandFailure::cli(1, e.text(), false));
}

}  // namespace pindra::config
