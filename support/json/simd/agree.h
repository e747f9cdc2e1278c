#pragma once
// Whether the scans of json/scan.h give the same answers on two sets of
// primitives (a vector set and the scalar reference) for every start in a
// text: for the tests and the fuzz target, which feed it tricky texts.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "json/scan.h"

namespace pindra::json::simd {

// What skipString does, a byte at a time: the rule its block form follows.
inline const char* skipStringByBytes(const char* p, const char* end, bool& escaped) {
    escaped = false;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' && end - p >= 2 && scan::kSimpleEscape.letter(p[1])) {
            escaped = true;
            p += 2;
        } else if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            break;
        } else {
            ++p;
        }
    }
    return p;
}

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
    escapedA = false;
    if (scan::skipString<A>(p, end, escapedA) != skipStringByBytes(p, end, escapedB) || escapedA != escapedB) {
        return "skipString against the bytes";
    }
    if (scan::nextAsciiEscape<A>(p, end) != scan::nextAsciiEscape<B>(p, end)) return "nextAsciiEscape";
    if (scan::nextEscapeOrHigh<A>(p, end) != scan::nextEscapeOrHigh<B>(p, end)) return "nextEscapeOrHigh";
    if (scan::nextReescape<A>(p, end) != scan::nextReescape<B>(p, end)) return "nextReescape";
    const char* reescape = p;
    while (reescape < end && !scan::kReescapeStops.stop[static_cast<unsigned char>(*reescape)]) ++reescape;
    if (scan::nextReescape<A>(p, end) != reescape) return "nextReescape against the bytes";
    for (const auto& [inPlace, validUTF8] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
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
        const char* stopA = scan::copyPlain<A>(inA, inA + bufA.size(), wA, inPlace, validUTF8);
        const char* stopB = scan::copyPlain<B>(inB, inB + bufB.size(), wB, inPlace, validUTF8);
        if (stopA - inA != stopB - inB || wA - outA.data() != wB - outB.data() ||
            std::memcmp(outA.data(), outB.data(), static_cast<size_t>(wA - outA.data())) != 0) {
            return std::string(inPlace ? "copyPlain in place" : "copyPlain") + (validUTF8 ? ", valid UTF-8" : "");
        }
    }
    // decodeRun, which takes a text the tokenizer checked: the stretch up to
    // the first byte the tokenizer would refuse (a quote, a control, a
    // backslash that starts no escape), from a copy and in place a block
    // behind, where it does its work.
    size_t checked = 0;
    for (bool escape = false; p + checked < end; ++checked) {
        const auto c = static_cast<unsigned char>(p[checked]);
        if (escape) {
            if (!scan::kSimpleEscape.letter(static_cast<char>(c)) && c != 'u') break;
            escape = false;
        } else if (c == '"' || c < 0x20) {
            break;
        } else {
            escape = c == '\\';
        }
    }
    while (checked > 0 && p[checked - 1] == '\\') --checked;  // no escape cut in half
    for (const auto& [inPlace, validUTF8] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        const size_t lead = inPlace ? A::kWidth : 0;
        std::string outA = std::string(lead, '.') + std::string(p, checked);
        std::string outB = outA;
        const char* inA = outA.data() + lead;
        const char* inB = outB.data() + lead;
        char* wA = outA.data();
        char* wB = outB.data();
        std::string sepA;
        std::string sepB;
        if (!inPlace) {
            sepA.assign(checked, '\0');
            sepB.assign(checked, '\0');
            wA = sepA.data();
            wB = sepB.data();
        }
        char* startA = wA;
        char* startB = wB;
        const char* stopA = scan::decodeRun<A>(inA, inA + checked, wA, inPlace, validUTF8);
        const char* stopB = scan::decodeRun<B>(inB, inB + checked, wB, inPlace, validUTF8);
        if (stopA - inA != stopB - inB || wA - startA != wB - startB ||
            std::memcmp(startA, startB, static_cast<size_t>(wA - startA)) != 0) {
            return std::string(inPlace ? "decodeRun in place" : "decodeRun") + (validUTF8 ? ", valid UTF-8" : "");
        }
    }
    if (end - p >= static_cast<std::ptrdiff_t>(A::kWidth) && A::kWidth == B::kWidth) {
        // Against the bytes a little further on, for every length that fits.
        for (size_t shift : {size_t{1}, size_t{2}, A::kWidth}) {
            const char* q = p + shift;
            for (size_t n = 0; q + std::max(n, A::kWidth) <= end; ++n) {
                const bool want = std::memcmp(p, q, n) == 0;
                if (scan::sameBytes<A>(p, q, n) != want || scan::sameBytes<B>(p, q, n) != want) return "sameBytes";
            }
        }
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
