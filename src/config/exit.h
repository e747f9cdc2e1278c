#pragma once
// The failure that ends a command, and the error records it prints. Code
// below the command handlers returns it inside an error value (toError);
// only the handlers in src/cmd/ raise it, and only the top of the program
// (cmd::Execute) catches it and turns it into the JSON error line on
// standard error and the exit status. Nothing raises it inside a libcurl
// callback or a worker thread.
#include <cstdint>
#include <string>
#include <utility>

#include "json/record.h"
#include "util/error.h"

namespace pindra::config {

// The failure that ends a command; also the payload of an error that should.
struct CommandFailure : ErrorDetail {
    enum class Kind { CLI, SQL };
    Kind kind = Kind::CLI;
    int code = 1;  // CLI: the record's code, which is also the exit status; SQL: statusCode
    std::string message;
    std::string detail;
    bool userFacing = false;  // CLI records only

    // The error record, without the line feed.
    std::string record() const;
    // CLI: the code; SQL: 1.
    int exitStatus() const;
    // An error value that carries this failure; its text is the message.
    Error toError() const;

    static CommandFailure cli(int code, std::string message, bool userFacing, std::string detail = "");
    static CommandFailure sql(int statusCode, std::string message, std::string detail = "");
};

// Ends the command with this failure (for command handlers only).
[[noreturn]] void raise(const CommandFailure& f);
// Ends the command with the failure an error carries; an error without one
// ends it as a CLI error with code 1 and the error's text.
[[noreturn]] void raise(const Error& e);

// The value of r, or the end of the command with its failure.
template <class T>
T orRaise(Result<T> r) {
    if (!r) raise(r.error());
    return std::move(r).value();
}
inline void orRaise(const Result<>& r) {
    if (!r) raise(r.error());
}

// The error records.
struct CLIError {
    int64_t code = 0;
    std::string message;
    std::string detail;
    bool userFacing = false;
    bool retry = false;
    int64_t maxRetry = 0;

    static constexpr auto jsonTable() {
        return json::table<CLIError>("CLIError", "config.CLIError", json::field("code", &CLIError::code),
                                     json::field("message", &CLIError::message),
                                     json::field("detail", &CLIError::detail, json::Omit::WhenEmpty),
                                     json::field("user_facing", &CLIError::userFacing),
                                     json::field("retry", &CLIError::retry),
                                     json::field("max_retry", &CLIError::maxRetry, json::Omit::WhenEmpty));
    }
};

struct SQLError {
    int64_t statusCode = 0;
    std::string message;
    std::string detail;

    static constexpr auto jsonTable() {
        return json::table<SQLError>("SQLError", "config.SQLError", json::field("statusCode", &SQLError::statusCode),
                                     json::field("message", &SQLError::message),
                                     json::field("detail", &SQLError::detail, json::Omit::WhenEmpty));
    }
};

// Ends the process for a failure: stdout flushed, the record and a line feed
// on standard error, the exit status; nothing else of the program runs.
[[noreturn]] void exitFor(const CommandFailure& f);

// The JSON lines themselves (without the line feed), for tests and reuse.
std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing);
std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail);

}  // namespace pindra::config
