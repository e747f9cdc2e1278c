#pragma once
// Whether the scans of json/scan.h give the same answers on two sets of
// primitives (a vector set and the scalar reference) for every start in a
// text: for the tests and the fuzz target, which feed it tricky texts.
#include <cstring>
#include <string>
#include <string_view>

#include "json/scan.h"

namespace pindra::json::simd {

// The name of the first scan that differs between A and B on text[from..],
// or "" when all agree. The text should have a few bytes of room after it
// (commonCharactersOnly reads two bytes past its block).
template <class A, class B>
std::string disagreement(std::string_view text, size_t from) {
    const char* p = text.data() + from;
    const char* end = text.data() + text.size();
    if (scan::skipPlain<A>(p, end) != scan::skipPlain<B>(p, end)) return "skipPlain";
    bool escapedA = false;
    bool escapedB = false;
    if (scan::skipString<A>(p, end, escapedA) != scan::skipString<B>(p, end, escapedB) || escapedA != escapedB) {
        return "skipString";
    }
    if (scan::nextAsciiEscape<A>(p, end) != scan::nextAsciiEscape<B>(p, end)) return "nextAsciiEscape";
    if (scan::nextEscapeOrHigh<A>(p, end) != scan::nextEscapeOrHigh<B>(p, end)) return "nextEscapeOrHigh";
    for (bool inPlace : {false, true}) {
        std::string bufA(p, end);
        std::string bufB(p, end);
        // In place the output starts a little before the input, as it does
        // after a decoded escape.
        const size_t lead = inPlace ? 1 : 0;
        std::string outA = inPlace ? "." + bufA : std::string(bufA.size(), '\0');
        std::string outB = inPlace ? "." + bufB : std::string(bufB.size(), '\0');
        const char* inA = inPlace ? outA.data() + lead : bufA.data();
        const char* inB = inPlace ? outB.data() + lead : bufB.data();
        char* wA = outA.data();
        char* wB = outB.data();
        const char* stopA = scan::copyPlain<A>(inA, inA + bufA.size(), wA, inPlace);
        const char* stopB = scan::copyPlain<B>(inB, inB + bufB.size(), wB, inPlace);
        if (stopA - inA != stopB - inB || wA - outA.data() != wB - outB.data() ||
            std::memcmp(outA.data(), outB.data(), static_cast<size_t>(wA - outA.data())) != 0) {
            return inPlace ? "copyPlain in place" : "copyPlain";
        }
    }
    if (end - p >= static_cast<std::ptrdiff_t>(A::kWidth) && A::kWidth == B::kWidth) {
        if (scan::asciiEscapeGrowth<A>(p) != scan::asciiEscapeGrowth<B>(p)) return "asciiEscapeGrowth";
        if (end - p >= static_cast<std::ptrdiff_t>(A::kWidth + 2)) {
            for (unsigned carry : {0u, 1u, 3u}) {
                int spillA = -2;
                int spillB = -2;
                const bool okA = scan::commonCharactersOnly<A>(p, carry, spillA);
                const bool okB = scan::commonCharactersOnly<B>(p, carry, spillB);
                if (okA != okB || (okA && spillA != spillB)) return "commonCharactersOnly";
            }
        }
    }
    return "";
}

}  // namespace pindra::json::simd
