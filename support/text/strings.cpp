/*
 * Recognizes Unicode white space, trims it from both ends of a text and lower-cases ASCII letters.
 * The trimmed result is a view into the caller's bytes, so it is valid only as long as they are.
 */
#include "text/strings.h"

#include "text/utf8.h"

namespace pindra::text {

bool isSpace(char32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        Rune r = decodeRune(s, start);
        if (!r.valid() || !isSpace(r.value)) break;
        start += r.size;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last rune (at most 4 bytes).
        size_t b = end - 1;
        while (b > start && end - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        Rune r = decodeRune(s.substr(0, end), b);
        // The rune found must reach exactly to end. For "a", a space and a stray byte 0x80, the
        // step back lands on the space; without the size test both would be cut off, though the
        // text ends in a bad byte.
        if (b + r.size != end || !r.valid() || !isSpace(r.value)) break;
        end = b;
    }
    return s.substr(start, end - start);
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace pindra::text
