#pragma once
// The byte-block primitives the JSON scans stand on, one byte at a time:
// the reference every vector instruction set is checked against, the
// fallback where none is available, and (being constexpr) the way the
// escape tables are derived from the same rules the scans apply.
#include <cstddef>
#include <cstdint>

namespace pindra::json::simd {

struct Scalar {
    static constexpr size_t kWidth = 16;
    using Mask = uint32_t;  // one bit per byte, the first byte lowest
    struct Vec {
        unsigned char b[kWidth];
    };

    static constexpr Vec load(const char* p) {
        Vec v{};
        for (size_t i = 0; i < kWidth; ++i) v.b[i] = static_cast<unsigned char>(p[i]);
        return v;
    }
    // The half block at p and the half block at q, as one block.
    static constexpr Vec loadHalves(const char* p, const char* q) {
        Vec v{};
        for (size_t i = 0; i < kWidth / 2; ++i) {
            v.b[i] = static_cast<unsigned char>(p[i]);
            v.b[kWidth / 2 + i] = static_cast<unsigned char>(q[i]);
        }
        return v;
    }
    static constexpr void store(char* p, const Vec& v) {
        for (size_t i = 0; i < kWidth; ++i) p[i] = static_cast<char>(v.b[i]);
    }
    // Bytes equal to c.
    static constexpr Mask eq(const Vec& v, unsigned char c) {
        Mask m = 0;
        for (size_t i = 0; i < kWidth; ++i) m |= static_cast<Mask>(v.b[i] == c) << i;
        return m;
    }
    // Bytes equal in both.
    static constexpr Mask same(const Vec& a, const Vec& b) {
        Mask m = 0;
        for (size_t i = 0; i < kWidth; ++i) m |= static_cast<Mask>(a.b[i] == b.b[i]) << i;
        return m;
    }
    // Bytes from lo to hi, as unsigned values.
    static constexpr Mask between(const Vec& v, unsigned char lo, unsigned char hi) {
        Mask m = 0;
        for (size_t i = 0; i < kWidth; ++i) m |= static_cast<Mask>(v.b[i] >= lo && v.b[i] <= hi) << i;
        return m;
    }
    // Bytes below c, as unsigned values.
    static constexpr Mask below(const Vec& v, unsigned char c) {
        Mask m = 0;
        for (size_t i = 0; i < kWidth; ++i) m |= static_cast<Mask>(v.b[i] < c) << i;
        return m;
    }
    // Bytes from 0x80 up.
    static constexpr Mask high(const Vec& v) {
        Mask m = 0;
        for (size_t i = 0; i < kWidth; ++i) m |= static_cast<Mask>(v.b[i] >= 0x80) << i;
        return m;
    }
};

}  // namespace pindra::json::simd
