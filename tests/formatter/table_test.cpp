#include <gtest/gtest.h>

#include "formatter/formatter.h"
#include "formatter/steps.h"

namespace pindra::formatter {
namespace {

TEST(RenderTable, TwoRowsPaddedToTheWidestCell) {
    EXPECT_EQ(renderTable(R"([{"id":1,"name":"a"},{"id":2,"name":"bob"}])"),
              "id | name\n"
              "---+-----\n"
              "1  | a   \n"
              "2  | bob \n"
              "(2 rows)\n");
}

TEST(RenderTable, EmptyAndUndecodableData) {
    struct Case {
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {"", "(0 rows)\n"},
        {"[]", "(0 rows)\n"},
        {" [ ] ", "(0 rows)\n"},
        {"null", "(0 rows)\n"},
        {"not json", "not json\n"},
        {R"({"a":1})", "{\"a\":1}\n"},          // an object, not an array
        {"[1,2]", "[1,2]\n"},                    // elements that are not objects
        {R"([{"a":[1]}] x)", "[{\"a\":[1]}] x\n"},  // trailing text
        {R"([{"a":1},])", "[{\"a\":1},]\n"},
        {R"([{"a":1e400}])", "[{\"a\":1e400}]\n"},  // beyond a 64-bit float
        {R"([{"a":"x)", "[{\"a\":\"x\n"},
        {"[{\"a\":\"tab\tinside\"}]", "[{\"a\":\"tab\tinside\"}]\n"},  // raw control character
    };
    for (const auto& c : cases) EXPECT_EQ(renderTable(c.data), c.want) << c.data;
}

TEST(RenderTable, ColumnUnionInByteOrderAndNullCells) {
    EXPECT_EQ(renderTable(R"([{"b":"x","a":1},{"c":true,"a":null},{"B":false}])"),
              "B      | a      | b      | c     \n"
              "-------+--------+--------+-------\n"
              "<null> | 1      | x      | <null>\n"
              "<null> | <null> | <null> | t     \n"
              "f      | <null> | <null> | <null>\n"
              "(3 rows)\n");
}

TEST(RenderTable, SingleRowFooterAndWidthFromLongestValue) {
    EXPECT_EQ(renderTable(R"([{"n":"longer value"}])"),
              "n           \n"
              "------------\n"
              "longer value\n"
              "(1 row)\n");
}

TEST(RenderTable, NonASCIIWidthCountsBytes) {
    // Each of these Chinese characters is three bytes of UTF-8.
    EXPECT_EQ(renderTable(R"([{"name":"张三"},{"name":"ab"}])"),
              "name  \n"
              "------\n"
              "张三\n"
              "ab    \n"
              "(2 rows)\n");
}

TEST(RenderTable, NullElementIsARowWithoutColumns) {
    EXPECT_EQ(renderTable(R"([{"a":1},null])"),
              "a     \n"
              "------\n"
              "1     \n"
              "<null>\n"
              "(2 rows)\n");
    EXPECT_EQ(renderTable("[{}]"), "\n\n\n(1 row)\n");
}

TEST(RenderTable, RepeatedKeyKeepsItsLastValue) {
    EXPECT_EQ(renderTable(R"([{"a":"a very long first","a":"x"}])"),
              "a\n"
              "-\n"
              "x\n"
              "(1 row)\n");
}

TEST(RenderTable, KeysWithEscapesAreDecoded) {
    EXPECT_EQ(renderTable(R"([{"\u0061b":1},{"ab":2}])"),
              "ab\n"
              "--\n"
              "1 \n"
              "2 \n"
              "(2 rows)\n");
}

// The second pass writes the rows the first one taped from the tape, and
// reads the rest: wherever the tape ends (after any row, at a cell it cannot
// hold, or never), the table is the one read from the text alone.
TEST(RenderTable, TapedRowsPrintAsRowsReadAgain) {
    std::string wide = R"([{"a":1},{)";
    for (int i = 0; i < 300; ++i) wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += R"(},{"k299":"last","a":2}])";
    const std::string cases[] = {
        // Keys in other orders, missing, repeated and added late; rows of
        // null and {}; values of every kind.
        R"([{"id":1,"name":"a","n":1.50},{"name":"b\u00e9","id":2},null,{},{"id":3,"id":4,"x":[1,{"b":2,"a":1}]},)"
        R"({"n":1e3,"name":"\"q\"","id":12345678901234567},{"name":"bad \xff","id":true,"n":null},{"z":false}])",
        // The last row's keys in another order than those where the tape
        // ends: repeated keys name the columns of the row before.
        R"([{"a":1,"b":2},{"a":3,"b":4},{"b":5,"a":6}])",
        // A value longer than a tape entry holds, between rows it can hold.
        R"([{"a":1,"b":"x"},{"a":2,"b":")" + std::string(70000, 'y') + R"("},{"b":"z","a":3}])",
        // More columns than a tape entry names.
        wide,
        // Text that turns out not to be rows after rows were taped.
        R"([{"a":1},{"a":2},{"a":1e400}])",
        R"([{"a":1},{"a":2},{"a":3}] x)",
    };
    for (const std::string& data : cases) {
        const std::string read = renderTable(data, 0);
        ASSERT_NE(read.find('\n'), std::string::npos);
        for (size_t bytes = 8; bytes <= 8 * 320; bytes += 8) {
            ASSERT_EQ(renderTable(data, bytes), read) << data.substr(0, 80) << " tape bytes " << bytes;
        }
        EXPECT_EQ(renderTable(data), read);
    }
}

TEST(FormatValue, CellTexts) {
    struct Case {
        std::string raw;
        std::string want;
    };
    const Case cases[] = {
        {"null", "<null>"},
        {"true", "t"},
        {"false", "f"},
        {"12", "12"},
        {"-7", "-7"},
        {"12.5", "12.5"},
        {"3.0", "3"},
        {"-0", "0"},
        {"-0.0", "0"},
        {"1e20", "1e+20"},
        {"1E2", "100"},
        {"1234567.5", "1.2345675e+06"},
        {"0.00001", "1e-05"},
        {"0.0001", "0.0001"},
        {"0.5", "0.5"},
        {"1e-400", "0"},
        // Integer literals a double does not hold exactly keep their digits.
        {"9007199254740993", "9007199254740993"},
        {"123456789012345678", "123456789012345678"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1e100", "1e+100"},
        {"007", ""},  // not JSON
        {R"("plain")", "plain"},
        {R"("line\nbreak\t\"q\" \\ \/")", "line\nbreak\t\"q\" \\ /"},
        {R"("\u00e9\u4e2d\ud83d\ude00")", "é中😀"},
        {R"("\ud800x")", "\xEF\xBF\xBDx"},
        {"\"bad \xff byte\"", "bad \xEF\xBF\xBD byte"},
        {R"("<&>")", "<&>"},
        {R"({"x":[1,2]})", R"({"x":[1,2]})"},
        {R"({"b":1.50,"a":"<\u00e9>","c":{"z":null,"y":[]}})",
         R"({"a":"\u003cé\u003e","b":1.5,"c":{"y":[],"z":null}})"},
        {R"([1e21, 1e-7, 0.000001, 100000000000000000000])", "[1e+21,1e-7,0.000001,100000000000000000000]"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"\u0063":1,"\u0062":2,"\u0061":3,"d\n":4})", R"({"a":3,"b":2,"c":1,"d\n":4})"},
        {R"([{}, [], "x\u2028"])", R"([{},[],"x\u2028"])"},
    };
    for (const auto& c : cases) {
        std::string out;
        bool ok = formatValue(c.raw, out);
        if (c.want.empty()) {
            EXPECT_FALSE(ok) << c.raw;
        } else {
            EXPECT_TRUE(ok) << c.raw;
            EXPECT_EQ(out, c.want) << c.raw;
        }
    }
    std::string out;
    EXPECT_FALSE(formatValue("[1e999]", out));
}

TEST(FormatText, KindsAndSeparators) {
    using types::SQLExecuteResult;
    struct Case {
        const char* name;
        std::vector<SQLExecuteResult> results;
        std::string want;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"ddl", {{"DDL", "", {}, {}}}, "DDL executed successfully\n"},
        {"dml one", {{"DML", "", 1, {}}}, "1 row affected\n"},
        {"dml many", {{"DML", "", 5, {}}}, "5 rows affected\n"},
        {"dml zero", {{"DML", "", 0, {}}}, "0 rows affected\n"},
        {"dml without count", {{"DML", "", {}, {}}}, "0 rows affected\n"},
        {"other kinds", {{"select", "[]", {}, {}}, {"", "", {}, {}}}, "OK\n\nOK\n"},
        {"dml then ddl", {{"DML", "", 1, {}}, {"DDL", "", {}, {}}}, "1 row affected\n\nDDL executed successfully\n"},
        {"select", {{"SELECT", R"([{"x":1}])", {}, 1}, {"SELECT", "[]", {}, 0}},
         "x\n-\n1\n(1 row)\n\n(0 rows)\n"},
        {"select not json", {{"SELECT", "oops", {}, {}}}, "oops\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatText(c.results), c.want) << c.name;
        EXPECT_EQ(format(c.results, false), c.want) << c.name;
    }
}

}  // namespace
}  // namespace pindra::formatter
