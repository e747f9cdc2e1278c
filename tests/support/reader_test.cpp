/*
 * Pins down how JSON text is read: the exact wording of errors, the kinds numbers take, string
 * decoding, depth and range limits, and the binding of members to typed fields. parse keeps
 * integer kinds, parseGeneric turns every number into a double, and rawMembers cuts an object into
 * its source pieces. ObjectReader binds a parsed value to fields, and readDocument runs such a
 * binding with the source text at hand, so that errors can quote numbers as written. The texts
 * follow the style of Go's encoding/json and are compared in full, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.h"
#include "json/writer.h"

namespace pindra::json {
namespace {

using nlohmann::json;

// Input that stops too early has one fixed text; otherwise the first offending character is named
// along with what was being read. "01" fails after the top-level value because 0 is already a
// complete number. The character is a single byte shown as Latin-1, so the three bytes of a
// Chinese character are reported by the first, 0xE4, as 'ä'.
TEST(Parse, SyntaxErrorTexts) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {" \n\t", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"[1,2", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"1.", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"<html>", "invalid character '<' looking for beginning of value"},
        {"{1}", "invalid character '1' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"1 2", "invalid character '2' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {R"({"a":1}})", "invalid character '}' after top-level value"},
        {"-x", "invalid character 'x' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"1e+", "unexpected end of JSON input"},
        {"trux", "invalid character 'x' in literal true (expecting 'e')"},
        {"nul1", "invalid character '1' in literal null (expecting 'l')"},
        {"fals", "unexpected end of JSON input"},
        {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
        {"'a'", R"(invalid character '\'' looking for beginning of value)"},
        {"\xe4\xb8\xad", "invalid character 'ä' looking for beginning of value"},
        {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        EXPECT_EQ(r.error().text(), c.want) << c.in;
    }
}

// The kind follows from how the number is written as well as from its size. 18446744073709551615
// is 2^64 - 1 and still fits an unsigned integer, the 21-digit value falls back to a double, and
// 1e3 is a double because of its exponent although it is a whole number.
TEST(Parse, ValuesAndNumberKinds) {
    auto r = parse(R"( {"i": -42, "u": 18446744073709551615, "big": 123456789012345678901,
                       "f": 1.5, "e": 1e3, "s": "x", "b": true, "n": null, "a": [1, "two"]} )");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const json& v = *r;
    EXPECT_TRUE(v["i"].is_number_integer());
    EXPECT_EQ(v["i"].get<int64_t>(), -42);
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["big"].is_number_float());
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_EQ(v["e"].get<double>(), 1000.0);
    EXPECT_EQ(v["s"], "x");
    EXPECT_EQ(v["b"], true);
    EXPECT_TRUE(v["n"].is_null());
    EXPECT_EQ(v["a"], json::array({1, "two"}));
}

// The later value replaces the earlier one entirely, even when the kinds differ: the object gives
// way to 2.
TEST(Parse, RepeatedKeyKeepsLastValue) {
    auto r = parse(R"({"a": {"x": 1}, "a": 2})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["a"], 2);
}

TEST(Parse, StringDecoding) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u4e2d\u00e9")", "中é"},
        {R"("\ud83d\ude00")", "😀"},
        {R"("\ud83d")", "\xef\xbf\xbd"},
        {R"("\ud83dx")", "\xef\xbf\xbdx"},
        {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
        {R"("\ude00")", "\xef\xbf\xbd"},
        {"\"中文\"", "中文"},
        // Invalid UTF-8 is accepted; each bad byte becomes U+FFFD.
        {"\"a\xff\xe4\xb8z\"", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
        EXPECT_EQ(r->get<std::string>(), c.want) << c.in;
    }
}

// kMaxDepth itself is allowed; one level more is the first to fail.
TEST(Parse, NestingCap) {
    std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_TRUE(parse(ok).ok());
    std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    auto r = parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid character '[' exceeded max depth");
    std::string deepObj;
    for (int i = 0; i <= kMaxDepth; ++i) deepObj += R"({"a":)";
    EXPECT_FALSE(parse(deepObj).ok());
}

// 1e400 is beyond the range of a double. parseGeneric refuses it, while parse stores an infinity
// and leaves the decision to whichever field reads it.
TEST(Parse, NumberOutOfRange) {
    // A generic value cannot hold it.
    auto r = parseGeneric(R"({"x": 1e400})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "json: cannot unmarshal number 1e400 into Go value of type float64");
    // A syntax error later in the text takes precedence.
    auto s = parseGeneric(R"({"x": 1e400,})");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "invalid character '}' looking for beginning of object key string");
    // Read into records, it only fails a numeric field it lands in.
    auto t = parse(R"({"x": -1e400})");
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE((*t)["x"].is_number_float());
    EXPECT_TRUE(std::isinf((*t)["x"].get<double>()));
    EXPECT_FALSE(parse(R"({"x": 1e400,})").ok());
}

TEST(ParseGeneric, AllNumbersAreDoubles) {
    auto r = parseGeneric(R"({"a": 1, "b": [12345678901234567890, -0, 2.5]})");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE((*r)["a"].is_number_float());
    // A double cannot hold 12345678901234567890 exactly, so it is written back with its 17
    // significant digits and zeros to fill. The sign of -0 survives for the same reason: it is a
    // double, not an integer.
    EXPECT_EQ(write(*r), R"({"a":1,"b":[12345678901234567000,-0,2.5]})");
}

TEST(RawMembers, KeepsExactSourceTextInOrder) {
    std::string text = R"( { "status_code" : 0, "data" : {"n": 1.50, "s":"\u003c"} , "z": [ 1 ,2 ],
                            "e\u0041": "x", "nul": null } )";
    auto r = rawMembers(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[0].key, "status_code");
    EXPECT_EQ((*r)[0].raw, "0");
    EXPECT_EQ((*r)[1].key, "data");
    EXPECT_EQ((*r)[1].raw, R"({"n": 1.50, "s":"\u003c"})");
    EXPECT_EQ((*r)[2].raw, "[ 1 ,2 ]");
    EXPECT_EQ((*r)[3].key, "eA");
    EXPECT_EQ((*r)[3].raw, R"("x")");
    EXPECT_EQ((*r)[4].raw, "null");
}

TEST(RawMembers, Errors) {
    auto notObj = rawMembers("[1]");
    ASSERT_FALSE(notObj.ok());
    EXPECT_EQ(notObj.error().text(), "json: cannot unmarshal array into Go value of type map[string]json.RawMessage");
    // The member value is checked as well as located, so a broken literal inside it fails the
    // call.
    auto bad = rawMembers(R"({"a": tru})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid character '}' in literal true (expecting 'e')");
    // null counts as an object without members, unlike an array, which is an error.
    auto null = rawMembers("null");
    ASSERT_TRUE(null.ok());
    EXPECT_TRUE(null->empty());
    auto empty = rawMembers("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// An exact match wins over one that differs in case: both spellings of appid are present, and each
// lookup gets its own. The fallback covers more than ASCII, so the long s in "ſtatus" matches s
// and "été" finds "ÉTÉ".
TEST(FindMember, ExactThenCaseInsensitive) {
    json v = json::parse(R"({"AppID": 1, "appid": 2, "Name": 3, "ſtatus": 4, "ÉTÉ": 5})");
    ASSERT_NE(findMember(v, "appid"), nullptr);
    EXPECT_EQ(*findMember(v, "appid"), 2);
    EXPECT_EQ(*findMember(v, "AppID"), 1);
    EXPECT_EQ(*findMember(v, "name"), 3);
    EXPECT_EQ(*findMember(v, "NAME"), 3);
    EXPECT_EQ(*findMember(v, "status"), 4);
    EXPECT_EQ(*findMember(v, "été"), 5);
    // A prefix is no match, and a value that is not an object gives null instead of an error.
    EXPECT_EQ(findMember(v, "nam"), nullptr);
    EXPECT_EQ(findMember(json::array(), "a"), nullptr);
}

// Target of the reader tests. "keep" and 7 are marker defaults that show whether a field was left
// untouched.
struct Rec {
    std::string s = "keep";
    std::optional<std::string> os;
    int64_t i = 7;
    std::optional<int64_t> oi;
    bool b = false;
    std::optional<std::vector<std::string>> list;
};

// Binds one value to r. The calls chain and none reports on its own; the outcome is collected in
// status(), which tests true when something failed, the reverse of ok() on a parse result.
Status readRec(const json& v, Rec& r) {
    ObjectReader rd(v, "Rec");
    rd.str("s", r.s).str("os", r.os).i64("i", r.i).i64("oi", r.oi).boolean("b", r.b);
    rd.strList("list", r.list);
    return rd.status();
}

// Member names match without regard to case, so "S" fills s and "OI" fills oi. A null list element
// becomes an empty string in its place, so positions are kept, and the oversized number in the
// unknown member does no harm.
TEST(ObjectReader, ReadsFieldsLeniently) {
    Rec r;
    auto v = parse(R"({"S": "x", "os": "y", "i": null, "OI": -3, "b": true,
                       "list": ["a", null, "c"], "unknown": [1, 2, 1e400]})");
    ASSERT_TRUE(v.ok());
    ASSERT_FALSE(readRec(*v, r));
    EXPECT_EQ(r.s, "x");
    EXPECT_EQ(r.os, "y");
    EXPECT_EQ(r.i, 7);  // null leaves it untouched
    EXPECT_EQ(r.oi, -3);
    EXPECT_TRUE(r.b);
    EXPECT_EQ(r.list, (std::vector<std::string>{"a", "", "c"}));

    // A null document is accepted like an empty object and changes no field.
    Rec fromNull;
    EXPECT_FALSE(readRec(json(), fromNull));
    EXPECT_EQ(fromNull.s, "keep");
}

// Where an int64 is wanted the number itself is quoted; for other types only the word "number"
// appears. 9223372036854775808 is one above the int64 maximum. A bad list is reported as []string,
// but a bad element inside it as string. When the document is not an object there is no field to
// name, so the text speaks of a Go value.
TEST(ObjectReader, TypeErrorTexts) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {R"({"i": "5"})", "json: cannot unmarshal string into Go struct field Rec.i of type int64"},
        {R"({"i": 1.5})", "json: cannot unmarshal number 1.5 into Go struct field Rec.i of type int64"},
        {R"({"oi": 9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into Go struct field Rec.oi of type int64"},
        {R"({"i": true})", "json: cannot unmarshal bool into Go struct field Rec.i of type int64"},
        {R"({"s": 5})", "json: cannot unmarshal number into Go struct field Rec.s of type string"},
        {R"({"os": {}})", "json: cannot unmarshal object into Go struct field Rec.os of type string"},
        {R"({"b": 1})", "json: cannot unmarshal number into Go struct field Rec.b of type bool"},
        {R"({"list": "a"})", "json: cannot unmarshal string into Go struct field Rec.list of type []string"},
        {R"({"list": ["a", 1]})", "json: cannot unmarshal number into Go struct field Rec.list of type string"},
        {R"([1])", "json: cannot unmarshal array into Go value of type Rec"},
        {R"("x")", "json: cannot unmarshal string into Go value of type Rec"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.in);
        // These texts are all valid JSON; the failure has to come from binding, not from parsing.
        ASSERT_TRUE(v.ok()) << c.in;
        Rec r;
        Status st = readRec(*v, r);
        ASSERT_TRUE(st) << c.in;
        EXPECT_EQ(st->text(), c.want) << c.in;
    }
}

// An int64 field refuses a number written with a fraction or an exponent even if its value is
// whole, as with 3.0 and 1e2. The message must show the source spelling, which the parsed value no
// longer has: 1e2 by then is just the double 100.
TEST(ReadDocument, MisfitNumbersAreQuotedAsWritten) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"i": 3.0})", "number 3.0"},
        {R"({"i": 1e2})", "number 1e2"},
        {R"({"i": -1.50E+1})", "number -1.50E+1"},
        {R"({"i": 1e400})", "number 1e400"},
        {R"({"i": 18446744073709551616})", "number 18446744073709551616"},
        {R"({"oi": 9223372036854775808})", "number 9223372036854775808"},
        // A repeated key: the later value is the one quoted.
        {R"({"i": 2.5, "i": 7.0})", "number 7.0"},
    };
    for (const auto& [in, quoted] : cases) {
        Rec r;
        // The callback only binds. readDocument parses the text itself and returns either the
        // syntax error or the binding's failure.
        Status st = readDocument(in, [&](const json& v) { return readRec(v, r); });
        ASSERT_TRUE(st) << in;
        // The input tells which field is expected in the message. The quotes are part of the
        // search, so only a member named exactly oi matches.
        const std::string field = in.find("\"oi\"") != std::string::npos ? "oi" : "i";
        EXPECT_EQ(st->text(), "json: cannot unmarshal " + quoted + " into Go struct field Rec." + field + " of type int64");
    }
    // Out of a document, the value stands in for the literal.
    auto v = parse(R"({"i": 1e2})");
    Rec r;
    // Here readRec gets only the parsed value, so 1e2 is quoted as 100.
    EXPECT_EQ(readRec(*v, r)->text(), "json: cannot unmarshal number 100 into Go struct field Rec.i of type int64");
    // Numbers elsewhere, in unknown members or lists, fail nothing; syntax errors still do.
    Rec ok;
    EXPECT_FALSE(readDocument(R"({"i": 4, "x": [1e400, {"y": 1.0}]})", [&](const json& d) { return readRec(d, ok); }));
    EXPECT_EQ(ok.i, 4);
    // 1.0 would not fit the field either, but the syntax error after it is the one reported.
    Status bad = readDocument(R"({"i": 1.0,})", [&](const json& d) { return readRec(d, ok); });
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->text(), "invalid character '}' looking for beginning of object key string");
}

// The reader is built directly because readRec returns only the status, and fail() has to be
// called on the reader before that. All three failures are recorded in turn, and the first stays.
TEST(ObjectReader, FirstFailureWins) {
    auto v = parse(R"({"s": 1, "i": "x"})");
    Rec r;
    ObjectReader rd(*v, "Rec");
    rd.str("s", r.s).i64("i", r.i);
    rd.fail(Error("later"));
    ASSERT_TRUE(rd.status());
    EXPECT_EQ(rd.status()->text(), "json: cannot unmarshal number into Go struct field Rec.s of type string");
}

}  // namespace
}  // namespace pindra::json
