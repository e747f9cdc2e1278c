/*
 * Builds Go-style text from strings, lists and doubles. The quoting functions decode one code
 * point at a time and leave the choice between raw bytes, a short escape and a hex escape to
 * appendQuotedRune; the back-quoted form is used only when canBackquote accepts the whole text,
 * else the double-quoted one. Doubles are split into digits and a point position by
 * shortestDecimal, and formatG only picks the layout. Nothing here keeps state between calls.
 */
#include "text/goformat.h"

#include <algorithm>
#include <cmath>

#include "text/shortest.h"
#include "text/utf8.h"

namespace pindra::text {

namespace {

struct Range {
    char32_t lo, hi;
};
// isPrint searches this table by halves, so the ranges must stay in ascending order and must not
// overlap.
constexpr Range kPrintable[] = {
#include "text/printable_ranges.inc"
};

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    // Finds the first range that starts above r, so the range just before it is the only one that
    // can hold r. At the first entry there is none before it, and r lies below the whole table.
    auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                               [](char32_t v, const Range& g) { return v < g.lo; });
    if (it == std::begin(kPrintable)) return false;
    --it;
    return r <= it->hi;
}

constexpr char kHex[] = "0123456789abcdef";

// Writes the lowest `digits` hex digits, highest first and zero-padded: v = 7 with 2 digits gives
// "07".
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int s = (digits - 1) * 4; s >= 0; s -= 4) out.push_back(kHex[(v >> s) & 0xF]);
}

bool canBackquote(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        i += r.size;
        if (r.size > 1) {
            if (r.value == 0xFEFF) return false;  // invisible
            continue;
        }
        if (!r.valid()) return false;
        // Tab is the one control character that may stay raw; a newline sends the whole text to
        // the escaped form.
        if ((r.value < ' ' && r.value != '\t') || r.value == '`' || r.value == 0x7F) return false;
    }
    return true;
}

// One valid code point inside a quoted text: the quote character and the
// backslash escaped, printable characters as they are, the rest as escapes.
void appendQuotedRune(std::string& out, char32_t c, std::string_view raw, char quoteChar) {
    // Only the quote in use is escaped: quote leaves ' alone, and quoteRune leaves " alone.
    if (c == static_cast<char32_t>(quoteChar) || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        return;
    }
    if (isPrint(c)) {
        out.append(raw);
        return;
    }
    switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c < ' ' || c == 0x7F) {
                out += "\\x";
                appendHex(out, c, 2);
            } else if (c < 0x10000) {
                out += "\\u";
                appendHex(out, c, 4);
            } else {
                out += "\\U";
                appendHex(out, c, 8);
            }
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        // A bad byte keeps its own value, 0xFF becoming \xff. A real U+FFFD in the text is three
        // bytes long, so it counts as valid and does not come here.
        if (!r.valid()) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        appendQuotedRune(out, r.value, s.substr(i, r.size), '"');
        i += r.size;
    }
    out.push_back('"');
    return out;
}

std::string quoteRune(char32_t r) {
    std::string raw;
    appendRune(raw, r);
    std::string out = "'";
    appendQuotedRune(out, r, raw, '\'');
    out.push_back('\'');
    return out;
}

std::string backquote(std::string_view s) {
    if (!canBackquote(s)) return quote(s);
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('`');
    out.append(s);
    out.push_back('`');
    return out;
}

// Items go in unescaped, so the one item "a b" and the two items "a" and "b" both give [a b]; no
// items give [].
std::string listV(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += items[i];
    }
    out.push_back(']');
    return out;
}

std::string listBackquoted(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += backquote(items[i]);
    }
    out.push_back(']');
    return out;
}

std::string formatG(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    Decimal d = shortestDecimal(v);
    // Exponent form outside [1e-4, 1e6), judged on the shortest digits.
    int exp = d.point - 1;
    // 1234567.5 has point 7, so exp is 6 and the exponent form is used; 100000 has exp 5 and stays
    // plain.
    if (!d.digits.empty() && (exp < -4 || exp >= 6)) return layoutExponent(d, 2);
    return layoutPlain(d);
}

}  // namespace pindra::text
