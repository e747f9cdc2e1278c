#pragma once
// Sixteen-byte tests for the string escaper (json/escape.cpp), on the SSE2
// instructions every x86-64 processor has. Each tells the bytes of one block
// apart at once; the escaper handles what they single out.
#if defined(__SSE2__)
#include <emmintrin.h>

namespace pindra::json::blocks {

inline __m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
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

}  // namespace pindra::json::blocks
#endif
