#pragma once
// The uniform error exits: one JSON line on stderr, then the process ends.
#include <cstdint>
#include <string>

#include "json/record.h"

namespace pindra::config {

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

// The JSON lines themselves (without the line feed), for tests and reuse.
std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing);
std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail);

}  // namespace pindra::config
