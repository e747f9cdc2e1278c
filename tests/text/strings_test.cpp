/*
 * Checks white-space trimming on Unicode text and base64 in the URL alphabet. Decoding requires
 * padding and encoding leaves it out, so the round trip has to add it back.
 */
#include <gtest/gtest.h>

#include "text/base64.h"
#include "text/strings.h"

namespace pindra::text {
namespace {

// Trimming takes whole code points from both ends: c2 a0 is removed as U+00A0, but a lone a0 or c2
// byte stays and stops it there.
TEST(TrimSpace, UnicodeWhiteSpace) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xc2\xa0x\xc2\x85", "x"},                  // U+00A0, U+0085
        {"\xe3\x80\x80中\xe2\x80\x83", "中"},          // U+3000, U+2003
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},          // zero width space is not white space
        {"x\xff ", "x\xff"},                         // invalid byte stops trimming
        {"\xa0x", "\xa0x"},                          // a lone continuation byte is not U+00A0
        {"\xc2", "\xc2"},                            // a lone lead byte is not white space
        {"\xe2\x80\xa8x\xe2\x80\x89", "x"},            // U+2028, U+2009
        {"  SELECT 1 \n", "SELECT 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

// Line breaks are ignored. The offset in the error depends on the fault: "YQ" reports 0, where its
// incomplete group of four starts; "YWJjZ===" reports 5, the first '=' after a single digit;
// "YQ==YQ==" reports 4, the first byte after the padding.
TEST(Base64, DecodeTable) {
    struct Case {
        std::string in;
        bool ok;
        std::string want;  // decoded bytes or error text
    } cases[] = {
        {"", true, ""},
        {"YQ==", true, "a"},
        {"YWI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"YW\nJj\r\n", true, "abc"},
        {"-_-_", true, "\xfb\xff\xbf"},
        {"YQ", false, "illegal base64 data at input byte 0"},
        {"YWJjZ===", false, "illegal base64 data at input byte 5"},
        {"YQ=", false, "illegal base64 data at input byte 3"},
        {"YQ=x", false, "illegal base64 data at input byte 2"},
        {"YQ==YQ==", false, "illegal base64 data at input byte 4"},
        {"YW+j", false, "illegal base64 data at input byte 2"},
        {"=AAA", false, "illegal base64 data at input byte 0"},
    };
    for (const auto& c : cases) {
        auto r = base64URLDecode(c.in);
        ASSERT_EQ(r.ok(), c.ok) << c.in;
        EXPECT_EQ(r.ok() ? *r : r.error().text(), c.want) << c.in;
    }
}

TEST(Base64, RawEncodeRoundTrips) {
    EXPECT_EQ(base64RawURLEncode(""), "");
    EXPECT_EQ(base64RawURLEncode("a"), "YQ");
    EXPECT_EQ(base64RawURLEncode("ab"), "YWI");
    // As four groups of six bits these three bytes are 62, 63, 62, 63, which the URL alphabet
    // writes as - and _.
    EXPECT_EQ(base64RawURLEncode("\xfb\xff\xbf"), "-_-_");
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // 256 bytes give 342 characters; 342 % 4 is 2, so two '=' bring it to 344 for the decoder.
    std::string enc = base64RawURLEncode(bytes);
    while (enc.size() % 4 != 0) enc.push_back('=');
    auto back = base64URLDecode(enc);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
}

}  // namespace
}  // namespace pindra::text
