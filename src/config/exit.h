#pragma once
// The uniform error exits: one JSON line on stderr, then the process ends.
#include <string>

namespace pindra::config {

[[noreturn]] void ExitWithError(int code, const std::string& message, bool userFacing);
[[noreturn]] void ExitWithErrorDetail(int code, const std::string& message, const std::string& detail,
                                      bool userFacing);
[[noreturn]] void ExitWithSQLError(int statusCode, const std::string& message);
[[noreturn]] void ExitWithSQLErrorDetail(int statusCode, const std::string& message, const std::string& detail);

// The JSON lines themselves (without the line feed), for tests and reuse.
std::string cliErrorJSON(int code, const std::string& message, const std::string& detail, bool userFacing);
std::string sqlErrorJSON(int statusCode, const std::string& message, const std::string& detail);

}  // namespace pindra::config
