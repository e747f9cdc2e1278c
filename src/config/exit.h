#pragma once
// The uniform error exits. They raise one typed failure, which only the top
// of the program (cmd::Execute) turns into the JSON error line on standard
// error and the exit status: code below it can be called and checked in
// process. Nothing raises it inside a libcurl callback or a worker thread.
#include <cstdint>
#include <string>

#include "json/record.h"

namespace pindra::config {

// The failure that ends a command.
struct CommandFailure {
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
};

[[noreturn]] void ExitWithError(int code, const std::string& message, bool userFacing);
[[noreturn]] void ExitWithErrorDetail(int code, const std::string& message, const std::string& detail,
                                      bool userFacing);
[[noreturn]] void ExitWithSQLError(int statusCode, const std::string& message);
[[noreturn]] void ExitWithSQLErrorDetail(int statusCode, const std::string& message, const std::string& detail);

// The error records.
struct CLIError {
    int64_t Code = 0;
    std::string Message;
    std::string Detail;
    bool UserFacing = false;
    bool Retry = false;
    int64_t MaxRetry = 0;

    static constexpr auto jsonTable() {
        return json::table<CLIError>("CLIError", "config.CLIError", json::field("code", &CLIError::Code),
                                     json::field("message", &CLIError::Message),
                                     json::field("detail", &CLIError::Detail, json::Omit::WhenEmpty),
                                     json::field("user_facing", &CLIError::UserFacing),
                                     json::field("retry", &CLIError::Retry),
                                     json::field("max_retry", &CLIError::MaxRetry, json::Omit::WhenEmpty));
    }
};

struct SQLError {
    int64_t StatusCode = 0;
    std::string Message;
    std::string Detail;

    static constexpr auto jsonTable() {
        return json::table<SQLError>("SQLError", "config.SQLError", json::field("statusCode", &SQLError::StatusCode),
                                     json::field("message", &SQLError::Message),
                                     json::field("detail", &SQLError::Detail, json::Omit::WhenEmpty));
    }
};

// Ends the process for a failure: stdout flushed, the record and a line feed
// on standard error, the exit status; nothing else of the program runs.
[[noreturn]] void exitFor(const CommandFailure& f);

// The JSON lines themselves (without the line feed), for tests and reuse.
std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing);
std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail);

}  // namespace pindra::config
