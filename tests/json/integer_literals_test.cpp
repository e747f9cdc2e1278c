// Integer literals in SQL rows: one a double holds exactly prints from its
// double, as every other number does; one it does not hold prints with the
// digits the service sent, so an id read from the output names the same row.
// Each literal in the three outputs that decode rows: a table cell, a nested
// value inside a cell, and a row of the multi-result JSON.
#include <gtest/gtest.h>

#include <string>

#include "formatter/steps.h"
#include "json/numbers.h"

namespace pindra::formatter {
namespace {

// The cell under the one column of a one-row table.
std::string cellOf(const std::string& rows) {
    const std::string table = renderTable(rows);
    const size_t first = table.find('\n');
    const size_t second = table.find('\n', first + 1);
    const size_t third = table.find('\n', second + 1);
    if (third == std::string::npos) return "no table: " + table;
    std::string cell = table.substr(second + 1, third - second - 1);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    return cell;
}

std::string valueText(const std::string& raw) {
    std::string out;
    if (!formatValue(raw, out)) return "undecodable";
    return out;
}

// The value of member "n" in the multi-result row of `rowJSON`.
std::string multiRowValue(const std::string& rowJSON) {
    types::SQLExecuteResult select{"SELECT", "[" + rowJSON + "]", std::nullopt, std::nullopt};
    const std::string out = formatMultiJSON({select});
    const std::string key = "\"n\": ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "no row: " + out;
    return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

TEST(IntegerLiterals, DigitsADoubleCannotHoldAreKept) {
    struct Case {
        const char* name;
        std::string literal;
        std::string cell;    // top-level value in a table cell
        std::string nested;  // inside an object or array: in cells and multi-result rows
    } cases[] = {
        {"2^53-1", "9007199254740991", "9007199254740991", "9007199254740991"},
        {"2^53", "9007199254740992", "9007199254740992", "9007199254740992"},
        {"2^53+1", "9007199254740993", "9007199254740993", "9007199254740993"},
        {"17 digits", "12345678901234567", "12345678901234567", "12345678901234567"},
        {"17 digits, negative", "-12345678901234567", "-12345678901234567", "-12345678901234567"},
        {"int64 min", "-9223372036854775808", "-9223372036854775808", "-9223372036854776000"},
        {"int64 max", "9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"2^63", "9223372036854775808", "9.223372036854776e+18", "9223372036854776000"},
        {"2^64", "18446744073709551616", "1.8446744073709552e+19", "18446744073709552000"},
        {"2^64+1", "18446744073709551617", "18446744073709551617", "18446744073709551617"},
        {"30 digits", "123456789012345678901234567890", "123456789012345678901234567890",
         "123456789012345678901234567890"},
        {"1e20 as digits", "100000000000000000000", "1e+20", "100000000000000000000"},
        {"1e22 as digits", "10000000000000000000000", "1e+22", "1e+22"},
        {"2^100", "1267650600228229401496703205376", "1.2676506002282294e+30", "1.2676506002282294e+30"},
        {"-0", "-0", "0", "-0"},
        // With a fraction or an exponent a literal names its double: as before.
        {"fraction", "12345678901234567.0", "12345678901234568", "12345678901234568"},
        {"exponent", "12345678901234567e0", "12345678901234568", "12345678901234568"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& n = c.literal;
        EXPECT_EQ(cellOf(R"([{"n":)" + n + "}]"), c.cell);
        EXPECT_EQ(valueText(n), c.cell);
        // Nested inside a cell, in an object and in an array.
        EXPECT_EQ(valueText(R"({"n":)" + n + "}"), R"({"n":)" + c.nested + "}");
        EXPECT_EQ(valueText("[" + n + "]"), "[" + c.nested + "]");
        EXPECT_EQ(cellOf(R"([{"n":{"m":[)" + n + "]}}]"), R"({"m":[)" + c.nested + "]}");
        // A multi-result JSON row, and values nested in one.
        EXPECT_EQ(multiRowValue(R"({"n":)" + n + "}"), c.nested);
        types::SQLExecuteResult nestedRow{"SELECT", R"([{"n":{"m":)" + n + "},\"a\":[" + n + "]}]", std::nullopt,
                                          std::nullopt};
        const std::string multi = formatMultiJSON({nestedRow});
        EXPECT_NE(multi.find("\"a\": [\n          " + c.nested + "\n        ],\n"), std::string::npos) << multi;
        EXPECT_NE(multi.find("\"m\": " + c.nested + "\n"), std::string::npos) << multi;
        // The single-result JSON keeps every literal as sent.
        EXPECT_EQ(formatSingleJSON({"SELECT", "[" + n + "]", std::nullopt, std::nullopt}), "[\n  " + n + "\n]");
    }
}

TEST(IntegerLiterals, HoldsExactlyComparesEveryDigit) {
    struct Case {
        std::string literal;
        bool exact;
    } cases[] = {
        {"0", true},
        {"-0", true},
        {"999999999999999", true},
        {"9007199254740993", false},
        {"9007199254740994", true},
        {"-9223372036854775808", true},
        {"9223372036854775807", false},
        {"18446744073709551616", true},
        {"1267650600228229401496703205376", true},
        {"1267650600228229401496703205377", false},
        {"1" + std::string(400, '0'), false},  // beyond a double's range
    };
    for (const auto& c : cases) {
        double d = 0;
        const bool inRange = json::parseDouble(c.literal, d);
        EXPECT_EQ(inRange && json::holdsExactly(c.literal, d), c.exact) << c.literal;
    }
}

}  // namespace
}  // namespace pindra::formatter
