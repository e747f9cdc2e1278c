#pragma once
// Byte-level helpers of the JSON tokenizer and string decoder: the hot loops
// over string contents.
#include <cstdint>
#include <cstring>

namespace pindra::json::scan {

// Bytes that end a run of string content that needs no attention: the quote,
// the backslash, control characters and every non-ASCII byte.
struct StringStops {
    bool stop[256];
    constexpr StringStops() : stop() {
        for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
};
inline constexpr StringStops kStops;

// Eight bytes at a time: whether any of them is a stop byte (exact as a whole,
// not per byte).
inline bool wordHasStop(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto hasZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return ((hasZero(v ^ (kOnes * '"')) | hasZero(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v) | v) & kHighs) != 0;
}

// First stop byte at or after p, or end.
inline const char* skipPlain(const char* p, const char* end) {
    while (end - p >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if (wordHasStop(v)) break;
        p += 8;
    }
    while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace pindra::json::scan
