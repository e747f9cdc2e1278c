#pragma once
// UTF-8 decoding with the strict rules our outputs depend on: overlong forms,
// surrogates and values above U+10FFFF are invalid, and an invalid sequence
// counts as one bad byte (so each bad byte maps to one U+FFFD).
#include <cstddef>
#include <string>
#include <string_view>

namespace pindra::text {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
    char32_t value;  // kRuneError for an invalid byte
    size_t size;     // bytes consumed, 1 for an invalid byte
    bool valid() const { return !(value == kRuneError && size == 1); }
};

// Decodes the rune starting at s[i] (i < s.size()). Inline: escaping and
// scanning call it once per character of large texts.
inline Rune decodeRune(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const size_t n = s.size() - i;
    const unsigned char c = b(0);
    if (c < 0x80) return {c, 1};
    const Rune bad{kRuneError, 1};
    // Range of the second byte depends on the first; the rest are 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    size_t len;
    char32_t r;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, r = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, r = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, r = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return bad;
    }
    if (n < len) return bad;
    if (b(1) < lo || b(1) > hi) return bad;
    r = (r << 6) | (b(1) & 0x3F);
    for (size_t k = 2; k < len; ++k) {
        if (b(k) < 0x80 || b(k) > 0xBF) return bad;
        r = (r << 6) | (b(k) & 0x3F);
    }
    return {r, len};
}

// Appends r in UTF-8 (invalid values as U+FFFD).
void appendRune(std::string& out, char32_t r);

}  // namespace pindra::text
