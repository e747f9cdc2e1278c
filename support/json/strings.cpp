#include "json/strings.h"

#include <cstring>

#include "json/scan.h"
#include "text/utf8.h"

namespace pindra::json {

namespace {

char* putRune(char* w, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = text::kRuneError;
    if (r < 0x80) {
        *w++ = static_cast<char>(r);
    } else if (r < 0x800) {
        *w++ = static_cast<char>(0xC0 | (r >> 6));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (r >> 12));
        *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (r >> 18));
        *w++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (r & 0x3F));
    }
    return w;
}

// The value of "\uXXXX" at p, or -1 when p does not start one.
int32_t unicodeEscape(const char* p, const char* end) {
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
    int32_t v = 0;
    for (int k = 2; k < 6; ++k) {
        int h = scan::hexValue(p[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Decodes the inner text of a checked string token into w, which is either
// the text itself (decoding never runs ahead of the reading position unless
// invalid UTF-8 grows the text) or a buffer with room for the worst case.
// Returns the end of the output. A text the tokenizer found valid UTF-8
// (`validUTF8`) has its characters beyond ASCII copied as they are.
char* decodeTo(const char* p, const char* end, char* w, bool validUTF8) {
    const bool inPlace = w == p;
    while (p < end) {
        p = scan::decodeRun(p, end, w, inPlace, validUTF8);
        p = scan::copyPlain(p, end, w, inPlace, validUTF8);
        if (p == end) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            text::Rune r = text::decodeRune(std::string_view(p, static_cast<size_t>(end - p)), 0);
            if (r.valid()) {
                if (w != p) std::memmove(w, p, r.size);
                w += r.size;
            } else {
                w = putRune(w, text::kRuneError);
            }
            p += r.size;
            continue;
        }
        // A backslash: the tokenizer admitted nothing else here.
        switch (p[1]) {
            case '"': *w++ = '"'; p += 2; continue;
            case '\\': *w++ = '\\'; p += 2; continue;
            case '/': *w++ = '/'; p += 2; continue;
            case 'b': *w++ = '\b'; p += 2; continue;
            case 'f': *w++ = '\f'; p += 2; continue;
            case 'n': *w++ = '\n'; p += 2; continue;
            case 'r': *w++ = '\r'; p += 2; continue;
            case 't': *w++ = '\t'; p += 2; continue;
            default: break;
        }
        int32_t r = unicodeEscape(p, end);
        p += 6;
        if (r >= 0xD800 && r < 0xE000) {
            // A surrogate pairs only as high + low; anything else is one U+FFFD
            // and a following escape stands on its own.
            int32_t low = unicodeEscape(p, end);
            if (r < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
                w = putRune(w, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00)));
                p += 6;
            } else {
                w = putRune(w, text::kRuneError);
            }
            continue;
        }
        w = putRune(w, static_cast<char32_t>(r));
    }
    return w;
}

}  // namespace

void appendDecoded(const Token& t, std::string& out) {
    std::string_view in = t.inner();
    if (t.plain) {
        out.append(in);
        return;
    }
    const size_t old = out.size();
    out.resize(old + in.size() * (t.invalidUTF8 ? 3 : 1));
    char* w = decodeTo(in.data(), in.data() + in.size(), out.data() + old, !t.invalidUTF8);
    out.resize(static_cast<size_t>(w - out.data()));
}

std::string decoded(const Token& t) {
    std::string out;
    appendDecoded(t, out);
    return out;
}

std::string_view valueOf(const Token& t, std::string& scratch) {
    if (t.plain) return t.inner();
    scratch.clear();
    appendDecoded(t, scratch);
    return scratch;
}

size_t decodeInPlace(char* inner, size_t size) {
    return static_cast<size_t>(decodeTo(inner, inner + size, inner, true) - inner);
}

}  // namespace pindra::json
