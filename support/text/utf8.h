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

// Decodes the rune starting at s[i] (i < s.size()).
Rune decodeRune(std::string_view s, size_t i);

// Appends r in UTF-8 (invalid values as U+FFFD).
void appendRune(std::string& out, char32_t r);

}  // namespace pindra::text
