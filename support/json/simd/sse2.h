#pragma once
// The byte-block primitives of json/simd/scalar.h on the SSE2 instructions
// every x86-64 processor has: sixteen bytes at a time.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace pindra::json::simd {

struct SSE2 {
    static constexpr size_t kWidth = 16;
    using Mask = uint32_t;
    using Vec = __m128i;

    static Vec load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // The half block at p and the half block at q, as one block.
    static Vec loadHalves(const char* p, const char* q) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
    }
    static void store(char* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Mask bits(Vec m) { return static_cast<Mask>(_mm_movemask_epi8(m)); }
    static Mask eq(Vec v, unsigned char c) { return bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))); }
    static Mask same(Vec a, Vec b) { return bits(_mm_cmpeq_epi8(a, b)); }
    // v - lo saturates at hi - lo exactly for the bytes from lo to hi.
    static Mask between(Vec v, unsigned char lo, unsigned char hi) {
        const Vec above = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
        const Vec over = _mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(hi - lo)));
        return bits(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
    }
    // v - (c - 1) saturates to zero exactly for the bytes below c.
    static Mask below(Vec v, unsigned char c) {
        if (c == 0) return 0;
        const Vec over = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(c - 1)));
        return bits(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
    }
    static Mask high(Vec v) { return bits(v); }
};

}  // namespace pindra::json::simd
#endif
