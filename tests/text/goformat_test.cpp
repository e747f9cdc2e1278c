/*
 * Pins the exact text produced by the quoting, list and floating-point formatters. The quoting
 * tables mix printable characters, controls and broken UTF-8, because these decide between a
 * literal character and an escape.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "text/goformat.h"

namespace pindra::text {
namespace {

TEST(Quote, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"中文 ü", "\"中文 ü\""},
        {"\xff", R"("\xff")"},
        {"a\xe4\xb8z", R"("a\xe4\xb8z")"},           // truncated sequence: each byte
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate is invalid
        {"\xc2\xa0", R"("\u00a0")"},                  // no-break space is not printable
        {"\xc2\x85", R"("\u0085")"},                  // C1 control
        {"\xe2\x80\x8b", R"("\u200b")"},              // zero width space (Cf)
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},      // tag character (Cf)
        {"😀", "\"😀\""},
        {"`x'", "\"`x'\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// The input is a code point, not a byte: 0xFF is a printable letter written as two UTF-8 bytes,
// while the string table escapes a lone byte ff. Of the two quote marks, only the single one is
// escaped.
TEST(QuoteRune, Table) {
    struct Case {
        char32_t in;
        std::string want;
    } cases[] = {
        {U'x', "'x'"},
        {U'\'', R"('\'')"},
        {U'"', "'\"'"},
        {U'\\', R"('\\')"},
        {U'\n', R"('\n')"},
        {0x01, R"('\x01')"},
        {0x7F, R"('\x7f')"},
        {0x85, R"('\u0085')"},
        {0xA0, R"('\u00a0')"},
        {0xAD, R"('\u00ad')"},
        {0xE9, "'\xc3\xa9'"},  // é prints as itself
        {0xFF, "'\xc3\xbf'"},
        {0x1F600, "'\xf0\x9f\x98\x80'"},
        {0x10FFFF, R"('\U0010ffff')"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteRune(c.in), c.want) << static_cast<uint32_t>(c.in);
}

// Backquotes serve when the text can stand unchanged between them, a tab included. A backquote,
// line feed, DEL, invalid byte or U+FEFF switches to the double-quoted form.
TEST(Backquote, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"foo", "`foo`"},
        {"a\tb", "`a\tb`"},
        {"中文", "`中文`"},
        {"a`b", "\"a`b\""},
        {"a\nb", R"("a\nb")"},
        {"\x7f", R"("\x7f")"},
        {"\xff", R"("\xff")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"", "``"},
    };
    for (const auto& c : cases) EXPECT_EQ(backquote(c.in), c.want) << c.in;
}

TEST(Lists, PlainAndBackquoted) {
    EXPECT_EQ(listV({"foo", "bar"}), "[foo bar]");
    EXPECT_EQ(listV({}), "[]");
    // Elements are joined by one space without quoting, so an empty first element shows only as
    // the space after the bracket.
    EXPECT_EQ(listV({"", "a b"}), "[ a b]");
    EXPECT_EQ(listBackquoted({"foo", "bar"}), "[`foo` `bar`]");
    EXPECT_EQ(listBackquoted({"a`b"}), "[\"a`b\"]");
}

// The digits are the fewest that read back as the same double, so 0.1 stays short and 1.0 / 3
// needs sixteen. 0.0001 and 999999 are still plain; 0.00001 and 1e6 switch to an exponent of at
// least two digits. Zero keeps its sign.
TEST(FormatG, Table) {
    struct Case {
        double in;
        std::string want;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {0.5, "0.5"},
        {12.25, "12.25"},
        {1, "1"},
        {100000, "100000"},
        {999999, "999999"},
        {1e6, "1e+06"},
        {1234567, "1.234567e+06"},
        {1234567.5, "1.2345675e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.000012345, "1.2345e-05"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {INFINITY, "+Inf"},
        {-INFINITY, "-Inf"},
        {NAN, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatG(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace pindra::text
