#pragma once
// The byte-level scans of the JSON tokenizer, the string decoder and the
// string escaper, written once over a block of bytes at a time: `L` is a set
// of primitives (json/simd/scalar.h, json/simd/sse2.h). The scans take the
// set the build has (Native); tests and the fuzz target run each against the
// scalar reference.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "json/simd/scalar.h"
#include "json/simd/sse2.h"

namespace pindra::json::scan {

#if defined(__SSE2__)
using Native = simd::SSE2;
#else
using Native = simd::Scalar;
#endif

// ---- the rules, as masks over a block -------------------------------------

// Bytes that end a run of string content needing no attention: the quote,
// the backslash, control characters (asciiStringStops) and every byte from
// 0x80 up; in a text known to be valid UTF-8 those are plain.
template <class L>
constexpr typename L::Mask asciiStringStops(const typename L::Vec& v) {
    return L::eq(v, '"') | L::eq(v, '\\') | L::below(v, 0x20);
}
template <class L>
constexpr typename L::Mask stringStops(const typename L::Vec& v) {
    return asciiStringStops<L>(v) | L::high(v);
}

// The ASCII bytes the escaper writes as escapes, and of those the ones
// written as \u00XX: every control character but \b \t \n \f \r, and <, >
// and & (so that the text is safe inside HTML).
template <class L>
struct Escapes {
    typename L::Mask escaped;
    typename L::Mask unicode;
};
template <class L>
constexpr typename L::Mask htmlBytes(const typename L::Vec& v) {
    return L::eq(v, '<') | L::eq(v, '>') | L::eq(v, '&');
}
template <class L>
constexpr Escapes<L> asciiEscapes(const typename L::Vec& v) {
    const auto controls = L::below(v, 0x20);
    const auto html = htmlBytes<L>(v);
    const auto namedControls = L::between(v, '\b', '\r') & ~L::eq(v, '\v');
    return {controls | html | L::eq(v, '"') | L::eq(v, '\\'), (controls & ~namedControls) | html};
}

// What text that is already JSON may still need escaped: an HTML byte, or
// E2, which starts the line and paragraph separators.
template <class L>
constexpr typename L::Mask reescapeStops(const typename L::Vec& v) {
    return htmlBytes<L>(v) | L::eq(v, 0xE2);
}

// The escapes of one letter after a backslash: the byte each stands for,
// zero after any other byte.
struct SimpleEscapes {
    char decoded[256];
    constexpr SimpleEscapes() : decoded() {
        constexpr char kPairs[] = "\"\"\\\\//b\bf\fn\nr\rt\t";  // letter, then what it stands for
        for (size_t i = 0; i + 1 < sizeof kPairs; i += 2) decoded[static_cast<unsigned char>(kPairs[i])] = kPairs[i + 1];
    }
    constexpr bool letter(char c) const { return decoded[static_cast<unsigned char>(c)] != 0; }
};
inline constexpr SimpleEscapes kSimpleEscape;

// A byte's answer to a rule, taken from the scalar reference: for loops
// over the last few bytes of a text, and for tables.
template <class Rule>
constexpr bool holdsFor(unsigned char c, Rule rule) {
    simd::Scalar::Vec v{};
    v.b[0] = c;
    return (rule(v) & 1u) != 0;
}

struct StringStopTable {
    bool stop[256];
    constexpr StringStopTable() : stop() {
        for (int c = 0; c < 256; ++c) {
            stop[c] = holdsFor(static_cast<unsigned char>(c), stringStops<simd::Scalar>);
        }
    }
};
inline constexpr StringStopTable kStops;

struct AsciiEscapeTable {
    bool escaped[256];
    constexpr AsciiEscapeTable() : escaped() {
        for (int c = 0; c < 256; ++c) {
            escaped[c] = holdsFor(static_cast<unsigned char>(c),
                                  [](const simd::Scalar::Vec& v) { return asciiEscapes<simd::Scalar>(v).escaped; });
        }
    }
};
inline constexpr AsciiEscapeTable kAsciiEscaped;

struct ReescapeStopTable {
    bool stop[256];
    constexpr ReescapeStopTable() : stop() {
        for (int c = 0; c < 256; ++c) {
            stop[c] = holdsFor(static_cast<unsigned char>(c), [](const simd::Scalar::Vec& v) {
                return reescapeStops<simd::Scalar>(v);
            });
        }
    }
};
inline constexpr ReescapeStopTable kReescapeStops;

// ---- the scans ---------------------------------------------------------------

// First stop byte at or after p, or end.
template <class L = Native>
inline const char* skipPlain(const char* p, const char* end) {
    for (; static_cast<size_t>(end - p) >= L::kWidth; p += L::kWidth) {
        if (const auto m = stringStops<L>(L::load(p))) return p + std::countr_zero(m);
    }
    while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Skips string content from p: plain bytes and the escapes of one letter.
// Stops at the closing quote or at what the caller decides on: a control
// character, a byte from 0x80 up, a backslash before anything else, or the
// end. `escaped` turns true when an escape was skipped.
template <class L = Native>
inline const char* skipString(const char* p, const char* end, bool& escaped) {
    // A backslash in the last byte of a block looks at the byte after it.
    using Mask = typename L::Mask;
    while (static_cast<size_t>(end - p) > L::kWidth) {
        const typename L::Vec v = L::load(p);
        const Mask backslashes = L::eq(v, '\\');
        Mask stops = stringStops<L>(v);
        // A JSON text inside a JSON string has an escaped quote every few
        // bytes. A block whose stops are all such escapes is passed whole.
        // (A backslash in its last byte puts the bit of its letter past the
        // block, where no quote is.)
        static_assert(sizeof(Mask) * 8 > L::kWidth);
        const auto escapedQuotes = static_cast<Mask>(backslashes << 1);
        if (backslashes != 0 && (stops & ~(backslashes | escapedQuotes)) == 0 &&
            (escapedQuotes & ~L::eq(v, '"')) == 0) {
            escaped = true;
            p += L::kWidth;
            continue;
        }
        size_t next = L::kWidth;
        while (stops != 0) {
            const auto i = static_cast<size_t>(std::countr_zero(stops));
            if (((backslashes >> i) & 1u) == 0 || !kSimpleEscape.letter(p[i + 1])) {
                return p + i;
            }
            escaped = true;
            if (i + 1 == L::kWidth) {
                next = L::kWidth + 1;  // the escaped byte was the next block's first
                break;
            }
            stops &= ~(static_cast<typename L::Mask>(3) << i);
        }
        p += next;
    }
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!kStops.stop[c]) {
            ++p;
        } else if (c == '\\' && end - p >= 2 && kSimpleEscape.letter(p[1])) {
            escaped = true;
            p += 2;
        } else {
            break;
        }
    }
    return p;
}

// Whether the n bytes at p are those at q. A whole block must be readable
// at both, however small n is. Small enough to sit in the tokenizer's key
// check, where a call would cost as much as the compare.
template <class L = Native>
[[gnu::always_inline]] inline bool sameBytes(const char* p, const char* q, size_t n) {
    using Mask = typename L::Mask;
    constexpr Mask kAll = static_cast<Mask>((uint64_t{1} << L::kWidth) - 1);
    if (n <= L::kWidth) {
        const Mask wanted = static_cast<Mask>((uint64_t{1} << n) - 1);
        return (L::same(L::load(p), L::load(q)) & wanted) == wanted;
    }
    for (size_t i = 0; i + L::kWidth < n; i += L::kWidth) {
        if (L::same(L::load(p + i), L::load(q + i)) != kAll) return false;
    }
    return L::same(L::load(p + n - L::kWidth), L::load(q + n - L::kWidth)) == kAll;
}

// Copies the run of plain bytes at p to w and returns the stop byte's
// position; w advances. In place (`inPlace`), w is p itself or lies before
// it; otherwise w has room for the rest of the input from p. In a text known
// to be valid UTF-8 (`validUTF8`) the bytes from 0x80 up are plain too.
template <class L = Native>
inline const char* copyPlain(const char* p, const char* end, char*& w, bool inPlace, bool validUTF8 = false) {
    while (static_cast<size_t>(end - p) >= L::kWidth) {
        const typename L::Vec v = L::load(p);
        const auto m = validUTF8 ? asciiStringStops<L>(v) : stringStops<L>(v);
        const size_t n = m != 0 ? static_cast<size_t>(std::countr_zero(m)) : L::kWidth;
        // A whole block may be stored when it cannot reach input not yet
        // read; the bytes past the run are overwritten by what follows.
        if (!inPlace || static_cast<size_t>(p - w) >= L::kWidth - n) {
            if (w != p) L::store(w, v);
        } else if (w != p) {
            for (size_t i = 0; i < n; ++i) w[i] = p[i];
        }
        w += n;
        p += n;
        if (m != 0) return p;
    }
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (kStops.stop[c] && !(validUTF8 && c >= 0x80)) break;
        *w++ = *p++;
    }
    return p;
}

// Decodes the text of a checked string token from p into w while it is
// plain bytes and escapes of one letter, a block at a time; returns where it
// stopped: at a \\u escape, a byte from 0x80 up (unless the text is known to
// be valid UTF-8), the last two blocks of the text, or (in place) while w is
// less than a block behind p. The caller goes on from there one escape at a
// time. In place (`inPlace`), w is p itself or lies before it; otherwise w
// has room for the rest of the text.
template <class L = Native>
inline const char* decodeRun(const char* p, const char* end, char*& w, bool inPlace, bool validUTF8 = false) {
    using Mask = typename L::Mask;
    constexpr size_t kW = L::kWidth;
    // Every store covers a block from w: in place it must end before p,
    // which it does while w is a block behind (and the gap only grows).
    while (static_cast<size_t>(end - p) >= 2 * kW && (!inPlace || static_cast<size_t>(p - w) >= kW)) {
        const typename L::Vec v = L::load(p);
        const Mask backslashes = L::eq(v, '\\');
        Mask stops = validUTF8 ? backslashes : backslashes | L::high(v);
        L::store(w, v);
        if (stops == 0) {
            w += kW;
            p += kW;
            continue;
        }
        size_t done = 0;  // bytes of the block decoded
        while (done < kW) {
            if (stops == 0) {
                L::store(w, L::load(p + done));
                w += kW - done;
                done = kW;
                break;
            }
            const auto i = static_cast<size_t>(std::countr_zero(stops));
            if (done > 0) L::store(w, L::load(p + done));
            w += i - done;
            const char c = kSimpleEscape.decoded[static_cast<unsigned char>(p[i + 1])];
            if (((backslashes >> i) & 1u) == 0 || c == 0) return p + i;
            *w++ = c;
            done = i + 2;
            stops &= ~(static_cast<Mask>(3) << i);
        }
        p += done;
    }
    return p;
}

// The first position from p on (below end) of a reescapeStops byte.
template <class L = Native>
inline const char* nextReescape(const char* p, const char* end) {
    for (; static_cast<size_t>(end - p) >= L::kWidth; p += L::kWidth) {
        if (const auto m = reescapeStops<L>(L::load(p))) return p + std::countr_zero(m);
    }
    // Most strings are shorter than a block: a rest of half a block or more
    // is looked at whole, as two halves that may overlap, and read byte by
    // byte only when it has a stop.
    if (static_cast<size_t>(end - p) >= L::kWidth / 2 &&
        reescapeStops<L>(L::loadHalves(p, end - L::kWidth / 2)) == 0) {
        return end;
    }
    while (p < end && !kReescapeStops.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// The first position from p on (below end) of an ASCII byte with an escape.
template <class L = Native>
inline const char* nextAsciiEscape(const char* p, const char* end) {
    for (; static_cast<size_t>(end - p) >= L::kWidth; p += L::kWidth) {
        if (const auto m = asciiEscapes<L>(L::load(p)).escaped) return p + std::countr_zero(m);
    }
    while (p < end && !kAsciiEscaped.escaped[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// The first position from p on (below end) of a byte not written as it is:
// an ASCII byte with an escape or any byte from 0x80 up.
template <class L = Native>
inline const char* nextEscapeOrHigh(const char* p, const char* end) {
    for (; static_cast<size_t>(end - p) >= L::kWidth; p += L::kWidth) {
        const typename L::Vec v = L::load(p);
        if (const auto m = asciiEscapes<L>(v).escaped | L::high(v)) return p + std::countr_zero(m);
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80 && !kAsciiEscaped.escaped[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

// The bits set in a block's mask. Where the instruction set has no count of
// bits (the amd64 baseline), std::popcount is a library call; this is a few
// instructions, or that one instruction where the compiler may use it.
constexpr size_t countBits(uint32_t m) {
    m = m - ((m >> 1) & 0x55555555u);
    m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0Fu;
    return (m * 0x01010101u) >> 24;
}

// The bytes escaping a block of L::kWidth bytes adds: one for each escaped
// ASCII byte, four more for each written as \u00XX.
template <class L = Native>
inline size_t asciiEscapeGrowth(const char* s) {
    static_assert(sizeof(typename L::Mask) <= sizeof(uint32_t));
    const Escapes<L> e = asciiEscapes<L>(L::load(s));
    return countBits(e.escaped) + 4 * countBits(e.unicode);
}

// Whether the characters beyond ASCII in the block at s are all well-formed
// two- and three-byte characters written as they are, the kinds most text
// holds. `carry` has a bit for each byte at the start that goes on a
// character begun (and checked) before. A character that goes on past the
// block is left to the caller: `spill` is its first byte's place, or -1.
// false: the bytes need a closer look. Reads two bytes past the block.
template <class L = Native>
inline bool commonCharactersOnly(const char* s, typename L::Mask carry, int& spill) {
    using Mask = typename L::Mask;
    const typename L::Vec v = L::load(s);
    const Mask high = L::high(v);
    if (high == 0) return carry == 0;
    const Mask cont = L::between(v, 0x80, 0xBF);
    const Mask lead2 = L::between(v, 0xC2, 0xDF);
    // E0 and ED take narrower second bytes: left to the closer look.
    const Mask lead3 = L::between(v, 0xE1, 0xEF) & ~L::eq(v, 0xED);
    if ((high & ~(cont | lead2 | lead3)) != 0) return false;
    const Mask follows = (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | carry;
    constexpr Mask kAll = static_cast<Mask>((uint64_t{1} << L::kWidth) - 1);
    if ((follows & kAll) != cont) return false;
    if (const Mask e2 = L::eq(v, 0xE2)) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        const Mask second = L::eq(L::load(s + 1), 0x80);
        const typename L::Vec third = L::load(s + 2);
        if ((e2 & second & (L::eq(third, 0xA8) | L::eq(third, 0xA9))) != 0) return false;
    }
    spill = (follows >> L::kWidth) != 0 ? std::bit_width(lead2 | lead3) - 1 : -1;
    return true;
}

#if defined(__SSE2__)
// The raw block operations the stand-in service's string writer
// (tools/dev_service) was written on; new code takes the scans above.
inline __m128i load16(const char* p) { return simd::SSE2::load(p); }
inline unsigned bits(__m128i m) { return simd::SSE2::bits(m); }
inline __m128i bytesEqual(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline __m128i controls(__m128i v) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
}
#endif

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace pindra::json::scan
