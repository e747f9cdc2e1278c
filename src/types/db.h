#pragma once
// Records exchanged with the data service (stravik): the SQL request body and
// the "data" members of the SQL, schema, DDL and initialisation answers.
//
// Optional fields hold "no value" rather than an empty value; a list the
// service did not send (absent or null) is kept apart from an empty list so
// that it is written back as null, while [] stays [].
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace pindra::types {

// Body of the SQL endpoint.
struct ExecuteSQLRequest {
    std::string SQL;  // "sql"
};

// Outcome of one statement.
struct SQLExecuteResult {
    std::string SqlType;                  // "sqlType": "SELECT", "DML", "DDL" or anything else
    std::string Data;                     // "data": for SELECT a JSON text (rows) held in a string
    std::optional<int64_t> AffectedRows;  // "affectedRows", left out when absent
    std::optional<int64_t> RecordCount;   // "recordCount", left out when absent
};

struct ExecSQLData {
    std::optional<std::vector<SQLExecuteResult>> Results;  // "results"
};

struct FieldInfo {
    std::string FieldName;                        // "fieldName"
    std::string Type;                             // "type"
    bool IsNullable = false;                      // "isNullable"
    std::optional<std::string> DefaultValue;      // "defaultValue"
    std::optional<std::string> Comment;           // "comment"
    bool IsPrimary = false;                       // "isPrimary"
    bool IsUnique = false;                        // "isUnique"
    bool IsArray = false;                         // "isArray"
    bool IsEnum = false;                          // "isEnum"
    std::optional<std::string> ArrayElementType;  // "arrayElementType"
};

struct IndexInfo {
    std::string IndexName;                                // "indexName"
    std::optional<std::vector<std::string>> IndexColumns;  // "indexColumns"
    std::string IndexType;                                // "indexType"
    std::string IndexDef;                                 // "indexDef"
};

// One foreign key.
struct Relationship {
    std::string FkName;                                   // "fkName"
    std::optional<std::vector<std::string>> FieldName;    // "fieldName"
    std::string FkTableName;                              // "fkTableName"
    std::optional<std::vector<std::string>> FkFieldName;  // "fkFieldName"
    std::string UpdateMethod;                             // "updateMethod"
    std::string RemoveMethod;                             // "removeMethod"
};

// One table, view or materialised view.
struct TableInfo {
    std::string TableName;                                   // "tableName"
    std::optional<std::string> Comment;                      // "comment"
    std::string Type;                                        // "type"
    std::optional<std::vector<FieldInfo>> Fields;            // "fields"
    std::optional<std::vector<IndexInfo>> Indexes;           // "indexes"
    std::optional<std::vector<Relationship>> Relationships;  // "relationships"
    std::string TableDef;                                    // "tableDef"
};

struct TableData {
    std::optional<std::vector<TableInfo>> Data;  // "data"
    int64_t Count = 0;                           // "count"
};

struct EnumValueVO {
    std::string EnumValueName;  // "enumValueName"
};

struct EnumInfo {
    std::string EnumName;                                // "enumName"
    std::optional<std::string> Comment;                  // "comment"
    std::optional<std::vector<EnumValueVO>> EnumValues;  // "enumValues"
};

struct SequenceInfo {
    std::string SequenceName;  // "sequenceName"
    std::string DataType;      // "dataType"
    std::string StartValue;    // "startValue"
    std::string MinValue;      // "minValue"
    std::string MaxValue;      // "maxValue"
    std::string Increment;     // "increment"
};

struct SchemaResponse {
    TableData Tables;                                  // "tables"
    TableData Views;                                   // "views"
    TableData MaterializedViews;                       // "materializedViews"
    std::optional<std::vector<EnumInfo>> Enums;        // "enums"
    std::optional<std::vector<SequenceInfo>> Sequences;  // "sequences"
};

// "data" of the schema endpoint with format "schema".
struct GetSchemaData {
    SchemaResponse Schema;  // "schema"
};

// "data" of the schema endpoint with format "ddl": table name -> DDL text.
struct GetSchemaDDLData {
    std::optional<std::map<std::string, std::string>> DDL;  // "ddl"
};

// "data" of the initialisation endpoint.
struct InitDatabaseData {
    std::string APIID;               // "apiID"
    std::string Name;                // "name"
    std::string SandboxDatabaseURL;  // "sandboxDatabaseURL"
    std::string OnlineDatabaseURL;   // "onlineDatabaseURL"
    std::string SandboxBranchName;   // "sandboxBranchName"
};

// Reading: members matched by exact key, else without regard to case;
// unknown members ignored; absent or null members leave a field as it was; a
// value of the wrong type (or a non-object) fails the whole read. The members
// that did fit are filled all the same.
Status decode(const nlohmann::json& value, ExecSQLData& out);
Status decode(const nlohmann::json& value, SQLExecuteResult& out);
Status decode(const nlohmann::json& value, GetSchemaData& out);
Status decode(const nlohmann::json& value, SchemaResponse& out);
Status decode(const nlohmann::json& value, TableData& out);
Status decode(const nlohmann::json& value, TableInfo& out);
Status decode(const nlohmann::json& value, FieldInfo& out);
Status decode(const nlohmann::json& value, IndexInfo& out);
Status decode(const nlohmann::json& value, Relationship& out);
Status decode(const nlohmann::json& value, EnumInfo& out);
Status decode(const nlohmann::json& value, SequenceInfo& out);
Status decode(const nlohmann::json& value, GetSchemaDDLData& out);
Status decode(const nlohmann::json& value, InitDatabaseData& out);

// The same from JSON text; text that is not JSON fills nothing and fails.
template <class T>
Status decodeText(std::string_view text, T& out);
// SQL answers can carry tens of megabytes of rows inside "data" strings;
// this reads them without building a document tree first.
Status decodeText(std::string_view text, ExecSQLData& out);

// Writing: keys in declaration order; optional fields without value and
// lists that were not sent as null, except the SQLExecuteResult counts,
// which are left out when absent.
nlohmann::ordered_json toJSON(const ExecuteSQLRequest& r);
nlohmann::ordered_json toJSON(const SQLExecuteResult& r);
nlohmann::ordered_json toJSON(const ExecSQLData& r);
nlohmann::ordered_json toJSON(const FieldInfo& r);
nlohmann::ordered_json toJSON(const IndexInfo& r);
nlohmann::ordered_json toJSON(const Relationship& r);
nlohmann::ordered_json toJSON(const TableInfo& r);
nlohmann::ordered_json toJSON(const TableData& r);
nlohmann::ordered_json toJSON(const EnumValueVO& r);
nlohmann::ordered_json toJSON(const EnumInfo& r);
nlohmann::ordered_json toJSON(const SequenceInfo& r);
nlohmann::ordered_json toJSON(const SchemaResponse& r);
nlohmann::ordered_json toJSON(const GetSchemaData& r);
nlohmann::ordered_json toJSON(const GetSchemaDDLData& r);
nlohmann::ordered_json toJSON(const InitDatabaseData& r);

}  // namespace pindra::types
