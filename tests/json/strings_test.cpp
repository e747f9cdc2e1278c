// Decoding of string tokens: escapes, surrogate pairs, and U+FFFD for what
// cannot be decoded; the copying and the in-place decoder agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/record.h"
#include "json/strings.h"
#include "json/tokenizer.h"
#include "sample_records.h"

namespace pindra::json {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// The one string token of a text that is a JSON string.
Token stringToken(std::string_view text) {
    Tokenizer tok(text);
    Token t;
    EXPECT_TRUE(tok.next(t)) << text;
    EXPECT_EQ(t.kind, Kind::String) << text;
    return t;
}

TEST(StringDecoding, EscapesSurrogatesAndInvalidUTF8) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u4e2d\u20AC")", "Aé中€"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"中文\"", "中文"},
        // Surrogate pairs, and surrogates that do not pair: each one U+FFFD.
        {R"("\ud83d\ude00")", "😀"},
        {R"("\uD83D\uDE00!")", "😀!"},
        {R"("\ud83d")", kFFFD},
        {R"("\ud83dx")", kFFFD + "x"},
        {R"("\ud83d\u0041")", kFFFD + "A"},
        {R"("\ud83d\n")", kFFFD + "\n"},
        {R"("\ude00")", kFFFD},
        {R"("\ude00\ud83d")", kFFFD + kFFFD},
        {R"("\ude00\ude00")", kFFFD + kFFFD},
        {R"("\ud83d\ud83d\ude00")", kFFFD + "😀"},  // the second high one pairs with what follows
        {R"("\ude00\ud83d\ude00")", kFFFD + "😀"},
        // Invalid UTF-8: each byte that starts no valid sequence is one U+FFFD.
        {"\"a\xff\xe4\xb8z\"", "a" + kFFFD + kFFFD + kFFFD + "z"},
        {"\"\xc0\xaf\"", kFFFD + kFFFD},                      // overlong form
        {"\"\xed\xa0\x80\"", kFFFD + kFFFD + kFFFD},          // encoded surrogate
        {"\"\xf4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
        {"\"\xf0\x9f\x98\"", kFFFD + kFFFD + kFFFD},          // cut short
        {"\"\xef\xbf\xbd\"", kFFFD},                          // U+FFFD itself stays
        {"\"\xff\\n\\u00e9\"", kFFFD + "\né"},               // mixed with escapes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Token t = stringToken(c.in);
        EXPECT_EQ(decoded(t), c.want);
        std::string scratch;
        EXPECT_EQ(valueOf(t, scratch), c.want);
        std::string appended = "prefix";
        appendDecoded(t, appended);
        EXPECT_EQ(appended, "prefix" + c.want);

        // In place, over a copy of the text: the same bytes. Invalid UTF-8
        // can grow under decoding, so the in-place decoder is never given it.
        if (!t.invalidUTF8) {
            std::string inner(t.inner());
            inner.resize(decodeInPlace(inner.data(), inner.size()));
            EXPECT_EQ(inner, c.want);
        }

        // A record that keeps its text in the buffer ends with the same value
        // whichever way it was decoded.
        auto buffer = std::make_shared<std::string>(R"({"text":)" + c.in + "}");
        testing::Kept k;
        ASSERT_TRUE(readKeeping(buffer, *buffer, k).ok());
        EXPECT_EQ(k.text, c.want);
        testing::Kept copy;
        ASSERT_TRUE(read(R"({"text":)" + c.in + "}", copy).ok());
        EXPECT_EQ(copy.text, c.want);
    }
}

TEST(StringDecoding, TokenFlagsSayWhatDecodingNeeds) {
    struct Case {
        std::string in;
        bool plain, invalidUTF8;
    } cases[] = {
        {R"("abc")", true, false},
        {"\"é😀\"", true, false},
        {R"("a\nb")", false, false},
        {R"("\u0061")", false, false},
        {"\"a\xff\"", false, true},
        {"\"\\n\xc0\xaf\"", false, true},
    };
    for (const auto& c : cases) {
        const Token t = stringToken(c.in);
        EXPECT_EQ(t.plain, c.plain) << c.in;
        EXPECT_EQ(t.invalidUTF8, c.invalidUTF8) << c.in;
        // A plain token is its own value: the view points into the text.
        std::string scratch;
        std::string_view v = valueOf(t, scratch);
        if (c.plain) {
            EXPECT_EQ(v.data(), t.inner().data()) << c.in;
        }
    }
}

}  // namespace
}  // namespace pindra::json
