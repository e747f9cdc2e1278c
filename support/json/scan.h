#pragma once
// Byte-level helpers of the JSON tokenizer, the string decoder and the string
// escaper: the hot loops over string contents, sixteen bytes at a time on the
// SSE2 instructions every x86-64 processor has.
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

// For the escaper (json/escape.cpp).
inline __m128i bytesEqual(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline unsigned bits(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
// The control bytes of v: below 0x20. Unsigned: v - 0x1F saturates to zero exactly for them.
inline __m128i controls(__m128i v) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
}
inline __m128i htmlBytes(__m128i v) {
    return _mm_or_si128(_mm_or_si128(bytesEqual(v, '<'), bytesEqual(v, '>')), bytesEqual(v, '&'));
}
// A bit for each of the sixteen bytes at s that is an ASCII byte with an escape.
inline unsigned asciiEscapeMask(const char* s) {
    const __m128i v = load16(s);
    const __m128i named = _mm_or_si128(bytesEqual(v, '"'), bytesEqual(v, '\\'));
    return bits(_mm_or_si128(_mm_or_si128(controls(v), named), htmlBytes(v)));
}
// The bytes the escapes of the sixteen bytes at s add, one count per byte:
// one for each escaped byte, four more for each written as \u00XX (all but
// the named controls \b \t \n \f \r, and <, > and &).
inline __m128i asciiEscapeGrowth(const char* s) {
    const __m128i v = load16(s);
    const __m128i named = _mm_or_si128(bytesEqual(v, '"'), bytesEqual(v, '\\'));
    const __m128i ctl = controls(v);
    const __m128i html = htmlBytes(v);
    // 8 to 13 without 11 are the named controls: v - 8 is at most 5 for them.
    const __m128i from8to13 = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(8)), _mm_set1_epi8(5)),
                                             _mm_setzero_si128());
    const __m128i namedCtl = _mm_andnot_si128(bytesEqual(v, 11), from8to13);
    const __m128i escaped = _mm_or_si128(_mm_or_si128(ctl, named), html);
    const __m128i unicode = _mm_or_si128(_mm_andnot_si128(namedCtl, ctl), html);
    return _mm_or_si128(_mm_and_si128(escaped, _mm_set1_epi8(1)), _mm_and_si128(unicode, _mm_set1_epi8(4)));
}

// The bytes of v from lo to hi.
inline __m128i bytesBetween(__m128i v, unsigned char lo, unsigned char hi) {
    const __m128i above = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(hi - lo))), _mm_setzero_si128());
}

// Whether the characters beyond ASCII in the sixteen bytes at s are all
// well-formed two- and three-byte characters written as they are, the
// kinds most text holds. `carry` has a bit for each byte at the start that
// goes on a character begun (and checked) before. A character that goes on
// past the sixteen is left to the caller: `spill` is its first byte's
// place, or -1. false: the bytes need a closer look. Reads two bytes past
// the sixteen.
inline bool commonCharactersOnly(const char* s, unsigned carry, int& spill) {
    const __m128i v = load16(s);
    const unsigned high = bits(v);
    if (high == 0) return carry == 0;
    const unsigned cont = bits(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                              _mm_set1_epi8(static_cast<char>(0x80))));
    const unsigned lead2 = bits(bytesBetween(v, 0xC2, 0xDF));
    // E0 and ED take narrower second bytes: left to the closer look.
    const unsigned lead3 = bits(bytesBetween(v, 0xE1, 0xEF)) & ~bits(bytesEqual(v, static_cast<char>(0xED)));
    if ((high & ~(cont | lead2 | lead3)) != 0) return false;
    const unsigned follows = (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | carry;
    if ((follows & 0xFFFFu) != cont) return false;
    const __m128i e2 = bytesEqual(v, static_cast<char>(0xE2));
    if (bits(e2) != 0) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        const __m128i second = bytesEqual(load16(s + 1), static_cast<char>(0x80));
        const __m128i third = load16(s + 2);
        const __m128i last =
            _mm_or_si128(bytesEqual(third, static_cast<char>(0xA8)), bytesEqual(third, static_cast<char>(0xA9)));
        if (bits(_mm_and_si128(_mm_and_si128(e2, second), last)) != 0) return false;
    }
    spill = (follows >> 16) != 0 ? 31 - __builtin_clz(lead2 | lead3) : -1;
    return true;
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
