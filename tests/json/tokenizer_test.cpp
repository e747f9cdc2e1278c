// The tokenizer's grammar: every malformed text fails with the conventional
// decoder's words, and every reader built on the tokenizer fails with the
// same words.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "json/document.h"
#include "json/record.h"
#include "json/tokenizer.h"
#include "json/value.h"
#include "sample_records.h"

namespace pindra::json {
namespace {

// Every token of a text as next() gives them, but read with member() in
// objects (two at once), as the rows reader does; the error and its offset
// when the text is malformed.
struct MemberWalk {
    std::vector<std::string> tokens;
    std::string error;
    size_t offset = 0;
};

// A token's text and flags.
std::string described(const Token& t) {
    return std::string(t.raw) + (t.isKey ? " key" : "") + (t.plain ? " plain" : "") +
           (t.invalidUTF8 ? " invalid" : "") + (t.repeated ? " repeated" : "") + (t.exponent ? " exponent" : "");
}

MemberWalk walkByMembers(std::string_view text) {
    MemberWalk walk;
    Tokenizer tok(text);
    std::vector<bool> objects;  // the open containers: object or array
    Token t, value;             // reused, as readers do
    auto took = [&](const Token& t) {
        walk.tokens.push_back(described(t));
        if (t.kind == Kind::BeginObject || t.kind == Kind::BeginArray) objects.push_back(t.kind == Kind::BeginObject);
        if (t.kind == Kind::EndObject || t.kind == Kind::EndArray) objects.pop_back();
    };
    for (;;) {
        const bool inObject = !objects.empty() && objects.back();
        if (!(inObject ? tok.member(t, value) : tok.next(t))) {
            walk.error = tok.error().text();
            walk.offset = tok.error().find<SyntaxError>()->offset;
            return walk;
        }
        if (t.kind == Kind::End) return walk;
        took(t);
        if (inObject && t.isKey) took(value);
    }
}

// The error text of each reader for one input ("" when it accepts it).
struct ReaderErrors {
    std::string validate, document, value, record, members;
};

ReaderErrors errorsOf(std::string_view text) {
    ReaderErrors e;
    e.members = walkByMembers(text).error;
    if (Result<> st = validate(text); st.failed()) e.validate = st.error().text();
    if (auto doc = Document::parse(text); !doc) e.document = doc.error().text();
    if (auto v = parseValue(text); !v) e.value = v.error().text();
    testing::Rec r;
    if (Result<> st = read(text, r); st.failed()) e.record = st.error().text();
    return e;
}

TEST(Tokenizer, SyntaxErrorTextsInEveryContext) {
    struct Case {
        std::string in, want;
    } cases[] = {
        // Unexpected end, wherever the text stops.
        {"", "unexpected end of JSON input"},
        {" \n\t", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"[1,2", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"({"a":1)", "unexpected end of JSON input"},
        {R"({"a":1,)", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {R"("ab\)", "unexpected end of JSON input"},
        {R"("\u12)", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"fals", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"1.", "unexpected end of JSON input"},
        {"1e", "unexpected end of JSON input"},
        {"1e+", "unexpected end of JSON input"},
        // Beginning of a value.
        {"x", "invalid character 'x' looking for beginning of value"},
        {"<html>", "invalid character '<' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"[,]", "invalid character ',' looking for beginning of value"},
        {R"({"a":})", "invalid character '}' looking for beginning of value"},
        {"+1", "invalid character '+' looking for beginning of value"},
        {".5", "invalid character '.' looking for beginning of value"},
        {"'a'", R"(invalid character '\'' looking for beginning of value)"},
        {"\xe4\xb8\xad", "invalid character 'ä' looking for beginning of value"},
        {"\xef\xbb\xbf{}", "invalid character 'ï' looking for beginning of value"},  // a byte order mark
        {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
        {"\f1", R"(invalid character '\f' looking for beginning of value)"},
        // Object keys and what follows them.
        {"{1}", "invalid character '1' looking for beginning of object key string"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a"})", "invalid character '}' after object key"},
        {R"({"a",)", "invalid character ',' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {R"({"a":1])", "invalid character ']' after object key:value pair"},
        {R"({"a":01})", "invalid character '1' after object key:value pair"},
        // Array elements.
        {"[1 2]", "invalid character '2' after array element"},
        {"[1}", "invalid character '}' after array element"},
        {"[1:", "invalid character ':' after array element"},
        {"[01]", "invalid character '1' after array element"},
        // After the one top-level value.
        {"1 2", "invalid character '2' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {"0x1", "invalid character 'x' after top-level value"},
        {"1.5.", "invalid character '.' after top-level value"},
        {"nulll", "invalid character 'l' after top-level value"},
        {R"({"a":1}})", "invalid character '}' after top-level value"},
        {"{} x", "invalid character 'x' after top-level value"},
        {std::string("1 \0", 3), R"(invalid character '\x00' after top-level value)"},
        // Numeric literals.
        {"-x", "invalid character 'x' in numeric literal"},
        {"[-]", "invalid character ']' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"1E+-1", "invalid character '-' in exponent of numeric literal"},
        // Literals.
        {"trux", "invalid character 'x' in literal true (expecting 'e')"},
        {"tRue", "invalid character 'R' in literal true (expecting 'r')"},
        {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
        {"fxlse", "invalid character 'x' in literal false (expecting 'a')"},
        {"nul1", "invalid character '1' in literal null (expecting 'l')"},
        // Strings: control characters, escapes, \u escapes; keys too.
        {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
        {"\"a\tb\"", R"(invalid character '\t' in string literal)"},
        {"{\"k\x1f\":1}", R"(invalid character '\x1f' in string literal)"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\U0041")", "invalid character 'U' in string escape code"},
        {R"("\')", R"(invalid character '\'' in string escape code)"},
        {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
        {R"({"\u00zz":1})", R"(invalid character 'z' in \u hexadecimal character escape)"},
    };
    for (const auto& c : cases) {
        ReaderErrors e = errorsOf(c.in);
        EXPECT_EQ(e.validate, c.want) << c.in;
        EXPECT_EQ(e.document, c.want) << c.in;
        EXPECT_EQ(e.value, c.want) << c.in;
        EXPECT_EQ(e.record, c.want) << c.in;
        EXPECT_EQ(e.members, c.want) << c.in;
    }
}

TEST(Tokenizer, AcceptsWhatTheGrammarAllows) {
    const std::string cases[] = {
        "0", "-0", "-0.0e-0", "1E+2", "[]", "{}", " \t\r\n[ ] ", R"({"":""})", R"("\u0000\/")",
        "\"\x7f\"",          // DEL is no control character for JSON
        "\"a\xff\xc0z\"",    // invalid UTF-8 is decoded later, as U+FFFD
        "\"\xed\xa0\x80\"",  // so is an encoded surrogate
        R"([1e400, -1e999])",  // beyond float range: only a numeric destination fails
    };
    for (const auto& text : cases) EXPECT_TRUE(validate(text).ok()) << text;
}

TEST(Tokenizer, OffendingBytesAreQuotedAsCodePoints) {
    struct Case {
        unsigned char c;
        std::string want;
    } cases[] = {
        {'x', "'x'"},          {'\'', R"('\'')"},       {'"', "'\"'"},        {'\\', R"('\\')"},
        {0x00, R"('\x00')"},   {'\n', R"('\n')"},       {0x7f, R"('\x7f')"},  {0x85, R"('\u0085')"},
        {0xa0, R"('\u00a0')"}, {0xad, R"('\u00ad')"},   {0xe9, "'é'"},        {0xff, "'ÿ'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteChar(c.c), c.want) << int(c.c);
}

TEST(Tokenizer, NestingCapAtTenThousandLevels) {
    const size_t n = kMaxDepth;
    ASSERT_EQ(n, 10000u);
    const std::string arrays = std::string(n, '[') + std::string(n, ']');
    EXPECT_TRUE(validate(arrays).ok());
    EXPECT_TRUE(parseValue(arrays).ok());
    const std::string deeper = std::string(n + 1, '[') + std::string(n + 1, ']');

    std::string objects;
    for (size_t k = 0; k < n; ++k) objects += R"({"a":)";
    objects += "1" + std::string(n, '}');
    EXPECT_TRUE(validate(objects).ok());
    EXPECT_TRUE(Document::parse(objects).ok());
    const std::string deeperObjects = R"({"a":)" + objects + "}";

    // Mixed: the cap counts arrays and objects alike.
    std::string mixed;
    for (size_t k = 0; k < n / 2; ++k) mixed += R"([{"a":)";
    const std::string deeperMixed = mixed + "[";

    const std::pair<std::string, std::string> tooDeep[] = {
        {deeper, "invalid character '[' exceeded max depth"},
        {deeperObjects, "invalid character '{' exceeded max depth"},
        {deeperMixed, "invalid character '[' exceeded max depth"},
        // The cap is found before the end of the text is missed.
        {std::string(n + 1, '['), "invalid character '[' exceeded max depth"},
    };
    for (const auto& [text, want] : tooDeep) {
        ReaderErrors e = errorsOf(text);
        EXPECT_EQ(e.validate, want);
        EXPECT_EQ(e.document, want);
        EXPECT_EQ(e.value, want);
        EXPECT_EQ(e.record, want);
    }
}

TEST(Tokenizer, TokensAreSpansOfTheInput) {
    const std::string text = R"( {"k\n": [12, -1.5e3, "é", "a\"b", true, null]} )";
    Tokenizer tok(text);
    struct Want {
        Kind kind;
        std::string raw;
        bool isKey, plain;
    } want[] = {
        {Kind::BeginObject, "{", false, false}, {Kind::String, R"("k\n")", true, false},
        {Kind::BeginArray, "[", false, false},  {Kind::Number, "12", false, true},
        {Kind::Number, "-1.5e3", false, false}, {Kind::String, "\"é\"", false, true},
        {Kind::String, R"("a\"b")", false, false}, {Kind::True, "true", false, false},
        {Kind::Null, "null", false, false},     {Kind::EndArray, "]", false, false},
        {Kind::EndObject, "}", false, false},   {Kind::End, "", false, false},
    };
    for (const auto& w : want) {
        Token t;
        ASSERT_TRUE(tok.next(t)) << w.raw;
        EXPECT_EQ(t.kind, w.kind) << w.raw;
        EXPECT_EQ(t.raw, w.raw);
        EXPECT_EQ(t.isKey, w.isKey) << w.raw;
        if (w.kind == Kind::String || w.kind == Kind::Number) {
            EXPECT_EQ(t.plain, w.plain) << w.raw;
        }
        EXPECT_TRUE(t.raw.empty() || (t.raw.data() >= text.data() && t.raw.data() < text.data() + text.size()));
    }
    EXPECT_EQ(tok.offset(), text.size());
}

// Keys written with the same bytes as the last key read at the same place
// and depth are taken without a second scan: they are marked repeated, and
// read exactly as a scan reads them.
TEST(Tokenizer, RepeatedKeysReadAsScanned) {
    const std::string texts[] = {
        R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])",
        R"([{"a":1},{"ab":2},{"a":3},{"b":4}])",             // a prefix, then another key
        R"([{"k\"x":1},{"k\"x":2},{"k\"y":3}])",           // escapes in keys
        "[{\"\xff\":1},{\"\xff\":2}]",                          // invalid UTF-8 in a key
        R"([{"é":1},{"é":2},{"\u00e9":3}])",                // same value, other bytes
        R"([{"a":1,"b":2},{"a":1},{"a":1,"b":2,"c":3}])",    // rows of other lengths
        R"([{"a":{"a":1}},{"a":{"b":2}},{"a" : {"b":3}}])",  // depths kept apart
        R"({"a":[{"x":1},{"x":2}],"b":{"x":3}})",
    };
    for (const std::string& text : texts) {
        Tokenizer tok(text);
        std::vector<std::vector<std::string>> last(8);  // by depth and place
        std::vector<size_t> places(8);                   // keys of the open object by depth
        for (;;) {
            Token t;
            ASSERT_TRUE(tok.next(t)) << text << ": " << tok.error().text();
            if (t.kind == Kind::End) break;
            if (t.kind == Kind::BeginObject) places[tok.depth()] = 0;
            if (!t.isKey) {
                EXPECT_FALSE(t.repeated) << text;
                continue;
            }
            const size_t depth = tok.depth();
            const size_t place = places[depth]++;
            const bool want = place < last[depth].size() && last[depth][place] == t.raw;
            EXPECT_EQ(t.repeated, want) << text << " " << t.raw;
            if (place == last[depth].size()) last[depth].emplace_back();
            last[depth][place] = t.raw;
            // As a scan of the key alone reads it.
            Tokenizer alone(t.raw);
            Token a;
            ASSERT_TRUE(alone.next(a));
            EXPECT_EQ(a.raw, t.raw);
            EXPECT_EQ(a.plain, t.plain) << text << " " << t.raw;
            EXPECT_EQ(a.invalidUTF8, t.invalidUTF8) << text << " " << t.raw;
            EXPECT_TRUE(t.raw.data() >= text.data() && t.raw.data() < text.data() + text.size());
        }
    }
    // Errors after a repeated key read as anywhere else.
    const std::tuple<std::string, std::string, size_t> bad[] = {
        {R"([{"a":1},{"a"x])", "invalid character 'x' after object key", 14},
        {R"([{"a":1},{"a)", "unexpected end of JSON input", 12},
        {R"([{"a":1},{"a":)", "unexpected end of JSON input", 14},
        {R"([{"a":1},{"a":1 2}])", "invalid character '2' after object key:value pair", 17},
    };
    for (const auto& [text, want, offset] : bad) {
        Result<> st = validate(text);
        ASSERT_TRUE(st.failed()) << text;
        EXPECT_EQ(st.error().text(), want) << text;
        EXPECT_EQ(st.error().find<SyntaxError>()->offset, offset) << text;
    }
}

TEST(Tokenizer, SkipValueSpansTheWholeValue) {
    const std::string text = R"([{"a":[1,{"b":"]"}]}, 2])";
    Tokenizer tok(text);
    Token t;
    ASSERT_TRUE(tok.next(t));  // [
    ASSERT_TRUE(tok.next(t));  // {
    std::string_view span;
    ASSERT_TRUE(tok.skipValue(t, span));
    EXPECT_EQ(span, R"({"a":[1,{"b":"]"}]})");
    EXPECT_EQ(tok.depth(), 1u);
    ASSERT_TRUE(tok.next(t));
    ASSERT_TRUE(tok.skipValue(t, span));
    EXPECT_EQ(span, "2");

    // A malformed inside fails the skip with the grammar's text.
    Tokenizer bad(R"([{"a":[1 2]}])");
    ASSERT_TRUE(bad.next(t));
    ASSERT_TRUE(bad.next(t));
    EXPECT_FALSE(bad.skipValue(t, span));
    EXPECT_EQ(bad.error().text(), "invalid character '2' after array element");
    // Nothing more comes out of a failed scan.
    EXPECT_FALSE(bad.next(t));
}

// Numbers are read a block at a time where the text goes on far enough, and a
// byte at a time near its end: both must give the same tokens, errors and
// offsets. Each case is read in an array and an object, then again with
// enough white space after it for the block reading.
TEST(Tokenizer, NumbersReadTheSameNearAndFarFromTheEnd) {
    const std::string numbers[] = {
        "0", "-0", "7", "-7", "10", "0.0", "0.5", "-0.25", "3.14159",
        "123456789012345", "-123456789012345", "1234567890123456", "12345678901234567",
        "1.23456789012345", "1.234567890123456", "1.2345678901234567", "123456789012345.5",
        "1e5", "1E+5", "1.5e-3", "-0.0E0", "01", "-01", "00", "1.5.", "2x", "1-",
        "-", "-x", "1.", "1.x", "1.e5", "1e", "1e+", "1ex", "-.5",
    };
    struct Read {
        std::vector<std::tuple<Kind, std::string, bool, bool>> tokens;  // kind, raw, plain, exponent
        std::string error;
        size_t offset = 0;
    };
    auto readAll = [](std::string_view text) {
        Read r;
        Tokenizer tok(text);
        Token t;
        while (tok.next(t)) {
            r.tokens.emplace_back(t.kind, std::string(t.raw), t.plain, t.exponent);
            if (t.kind == Kind::End) return r;
        }
        r.error = tok.error().text();
        r.offset = tok.offset();
        return r;
    };
    const std::string pad(40, ' ');
    for (const std::string& n : numbers) {
        for (const std::string& near : {"[" + n + "]", R"({"k":)" + n + R"(,"j":1})"}) {
            Read a = readAll(near);
            Read b = readAll(near + pad);
            EXPECT_EQ(b.error, a.error) << near;
            EXPECT_EQ(b.offset, a.offset) << near;
            EXPECT_EQ(b.tokens, a.tokens) << near;
        }
    }
}

TEST(Tokenizer, SyntaxErrorsCarryTheOffset) {
    const std::pair<std::string, size_t> cases[] = {
        {"x", 1}, {"[1 2]", 4}, {R"({"a":tru})", 9}, {"[1,", 3}, {"\"a\nb\"", 3},
    };
    for (const auto& [text, offset] : cases) {
        Result<> st = validate(text);
        ASSERT_TRUE(st.failed()) << text;
        const SyntaxError* e = st.error().find<SyntaxError>();
        ASSERT_NE(e, nullptr) << text;
        EXPECT_EQ(e->offset, offset) << text;
        EXPECT_EQ(walkByMembers(text).offset, offset) << text;
    }
}

// Reading an object's members two tokens at a time gives what reading them
// one at a time gives.
TEST(Tokenizer, MembersReadAsTokensOneByOne) {
    const std::string texts[] = {
        R"( {"k\n": [12, -1.5e3, {"é": {}}, "a\"b"], "t" :true , "n":null} )",
        R"([{"id":1,"name":"a"},{"id":2,"name":"b"},{},null,{"id":3}])",
        R"({"a":{"b":{"c":[{"d":1}]}},"e":2})",
        R"({"a":1,"a":2})",
        // Values after values with flags: each value's own flags only.
        "{\"s\":\"plain\",\"f\":false,\"e\":1e5,\"n\":2,\"x\":\"\xff\",\"t\":true}",
    };
    for (const std::string& text : texts) {
        std::vector<std::string> oneByOne;
        Tokenizer tok(text);
        for (Token t; tok.next(t) && t.kind != Kind::End;) oneByOne.push_back(described(t));
        const MemberWalk walk = walkByMembers(text);
        EXPECT_EQ(walk.error, "") << text;
        EXPECT_EQ(walk.tokens, oneByOne) << text;
    }
}

}  // namespace
}  // namespace pindra::json
