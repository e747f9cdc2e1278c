/*
 * Declares plain data records, each paired with a static jsonTable that ties JSON keys to member
 * pointers, so generic code can walk a record without knowing its type. Records nest by value or
 * inside optional vectors, and the smaller ones stand before those that contain them: columns,
 * indexes and foreign keys form a table, tables form a TableData, and three of these form a
 * schema. The tables are constexpr and static, so they need no instance and hold no state.
 */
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
    std::string sql;

    // The key is given apart from the member pointer, so renaming a member leaves the JSON
    // unchanged, while editing the string changes what is exchanged. The first two arguments are
    // the record's bare name and its name with the "types." prefix, the two spellings used in the
    // error texts of db.cpp.
    static constexpr auto jsonTable() {
        return json::table<ExecuteSQLRequest>("ExecuteSQLRequest", "types.ExecuteSQLRequest",
                                              json::field("sql", &ExecuteSQLRequest::sql));
    }
};

// Outcome of one statement.
struct SQLExecuteResult {
    std::string sqlType;                  // "SELECT", "DML", "DDL" or anything else
    // For a SELECT this is JSON inside a JSON string, so rows need a second parse after the answer
    // itself: the member arrives as "[{\"id\":1}]" and holds [{"id":1}].
    SharedText data;                      // for SELECT a JSON text (rows) held in a string
    // Optional because 0 is a real count: a statement that changed no rows is different from one
    // for which no count was sent.
    std::optional<int64_t> affectedRows;  // left out when absent
    std::optional<int64_t> recordCount;   // left out when absent

    static constexpr auto jsonTable() {
        // Only the two counts are marked Omit::WhenEmpty. The type and the data keep their keys
        // even when the texts are empty.
        return json::table<SQLExecuteResult>(
            "SQLExecuteResult", "types.SQLExecuteResult", json::field("sqlType", &SQLExecuteResult::sqlType),
            json::field("data", &SQLExecuteResult::data),
            json::field("affectedRows", &SQLExecuteResult::affectedRows, json::Omit::WhenEmpty),
            json::field("recordCount", &SQLExecuteResult::recordCount, json::Omit::WhenEmpty));
    }
};

// Holds one entry per statement result, in the order of the JSON array. The outer optional
// separates a missing list from an empty one.
struct ExecSQLData {
    std::optional<std::vector<SQLExecuteResult>> results;

    static constexpr auto jsonTable() {
        return json::table<ExecSQLData>("ExecSQLData", "types.ExecSQLData",
                                        json::field("results", &ExecSQLData::results));
    }
};

struct FieldInfo {
    std::string fieldName;
    std::string type;
    // Flags need an explicit start value: a bool member without one is indeterminate in a
    // default-initialised record, while the strings start out empty by themselves. A key missing
    // from the JSON therefore reads as false.
    bool isNullable = false;
    // Optional because a column without a default differs from one whose default is the empty
    // text; a plain string would merge the two.
    std::optional<std::string> defaultValue;
    std::optional<std::string> comment;
    bool isPrimary = false;
    bool isUnique = false;
    bool isArray = false;
    bool isEnum = false;
    std::optional<std::string> arrayElementType;

    static constexpr auto jsonTable() {
        // None of these fields is marked for omission, so the three optional texts keep their keys
        // and show absence as null.
        return json::table<FieldInfo>(
            "FieldInfo", "types.FieldInfo", json::field("fieldName", &FieldInfo::fieldName),
            json::field("type", &FieldInfo::type), json::field("isNullable", &FieldInfo::isNullable),
            json::field("defaultValue", &FieldInfo::defaultValue), json::field("comment", &FieldInfo::comment),
            json::field("isPrimary", &FieldInfo::isPrimary), json::field("isUnique", &FieldInfo::isUnique),
            json::field("isArray", &FieldInfo::isArray), json::field("isEnum", &FieldInfo::isEnum),
            json::field("arrayElementType", &FieldInfo::arrayElementType));
    }
};

struct IndexInfo {
    std::string indexName;
    // A list because an index can cover several columns; their order matters for an index and is
    // kept as sent.
    std::optional<std::vector<std::string>> indexColumns;
    std::string indexType;
    std::string indexDef;

    static constexpr auto jsonTable() {
        return json::table<IndexInfo>("IndexInfo", "types.IndexInfo", json::field("indexName", &IndexInfo::indexName),
                                      json::field("indexColumns", &IndexInfo::indexColumns),
                                      json::field("indexType", &IndexInfo::indexType),
                                      json::field("indexDef", &IndexInfo::indexDef));
    }
};

// One foreign key.
struct Relationship {
    std::string fkName;
    // A list, like fkFieldName, since a foreign key may span more than one column. The two are
    // separate optionals, and nothing in the record makes their lengths agree.
    std::optional<std::vector<std::string>> fieldName;
    std::string fkTableName;
    std::optional<std::vector<std::string>> fkFieldName;
    std::string updateMethod;
    std::string removeMethod;

    static constexpr auto jsonTable() {
        return json::table<Relationship>(
            "Relationship", "types.Relationship", json::field("fkName", &Relationship::fkName),
            json::field("fieldName", &Relationship::fieldName), json::field("fkTableName", &Relationship::fkTableName),
            json::field("fkFieldName", &Relationship::fkFieldName),
            json::field("updateMethod", &Relationship::updateMethod),
            json::field("removeMethod", &Relationship::removeMethod));
    }
};

// One table, view or materialised view.
struct TableInfo {
    std::string tableName;
    std::optional<std::string> comment;
    std::string type;
    // The three lists are independent: a table can have fields and still carry null for its
    // indexes or relationships. Code that reads them must test each one before use.
    std::optional<std::vector<FieldInfo>> fields;
    std::optional<std::vector<IndexInfo>> indexes;
    std::optional<std::vector<Relationship>> relationships;
    std::string tableDef;

    static constexpr auto jsonTable() {
        return json::table<TableInfo>(
            "TableInfo", "types.TableInfo", json::field("tableName", &TableInfo::tableName),
            json::field("comment", &TableInfo::comment), json::field("type", &TableInfo::type),
            json::field("fields", &TableInfo::fields), json::field("indexes", &TableInfo::indexes),
            json::field("relationships", &TableInfo::relationships), json::field("tableDef", &TableInfo::tableDef));
    }
};

struct TableData {
    std::optional<std::vector<TableInfo>> data;
    // A number of its own beside the list, not computed from it. It can be non-zero while `data`
    // is absent, and it starts at 0 so that an unfilled record has a defined value.
    int64_t count = 0;

    static constexpr auto jsonTable() {
        return json::table<TableData>("TableData", "types.TableData", json::field("data", &TableData::data),
                                      json::field("count", &TableData::count));
    }
};

// Wraps a single name because the JSON has an object for each value: {"enumValueName":"red"} and
// not just "red".
struct EnumValueVO {
    std::string enumValueName;

    static constexpr auto jsonTable() {
        return json::table<EnumValueVO>("EnumValueVO", "types.EnumValueVO",
                                        json::field("enumValueName", &EnumValueVO::enumValueName));
    }
};

struct EnumInfo {
    std::string enumName;
    std::optional<std::string> comment;
    // Holds records and not strings, following the JSON; the order of the values is the order of
    // the array.
    std::optional<std::vector<EnumValueVO>> enumValues;

    static constexpr auto jsonTable() {
        return json::table<EnumInfo>("EnumInfo", "types.EnumInfo", json::field("enumName", &EnumInfo::enumName),
                                     json::field("comment", &EnumInfo::comment),
                                     json::field("enumValues", &EnumInfo::enumValues));
    }
};

struct SequenceInfo {
    std::string sequenceName;
    std::string dataType;
    // This and the three numeric properties after it are texts, so limits of any size pass through
    // digit for digit, without the range of int64_t or rounding. Arithmetic on them needs a
    // conversion first.
    std::string startValue;
    std::string minValue;
    std::string maxValue;
    std::string increment;

    static constexpr auto jsonTable() {
        return json::table<SequenceInfo>(
            "SequenceInfo", "types.SequenceInfo", json::field("sequenceName", &SequenceInfo::sequenceName),
            json::field("dataType", &SequenceInfo::dataType), json::field("startValue", &SequenceInfo::startValue),
            json::field("minValue", &SequenceInfo::minValue), json::field("maxValue", &SequenceInfo::maxValue),
            json::field("increment", &SequenceInfo::increment));
    }
};

struct SchemaResponse {
    // Held by value, so all three groups exist in every schema and need no presence test. A group
    // that was not sent shows as an absent list and a count of 0 inside its TableData.
    TableData tables;
    TableData views;
    TableData materializedViews;
    std::optional<std::vector<EnumInfo>> enums;
    std::optional<std::vector<SequenceInfo>> sequences;

    static constexpr auto jsonTable() {
        return json::table<SchemaResponse>(
            "SchemaResponse", "types.SchemaResponse", json::field("tables", &SchemaResponse::tables),
            json::field("views", &SchemaResponse::views),
            json::field("materializedViews", &SchemaResponse::materializedViews),
            json::field("enums", &SchemaResponse::enums), json::field("sequences", &SchemaResponse::sequences));
    }
};

// "data" of the schema endpoint with format "schema".
struct GetSchemaData {
    // Only a wrapper for the "schema" key; it adds one level to the path in error texts, as in
    // "schema.tables.data".
    SchemaResponse schema;

    static constexpr auto jsonTable() {
        return json::table<GetSchemaData>("GetSchemaData", "types.GetSchemaData",
                                          json::field("schema", &GetSchemaData::schema));
    }
};

// "data" of the schema endpoint with format "ddl": table name -> DDL text.
struct GetSchemaDDLData {
    // Two kinds of emptiness are possible: no dictionary at all, or one without entries. The map
    // keeps a single text per table name and iterates in key order, not in the order of the
    // answer.
    std::optional<std::map<std::string, std::string>> ddl;

    static constexpr auto jsonTable() {
        return json::table<GetSchemaDDLData>("GetSchemaDDLData", "types.GetSchemaDDLData",
                                             json::field("ddl", &GetSchemaDDLData::ddl));
    }
};

// "data" of the initialisation endpoint.
struct InitDatabaseData {
    std::string apiid;
    std::string name;
    std::string sandboxDatabaseUrl;
    std::string onlineDatabaseUrl;
    std::string sandboxBranchName;

    // Member names and keys differ in letter case here: `apiid` belongs to "apiID" and
    // `sandboxDatabaseUrl` to "sandboxDatabaseURL". The strings in this table decide the JSON
    // spelling, so they must not be adjusted to match the members.
    static constexpr auto jsonTable() {
        return json::table<InitDatabaseData>("InitDatabaseData", "types.InitDatabaseData",
                                             json::field("apiID", &InitDatabaseData::apiid),
                                             json::field("name", &InitDatabaseData::name),
                                             json::field("sandboxDatabaseURL", &InitDatabaseData::sandboxDatabaseUrl),
                                             json::field("onlineDatabaseURL", &InitDatabaseData::onlineDatabaseUrl),
                                             json::field("sandboxBranchName", &InitDatabaseData::sandboxBranchName));
    }
};

// Reading and writing go through each record's table (json/record.h):
// json::read, json::write. The SQL answer is read keeping its rows in the
// answer body (httpclient::decodeKeeping).

}  // namespace pindra::types
