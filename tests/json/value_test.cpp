// Generic values, as the conventional decoder holds a text read into an
// untyped destination: numbers are doubles, objects dictionaries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/tokenizer.h"
#include "json/value.h"

namespace pindra::json {
namespace {

TEST(ParseValue, ValuesOfEveryKind) {
    // The text holds nine members, one for each way a number, string, bool, null or array can turn
    // up. Its leading and trailing spaces belong to the test as well, since whitespace around the
    // top-level value must be accepted.
    auto r = parseValue(R"( {"i": -42, "u": 18446744073709551615, "big": 123456789012345678901,
                            "f": 1.5, "e": 1e3, "s": "x", "b": true, "n": null, "a": [1, "two"]} )");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const Value& v = *r;
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.asObject().size(), 9u);
    EXPECT_EQ(v.find("i")->asNumber(), -42.0);
    // A double cannot hold 2^64 - 1. Text and C++ literal both round to 2^64, so this checks
    // rounding to the nearest double, not that the digits survive.
    EXPECT_EQ(v.find("u")->asNumber(), 18446744073709551615.0);
    EXPECT_EQ(v.find("big")->asNumber(), 123456789012345678901.0);
    EXPECT_EQ(v.find("f")->asNumber(), 1.5);
    EXPECT_EQ(v.find("e")->asNumber(), 1000.0);
    EXPECT_EQ(v.find("s")->asString(), "x");
    EXPECT_TRUE(v.find("b")->asBool());
    EXPECT_TRUE(v.find("n")->isNull());
    const Value& a = *v.find("a");
    ASSERT_TRUE(a.isArray());
    ASSERT_EQ(a.asArray().size(), 2u);
    EXPECT_EQ(a.asArray()[0].asNumber(), 1.0);
    EXPECT_EQ(a.asArray()[1].asString(), "two");
    // find answers with a null pointer both for an absent key and, as the next line shows, for a
    // value that is an array: "0" is not taken as an index.
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(a.find("0"), nullptr);  // no object

    const std::pair<std::string, std::string> kinds[] = {
        {"{}", "object"}, {"[]", "array"}, {R"("")", "string"}, {"false", "bool"}, {"0", "number"}, {"null", "null"},
    };
    for (const auto& [text, kind] : kinds) EXPECT_EQ(parseValue(text)->kindName(), kind) << text;
}

TEST(ParseValue, RepeatedKeyKeepsLastValue) {
    auto r = parseValue(R"({"a": {"x": 1}, "b": 0, "a": 2})");
    ASSERT_TRUE(r.ok());
    // The later 2 replaces the whole object {"x": 1} with no merging, and the key is written once.
    EXPECT_EQ(r->find("a")->asNumber(), 2.0);
    EXPECT_EQ(write(*r), R"({"a":2,"b":0})");
}

TEST(ParseValue, NumberOutOfRange) {
    // A generic value cannot hold it.
    auto r = parseValue(R"({"x": 1e400})");
    // The largest double is about 1.8e308, so 1e400 has no finite value. The message quotes the
    // number as it was spelled, and names neither the key nor the position.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "json: cannot unmarshal number 1e400 into Go value of type float64");
    auto neg = parseValue("[0, -1e999]");
    ASSERT_FALSE(neg.ok());
    EXPECT_EQ(neg.error().text(), "json: cannot unmarshal number -1e999 into Go value of type float64");
    // A syntax error later in the text takes precedence.
    auto s = parseValue(R"({"x": 1e400,})");
    // The trailing comma leaves '}' where a key must start. The range failure is met first, so it
    // has to be held back until the rest of the text has proved well formed.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "invalid character '}' looking for beginning of object key string");
    // Too small to represent is zero, not an error.
    auto tiny = parseValue("[1e-400, -1e-400]");
    ASSERT_TRUE(tiny.ok());
    EXPECT_EQ(tiny->asArray()[0].asNumber(), 0.0);
    // -0.0 == 0.0 is true, so only signbit can show that the sign of -1e-400 outlives the
    // underflow.
    EXPECT_TRUE(std::signbit(tiny->asArray()[1].asNumber()));
}

TEST(ParseValue, AllNumbersAreDoubles) {
    auto r = parseValue(R"({"a": 1, "b": [12345678901234567890, -0, 2.5]})");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->find("a")->isNumber());
    // The 20-digit integer comes back as its shortest identifying digits, 12345678901234567,
    // padded with three zeros. The sign of -0 is kept too.
    EXPECT_EQ(write(*r), R"({"a":1,"b":[12345678901234567000,-0,2.5]})");
}

TEST(ParseValue, StringsAreDecoded) {
    auto r = parseValue(R"({"k\u00e9": "a\u003cb\ud83d\ude00", "\ud800": "\ud800"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->find("ké")->asString(), "a<b😀");
    EXPECT_EQ(r->find("\xEF\xBF\xBD")->asString(), "\xEF\xBF\xBD");
}

TEST(ParseValue, DeepestNestingReadsWritesAndGoes) {
    // openclaw.json is read into a generic value: the deepest text accepted
    // must not exhaust the stack on reading, writing or destruction.
    std::string text;
    // Each round opens an array and an object, two levels, so half of kMaxDepth rounds are enough
    // to reach the limit.
    for (size_t k = 0; k < kMaxDepth / 2; ++k) text += R"([{"a":)";
    text += "null";
    for (size_t k = 0; k < kMaxDepth / 2; ++k) text += "}]";
    auto v = parseValue(text);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(write(*v), text);
    Value copy = *v;
    // Clearing the copy must leave v whole, although both start from the same deep tree; v is
    // written again to prove it.
    copy.asArray().clear();
    EXPECT_EQ(write(*v), text);
}

TEST(Value, CopiesShareUntilOneChanges) {
    Value a = Value::Object{{"list", Value::Array{1, "x"}}};
    Value b = a;
    // The change is made two levels down. Separating only the outer object would still let
    // push_back reach the list that a holds, so the nested array must be separated too.
    b.asObject()["list"].asArray().push_back(true);
    b.asObject()["new"] = nullptr;
    EXPECT_EQ(write(a), R"({"list":[1,"x"]})");
    EXPECT_EQ(write(b), R"({"list":[1,"x",true],"new":null})");
}

TEST(Value, WrittenSortedCompactOrIndented) {
    Value v = Value::Object{
        {"b", true}, {"B", false}, {"a", nullptr}, {"é", 2.5}, {"<k>", "a<b"}, {"list", Value::Array{}},
        {"obj", Value::Object{{"z", Value::Array{1, -2, 0.5}}}},
    };
    // Keys are ordered by their raw bytes: '<' is 0x3C, 'B' 0x42, 'a' 0x61, and é starts with
    // 0xC3. Sorting the escaped forms would differ, since a backslash is 0x5C and would put the
    // first key after "B".
    EXPECT_EQ(write(v),
              R"({"\u003ck\u003e":"a\u003cb","B":false,"a":null,"b":true,"list":[],"obj":{"z":[1,-2,0.5]},"é":2.5})");
    const char* want =
        "{\n"
        "  \"\\u003ck\\u003e\": \"a\\u003cb\",\n"
        "  \"B\": false,\n"
        "  \"a\": null,\n"
        "  \"b\": true,\n"
        "  \"list\": [],\n"
        "  \"obj\": {\n"
        "    \"z\": [\n"
        "      1,\n"
        "      -2,\n"
        "      0.5\n"
        "    ]\n"
        "  },\n"
        "  \"é\": 2.5\n"
        "}";
    EXPECT_EQ(write(v, true), want);
    EXPECT_EQ(write(Value(), true), "null");
    // JSON has no spelling for NaN, so it is written as null and cannot be told from a real null
    // when read back.
    EXPECT_EQ(write(Value(std::nan("")), false), "null");
}

}  // namespace
}  // namespace pindra::json
