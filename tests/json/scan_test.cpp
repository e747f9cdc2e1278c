// The block scans on the build's vector primitives against the scalar
// reference: the primitives byte by byte, then every scan over tricky texts
// placed at every alignment and cut at every length around the block width.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "json/simd/agree.h"

namespace pindra::json::simd {
namespace {

using scan::Native;

// A block whose every lane holds c, read through both sets.
template <class L>
typename L::Vec filled(unsigned char c) {
    const std::string block(L::kWidth, static_cast<char>(c));
    return L::load(block.data());
}

TEST(ScanPrimitives, AgreeWithTheScalarReferenceForEveryByte) {
    constexpr typename Native::Mask kAll = (uint64_t{1} << Native::kWidth) - 1;
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        const auto v = filled<Native>(byte);
        const auto r = filled<Scalar>(byte);
        for (unsigned char k : {0x00, 0x01, 0x08, 0x0D, 0x1F, 0x20, 0x22, 0x5C, 0x7F, 0x80, 0xBF, 0xC2, 0xE2, 0xFF}) {
            EXPECT_EQ(Native::eq(v, k), Scalar::eq(r, k)) << c << " eq " << int(k);
            EXPECT_EQ(Native::below(v, k), Scalar::below(r, k)) << c << " below " << int(k);
            EXPECT_EQ(Native::between(v, k, 0xFF), Scalar::between(r, k, 0xFF)) << c << " between " << int(k);
            EXPECT_EQ(Native::between(v, 0, k), Scalar::between(r, 0, k)) << c << " between 0 " << int(k);
        }
        EXPECT_EQ(Native::high(v), Scalar::high(r)) << c;
        EXPECT_EQ(Native::high(v), c >= 0x80 ? kAll : 0u) << c;
    }
}

TEST(ScanPrimitives, CountBitsAsTheLibraryDoes) {
    for (uint32_t m = 0; m <= 0xFFFF; ++m) ASSERT_EQ(scan::countBits(m), static_cast<size_t>(std::popcount(m))) << m;
    for (uint32_t m : {0xFFFFFFFFu, 0x80000001u, 0x12345678u, 0xF0F0F0F0u}) {
        EXPECT_EQ(scan::countBits(m), static_cast<size_t>(std::popcount(m))) << m;
    }
}

// Texts where a block boundary can cut something the scans must see whole:
// escapes (a backslash as a block's last byte), runs of backslashes, quotes
// after them, \u escapes, controls, the HTML bytes, characters of two and
// three bytes, U+2028, invalid bytes.
const std::vector<std::string>& trickyTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t = {
            "plain ascii text that goes on for well over two blocks of bytes\"",
            R"(\"a\\\"b\\\\\"c\/\b\f\n\r\t end")",
            R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"\")",
            R"(\u0041\u00e9 \ud83d\ude00 \x bad \)",
            "tab\there\x01\x1f nul\0 del\x7f\"",
            "<a href=\"x\">&amp;</a> <<>>&&",
            "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC\xE2\x80\xA8\xE2\x80\xA9 \xED\x9F\xBF \xE0\xA4\x85",
            "\xF0\x9F\x98\x80 \xC0\xAF \xFF\xFE \x80\x80 \xE4\xB8 \xC3",
            "{\\\"id\\\":1,\\\"name\\\":\\\"user_1\\\",\\\"note\\\":\\\"note 1 \xE5\xA4\x87\xE6\xB3\xA8 \\\\u003cb\\\\u003e\\\"}",
            // Escaped quotes every few bytes, as in rows inside an answer,
            // with among them: a quote not escaped, a control, other escapes.
            R"(\"a\"b\"c\"d\"e\"f\"g\"h\"i\"j"k\"l\"m)",
            "\\\"a\\\"b\\\"c\x01\\\"d\\\"e\\\"f\\\"g\\\"h\\\"i\"",
            R"(\"a\"b\"c\"\\\"d\"e\"f\"g\n\"h\u0041\"i\"j\/k")",
        };
        // Runs of backslashes of every length up to five before each kind of
        // byte: escapes of one letter, \u, bytes no escape takes, a control,
        // a character beyond ASCII.
        for (size_t run = 1; run <= 5; ++run) {
            for (const char* after : {"\"", "n", "/", "u0041", "x", "\x01", "\xC3\xA9", "\\"}) {
                t.push_back("ab" + std::string(run, '\\') + after + " and a tail past the end of a block\"");
            }
        }
        return t;
    }();
    return texts;
}

TEST(ScanAlgorithms, AgreeWithTheScalarReferenceAtEveryAlignmentAndLength) {
    for (const std::string& tricky : trickyTexts()) {
        for (size_t shift = 0; shift < Native::kWidth; ++shift) {
            // Cut around half, one and two block widths, and whole; scanned
            // from the start and from the tricky part.
            std::vector<size_t> cuts = {tricky.size()};
            for (size_t w : {Native::kWidth / 2, Native::kWidth, 2 * Native::kWidth}) {
                for (size_t cut = w - 2; cut <= w + 2 && cut <= tricky.size(); ++cut) cuts.push_back(cut);
            }
            for (size_t cut : cuts) {
                const std::string text = std::string(shift, 'x') + tricky.substr(0, cut);
                const std::string padded = text + std::string(4, '\0');  // room for reads past a block
                const std::string_view view(padded.data(), text.size());
                for (size_t from : {size_t{0}, shift}) {
                    ASSERT_EQ((disagreement<Native, Scalar>(view, from)), "")
                        << "text " << ::testing::PrintToString(text) << " from " << from;
                }
            }
        }
    }
}

TEST(ScanAlgorithms, SkipStringStopsWhereTheTokenizerMustLook) {
    struct Case {
        std::string text;
        size_t stop;  // where skipString stops
        bool escaped;
    } cases[] = {
        {R"(abc")", 3, false},
        {R"(a\"b\\c")", 7, true},
        {R"(a\u0041")", 1, false},          // \u is left to the caller
        {R"(a\qb")", 1, false},             // so is an invalid escape
        {"a\x01" "b\"", 1, false},          // and a control character
        {"a\xC3\xA9\"", 1, false},          // and a byte from 0x80 up
        {R"(abc\)", 3, false},              // a backslash at the very end
        {std::string(15, 'a') + R"(\"b")", 18, true},  // an escape across a block boundary
        {std::string(15, 'a') + R"(\\")", 17, true},
    };
    for (const Case& c : cases) {
        for (bool native : {true, false}) {
            bool escaped = false;
            const char* p = c.text.data();
            const char* end = p + c.text.size();
            const char* stop = native ? scan::skipString<Native>(p, end, escaped) : scan::skipString<Scalar>(p, end, escaped);
            EXPECT_EQ(static_cast<size_t>(stop - p), c.stop) << c.text << (native ? " native" : " scalar");
            EXPECT_EQ(escaped, c.escaped) << c.text;
        }
    }
}

}  // namespace
}  // namespace pindra::json::simd
