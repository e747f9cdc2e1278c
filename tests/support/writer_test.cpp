/*
 * Pins down the exact text of written JSON, from single strings and numbers up to whole values.
 * quote and formatNumber are tested alone first, then write, whose output shows the same escapes
 * and number forms in compact and in indented layout. Member order depends on the type handed in:
 * ordered_json keeps insertion order, and json sorts its keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.h"

namespace pindra::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonString, Escapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"中文 é 😀", "\"中文 é 😀\""},
        {"a\xffz", R"("a\ufffdz")"},
        {"\xe4\xb8", R"("\ufffd\ufffd")"},            // one replacement per bad byte
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// Plain digits are used from 1e-6 up to below 1e21, and exponents outside that range, which is why
// 1e20 and 1e21 look so different. The digits are the fewest that read back as the same double:
// 123456789012345678 ends in 80.
TEST(JsonNumber, Table) {
    struct Case {
        double in;
        std::string want;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {3, "3"},
        {-42, "-42"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {1e-7, "1e-7"},
        {1.25e-10, "1.25e-10"},
        {-1e-7, "-1e-7"},
        {5e-324, "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.in), c.want) << c.want;
}

// Dictionary keys sort by their bytes, so "B" (0x42) comes before "a" (0x61), and "é", which
// starts with 0xC3, comes last. The order survives when dict is placed in the ordered record.
TEST(JsonWrite, CompactKeepsRecordOrderAndSortsDictionaries) {
    ordered_json rec;
    rec["zeta"] = 1;
    rec["alpha"] = "x";
    json dict;
    dict["b"] = true;
    dict["B"] = false;
    dict["a"] = nullptr;
    dict["é"] = 2.5;
    rec["dict"] = dict;
    // A double with a whole value loses its fraction, so 3.0 is written as 3. The unsigned maximum
    // below keeps all its digits, which a detour through a double would lose.
    rec["list"] = ordered_json::array({1, -2, 3.0, "s"});
    rec["u"] = uint64_t{18446744073709551615ULL};
    EXPECT_EQ(write(rec),
              R"({"zeta":1,"alpha":"x","dict":{"B":false,"a":null,"b":true,"é":2.5},"list":[1,-2,3,"s"],)"
              R"("u":18446744073709551615})");
}

// Empty objects and arrays stay on one line, and no newline follows the last brace.
TEST(JsonWrite, Indented) {
    ordered_json rec;
    rec["a"] = 1;
    rec["empty_obj"] = ordered_json::object();
    rec["empty_arr"] = ordered_json::array();
    rec["nested"] = ordered_json{{"k", ordered_json::array({"v", false})}};
    const char* want =
        "{\n"
        "  \"a\": 1,\n"
        "  \"empty_obj\": {},\n"
        "  \"empty_arr\": [],\n"
        "  \"nested\": {\n"
        "    \"k\": [\n"
        "      \"v\",\n"
        "      false\n"
        "    ]\n"
        "  }\n"
        "}";
    EXPECT_EQ(write(rec, true), want);
    EXPECT_EQ(write(json::array(), true), "[]");
    EXPECT_EQ(write(json("a<b"), true), R"("a\u003cb")");
}

TEST(JsonWrite, KeysAreEscapedLikeValues) {
    json dict;
    dict["<k>\n"] = "v";
    EXPECT_EQ(write(dict), R"({"\u003ck\u003e\n":"v"})");
}

}  // namespace
}  // namespace pindra::json
