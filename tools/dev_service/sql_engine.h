#pragma once
// The database behind the data-service endpoints. One database (SQLite file
// or PostgreSQL schema) per app; created by init, looked up by the others.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsvc {

// Business codes answered inside the envelope.
inline constexpr const char* kCodeWorkspaceNotFound = "k_sv_000001";
inline constexpr const char* kCodeSyntax = "k_sv_1300001";
inline constexpr const char* kCodeExecution = "k_sv_1300002";
inline constexpr const char* kCodeUnavailable = "k_sv_1600001";

struct BusinessError {
    std::string code;
    std::string message;
};

struct StatementResult {
    std::string sqlType;                 // "SELECT", "DML" or "DDL"
    std::string data;                    // SELECT: JSON text of the row objects
    std::optional<std::int64_t> affectedRows;
    std::optional<std::int64_t> recordCount;
};

struct ExecOutcome {
    std::vector<StatementResult> results;
    std::optional<BusinessError> error;  // set: nothing of the request was kept
    // What the database said beside the results ("WARNING: there is no
    // transaction in progress"), for the request's log line.
    std::vector<std::string> notices;
};

template <typename T>
struct Answer {
    std::optional<T> value;
    std::optional<BusinessError> error;
};

class SqlEngine {
public:
    virtual ~SqlEngine() = default;
    virtual std::string name() const = 0;
    // Whether the database answers now; the reason when it does not.
    virtual std::optional<std::string> health() = 0;
    // InitDatabaseData; idempotent.
    virtual Answer<nlohmann::ordered_json> init(const std::string& app, const std::string& branch) = 0;
    virtual ExecOutcome execute(const std::string& app, const std::string& sql) = 0;
    // SchemaResponse (tables, views, materializedViews, enums, sequences).
    virtual Answer<nlohmann::ordered_json> schema(const std::string& app, const std::vector<std::string>& names) = 0;
    // Table name -> DDL text.
    virtual Answer<nlohmann::ordered_json> ddl(const std::string& app, const std::vector<std::string>& names) = 0;
};

// Shared helpers of the engines.
BusinessError workspaceNotFound(const std::string& app);
// Neither engine can take every byte string as it was sent: PostgreSQL's
// protocol ends a statement at a NUL, SQLite's parser stops there, and text
// that is not UTF-8 would be read as something else. Such SQL is refused
// whole, before anything runs; nullopt when it can go to the engine as sent.
std::optional<BusinessError> unsendableSql(const std::string& sql);
// Both engines' limit on the length of one request's SQL text (PostgreSQL's
// largest message and SQLite's default SQLITE_MAX_SQL_LENGTH are about 1 GB).
inline constexpr std::size_t kMaxSqlBytes = 1000000000;
// Upper-case first keyword of a statement, skipping blanks and comments.
std::string leadingKeyword(const std::string& sql);
bool isTransactionControl(const std::string& keyword);
// File/schema-safe stem unique per app: readable part plus a hash.
std::string appStem(const std::string& app);
// Row dump that never throws on bad UTF-8.
std::string dumpJson(const nlohmann::ordered_json& j);
nlohmann::ordered_json tableData(nlohmann::ordered_json list);  // {"data": list, "count": n}
bool wanted(const std::vector<std::string>& names, const std::string& table);

}  // namespace devsvc
