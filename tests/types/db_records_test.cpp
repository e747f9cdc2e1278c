#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "types/db.h"

namespace pindra::types {
namespace {

std::string written(const nlohmann::ordered_json& v) { return json::write(v, false); }

TEST(ExecSQLDataDecode, ReadsResultsWithOptionalCounts) {
    ExecSQLData d;
    auto st = decodeText(R"({"results":[
        {"sqlType":"SELECT","data":"[{\"a\":1}]","recordCount":1},
        {"sqlType":"DML","affectedRows":3,"extra":{"ignored":true}},
        {"sqlType":"DDL","affectedRows":null}]})",
                         d);
    ASSERT_FALSE(st) << st->text();
    ASSERT_TRUE(d.Results);
    ASSERT_EQ(d.Results->size(), 3u);
    const auto& r = *d.Results;
    EXPECT_EQ(r[0].SqlType, "SELECT");
    EXPECT_EQ(r[0].Data, R"([{"a":1}])");
    EXPECT_FALSE(r[0].AffectedRows);
    EXPECT_EQ(r[0].RecordCount, 1);
    EXPECT_EQ(r[1].AffectedRows, 3);
    EXPECT_FALSE(r[1].RecordCount);
    EXPECT_FALSE(r[2].AffectedRows);  // null holds no value
}

TEST(ExecSQLDataDecode, ListAbsentNullAndEmptyAreKeptApart) {
    ExecSQLData absent, null, empty;
    ASSERT_FALSE(decodeText("{}", absent));
    ASSERT_FALSE(decodeText(R"({"results":null})", null));
    ASSERT_FALSE(decodeText(R"({"results":[]})", empty));
    EXPECT_FALSE(absent.Results);
    EXPECT_FALSE(null.Results);
    ASSERT_TRUE(empty.Results);
    EXPECT_TRUE(empty.Results->empty());
    EXPECT_EQ(written(toJSON(absent)), R"({"results":null})");
    EXPECT_EQ(written(toJSON(empty)), R"({"results":[]})");
}

// SQL answers are read directly from their text; the outcome must be the one
// of the general record reader for every shape.
TEST(ExecSQLDataDecode, DirectReadingAgreesWithTheGeneralReader) {
    const std::string cases[] = {
        R"({})",
        R"({"results":null})",
        R"({"results":[null,{}]})",
        R"({"other":{"results":[1,2,{"x":[true,null]}]},"results":[{"sqlType":"SELECT","data":"[{\"a\":\"\\u00e9\\n\"}]"}]})",
        R"({"results":[{"sqlType":"DML","affectedRows":-5,"recordCount":0,"data":null,"sqltype2":1}]})",
        R"({"results":[{"SQLTYPE":"DML","Data":"x","AFFECTEDROWS":2}]})",
        R"({"Results":[{"sqlType":"DDL"}]})",
        R"({"results":[{"sqlType":"DDL"}],"results":[]})",
        R"({"results":[{"sqlType":"A\u0000B\ud83d\ude00"}]})",
        R"(  {"results" : [ { "sqlType" : "SELECT" , "data" : "" } ] }  )",
        R"({"results":[{"affectedRows":1.0}]})",
        R"({"results":[{"affectedRows":9223372036854775808}]})",
        R"({"results":[{"affectedRows":-9223372036854775808}]})",
        R"({"results":[{"affectedRows":1e3}]})",
        R"({"results":[{"affectedRows":-1e400}]})",
        R"({"results":[{"sqlType":"DDL","n":1e400}],"x":[-1e999]})",
        R"({"results":[{"sqlType":5}]})",
        R"({"results":[1]})",
        R"({"results":{}})",
        R"({"results":"[]"})",
        R"([])",
        R"("x")",
    };
    for (const auto& text : cases) {
        ExecSQLData direct, general;
        Status a = decodeText(text, direct);
        Status b = json::readDocument(text, [&](const nlohmann::json& v) { return decode(v, general); });
        EXPECT_EQ(a.has_value(), b.has_value()) << text;
        if (a && b) {
            EXPECT_EQ(a->text(), b->text()) << text;
            continue;
        }
        EXPECT_EQ(written(toJSON(direct)), written(toJSON(general))) << text;
    }
    // Members the records do not have are skipped without converting their
    // numbers, as the conventional decoder does: one beyond float range there
    // is no error.
    ExecSQLData skipped;
    EXPECT_FALSE(decodeText(R"({"extra":1.5e320,"results":[{"sqlType":"DDL","other":-1e999}]})", skipped));
    ASSERT_TRUE(skipped.Results.has_value());
    EXPECT_EQ((*skipped.Results)[0].SqlType, "DDL");
    ExecSQLData d;
    EXPECT_TRUE(decodeText(R"({"results":[{"data":"x"}]} trailing)", d).has_value());
    EXPECT_TRUE(decodeText(R"({"results":[)", d).has_value());
    // Invalid UTF-8 inside a string becomes U+FFFD.
    ASSERT_FALSE(decodeText("{\"results\":[{\"data\":\"a\xff" "b\"}]}", d));
    EXPECT_EQ((*d.Results)[0].Data, "a\xEF\xBF\xBD" "b");
}

TEST(RecordDecode, KeysMatchWithoutRegardToCaseExactPreferred) {
    TableInfo t;
    ASSERT_FALSE(decodeText(R"({"TableName":"users","TYPE":"table","tabledef":"CREATE"})", t));
    EXPECT_EQ(t.TableName, "users");
    EXPECT_EQ(t.Type, "table");
    EXPECT_EQ(t.TableDef, "CREATE");

    TableInfo both;
    ASSERT_FALSE(decodeText(R"({"TableName":"upper","tableName":"exact"})", both));
    EXPECT_EQ(both.TableName, "exact");

    SQLExecuteResult r;
    ASSERT_FALSE(decodeText(R"({"SQLTYPE":"DML","AffectedRows":2})", r));
    EXPECT_EQ(r.SqlType, "DML");
    EXPECT_EQ(r.AffectedRows, 2);
}

TEST(RecordDecode, WrongTypesFailTheRead) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case schemaCases[] = {
        {"tables as string", R"({"schema":{"tables":"x"}})"},
        {"fields as object", R"({"schema":{"tables":{"data":[{"fields":{}}]}}})"},
        {"field element as string", R"({"schema":{"tables":{"data":[{"fields":["x"]}]}}})"},
        {"isNullable as string", R"({"schema":{"views":{"data":[{"fields":[{"isNullable":"yes"}]}]}}})"},
        {"count with fraction", R"({"schema":{"tables":{"count":1.5}}})"},
        {"indexColumns with a number", R"({"schema":{"tables":{"data":[{"indexes":[{"indexColumns":[1]}]}]}}})"},
        {"comment as number", R"({"schema":{"tables":{"data":[{"comment":5}]}}})"},
        {"schema as array", R"({"schema":[]})"},
        {"enums as object", R"({"schema":{"enums":{}}})"},
    };
    for (const auto& c : schemaCases) {
        GetSchemaData d;
        EXPECT_TRUE(decodeText(c.text, d).has_value()) << c.name;
    }
    const std::pair<const char*, std::string> sqlCases[] = {
        {"affectedRows as string", R"({"results":[{"affectedRows":"3"}]})"},
        {"affectedRows with exponent", R"({"results":[{"affectedRows":1e2}]})"},
        {"data as array", R"({"results":[{"data":[1]}]})"},
        {"results as object", R"({"results":{}})"},
        {"top level array", R"([])"},
        {"not JSON", R"({"results":)"},
    };
    for (const auto& [name, text] : sqlCases) {
        ExecSQLData d;
        EXPECT_TRUE(decodeText(text, d).has_value()) << name;
    }
    GetSchemaDDLData ddl;
    EXPECT_TRUE(decodeText(R"({"ddl":{"a":1}})", ddl).has_value());
    GetSchemaDDLData ddl2;
    EXPECT_TRUE(decodeText(R"({"ddl":"CREATE"})", ddl2).has_value());
}

TEST(RecordDecode, MisfitNumbersAreQuotedAsWritten) {
    ExecSQLData d;
    auto st = decodeText(R"({"results":[{"sqlType":"DML"},{"affectedRows":1e3}]})", d);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "json: cannot unmarshal number 1e3 into Go struct field SQLExecuteResult.results.affectedRows "
                          "of type int64");
    GetSchemaData s;
    st = decodeText(R"({"schema":{"tables":{"count":12.0}}})", s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(),
              "json: cannot unmarshal number 12.0 into Go struct field TableData.schema.tables.count of type int64");
}

TEST(RecordDecode, TypeErrorNamesTheField) {
    GetSchemaData d;
    auto st = decodeText(R"({"schema":{"tables":"x"}})", d);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(),
              "json: cannot unmarshal string into Go struct field SchemaResponse.schema.tables of type types.TableData");
}

TEST(RecordDecode, NullTopLevelLeavesRecordUntouched) {
    InitDatabaseData d;
    d.Name = "kept";
    ASSERT_FALSE(decodeText("null", d));
    EXPECT_EQ(d.Name, "kept");
    ASSERT_FALSE(decodeText(R"({"apiID":"x","name":null})", d));
    EXPECT_EQ(d.APIID, "x");
    EXPECT_EQ(d.Name, "kept");
}

TEST(RecordDecode, DDLDictionary) {
    GetSchemaDDLData d;
    ASSERT_FALSE(decodeText(R"({"ddl":{"users":"CREATE TABLE users ();","orders":null}})", d));
    ASSERT_TRUE(d.DDL);
    EXPECT_EQ(d.DDL->size(), 2u);
    EXPECT_EQ(d.DDL->at("users"), "CREATE TABLE users ();");
    EXPECT_EQ(d.DDL->at("orders"), "");
    GetSchemaDDLData none;
    ASSERT_FALSE(decodeText(R"({})", none));
    EXPECT_FALSE(none.DDL);
}

TEST(TableInfoJSON, WritesDeclarationOrderNullsAndEmptyLists) {
    GetSchemaData d;
    ASSERT_FALSE(decodeText(R"J({"schema":{"tables":{"count":2,"data":[
        {"tableDef":"T1","type":"BASE TABLE","tableName":"a","comment":null,"fields":[],
         "indexes":[{"indexDef":"CREATE INDEX","indexName":"i","indexType":"btree","indexColumns":["x","y"]}]},
        {"tableName":"b","relationships":[{"fkName":"fk","fieldName":["u"],"fkTableName":"users",
          "fkFieldName":null,"updateMethod":"NO ACTION","removeMethod":"CASCADE"}],
         "fields":[{"fieldName":"id","type":"int8","isNullable":false,"isPrimary":true,"defaultValue":"nextval('<s>')",
                    "arrayElementType":"x"}]}]}}})J",
                            d));
    const auto& tables = *d.Schema.Tables.Data;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(d.Schema.Tables.Count, 2);
    EXPECT_FALSE(d.Schema.Views.Data);
    EXPECT_EQ(written(toJSON(tables[0])),
              R"({"tableName":"a","comment":null,"type":"BASE TABLE","fields":[],)"
              R"("indexes":[{"indexName":"i","indexColumns":["x","y"],"indexType":"btree","indexDef":"CREATE INDEX"}],)"
              R"("relationships":null,"tableDef":"T1"})");
    EXPECT_EQ(written(toJSON(tables[1])),
              R"({"tableName":"b","comment":null,"type":"","fields":[{"fieldName":"id","type":"int8","isNullable":false,)"
              R"J("defaultValue":"nextval('\u003cs\u003e')","comment":null,"isPrimary":true,"isUnique":false,)J"
              R"("isArray":false,"isEnum":false,"arrayElementType":"x"}],"indexes":null,)"
              R"("relationships":[{"fkName":"fk","fieldName":["u"],"fkTableName":"users","fkFieldName":null,)"
              R"("updateMethod":"NO ACTION","removeMethod":"CASCADE"}],"tableDef":""})");
}

TEST(RecordJSON, RequestAndResultForms) {
    EXPECT_EQ(written(toJSON(ExecuteSQLRequest{"SELECT '<a>' && \"b\""})),
              R"({"sql":"SELECT '\u003ca\u003e' \u0026\u0026 \"b\""})");
    SQLExecuteResult r{"DML", "", std::nullopt, std::nullopt};
    EXPECT_EQ(written(toJSON(r)), R"({"sqlType":"DML","data":""})");
    r.AffectedRows = 0;
    r.RecordCount = 5;
    EXPECT_EQ(written(toJSON(r)), R"({"sqlType":"DML","data":"","affectedRows":0,"recordCount":5})");
}

TEST(SchemaDecode, EnumsAndSequencesAreRead) {
    GetSchemaData d;
    ASSERT_FALSE(decodeText(R"({"schema":{"enums":[{"enumName":"mood","comment":"c","enumValues":[{"enumValueName":"ok"}]}],
        "sequences":[{"sequenceName":"s","dataType":"bigint","startValue":"1","minValue":"1","maxValue":"9","increment":"1"}]}})",
                            d));
    ASSERT_TRUE(d.Schema.Enums);
    EXPECT_EQ((*d.Schema.Enums)[0].EnumName, "mood");
    EXPECT_EQ((*d.Schema.Enums)[0].Comment, "c");
    EXPECT_EQ((*(*d.Schema.Enums)[0].EnumValues)[0].EnumValueName, "ok");
    ASSERT_TRUE(d.Schema.Sequences);
    EXPECT_EQ((*d.Schema.Sequences)[0].MaxValue, "9");
}

}  // namespace
}  // namespace pindra::types
