/*
 * Pins the JSON printed for a list of statement results. A single result is printed bare, with
 * SELECT data re-indented as text, while several become an array of indexed items whose rows are
 * decoded and written with sorted keys. Some tests compare with literal output; others build the
 * expected text by formatting rows alone or by a simpler path. The optional byte argument limits
 * the tape of rows, and sweeping it must leave the output unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formatter/formatter.h"
#include "formatter/steps.h"
#include "json/tokenizer.h"

namespace pindra::formatter {
namespace {

using types::SQLExecuteResult;

// Both optional counts stay unset, so a rowCount seen in the output has to come from the rows in
// data.
SQLExecuteResult select(std::string data) { return {"SELECT", std::move(data), std::nullopt, std::nullopt}; }

TEST(SingleJSON, KindsOtherThanSelect) {
    // A list of one takes the single form: a bare object without index or type.
    EXPECT_EQ(formatJSON({{"DML", "", 3, {}}}), "{\"affectedRows\":3}\n");
    // A missing count prints as 0 here, whereas the multi form leaves the member out.
    EXPECT_EQ(formatJSON({{"DML", "", {}, {}}}), "{\"affectedRows\":0}\n");
    EXPECT_EQ(formatJSON({{"DDL", "", {}, {}}}), "{\"status\":\"ok\"}\n");
    // Kinds are matched by exact case, so "dml" is treated as an unknown kind: its count of 3 is
    // ignored and the status object is printed.
    EXPECT_EQ(formatJSON({{"dml", "", 3, {}}}), "{\"status\":\"ok\"}\n");
    EXPECT_EQ(formatJSON({{"", "[1]", {}, {}}}), "{\"status\":\"ok\"}\n");
}

TEST(SingleJSON, SelectIsReindentedKeepingOrderNumbersAndEscapes) {
    struct Case {
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {R"([{"b":1,"a":2}])", "[\n  {\n    \"b\": 1,\n    \"a\": 2\n  }\n]"},
        {"  [ ]  ", "[]"},
        {"[{ }, [ ], {\"k\" : [ ]}]", "[\n  {},\n  [],\n  {\n    \"k\": []\n  }\n]"},
        {R"([{"n":1.50E+2,"big":12345678901234567890123,"neg":-0}])",
         "[\n  {\n    \"n\": 1.50E+2,\n    \"big\": 12345678901234567890123,\n    \"neg\": -0\n  }\n]"},
        {R"(["\u00e9\/\"q\\", "<a & b>", "é"])",
         "[\n  \"\\u00e9\\/\\\"q\\\\\",\n  \"\\u003ca \\u0026 b\\u003e\",\n  \"é\"\n]"},
        {"[\"x\xE2\x80\xA8y\xE2\x80\xA9\"]", "[\n  \"x\\u2028y\\u2029\"\n]"},
        {"{\"<k>\":{\"a\":[1,[2,{}]]}}",
         "{\n  \"\\u003ck\\u003e\": {\n    \"a\": [\n      1,\n      [\n        2,\n        {}\n      ]\n    ]\n  }\n}"},
        {"\"just a string\"", "\"just a string\""},
        {"42", "42"},
        {R"({"a":1e400})", "{\n  \"a\": 1e400\n}"},  // kept as text, not decoded
        {"\n[true,false,null]\n", "[\n  true,\n  false,\n  null\n]"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSingleJSON(select(c.data)), c.want) << c.data;
}

// Rows are checked once, taped and written from the tape: whatever they
// hold and wherever the tape ends, the result is the text re-indented.
TEST(SingleJSON, RowsPrintAsTheirTextReindented) {
    // The first case mixes repeated, reordered, doubled and missing keys with null rows, and
    // places a 70000-byte string mid-way so that the tape has to stop there and the remaining rows
    // come from the text.
    const std::string cases[] = {
        R"([{"b":1,"a":2},{"b":3,"a":4},{"a":5,"b":6},{"b":7},null,{},{"a":1,"a":2},{"c":[1,{"y":2,"x":[]}],"a":"<&>"},)"
        R"({"a":"\u00e9\/\"q\\","b":1.50E+2,"c":12345678901234567890123},{"b":")" + std::string(70000, 'y') + R"("},)"
        R"({"b":8,"a":9},{"b":false,"a":true,"d":null},null])",
        " [ { \"k\" : 1 } ,\n{ \"k\":2 } ] ",
        "[null]", "[{}]", "[]", "null", "[{\"<k>\":\"x\xE2\x80\xA8\"}]",
        R"([{"a":1},{"\u0061":2},{"a":3}])",  // one key spelt two ways
        R"([{"a":1},{"a":1e400}])",            // not rows, yet JSON
        R"([{"a":1},{"a":2},)",                // not JSON
    };
    // The reference result skips the tape: valid JSON goes straight through reindent, and invalid
    // text comes back unchanged. 1e400 passes validation, so that case is still re-indented.
    auto reindented = [](const std::string& data) {
        if (!json::validate(data).ok()) return data;
        Output out;
        reindent(data, out);
        return out.take();
    };
    for (const std::string& data : cases) {
        const std::string want = reindented(data);
        EXPECT_EQ(formatSingleJSON(select(data)), want) << data.substr(0, 60);
        // Sizes 0, 8, 16 and so on up to 320 move the end of the tape across the rows. ASSERT ends
        // the test at the first mismatch instead of repeating it for each larger size.
        for (size_t bytes = 0; bytes <= 8 * 40; bytes += 8) {
            ASSERT_EQ(formatSingleJSON(select(data), bytes), want) << data.substr(0, 60) << " tape bytes " << bytes;
        }
    }
}

TEST(SingleJSON, InvalidSelectDataIsPrintedAsItCame) {
    const std::string cases[] = {"", "not json", "[1,]", "[1] [2]", "{\"a\" 1}", "[\"\t\"]", "[01]", "[1.]", "tru"};
    for (const auto& data : cases) {
        EXPECT_EQ(formatSingleJSON(select(data)), data) << data;
        // The newline comes from format, not from formatSingleJSON, and is added even to invalid
        // or empty data.
        EXPECT_EQ(format({select(data)}, true), data + "\n") << data;
    }
}

TEST(MultiJSON, EmptyListAndItemShapes) {
    EXPECT_EQ(formatJSON({}), "[]\n");
    // The index is the position in the list, whatever the kind. A DML without a count loses
    // affectedRows, and a count on an unknown kind is dropped in favour of the status.
    EXPECT_EQ(formatMultiJSON({{"DDL", "", {}, {}}, {"DML", "", 2, {}}, {"DML", "", {}, {}}, {"other", "", 7, {}}}),
              "[\n"
              "  {\n    \"index\": 0,\n    \"type\": \"DDL\",\n    \"status\": \"ok\"\n  },\n"
              "  {\n    \"index\": 1,\n    \"type\": \"DML\",\n    \"affectedRows\": 2\n  },\n"
              "  {\n    \"index\": 2,\n    \"type\": \"DML\"\n  },\n"
              "  {\n    \"index\": 3,\n    \"type\": \"other\",\n    \"status\": \"ok\"\n  }\n"
              "]");
}

TEST(MultiJSON, SelectRowsDecodedWithSortedKeys) {
    // A second result is needed to reach the multi form through format; alone, this SELECT would
    // keep its keys in the order b, a.
    EXPECT_EQ(format({select(R"([{"b":1,"a":2}])"), {"DDL", "", {}, {}}}, true),
              "[\n"
              "  {\n"
              "    \"index\": 0,\n"
              "    \"type\": \"SELECT\",\n"
              "    \"rows\": [\n"
              "      {\n"
              "        \"a\": 2,\n"
              "        \"b\": 1\n"
              "      }\n"
              "    ],\n"
              "    \"rowCount\": 1\n"
              "  },\n"
              "  {\n"
              "    \"index\": 1,\n"
              "    \"type\": \"DDL\",\n"
              "    \"status\": \"ok\"\n"
              "  }\n"
              "]\n");
}

TEST(MultiJSON, RowValuesUseTheWriterForms) {
    const std::string got = formatMultiJSON(
        {select(R"([{"n":1.50,"big":12345678901234567890,"e":1e-7,"s":"<\u00e9>","nest":{"z":[],"y":{}},"nil":null},{}])"),
         select("[]")});
    EXPECT_EQ(got,
              "[\n"
              "  {\n"
              "    \"index\": 0,\n"
              "    \"type\": \"SELECT\",\n"
              "    \"rows\": [\n"
              "      {\n"
              "        \"big\": 12345678901234567890,\n"
              "        \"e\": 1e-7,\n"
              "        \"n\": 1.5,\n"
              "        \"nest\": {\n"
              "          \"y\": {},\n"
              "          \"z\": []\n"
              "        },\n"
              "        \"nil\": null,\n"
              "        \"s\": \"\\u003cé\\u003e\"\n"
              "      },\n"
              "      {}\n"
              "    ],\n"
              "    \"rowCount\": 2\n"
              "  },\n"
              "  {\n"
              "    \"index\": 1,\n"
              "    \"type\": \"SELECT\",\n"
              "    \"rowCount\": 0\n"
              "  }\n"
              "]");
}

// The rows of one result print each as it prints alone, one level deeper,
// however their keys repeat, move or nest.
TEST(SingleJSON, EveryRowPrintsAsItDoesAlone) {
    // Builds one object with 300 keys, k0 to k299. It is listed twice in a row below, so the
    // second copy repeats the keys of the first.
    std::string wide = "{";
    for (int k = 0; k < 300; ++k) wide += (k > 0 ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
    wide += "}";
    // Neighbouring rows share, reorder, drop or respell keys, so layout wrongly carried over from
    // the previous row would show in the comparison.
    const std::vector<std::string> rows = {
        R"({"b":1,"a":{"x":[1,{"y":2}],"z":null}})", R"({"b":3,"a":{"x":[4,{"y":5}],"z":"<"}})",
        R"({"a":{"z":1,"x":2},"b":6})", R"({"b":7})", R"({"b":8,"b":9})", "null", R"({"\u0062":1,"a\n":2})",
        R"({"b":1,"a\n":3})", R"({"o":{"p":{"q":{"r":{"s":{"t":1}}}}}})", R"({"o":{"p":{"q":{"r":{"s":{"t":2}}}}}})",
        wide, wide, "{}", R"({"b":10})",
    };
    // Indents by two spaces at the start and after each newline. This is sound because JSON
    // strings hold newlines as escapes, so a raw newline is always layout.
    auto deeper = [](const std::string& text) {
        std::string out = "  ";
        for (char c : text) {
            out.push_back(c);
            if (c == '\n') out += "  ";
        }
        return out;
    };
    std::string all = "[";
    std::string want = "[\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        all += (i > 0 ? "," : "") + rows[i];
        // The row goes in without brackets, as a bare object or null, so its own text starts at
        // column zero before being shifted.
        std::string alone = formatSingleJSON(select(rows[i]));
        want += deeper(alone) + (i + 1 < rows.size() ? ",\n" : "\n");
    }
    all += "]";
    want += "]";
    EXPECT_EQ(formatSingleJSON(select(all)), want);
}

// Rows that repeat, reorder, drop or double their keys print each as it
// prints alone, wherever the first pass's tape of rows ends (after any row,
// at a value too long for it, or never).
TEST(MultiJSON, EveryRowPrintsAsItDoesAlone) {
    const std::vector<std::string> rows = {
        R"({"b":1,"a":2})", R"({"b":3,"a":4})", R"({"a":5,"b":6})", R"({"b":7})", R"({"b":8,"a":9})",
        R"({"a":1,"a":2})", R"({"a":3,"a":4})", R"({"a":5,"c":6})", "null", R"({"a":5,"c":6})", "{}",
        R"({"\u0061":1,"b":2})", R"({"a":3,"b":4})", R"({"b":")" + std::string(70000, 'y') + R"(","a":5})",
        R"({"b":6,"a":[1,{"y":2,"x":3}]})", "{}", "null", R"({"a":"\u00e9\"","b":1.50})",
    };
    // The "rows" member of a result, without its brackets.
    auto rowsOf = [](const std::string& out) {
        // Takes the rows of the first result that has them. The closing bracket is recognised by
        // its four-space indent; arrays nested inside rows close deeper and cannot end the search
        // early. The output must contain a "rows" member, which a result with zero rows lacks.
        const std::string open = "\"rows\": [\n";
        const size_t from = out.find(open) + open.size();
        return out.substr(from, out.find("\n    ],") - from);
    };
    std::string all = "[";
    std::string want;
    for (const std::string& row : rows) {
        // The text starts as "[", so a size above 1 means a row is already there and a comma is
        // due.
        all += (all.size() > 1 ? "," : "") + row;
        if (!want.empty()) want += ",\n";
        want += rowsOf(formatMultiJSON({select("[" + row + "]"), select("[]")}));
    }
    all += "]";
    EXPECT_EQ(rowsOf(formatMultiJSON({select(all), select("[]")})), want);
    for (size_t bytes = 0; bytes <= 8 * 40; bytes += 8) {
        ASSERT_EQ(rowsOf(formatMultiJSON({select(all), select("[]")}, bytes)), want) << "tape bytes " << bytes;
    }
}

// A key or string written without escapes is copied from the rows text: it
// must come out as its decoded value would, HTML bytes and the line
// separators escaped, other characters kept. Each text also goes in once
// with an escape, which takes the decoding path, as the reference.
TEST(MultiJSON, PlainKeysAndStringsWriteAsTheirValues) {
    const std::string texts[] = {"a", "<b>", "x&y", "l\xE2\x80\xA8s\xE2\x80\xA9p", "é备注", "ok\xE2\x82\xAC", ""};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string plain = "[{\"" + text + "\":\"" + text + "\"}]";
        const std::string escaped = "[{\"" + text + "\\u0021\":\"" + text + "\\u0021\"}]";
        const std::string gotPlain = formatMultiJSON({select(plain), select("[]")});
        std::string want = formatMultiJSON({select(escaped), select("[]")});
        // Removing the added marks leaves the output expected for the plain text; none of the
        // texts contains one of its own.
        for (size_t at; (at = want.find('!')) != std::string::npos;) want.erase(at, 1);
        EXPECT_EQ(gotPlain, want);
    }
}

TEST(MultiJSON, UndecodableSelectKeepsOnlyIndexAndType) {
    // One unusable element costs the item its rows and its count, even after good rows, as in
    // [{"a":1},[2]]. 1e400 is printed by the single form but fails here, where numbers are
    // decoded.
    const std::string cases[] = {"", "not json", "{\"a\":1}", "[1]", "[{\"a\":1},[2]]", "[{\"a\":1e400}]", "[{}] x"};
    for (const auto& data : cases) {
        EXPECT_EQ(formatMultiJSON({select(data), {"DDL", "", {}, {}}}),
                  "[\n  {\n    \"index\": 0,\n    \"type\": \"SELECT\"\n  },\n"
                  "  {\n    \"index\": 1,\n    \"type\": \"DDL\",\n    \"status\": \"ok\"\n  }\n]")
            << data;
    }
    // null counts as zero rows, not as undecodable data, so rowCount stays.
    EXPECT_EQ(formatMultiJSON({select("null"), select(" [ ] ")}),
              "[\n  {\n    \"index\": 0,\n    \"type\": \"SELECT\",\n    \"rowCount\": 0\n  },\n"
              "  {\n    \"index\": 1,\n    \"type\": \"SELECT\",\n    \"rowCount\": 0\n  }\n]");
}

TEST(MultiJSON, TypeTextIsEscaped) {
    // Unknown types are echoed rather than rejected, and an empty type still prints its member.
    EXPECT_EQ(formatMultiJSON({{"<x>", "", {}, {}}, {"", "", {}, {}}}),
              "[\n  {\n    \"index\": 0,\n    \"type\": \"\\u003cx\\u003e\",\n    \"status\": \"ok\"\n  },\n"
              "  {\n    \"index\": 1,\n    \"type\": \"\",\n    \"status\": \"ok\"\n  }\n]");
}

}  // namespace
}  // namespace pindra::formatter
