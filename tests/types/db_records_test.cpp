/*
 * Reads JSON text into the database answer records and writes records back, checking values,
 * optional members and exact error texts. `read` fills a record passed by reference and returns a
 * status; `write` gives compact JSON in a fixed member order. Optional members let the tests tell
 * a missing value from a zero or an empty list.
 */
#include <gtest/gtest.h>

#include "json/record.h"
#include "types/db.h"

namespace pindra::types {
namespace {

using json::read;
using json::write;

// The three elements differ in which counts they carry. Unknown members such as "extra" are
// skipped, and "data" stays a string: its JSON text is unescaped once and not parsed further.
TEST(ExecSQLDataDecode, ReadsResultsWithOptionalCounts) {
    ExecSQLData d;
    auto st = read(R"({"results":[
        {"sqlType":"SELECT","data":"[{\"a\":1}]","recordCount":1},
        {"sqlType":"DML","affectedRows":3,"extra":{"ignored":true}},
        {"sqlType":"DDL","affectedRows":null}]})",
                         d);
    ASSERT_TRUE(st.ok()) << st.error().text();
    ASSERT_TRUE(d.results);
    ASSERT_EQ(d.results->size(), 3u);
    const auto& r = *d.results;
    EXPECT_EQ(r[0].sqlType, "SELECT");
    EXPECT_EQ(r[0].data, R"([{"a":1}])");
    EXPECT_FALSE(r[0].affectedRows);
    // An empty optional is unequal to 1, so this also checks that the count is present.
    EXPECT_EQ(r[0].recordCount, 1);
    EXPECT_EQ(r[1].affectedRows, 3);
    EXPECT_FALSE(r[1].recordCount);
    EXPECT_FALSE(r[2].affectedRows);  // null holds no value
}

// Absent and null both read as no list, while [] reads as a list without elements. Writing keeps
// that difference: no list comes out as null, so an absent member does not come back absent.
TEST(ExecSQLDataDecode, ListAbsentNullAndEmptyAreKeptApart) {
    ExecSQLData absent, null, empty;
    ASSERT_TRUE(read("{}", absent).ok());
    ASSERT_TRUE(read(R"({"results":null})", null).ok());
    ASSERT_TRUE(read(R"({"results":[]})", empty).ok());
    EXPECT_FALSE(absent.results);
    EXPECT_FALSE(null.results);
    ASSERT_TRUE(empty.results);
    EXPECT_TRUE(empty.results->empty());
    EXPECT_EQ(write(absent), R"({"results":null})");
    EXPECT_EQ(write(empty), R"({"results":[]})");
}

// SQL answers of every shape: what is filled, written back, or the first
// misfit in the conventional decoder's words.
TEST(ExecSQLDataDecode, AnswerShapes) {
    // `written` doubles as the switch between success and failure. That works because a successful
    // write is never empty: even a record without a list gives {"results":null}.
    struct Case {
        std::string text;
        std::string written;  // empty: the read fails with `error`
        std::string error;
    };
    // A null element becomes a default record just as {} does, and a repeated "results" leaves the
    // later, empty list. Counts are int64 in integer notation only: 1.0 and 1e3 fail although
    // whole, -9223372036854775808 is the lowest value that fits, and 9223372036854775808 is one
    // above the highest. Error texts quote a number that misses an integer field, but say just
    // "number" where a string or record was wanted.
    const Case cases[] = {
        {R"({})", R"({"results":null})", ""},
        {R"({"results":null})", R"({"results":null})", ""},
        {R"({"results":[null,{}]})", R"({"results":[{"sqlType":"","data":""},{"sqlType":"","data":""}]})", ""},
        {R"({"other":{"results":[1,2,{"x":[true,null]}]},"results":[{"sqlType":"SELECT","data":"[{\"a\":\"\\u00e9\\n\"}]"}]})",
         R"({"results":[{"sqlType":"SELECT","data":"[{\"a\":\"\\u00e9\\n\"}]"}]})", ""},
        {R"({"results":[{"sqlType":"DML","affectedRows":-5,"recordCount":0,"data":null,"sqltype2":1}]})",
         R"({"results":[{"sqlType":"DML","data":"","affectedRows":-5,"recordCount":0}]})", ""},
        {R"({"results":[{"SQLTYPE":"DML","Data":"x","AFFECTEDROWS":2}]})",
         R"({"results":[{"sqlType":"DML","data":"x","affectedRows":2}]})", ""},
        {R"({"Results":[{"sqlType":"DDL"}]})", R"({"results":[{"sqlType":"DDL","data":""}]})", ""},
        {R"({"results":[{"sqlType":"DDL"}],"results":[]})", R"({"results":[]})", ""},
        {R"({"results":[{"sqlType":"A\u0000B\ud83d\ude00"}]})", R"({"results":[{"sqlType":"A\u0000B😀","data":""}]})", ""},
        {R"(  {"results" : [ { "sqlType" : "SELECT" , "data" : "" } ] }  )",
         R"({"results":[{"sqlType":"SELECT","data":""}]})", ""},
        {R"({"results":[{"affectedRows":1.0}]})", "",
         "json: cannot unmarshal number 1.0 into Go struct field SQLExecuteResult.results.affectedRows of type int64"},
        {R"({"results":[{"affectedRows":9223372036854775808}]})", "",
         "json: cannot unmarshal number 9223372036854775808 into Go struct field SQLExecuteResult.results.affectedRows "
         "of type int64"},
        {R"({"results":[{"affectedRows":-9223372036854775808}]})",
         R"({"results":[{"sqlType":"","data":"","affectedRows":-9223372036854775808}]})", ""},
        {R"({"results":[{"affectedRows":1e3}]})", "",
         "json: cannot unmarshal number 1e3 into Go struct field SQLExecuteResult.results.affectedRows of type int64"},
        {R"({"results":[{"affectedRows":-1e400}]})", "",
         "json: cannot unmarshal number -1e400 into Go struct field SQLExecuteResult.results.affectedRows of type int64"},
        {R"({"results":[{"sqlType":"DDL","n":1e400}],"x":[-1e999]})", R"({"results":[{"sqlType":"DDL","data":""}]})",
         ""},
        {R"({"results":[{"sqlType":5}]})", "",
         "json: cannot unmarshal number into Go struct field SQLExecuteResult.results.sqlType of type string"},
        {R"({"results":[1]})", "",
         "json: cannot unmarshal number into Go struct field ExecSQLData.results of type types.SQLExecuteResult"},
        {R"({"results":{}})", "",
         "json: cannot unmarshal object into Go struct field ExecSQLData.results of type []types.SQLExecuteResult"},
        {R"({"results":"[]"})", "",
         "json: cannot unmarshal string into Go struct field ExecSQLData.results of type []types.SQLExecuteResult"},
        {R"([])", "", "json: cannot unmarshal array into Go value of type types.ExecSQLData"},
        {R"("x")", "", "json: cannot unmarshal string into Go value of type types.ExecSQLData"},
    };
    for (const auto& c : cases) {
        // A fresh record per row, because null leaves a field at its earlier value and one row
        // could leak into the next.
        ExecSQLData d;
        Result<> st = read(c.text, d);
        if (c.written.empty()) {
            ASSERT_TRUE(st.failed()) << c.text;
            EXPECT_EQ(st.error().text(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(st.ok()) << c.text << ": " << st.error().text();
        EXPECT_EQ(write(d), c.written) << c.text;
    }
    // Members the records do not have are skipped without converting their
    // numbers, as the conventional decoder does: one beyond float range there
    // is no error.
    ExecSQLData skipped;
    EXPECT_TRUE(read(R"({"extra":1.5e320,"results":[{"sqlType":"DDL","other":-1e999}]})", skipped).ok());
    ASSERT_TRUE(skipped.results.has_value());
    EXPECT_EQ((*skipped.results)[0].sqlType, "DDL");
    ExecSQLData d;
    // The text must be one whole document: words after the closing brace fail the read, and so
    // does a text that ends inside the list.
    EXPECT_TRUE(read(R"({"results":[{"data":"x"}]} trailing)", d).failed());
    EXPECT_TRUE(read(R"({"results":[)", d).failed());
    // Invalid UTF-8 inside a string becomes U+FFFD.
    ASSERT_TRUE(read("{\"results\":[{\"data\":\"a\xff" "b\"}]}", d).ok());
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
    // one: "\xBDb" would be a single escape.
    EXPECT_EQ((*d.results)[0].data, "a\xEF\xBF\xBD" "b");
}

TEST(RecordDecode, KeysMatchWithoutRegardToCaseExactPreferred) {
    TableInfo t;
    ASSERT_TRUE(read(R"({"TableName":"users","TYPE":"table","tabledef":"CREATE"})", t).ok());
    EXPECT_EQ(t.tableName, "users");
    EXPECT_EQ(t.type, "table");
    EXPECT_EQ(t.tableDef, "CREATE");

    // Both spellings address the same field. The exact one comes second here, and its value is the
    // one that remains.
    TableInfo both;
    ASSERT_TRUE(read(R"({"TableName":"upper","tableName":"exact"})", both).ok());
    EXPECT_EQ(both.tableName, "exact");

    SQLExecuteResult r;
    ASSERT_TRUE(read(R"({"SQLTYPE":"DML","AffectedRows":2})", r).ok());
    EXPECT_EQ(r.sqlType, "DML");
    EXPECT_EQ(r.affectedRows, 2);
}

// The misfits sit at depths from the top level down to a list element, so a failure must travel up
// through the enclosing records to the status. Only the failure is checked here, not its wording.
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
        EXPECT_TRUE(read(c.text, d).failed()) << c.name;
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
        EXPECT_TRUE(read(text, d).failed()) << name;
    }
    // `ddl` is a dictionary of strings: the first text gives it a number as a value, the second
    // puts a string in place of the dictionary.
    GetSchemaDDLData ddl;
    EXPECT_TRUE(read(R"({"ddl":{"a":1}})", ddl).failed());
    GetSchemaDDLData ddl2;
    EXPECT_TRUE(read(R"({"ddl":"CREATE"})", ddl2).failed());
}

// The error repeats the number as it stood in the text, so 1e3 is not shown as 1000 nor 12.0 as
// 12. The path has no list index: the misfit is in the second element, yet it reads
// results.affectedRows.
TEST(RecordDecode, MisfitNumbersAreQuotedAsWritten) {
    ExecSQLData d;
    auto st = read(R"({"results":[{"sqlType":"DML"},{"affectedRows":1e3}]})", d);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "json: cannot unmarshal number 1e3 into Go struct field SQLExecuteResult.results.affectedRows "
                          "of type int64");
    GetSchemaData s;
    st = read(R"({"schema":{"tables":{"count":12.0}}})", s);
    ASSERT_TRUE(st.failed());
    // The name before the first dot is the record that declares the field, TableData; the rest is
    // the path of keys from the top.
    EXPECT_EQ(st.error().text(),
              "json: cannot unmarshal number 12.0 into Go struct field TableData.schema.tables.count of type int64");
}

// Here a whole record is misfit, so the text names its owner SchemaResponse, the path
// schema.tables and the wanted type. The string found is named by kind only, without its content.
TEST(RecordDecode, TypeErrorNamesTheField) {
    GetSchemaData d;
    auto st = read(R"({"schema":{"tables":"x"}})", d);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(),
              "json: cannot unmarshal string into Go struct field SchemaResponse.schema.tables of type types.TableData");
}

// null means no change at either level: as the whole text it leaves the record alone, and as a
// member it leaves that field alone while its neighbour is filled.
TEST(RecordDecode, NullTopLevelLeavesRecordUntouched) {
    InitDatabaseData d;
    // Set beforehand, because on an empty name a cleared field would look the same as an untouched
    // one.
    d.name = "kept";
    ASSERT_TRUE(read("null", d).ok());
    EXPECT_EQ(d.name, "kept");
    ASSERT_TRUE(read(R"({"apiID":"x","name":null})", d).ok());
    EXPECT_EQ(d.apiid, "x");
    EXPECT_EQ(d.name, "kept");
}

// A null entry keeps its key with an empty string, so both tables count toward the size. Without
// "ddl" there is no dictionary at all.
TEST(RecordDecode, DDLDictionary) {
    GetSchemaDDLData d;
    ASSERT_TRUE(read(R"({"ddl":{"users":"CREATE TABLE users ();","orders":null}})", d).ok());
    ASSERT_TRUE(d.ddl);
    EXPECT_EQ(d.ddl->size(), 2u);
    EXPECT_EQ(d.ddl->at("users"), "CREATE TABLE users ();");
    EXPECT_EQ(d.ddl->at("orders"), "");
    GetSchemaDDLData none;
    ASSERT_TRUE(read(R"({})", none).ok());
    EXPECT_FALSE(none.ddl);
}

// Members arrive in shuffled order and some are missing. The written text has the fixed order and
// a default for what was missing: null for lists and comment, "" for type and tableDef, false for
// flags. An empty list stays [].
TEST(TableInfoJSON, WritesDeclarationOrderNullsAndEmptyLists) {
    GetSchemaData d;
    // The J delimiter is needed because the default value ends in )" and would close a plain raw
    // string there.
    ASSERT_TRUE(read(R"J({"schema":{"tables":{"count":2,"data":[
        {"tableDef":"T1","type":"BASE TABLE","tableName":"a","comment":null,"fields":[],
         "indexes":[{"indexDef":"CREATE INDEX","indexName":"i","indexType":"btree","indexColumns":["x","y"]}]},
        {"tableName":"b","relationships":[{"fkName":"fk","fieldName":["u"],"fkTableName":"users",
          "fkFieldName":null,"updateMethod":"NO ACTION","removeMethod":"CASCADE"}],
         "fields":[{"fieldName":"id","type":"int8","isNullable":false,"isPrimary":true,"defaultValue":"nextval('<s>')",
                    "arrayElementType":"x"}]}]}}})J",
                            d).ok());
    const auto& tables = *d.schema.tables.data;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(d.schema.tables.count, 2);
    EXPECT_FALSE(d.schema.views.data);
    EXPECT_EQ(write(tables[0]),
              R"({"tableName":"a","comment":null,"type":"BASE TABLE","fields":[],)"
              R"("indexes":[{"indexName":"i","indexColumns":["x","y"],"indexType":"btree","indexDef":"CREATE INDEX"}],)"
              R"("relationships":null,"tableDef":"T1"})");
    EXPECT_EQ(write(tables[1]),
              R"({"tableName":"b","comment":null,"type":"","fields":[{"fieldName":"id","type":"int8","isNullable":false,)"
              R"J("defaultValue":"nextval('\u003cs\u003e')","comment":null,"isPrimary":true,"isUnique":false,)J"
              R"("isArray":false,"isEnum":false,"arrayElementType":"x"}],"indexes":null,)"
              R"("relationships":[{"fkName":"fk","fieldName":["u"],"fkTableName":"users","fkFieldName":null,)"
              R"("updateMethod":"NO ACTION","removeMethod":"CASCADE"}],"tableDef":""})");
}

TEST(RecordJSON, RequestAndResultForms) {
    EXPECT_EQ(write(ExecuteSQLRequest{"SELECT '<a>' && \"b\""}),
              R"({"sql":"SELECT '\u003ca\u003e' \u0026\u0026 \"b\""})");
    // The two empty optionals are left out of the text, unlike sqlType and data, which are written
    // even when empty.
    SQLExecuteResult r{"DML", "", std::nullopt, std::nullopt};
    EXPECT_EQ(write(r), R"({"sqlType":"DML","data":""})");
    // A count set to 0 is written; only an unset one is left out.
    r.affectedRows = 0;
    r.recordCount = 5;
    EXPECT_EQ(write(r), R"({"sqlType":"DML","data":"","affectedRows":0,"recordCount":5})");
}

// An enum holds a nested list of values, and the limits of a sequence are strings, not numbers:
// maxValue is "9".
TEST(SchemaDecode, EnumsAndSequencesAreRead) {
    GetSchemaData d;
    ASSERT_TRUE(read(R"({"schema":{"enums":[{"enumName":"mood","comment":"c","enumValues":[{"enumValueName":"ok"}]}],
        "sequences":[{"sequenceName":"s","dataType":"bigint","startValue":"1","minValue":"1","maxValue":"9","increment":"1"}]}})",
                            d).ok());
    ASSERT_TRUE(d.schema.enums);
    EXPECT_EQ((*d.schema.enums)[0].enumName, "mood");
    EXPECT_EQ((*d.schema.enums)[0].comment, "c");
    EXPECT_EQ((*(*d.schema.enums)[0].enumValues)[0].enumValueName, "ok");
    ASSERT_TRUE(d.schema.sequences);
    EXPECT_EQ((*d.schema.sequences)[0].maxValue, "9");
}

}  // namespace
}  // namespace pindra::types
