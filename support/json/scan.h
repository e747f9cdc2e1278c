#pragma once
// Byte-level helpers of the JSON tokenizer and string decoder: the hot loops
// over string contents.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The stop bytes among 16 bytes, one bit each.
inline unsigned stopMask16(__m128i v) {
    // A signed compare catches both the control characters and the bytes
    // from 0x80 up, which read as negative.
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                       _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// First stop byte at or after p, or end.
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (unsigned m = stopMask16(load16(p))) return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Copies the run of plain bytes at p to w and returns the stop byte's
// position; w advances. In place (`inPlace`), w is p itself or lies before
// it; otherwise w has room for the rest of the input from p.
inline const char* copyPlain(const char* p, const char* end, char*& w, bool inPlace) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = load16(p);
        const unsigned m = stopMask16(v);
        const int n = m != 0 ? __builtin_ctz(m) : 16;
        // A whole block may be stored when it cannot reach input not yet
        // read; the bytes past the run are overwritten by what follows.
        if (!inPlace || p - w >= 16 - n) {
            if (w != p) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        } else if (w != p) {
            for (int i = 0; i < n; ++i) w[i] = p[i];
        }
        w += n;
        p += n;
        if (m != 0) return p;
    }
#endif
    while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) *w++ = *p++;
    return p;
}

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace pindra::json::scan
