/*
 * Checks JSON output from the bottom up: single strings and numbers first, then whole documents
 * built through a Writer that appends to a string owned by the caller. The literal tables for
 * quote and formatNumber fix the expected text, and later tests use quote as the reference for
 * sizes, shapes and re-escaping. Writer calls are chained: inside an object a key comes before
 * each value, and each begin is closed by its end. The writer itself supplies commas, line breaks
 * and indentation, carrying that state from call to call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/escape.h"
#include "json/numbers.h"
#include "json/strings.h"
#include "json/tokenizer.h"
#include "json/value.h"
#include "json/writer.h"

namespace pindra::json {
namespace {

TEST(JsonString, Escapes) {
    struct Case {
        // The input is a std::string so that a case can hold a zero byte; that case passes its
        // length, 4, because a bare literal would end at the first zero.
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

// A number is written with the fewest digits that read back as the same double: 0.1 needs one,
// 0.30000000000000004 needs seventeen. Magnitudes from 1e-6 up to but not including 1e21 are
// written out in full, padded with zeros, so 2^64 becomes 18446744073709552000. Outside that range
// an exponent is used, with an explicit plus sign when it is positive. Negative zero keeps its
// sign.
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
        {9007199254740991.0, "9007199254740991"},   // 2^53 - 1
        {9007199254740992.0, "9007199254740992"},   // 2^53: no longer written as an integer
        {-9223372036854775808.0, "-9223372036854776000"},
        {18446744073709551616.0, "18446744073709552000"},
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

TEST(JsonString, SizeIsWhatIsAppended) {
    const std::string cases[] = {"", "plain", "q\"b\\", std::string("\x00\x1f", 2), "<&>", "\xe2\x80\xa8", "a\xffz",
                                 "中文 😀", "\xf4\x90\x80\x80"};
    for (const auto& s : cases) {
        // Starting from "x" shows that appendString adds to what is there instead of replacing it.
        std::string out = "x";
        appendString(out, s);
        EXPECT_EQ(out, "x" + quote(s));
        // The size includes both quotes, so the empty string counts 2. The two control bytes
        // \x00\x1f count 2 + 6 + 6 = 14.
        EXPECT_EQ(quotedSize(s), quote(s).size()) << s;
    }
}

TEST(JsonString, ShapeIsTheSizeAppendedWhereverACharacterFalls) {
    // The shape is found sixteen bytes at a time: each case is moved across
    // a block's boundaries by the plain bytes before it.
    struct Case {
        std::string text;
        // True when the bytes above 0x7F can all be copied unchanged: valid UTF-8 without U+2028
        // or U+2029. Escapes needed within ASCII, such as quotes or control bytes, do not make it
        // false.
        bool asIsBeyondAscii;
    };
    std::string ascii;
    // Takes in all of ASCII, zero byte included, so each escape rule below 0x80 meets the block
    // scan.
    for (int c = 0; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    const Case cases[] = {
        {"plain", true},
        {ascii, true},
        {"q\"b\\ <&> \n\t" + std::string("\x00\x1f\x7f", 3), true},
        {"中文 é 😀 ✓", true},
        {"\xe2\x80\xa8", false},
        {"ok \xe2\x80\xa9", false},
        {"a\xffz", false},
        {"\xe4\xb8", false},                   // cut short
        {"\xc0\xaf \xed\xa0\x80", false},      // overlong, surrogate
        {"\xf4\x90\x80\x80", false},           // beyond U+10FFFF
        {"\x80 lone continuation", false},
    };
    for (const auto& c : cases) {
        // Prefixes of 0 to 33 bytes cover each offset in two blocks and reach into a third. With
        // 14 bytes before it, \xe2\x80\xa8 has two bytes in one block and its last in the next.
        for (size_t before = 0; before < 34; ++before) {
            // The tail of 0 to 4 plain bytes lets a sequence that is cut short, such as \xe4\xb8,
            // sometimes end the string and sometimes run into an ordinary character.
            const std::string s = std::string(before, 'x') + c.text + std::string(before % 5, 'y');
            const StringShape shape = shapeOf(s);
            EXPECT_EQ(shape.quotedSize, quote(s).size()) << s;
            EXPECT_EQ(shape.asIsBeyondAscii, c.asIsBeyondAscii) << s;
        }
    }
}

// The input is the inside of a string that is already quoted, so a backslash is copied, not
// doubled: \n stays two characters. The pair \xe2\x80 begins like U+2028 but stops there, and must
// be left alone without looking past the end.
TEST(JsonString, ReescapingKeepsEscapesAndAddsOnlyTheWritersOwn) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {R"(plain \n \u00e9 \" \/)", R"(plain \n \u00e9 \" \/)"},
        {"<a & b>", R"(\u003ca \u0026 b\u003e)"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9z", R"(x\u2028y\u2029z)"},
        {"é \xff", "é \xff"},  // escaped on decoding, not here
        {"\xe2\x80", "\xe2\x80"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        appendReescaped(out, c.in);
        EXPECT_EQ(out, "[" + c.want) << c.in;
    }
}

// A token whose escapes are all the writer's own is written re-escaped,
// without decoding: that must be what writing its decoded value gives.
TEST(JsonString, EscapesAsWrittenAreWhatWritingTheValueGives) {
    struct Case {
        std::string inner;
        bool asWritten;
    } cases[] = {
        {"plain é 中", true},
        {R"(\" \\ \b \f \n \r \t)", true},
        {R"(\u003cb\u003e \u0026 co)", true},
        {R"(\u0001\u001f\u000b)", true},
        {R"(x\u2028y\u2029)", true},
        {"<raw> & \xe2\x80\xa8", true},  // raw bytes that re-escaping escapes
        {R"(\u007f)", false},            // DEL is written as it is
        {R"(\/)", false},
        {R"(\u00e9)", false},
        {R"(\u003C)", false},  // upper-case hex
        {R"(\u0041)", false},
        {R"(\u000a)", false},  // the line feed is written \n
        {R"(\ud83d\ude00)", false},
        {R"(ok \" then \/)", false},
    };
    for (const auto& c : cases) {
        const std::string text = "\"" + c.inner + "\"";
        Tokenizer tok(text);
        Token t;
        ASSERT_TRUE(tok.next(t)) << text;
        EXPECT_EQ(escapesAsWritten(t.inner()), c.asWritten) << c.inner;
        if (!c.asWritten) continue;
        std::string reescaped = "\"";
        appendReescaped(reescaped, t.inner());
        reescaped += "\"";
        EXPECT_EQ(reescaped, quote(decoded(t))) << c.inner;
    }
}

TEST(JsonWrite, CompactKeepsRecordOrderAndSortsDictionaries) {
    // Records write their members in the order given; dictionaries (generic
    // values) in ascending byte order of their keys.
    Value dict = Value::Object{{"b", true}, {"B", false}, {"a", nullptr}, {"é", 2.5}};
    std::string out;
    Writer w(out);
    w.beginObject().key("zeta").integer(1).key("alpha").string("x").key("dict");
    // The dictionary goes through the same writer as the value of "dict", so the comma before
    // "list" still comes out right.
    write(w, dict);
    w.key("list").beginArray().integer(1).integer(-2).number(3.0).string("s").endArray();
    // raw copies its text unchanged. As a double, this number would be written
    // 18446744073709552000.
    w.key("u").raw("18446744073709551615").endObject();
    EXPECT_EQ(out, R"({"zeta":1,"alpha":"x","dict":{"B":false,"a":null,"b":true,"é":2.5},"list":[1,-2,3,"s"],)"
                   R"("u":18446744073709551615})");
}

// Deep enough that the indentation runs past the breaks the writer keeps
// ready, at the top and in the middle of a line's depth.
TEST(JsonWrite, IndentedDeeplyAtAnyStartingDepth) {
    constexpr int kDepth = 40;
    for (int base : {0, 3}) {
        std::string out;
        Writer w(out, true, base);
        for (int i = 0; i < kDepth; ++i) w.beginArray().integer(i);
        for (int i = 0; i < kDepth; ++i) w.endArray();
        std::string want;
        for (int i = 0; i < kDepth; ++i) {
            // The expected text is built by hand. With base 3 and i = 1, a comma and 8 spaces lead
            // to the bracket, then 10 spaces to the number.
            if (i > 0) want += ",\n" + std::string(2 * (base + i), ' ');
            want += "[\n" + std::string(2 * (base + i + 1), ' ') + std::to_string(i);
        }
        // Brackets close from the innermost outwards, with no commas, because each nested array is
        // the last element of its parent.
        for (int i = kDepth - 1; i >= 0; --i) want += "\n" + std::string(2 * (base + i), ' ') + "]";
        EXPECT_EQ(out, want) << base;
    }
}

TEST(JsonWrite, Indented) {
    std::string out;
    Writer w(out, true);
    w.beginObject().key("a").integer(1);
    // The break after an opening bracket has to wait for a first member; otherwise an empty
    // container could not close on the same line.
    w.key("empty_obj").beginObject().endObject();
    w.key("empty_arr").beginArray().endArray();
    w.key("nested").beginObject().key("k").beginArray().string("v").boolean(false).endArray().endObject();
    w.endObject();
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
    EXPECT_EQ(out, want);
    EXPECT_EQ(write(Value::Array{}, true), "[]");
    EXPECT_EQ(write(Value("a<b"), true), R"("a\u003cb")");

    // Starting deeper: the first line is the caller's, the rest is indented.
    std::string deeper;
    Writer d(deeper, true, 2);
    // With a starting depth of 2, elements are indented by 2 * 3 = 6 spaces and the closing
    // bracket by 4. The raw "{}" is separated and indented like any other element.
    d.beginArray().null().raw("{}").endArray();
    EXPECT_EQ(deeper, "[\n      null,\n      {}\n    ]");
}

TEST(JsonWrite, KeysAreEscapedLikeValues) {
    std::string out;
    // The Writer is a temporary that is gone after this statement, yet the text remains, because
    // it was appended to out.
    Writer(out).beginObject().key("<k>\n").string("v").endObject();
    EXPECT_EQ(out, R"({"\u003ck\u003e\n":"v"})");
}

}  // namespace
}  // namespace pindra::json
