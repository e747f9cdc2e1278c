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

#include "json/record.h"
#include "util/shared_text.h"

namespace pindra::types {

// Body of the SQL endpoint.
struct ExecuteSQLRequest {
    std::string SQL;

    static constexpr auto jsonTable() {
        return json::table<ExecuteSQLRequest>("ExecuteSQLRequest", "types.ExecuteSQLRequest",
                                              json::field("sql", &ExecuteSQLRequest::SQL));
    }
};

// Outcome of one statement.
struct SQLExecuteResult {
    std::string SqlType;                  // "SELECT", "DML", "DDL" or anything else
    SharedText Data;                      // for SELECT a JSON text (rows) held in a string
    std::optional<int64_t> AffectedRows;  // left out when absent
    std::optional<int64_t> RecordCount;   // left out when absent

    static constexpr auto jsonTable() {
        return json::table<SQLExecuteResult>(
            "SQLExecuteResult", "types.SQLExecuteResult", json::field("sqlType", &SQLExecuteResult::SqlType),
            json::field("data", &SQLExecuteResult::Data),
            json::field("affectedRows", &SQLExecuteResult::AffectedRows, json::Omit::WhenEmpty),
            json::field("recordCount", &SQLExecuteResult::RecordCount, json::Omit::WhenEmpty));
    }
};

struct ExecSQLData {
    std::optional<std::vector<SQLExecuteResult>> Results;

    static constexpr auto jsonTable() {
        return json::table<ExecSQLData>("ExecSQLData", "types.ExecSQLData",
                                        json::field("results", &ExecSQLData::Results));
    }
};

struct FieldInfo {
    std::string FieldName;
    std::string Type;
    bool IsNullable = false;
    std::optional<std::string> DefaultValue;
    std::optional<std::string> Comment;
    bool IsPrimary = false;
    bool IsUnique = false;
    bool IsArray = false;
    bool IsEnum = false;
    std::optional<std::string> ArrayElementType;

    static constexpr auto jsonTable() {
        return json::table<FieldInfo>(
            "FieldInfo", "types.FieldInfo", json::field("fieldName", &FieldInfo::FieldName),
            json::field("type", &FieldInfo::Type), json::field("isNullable", &FieldInfo::IsNullable),
            json::field("defaultValue", &FieldInfo::DefaultValue), json::field("comment", &FieldInfo::Comment),
            json::field("isPrimary", &FieldInfo::IsPrimary), json::field("isUnique", &FieldInfo::IsUnique),
            json::field("isArray", &FieldInfo::IsArray), json::field("isEnum", &FieldInfo::IsEnum),
            json::field("arrayElementType", &FieldInfo::ArrayElementType));
    }
};

struct IndexInfo {
    std::string IndexName;
    std::optional<std::vector<std::string>> IndexColumns;
    std::string IndexType;
    std::string IndexDef;

    static constexpr auto jsonTable() {
        return json::table<IndexInfo>("IndexInfo", "types.IndexInfo", json::field("indexName", &IndexInfo::IndexName),
                                      json::field("indexColumns", &IndexInfo::IndexColumns),
                                      json::field("indexType", &IndexInfo::IndexType),
                                      json::field("indexDef", &IndexInfo::IndexDef));
    }
};

// One foreign key.
struct Relationship {
    std::string FkName;
    std::optional<std::vector<std::string>> FieldName;
    std::string FkTableName;
    std::optional<std::vector<std::string>> FkFieldName;
    std::string UpdateMethod;
    std::string RemoveMethod;

    static constexpr auto jsonTable() {
        return json::table<Relationship>(
            "Relationship", "types.Relationship", json::field("fkName", &Relationship::FkName),
            json::field("fieldName", &Relationship::FieldName), json::field("fkTableName", &Relationship::FkTableName),
            json::field("fkFieldName", &Relationship::FkFieldName),
            json::field("updateMethod", &Relationship::UpdateMethod),
            json::field("removeMethod", &Relationship::RemoveMethod));
    }
};

// One table, view or materialised view.
struct TableInfo {
    std::string TableName;
    std::optional<std::string> Comment;
    std::string Type;
    std::optional<std::vector<FieldInfo>> Fields;
    std::optional<std::vector<IndexInfo>> Indexes;
    std::optional<std::vector<Relationship>> Relationships;
    std::string TableDef;

    static constexpr auto jsonTable() {
        return json::table<TableInfo>(
            "TableInfo", "types.TableInfo", json::field("tableName", &TableInfo::TableName),
            json::field("comment", &TableInfo::Comment), json::field("type", &TableInfo::Type),
            json::field("fields", &TableInfo::Fields), json::field("indexes", &TableInfo::Indexes),
            json::field("relationships", &TableInfo::Relationships), json::field("tableDef", &TableInfo::TableDef));
    }
};

struct TableData {
    std::optional<std::vector<TableInfo>> Data;
    int64_t Count = 0;

    static constexpr auto jsonTable() {
        return json::table<TableData>("TableData", "types.TableData", json::field("data", &TableData::Data),
                                      json::field("count", &TableData::Count));
    }
};

struct EnumValueVO {
    std::string EnumValueName;

    static constexpr auto jsonTable() {
        return json::table<EnumValueVO>("EnumValueVO", "types.EnumValueVO",
                                        json::field("enumValueName", &EnumValueVO::EnumValueName));
    }
};

struct EnumInfo {
    std::string EnumName;
    std::optional<std::string> Comment;
    std::optional<std::vector<EnumValueVO>> EnumValues;

    static constexpr auto jsonTable() {
        return json::table<EnumInfo>("EnumInfo", "types.EnumInfo", json::field("enumName", &EnumInfo::EnumName),
                                     json::field("comment", &EnumInfo::Comment),
                                     json::field("enumValues", &EnumInfo::EnumValues));
    }
};

struct SequenceInfo {
    std::string SequenceName;
    std::string DataType;
    std::string StartValue;
    std::string MinValue;
    std::string MaxValue;
    std::string Increment;

    static constexpr auto jsonTable() {
        return json::table<SequenceInfo>(
            "SequenceInfo", "types.SequenceInfo", json::field("sequenceName", &SequenceInfo::SequenceName),
            json::field("dataType", &SequenceInfo::DataType), json::field("startValue", &SequenceInfo::StartValue),
            json::field("minValue", &SequenceInfo::MinValue), json::field("maxValue", &SequenceInfo::MaxValue),
            json::field("increment", &SequenceInfo::Increment));
    }
};

struct SchemaResponse {
    TableData Tables;
    TableData Views;
    TableData MaterializedViews;
    std::optional<std::vector<EnumInfo>> Enums;
    std::optional<std::vector<SequenceInfo>> Sequences;

    static constexpr auto jsonTable() {
        return json::table<SchemaResponse>(
            "SchemaResponse", "types.SchemaResponse", json::field("tables", &SchemaResponse::Tables),
            json::field("views", &SchemaResponse::Views),
            json::field("materializedViews", &SchemaResponse::MaterializedViews),
            json::field("enums", &SchemaResponse::Enums), json::field("sequences", &SchemaResponse::Sequences));
    }
};

// "data" of the schema endpoint with format "schema".
struct GetSchemaData {
    SchemaResponse Schema;

    static constexpr auto jsonTable() {
        return json::table<GetSchemaData>("GetSchemaData", "types.GetSchemaData",
                                          json::field("schema", &GetSchemaData::Schema));
    }
};

// "data" of the schema endpoint with format "ddl": table name -> DDL text.
struct GetSchemaDDLData {
    std::optional<std::map<std::string, std::string>> DDL;

    static constexpr auto jsonTable() {
        return json::table<GetSchemaDDLData>("GetSchemaDDLData", "types.GetSchemaDDLData",
                                             json::field("ddl", &GetSchemaDDLData::DDL));
    }
};

// "data" of the initialisation endpoint.
struct InitDatabaseData {
    std::string APIID;
    std::string Name;
    std::string SandboxDatabaseURL;
    std::string OnlineDatabaseURL;
    std::string SandboxBranchName;

    static constexpr auto jsonTable() {
        return json::table<InitDatabaseData>("InitDatabaseData", "types.InitDatabaseData",
                                             json::field("apiID", &InitDatabaseData::APIID),
                                             json::field("name", &InitDatabaseData::Name),
                                             json::field("sandboxDatabaseURL", &InitDatabaseData::SandboxDatabaseURL),
                                             json::field("onlineDatabaseURL", &InitDatabaseData::OnlineDatabaseURL),
                                             json::field("sandboxBranchName", &InitDatabaseData::SandboxBranchName));
    }
};

// Reading and writing go through each record's table (json/record.h):
// json::read, json::write. The SQL answer is read keeping its rows in the
// answer body (httpclient::decodeKeeping).

}  // namespace pindra::types
