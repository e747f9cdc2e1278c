#pragma once
// The db commands: one request to the data service each, failures mapped to
// SQL error records (a CommandFailure inside the error) that the handlers
// raise.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "httpclient/api.h"
#include "types/db.h"

namespace pindra::cmd::db {

// Each operation sends one request and returns the decoded data, or the
// SQL error record.
Result<std::vector<types::SQLExecuteResult>> runSql(const config::Config& cfg, httpclient::APIClient& client,
                                                    const std::string& sql);
Result<types::InitDatabaseData> runInit(const config::Config& cfg, httpclient::APIClient& client);
Result<types::GetSchemaData> runSchema(const config::Config& cfg, httpclient::APIClient& client,
                                       const std::vector<std::string>& names);
Result<types::GetSchemaDDLData> runSchemaDdl(const config::Config& cfg, httpclient::APIClient& client,
                                             const std::vector<std::string>& names);

// GET of the schema endpoint in the given format ("schema" or "ddl"); data
// is decoded through `decode`.
Result<> callSchemaAPI(const config::Config& cfg, httpclient::APIClient& client, const std::vector<std::string>& names,
                   const std::string& format, const httpclient::DataDecoder& decode);

// How a business status code maps to an SQL error exit.
struct Failure {
    int statusCode;
    std::string message;
};
// Codes "0" and "" mean success and are not classified.
bool isSuccessCode(std::string_view code);
Failure classifySQLFailure(std::string_view code, std::string_view errorMsg);
Failure classifyInitFailure(std::string_view code);
Failure classifySchemaFailure(std::string_view code, std::string_view errorMsg);
// "[code] message"
std::string failureDetail(std::string_view code, std::string_view errorMsg);

// The SQL text of `db sql` from its arguments, or else from standard input
// (read to its end and trimmed). The SQL error record when it cannot be read
// or is empty.
Result<std::string> readSQL(const std::vector<std::string>& args, int stdinFd = 0);

}  // namespace pindra::cmd::db
